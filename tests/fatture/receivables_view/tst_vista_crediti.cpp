// The receivables view against its documents: after any sequence of
// writes (single, batched, in transactions, through the App's store and the
// backend's, through the receivables service), with commits failing in the
// middle and a process killed mid-write, the view holds exactly the rows a
// full recomputation from the documents gives, and the lists read from it
// are the lists the documents give. An older store gets its view rebuilt.
// Each random sequence prints its seed when it fails.
#include "platform_fixture.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_background.h"
#include "test_registry.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/admin_store.h"
#include "platform/store/document_store.h"
#include "platform/store/fault_injecting_store.h"
#include "platform/store/local_store_engine.h"
#include "platform/store/store_values.h"
#include "screens/fatture/lista_documenti_view.h"
#include "services/fatture/crediti_aperti.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/ricostruzione_viste.h"
#include "services/fatture/scadenzario_service.h"
#include "services/fatture/scadenze_aperte.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The parent test hands its child process the data folder, the user and a number for the random
// writes through these environment variables. FiglioVista::scrivi skips itself when the folder is
// not set, so an ordinary run of the whole binary never enters its endless loop.
const char *const kVistaCartella = "VT_VISTA_CARTELLA";
const char *const kVistaUid = "VT_VISTA_UID";
const char *const kVistaSeme = "VT_VISTA_SEME";
constexpr int kVistaIds = 9; // few ids: writes meet the same documents again

// bounded(500) gives 0 to 499, so the days run from 1 January 2025 to 15 May 2026. Two calendar
// years are covered on purpose of the range: the same invoice number can turn up in both, and the
// hour is fixed so that only the day varies.
QDateTime vistaGiorno(QRandomGenerator &rng)
{
    return QDateTime(QDate(2025, 1, 1).addDays(rng.bounded(500)), QTime(9, 0));
}

// Random writes shaped like the application's own, on a small pool of ids
// and invoice numbers (so keys collide across the two sources).
struct VistaPassi {
    // Both stores write the same user's documents, and the view has to follow whichever of the two
    // made the write. The struct is filled by position with braces, so the order of these five
    // members is part of how the tests build it.
    DocumentStore app;
    DocumentStore admin;
    QString uid;
    // The generated choices are drawn from here in order, so a seed stands for one sequence of
    // choices. Adding, removing or moving a draw changes what a seed printed earlier plays back.
    QRandomGenerator rng;
    bool servizi = false; // also through ScadenzarioService (a signed-in user)

    QString registro(const QString &id) const { return QStringLiteral("users/%1/fatture_emesse/%2").arg(uid, id); }
    QString archivio(const QString &id) const { return QStringLiteral("users/%1/fatture/%2").arg(uid, id); }
    QString id() { return QStringLiteral("f%1").arg(rng.bounded(kVistaIds)); }
    // Each call draws again. Code that needs one store for several steps must keep what it got, as
    // the transaction in passo() does.
    DocumentStore &quale() { return rng.bounded(2) ? app : admin; }

    QVariantMap voceRegistro()
    {
        // Whole cents from 0.00 to 999.99, so an invoice with a total of zero is among the cases.
        const double totale = rng.bounded(100000) / 100.0;
        QVariantMap payload{{QStringLiteral("righe"),
                             QVariantList{QVariantMap{{QStringLiteral("descrizione"), QStringLiteral("Consulenza")}}}}};
        // The two codes are drawn apart: they may differ, and either may be an empty string
        // although the key is there. Half the entries have no buyer at all, which is a different
        // case from a buyer with empty codes.
        if (rng.bounded(2))
            payload.insert(QStringLiteral("cessionario"),
                           QVariantMap{{QStringLiteral("piva"), piva()}, {QStringLiteral("codiceFiscale"), piva()}});
        // One entry in three carries payment terms, a single instalment for the whole total on a
        // day unrelated to the invoice date. One in five of those has the text "stornato" where
        // the others have a payment code.
        if (rng.bounded(3) == 0)
            payload.insert(
                QStringLiteral("pagamento"),
                QVariantMap{
                    {QStringLiteral("modalita"), rng.bounded(5) ? QStringLiteral("MP05") : QStringLiteral("stornato")},
                    {QStringLiteral("rate"), QVariantList{QVariantMap{{QStringLiteral("scadenza"), vistaGiorno(rng)},
                                                                      {QStringLiteral("importo"), totale}}}}});
        // The taxable amount and the tax are split so that they add up to the total: 122.00 gives
        // 100.00 and 22.00. One entry in six is a credit note (TD04) and one in six a draft, drawn
        // independently, so an entry can be both.
        QVariantMap m{
            {QStringLiteral("numero"), QString::number(1 + rng.bounded(5))},
            {QStringLiteral("clienteNome"), QStringLiteral("Cliente %1").arg(rng.bounded(3))},
            {QStringLiteral("totale"), totale},
            {QStringLiteral("imponibile"), totale / 1.22},
            {QStringLiteral("imposta"), totale - totale / 1.22},
            {QStringLiteral("tipoDocumento"), rng.bounded(6) ? QStringLiteral("TD01") : QStringLiteral("TD04")},
            {QStringLiteral("stato"), rng.bounded(6) ? QStringLiteral("emessa") : QStringLiteral("bozza")},
            {QStringLiteral("payload"), payload},
            {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()},
        };
        if (rng.bounded(8))
            m.insert(QStringLiteral("data"), vistaGiorno(rng)); // without it the list leaves the entry out
        return m;
    }

    // A buyer's code as it may be written, or none.
    QString piva()
    {
        // The second and third spellings are the same VAT number once spaces, case and the country
        // prefix are set aside, so a row's key must come out equal for both. The empty one stands
        // for no code.
        static const QStringList codici{QString(), QStringLiteral("01234567897"), QStringLiteral(" it01234567897"),
                                        QStringLiteral("rssmra80a01h501u")};
        return codici.at(rng.bounded(codici.size()));
    }

    // The number comes from the same 1 to 5 as in voceRegistro(), and so do the names and the span
    // of dates. This is what lets an archive record and a register entry meet as one invoice, or
    // clash without being one.
    QVariantMap recordArchivio()
    {
        // The amount is the word "ottanta" once in six, so the view, the counts and the lists all
        // have to deal with a record whose amount is not a number, and deal with it alike.
        QVariantMap m{
            {QStringLiteral("numero"), QString::number(1 + rng.bounded(5))},
            {QStringLiteral("data"), vistaGiorno(rng)},
            {QStringLiteral("scadenza"), vistaGiorno(rng)},
            {QStringLiteral("importo"),
             rng.bounded(6) ? QVariant(rng.bounded(100000) / 100.0) : QVariant(QStringLiteral("ottanta"))},
            {QStringLiteral("controparteNome"), QStringLiteral("Cliente %1").arg(rng.bounded(3))},
            {QStringLiteral("createdAt"), FieldValue::serverTimestamp()},
        };
        // Unlike in the register entry, an empty draw leaves the key out altogether, so one record
        // in four has no counterpart code.
        if (const QString p = piva(); !p.isEmpty())
            m.insert(QStringLiteral("contropartePiva"), p);
        // Of the four draws, 0 writes true, 1 writes false, and 2 and 3 write nothing. Half the
        // records therefore have no field, a quarter are issued explicitly and a quarter are
        // received invoices.
        if (const int e = int(rng.bounded(4)); e < 2)
            m.insert(QStringLiteral("emessa"), e == 0); // absent: issued
        return m;
    }

    QVariantList acconti()
    {
        // Zero, one or two payments of at most 49.99 each, so a list adds up to 99.98 at most. An
        // empty list is a real case: it is written as such and not left out.
        QVariantList out;
        for (int i = int(rng.bounded(3)); i > 0; --i)
            out << QVariantMap{{QStringLiteral("data"), vistaGiorno(rng)},
                               {QStringLiteral("importo"), rng.bounded(5000) / 100.0}};
        return out;
    }

    // One write; false when the store refused it (a missing document, an
    // injected fault): then nothing of it may show.
    bool passo()
    {
        // The id, the source and then the kind of write are drawn before anything else, for kinds
        // that do not use all of them too. This keeps the start of every step the same whatever it
        // goes on to do.
        const QString i = id();
        const bool inArchivio = rng.bounded(2);
        const QString doc = inArchivio ? archivio(i) : registro(i);
        QString codice;
        // With servizi the range grows from 0-6 to 0-8, which lets in the last two cases. Without
        // it they are never drawn, so a VistaPassi can run where no user is signed in.
        switch (rng.bounded(servizi ? 9 : 7)) {
        case 0:
            codice = vt_test::codeOf(quale().doc(registro(i)).set(voceRegistro()));
            break;
        case 1:
            codice = vt_test::codeOf(quale().doc(archivio(i)).set(recordArchivio()));
            break;
        case 2: { // an entry and its archive mirror together
            WriteBatch b = quale().batch();
            b.set(quale().doc(registro(i)), voceRegistro());
            // The entry is replaced whole while the archive record is merged, so payments or a
            // paid mark left on the record by an earlier step can outlive this one. Both changes
            // are in one commit: the view has to take in two sources of perhaps the same invoice
            // at once.
            b.set(quale().doc(archivio(i)), recordArchivio(), SetOptions::mergeAll());
            codice = vt_test::codeOf(b.commit());
            break;
        }
        case 3: { // partial payments
            const QVariantMap m{{QStringLiteral("acconti"), acconti()}, {QStringLiteral("riaperta"), false}};
            codice = vt_test::codeOf(quale().doc(doc).set(m, SetOptions::mergeAll()));
            break;
        }
        case 4: { // paid toggle
            // riaperta is written as the opposite of pagata in the same update. When the invoice
            // goes back to unpaid the payment date is set to an explicit null, so that the date of
            // an earlier step does not stay on the document.
            const bool pagata = rng.bounded(2);
            codice = vt_test::codeOf(
                quale().doc(doc).update({{QStringLiteral("pagata"), pagata},
                                         {QStringLiteral("riaperta"), !pagata},
                                         {QStringLiteral("dataPagamento"),
                                          pagata ? QVariant(vistaGiorno(rng)) : QVariant::fromValue(nullptr)}}));
            break;
        }
        case 5:
            // The id may have no document at this point. Removing it then must leave the view as
            // it was, and removing one that exists must take its row and its part of the counts
            // away.
            codice = vt_test::codeOf(quale().doc(doc).remove());
            break;
        case 6: { // a payment added in a transaction, through a sentinel
            const QVariant nuovo =
                QVariantMap{{QStringLiteral("data"), vistaGiorno(rng)}, {QStringLiteral("importo"), 10.0}};
            const QString percorso = doc;
            // The store is copied once, so that the document and the transaction belong to the
            // same one; two calls to quale() could pick different stores. The copy is also what
            // the lambda keeps, instead of a reference.
            DocumentStore s = quale();
            // The lambda is not a coroutine itself: it only calls one. The captures of a coroutine
            // lambda live in the lambda object and would dangle if that went away during a
            // suspension, while the arguments passed here are copied into the coroutine's own
            // frame.
            std::function<QCoro::Task<QVariant>(Transaction)> corpo = [s, percorso, nuovo](Transaction tx) {
                return vistaAggiungiAcconto(tx, s.doc(percorso), nuovo);
            };
            codice = vt_test::codeOf(s.runTransaction(std::move(corpo)));
            break;
        }
        case 7:
            // The two service cases do not go through quale(): the service reaches the documents
            // by its own path, which is one more writer the view has to keep up with.
            codice = vt_test::codeOf(ScadenzarioService::instance().segnaPagataById(i, rng.bounded(2), inArchivio));
            break;
        default:
            // The payments are wrapped in a map shaped like a document because listaDa reads them
            // from their field. The last argument stays 100.0 whatever total the document really
            // has.
            codice = vt_test::codeOf(ScadenzarioService::instance().salvaAccontiById(
                Acconto::listaDa({{QStringLiteral("acconti"), acconti()}}), i, inArchivio, 100.0));
            break;
        }
        // The tests here ignore this result. A refused write is not an error for them: what they
        // check is that the view and the documents agree at the end, refused writes included.
        return codice == QLatin1String("ok");
    }

    // Parameters are taken by value because the body suspends at the read: references to the
    // caller's objects could be gone when it resumes.
    static QCoro::Task<QVariant> vistaAggiungiAcconto(Transaction tx, DocumentReference ref, QVariant nuovo)
    {
        const DocumentSnapshot d = co_await tx.get(ref);
        // A merge is made only on a document that the transaction has read as existing. On a
        // missing one the transaction ends well without writing, so no document made of payments
        // alone comes from here.
        if (d.exists())
            tx.set(ref, {{QStringLiteral("acconti"), FieldValue::arrayUnion({nuovo})}}, SetOptions::mergeAll());
        co_return QVariant();
    }
};

// Source path -> row, as the view holds it and as the documents give it.
using VistaRighe = QMap<QString, QVariantMap>;

// Reads the rows as they are stored. The view keeps one collection per source, with the source
// document's id as the row's id, so the source path is put together again from the two: row f3 of
// the register collection becomes "users/<uid>/fatture_emesse/f3". That gives the same keys as
// vistaDaCapo, and the maps can be compared directly.
VistaRighe vistaLetta(DocumentStore &admin, const QString &uid)
{
    VistaRighe out;
    const QList<std::pair<QString, QString>> coppie{
        {crediti_vista::collezioneRegistro(uid), QStringLiteral("users/%1/fatture_emesse/").arg(uid)},
        {crediti_vista::collezioneArchivio(uid), QStringLiteral("users/%1/fatture/").arg(uid)},
    };
    for (const auto &c : coppie)
        for (const DocumentSnapshot &d : vt_test::await(admin.collection(c.first).get()).docs)
            out.insert(c.second + d.id(), d.data());
    return out;
}

// Works out the expected rows from the documents as they are now, with no use of the stored view.
// Documents for which riga gives nothing are left out, so a stored row for one of them shows up as
// a difference. Since riga is the program's own function, this proves that rows are kept up to
// date; what a row must hold is checked on fixed values in chiaviDelCliente.
VistaRighe vistaDaCapo(DocumentStore &admin, const QString &uid)
{
    VistaRighe out;
    for (const QString &c : {QStringLiteral("fatture_emesse"), QStringLiteral("fatture")})
        for (const DocumentSnapshot &d :
             vt_test::await(admin.collection(QStringLiteral("users/%1/%2").arg(uid, c)).get()).docs)
            if (const auto r = crediti_vista::riga(d.path(), d.data()))
                out.insert(d.path(), *r);
    return out;
}

// Where two views part, for the failure message.
QString vistaDifferenza(const VistaRighe &letta, const VistaRighe &attesa)
{
    const auto testo = [](const QVariantMap &m) {
        QString out;
        QDebug(&out) << m;
        return out;
    };
    for (auto it = attesa.cbegin(); it != attesa.cend(); ++it)
        if (letta.value(it.key()) != it.value())
            return QStringLiteral("%1: %2 invece di %3").arg(it.key(), testo(letta.value(it.key())), testo(it.value()));
    // Only the rows without an expected counterpart are left to find: the loop above has already
    // compared the keys that both maps have.
    for (auto it = letta.cbegin(); it != letta.cend(); ++it)
        if (!attesa.contains(it.key()))
            return it.key() + QStringLiteral(" di troppo");
    return {};
}

// What a screen can show of a receivable: its detail reads the entry's
// payload, which the list's row does not hold.
QVariantMap vistaImpronta(const ScadenzaFattura &riga)
{
    // Rows from the view come without a payload and rows built from the documents may have one.
    // Passing both through conPayload brings them to the same state before they are compared.
    const ScadenzaFattura s = vt_test::await(ScadenzarioService::instance().conPayload(riga));
    QVariantMap m = s.toDettaglioMap();
    m.insert(QStringLiteral("scadenza"), s.scadenza);
    m.insert(QStringLiteral("dataPagamento"), s.dataPagamento ? QVariant(*s.dataPagamento) : QVariant());
    // Four digits in a fixed order: a row with the first two flags and the last one set gives
    // "1101". When a comparison fails, the position tells which flag is wrong.
    m.insert(QStringLiteral("flag"), QString::number(s.scadenzaNota) + QString::number(s.importoNoto) +
                                         QString::number(s.dataNota) + QString::number(s.riaperta));
    // The dash keeps a missing code apart from one that is present but empty, which would
    // otherwise compare equal.
    m.insert(QStringLiteral("piva"), s.contropartePiva.value_or(QStringLiteral("-")));
    return m;
}

// Builds a list and not a set, so two lists match only if they have the same invoices in the same
// order.
QVariantList vistaImpronte(const QList<ScadenzaFattura> &l)
{
    QVariantList out;
    for (const auto &s : l)
        out << vistaImpronta(s);
    return out;
}

// The receivables as the documents give them, read and merged as before
// the view.
QList<ScadenzaFattura> vistaListaDaiDocumenti(DocumentStore &admin, const QString &uid)
{
    // The register is read sorted by date, which also leaves out the entries without one. This has
    // to stay as it is: voceRegistro() writes such entries precisely to check that the view leaves
    // them out too.
    const QuerySnapshot registro = vt_test::await(admin.collection(QStringLiteral("users/%1/fatture_emesse").arg(uid))
                                                      .orderBy(QStringLiteral("data"), true)
                                                      .get());
    // The archive is read whole, not filtered on emessa: half the records recordArchivio() writes
    // lack the field and count as issued, so a query for true would lose them.
    const QuerySnapshot archivio = vt_test::await(admin.collection(QStringLiteral("users/%1/fatture").arg(uid)).get());
    return ScadenzarioService::unisci(ScadenzarioService::_righeArchivioEmesse(archivio),
                                      ScadenzarioService::_righeRegistro(registro));
}

// What the pages of open receivables read of a row: what it is, how much
// is left and when it falls due.
QStringList vistaScadenze(const QList<ScadenzaFattura> &l)
{
    // Turns each row into a line of text, so that lists from different sources can be compared
    // with ==. Amounts are printed with six significant digits: 999.99 comes out in full, and a
    // tiny rounding difference between two ways of adding disappears. From 10000 up cents would be
    // lost (12345.67 becomes 12345.7), so larger random totals would need another format here.
    QStringList out;
    for (const ScadenzaFattura &s : l)
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                   .arg(s.id, s.inArchivio ? QStringLiteral("archivio") : QStringLiteral("registro"))
                   .arg(s.importo)
                   .arg(s.residuo())
                   .arg(s.scadenza.toMSecsSinceEpoch())
                   .arg(QString::number(s.scadenzaNota) + QString::number(s.importoNoto) + QString::number(s.dataNota))
                   .arg(s.controparte);
    return out;
}

// The open receivables as the invoices by key give them, in their order,
// and as the whole list gives them.
QStringList vistaAperti(DocumentStore &admin, const QString &uid)
{
    // Reads only the invoices whose stored flag says open, then puts them in order on this side. A
    // flag left wrong by a write therefore shows either as a line too many or as one missing
    // against vistaApertiDaiDocumenti.
    QList<crediti_aperti::Riga> righe;
    const QuerySnapshot aperti = vt_test::await(admin.collection(crediti_aperti::collezione(uid))
                                                    .whereEqualTo(QLatin1String(crediti_aperti::kCampoAperta), true)
                                                    .get());
    for (const DocumentSnapshot &d : aperti.docs)
        if (auto r = crediti_aperti::riga(d))
            righe << std::move(*r);
    // The query asks for no order, so the position stored with each invoice is what decides it,
    // compared by the program's own rule. The sort is stable: invoices that the rule does not tell
    // apart stay as the query returned them.
    std::stable_sort(righe.begin(), righe.end(), [](const crediti_aperti::Riga &a, const crediti_aperti::Riga &b) {
        return crediti_aperti::prima(a.posto, b.posto);
    });
    QList<ScadenzaFattura> out;
    for (const crediti_aperti::Riga &r : std::as_const(righe))
        out << r.scadenza;
    return vistaScadenze(out);
}

QStringList vistaApertiDaiDocumenti(DocumentStore &admin, const QString &uid)
{
    // Filters the full merged list without sorting it again. Its order is the one the positions
    // used by vistaAperti have to reproduce.
    QList<ScadenzaFattura> out;
    for (const ScadenzaFattura &s : vistaListaDaiDocumenti(admin, uid))
        if (!s.saldata())
            out << s;
    return vistaScadenze(out);
}

// Every invoice listed, newest date first, as the invoices by key give
// them in their order, and as the whole list sorted by date gives them.
QStringList vistaPerData(DocumentStore &admin, const QString &uid)
{
    QList<ScadenzaFattura> out;
    // The store sorts by the field written with each invoice and nothing is sorted afterwards, so
    // it is that field that is being tested: it must give by itself the order that the list screen
    // gets by sorting.
    const QuerySnapshot tutte = vt_test::await(
        admin.collection(crediti_aperti::collezione(uid)).orderBy(QLatin1String(crediti_aperti::kCampoOrdine)).get());
    for (const DocumentSnapshot &d : tutte.docs)
        if (auto r = crediti_aperti::riga(d))
            out << std::move(r->scadenza);
    return vistaScadenze(out);
}

QStringList vistaPerDataDaiDocumenti(DocumentStore &admin, const QString &uid)
{
    // The expected order comes from the list screen's own function. Changing the sort there
    // without changing how the order field is written makes this comparison fail.
    return vistaScadenze(ListaDocumentiView::_ordinaEFiltra(vistaListaDaiDocumenti(admin, uid), QString()));
}

// How many invoices are settled, as counted where they are written and as
// the whole list holds them.
qint64 vistaSaldate(DocumentStore &admin, const QString &uid)
{
    // The number is read ready-made from a document, not counted here. A write that moved it once
    // too often or too little leaves it off by one, and the comparison at the end of the sequence
    // still finds it.
    const DocumentSnapshot d = vt_test::await(admin.doc(crediti_aperti::documentoConteggi(uid)).get());
    return d.get(QLatin1String(crediti_aperti::kCampoSaldate)).toLongLong();
}

qint64 vistaSaldateDaiDocumenti(DocumentStore &admin, const QString &uid)
{
    qint64 n = 0;
    for (const ScadenzaFattura &s : vistaListaDaiDocumenti(admin, uid))
        n += s.saldata() ? 1 : 0;
    return n;
}

// The open invoices counted by due date, both kinds, as written and as the
// lists of the documents give them.
std::pair<scadenze_aperte::Scadenze, scadenze_aperte::Scadenze> vistaScadenzeAperte(DocumentStore &admin,
                                                                                    const QString &uid)
{
    // The first of the pair is the issued invoices and the second the received ones, here and in
    // vistaScadenzeAperteDaiDocumenti. The two are compared as whole pairs, so the order must stay
    // the same in both.
    return {
        scadenze_aperte::leggi(vt_test::await(admin.collection(scadenze_aperte::collezioneEmesse(uid)).get()).docs),
        scadenze_aperte::leggi(vt_test::await(admin.collection(scadenze_aperte::collezionePassive(uid)).get()).docs)};
}

std::pair<scadenze_aperte::Scadenze, scadenze_aperte::Scadenze> vistaScadenzeAperteDaiDocumenti(DocumentStore &admin,
                                                                                                const QString &uid)
{
    // The received invoices as their schedule reads them.
    QList<ScadenzaFattura> passive;
    // Only records that say false are received invoices; one without the field counts as issued
    // and is already in the other half of the pair.
    const QuerySnapshot ricevute = vt_test::await(admin.collection(QStringLiteral("users/%1/fatture").arg(uid))
                                                      .whereEqualTo(QStringLiteral("emessa"), false)
                                                      .get());
    for (const DocumentSnapshot &d : ricevute.docs) {
        // A record that cannot be read as a received invoice is skipped and the others still
        // count. The stored counts must leave it out in the same way, or the two sides would
        // differ.
        try {
            passive << ScadenzaFattura::fromPassiva(d.id(), d.data());
        } catch (const std::exception &) {
        }
    }
    return {scadenze_aperte::conta(vistaListaDaiDocumenti(admin, uid)), scadenze_aperte::conta(passive)};
}

// The parent reads this through a pipe, where standard output is held back until its buffer is
// full. Without the flush the line could stay in the child, which never ends by itself, and the
// parent would wait until its timeout.
void vistaRiga(const char *riga)
{
    std::fputs(riga, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

} // namespace

// The process the kill case kills: writes at random on the data folder it
// is given, forever.
class FiglioVista : public QObject {
    Q_OBJECT

private slots:
    void scrivi()
    {
        const QString cartella = qEnvironmentVariable(kVistaCartella);
        if (cartella.isEmpty())
            QSKIP("Solo come processo figlio del caso con il processo ucciso.");
        const QString uid = qEnvironmentVariable(kVistaUid);
        // The child opens the folder the parent has just closed, with an engine of its own. The
        // identity makes the plain store act as the test's user, while elevated() gives the second
        // store on the same engine.
        auto engine = LocalStoreEngine::open(cartella);
        engine->setIdentity([uid] { return uid; });
        // servizi keeps its default of false: no user is signed in through the platform in this
        // process, and the service cases need one.
        VistaPassi p{DocumentStore(engine), DocumentStore(engine->elevated()), uid,
                     QRandomGenerator(quint32(qEnvironmentVariableIntValue(kVistaSeme)))};
        // Printed only once the store is open, so the parent's countdown to the kill covers writes
        // and not the start-up.
        vistaRiga("PRONTO");
        // There is no way out of the loop on purpose: the parent treats a child that ends by
        // itself as a failure.
        for (;;)
            p.passo();
    }
};

class VistaCreditiTest : public QObject {
    Q_OBJECT

private slots:
    // What the program remembers about the view lasts as long as the process, not the store. Each
    // test has a store of its own, so it must start with nothing remembered from the one before.
    void init() { crediti_vista::dimentica(); }

    // The buyer's keys a row carries: a customer's statement finds its rows
    // by them, then checks each row as before.
    void chiaviDelCliente_data()
    {
        QTest::addColumn<bool>("registro");
        QTest::addColumn<QVariantMap>("compratore"); // the entry's cessionario, or the record's own keys
        QTest::addColumn<QVariant>("piva");
        QTest::addColumn<QVariant>("cf");
        // An invalid variant stands for a key the row does not have: value() returns the same for
        // a missing key. The expected result is then no key at all, not an empty text.
        const QVariant nessuna;
        // Spaces go inside as well as around, letters become capitals and the country prefix is
        // dropped: " it 0123 4567897 " ends up as "01234567897".
        QTest::newRow("VAT number with spaces, prefix and lower case")
            << true << QVariantMap{{"piva", " it 0123 4567897 "}} << QVariant("01234567897") << nessuna;
        QTest::newRow("tax code in lower case")
            << true << QVariantMap{{"codiceFiscale", "rssmra80a01h501u"}} << nessuna << QVariant("RSSMRA80A01H501U");
        QTest::newRow("both codes") << true << QVariantMap{{"piva", "01234567897"}, {"codiceFiscale", "01234567897"}}
                                    << QVariant("01234567897") << QVariant("01234567897");
        QTest::newRow("blank codes") << true << QVariantMap{{"piva", "  "}, {"codiceFiscale", ""}} << nessuna
                                     << nessuna;
        // The prefix is dropped only when something follows it. Alone it stays as the code, so the
        // key is "IT" and not blank.
        QTest::newRow("the country prefix alone") << true << QVariantMap{{"piva", "IT"}} << QVariant("IT") << nessuna;
        // A number has already lost its leading zero, and the key does not put it back: it is
        // "1234567897", which is not the key of "01234567897".
        QTest::newRow("a VAT number stored as a number")
            << true << QVariantMap{{"piva", 1234567897LL}} << QVariant("1234567897") << nessuna;
        QTest::newRow("null codes") << true << QVariantMap{{"piva", QVariant::fromValue(nullptr)}} << nessuna
                                    << nessuna;
        QTest::newRow("no buyer") << true << QVariantMap() << nessuna << nessuna;
        // The record keeps its counterpart's code under a key of its own and not inside a payload,
        // and it gives a VAT key only.
        QTest::newRow("archive record's counterpart")
            << false << QVariantMap{{"contropartePiva", "IT01234567897"}} << QVariant("01234567897") << nessuna;
        QTest::newRow("archive record without counterpart") << false << QVariantMap() << nessuna << nessuna;
    }
    void chiaviDelCliente()
    {
        QFETCH(bool, registro);
        QFETCH(QVariantMap, compratore);
        QFETCH(QVariant, piva);
        QFETCH(QVariant, cf);
        QVariantMap doc{{"numero", "1"}, {"data", QDateTime(QDate(2025, 3, 1), QTime(9, 0))}};
        if (registro) {
            // The least an entry needs to have a row: without a row the test would stop at QVERIFY
            // and say nothing about the keys. The archive branch does the same with emessa and
            // importo.
            doc.insert({{"stato", "emessa"}, {"totale", 10.0}});
            QVariantMap payload{{"numero", "1"}};
            // With no buyer the key is left out of the payload, so the case is a missing buyer and
            // not an empty one.
            if (!compratore.isEmpty())
                payload.insert("cessionario", compratore);
            doc.insert("payload", payload);
        } else {
            doc.insert({{"emessa", true}, {"importo", 10.0}});
            doc.insert(compratore);
        }
        // As the store hands it to the view: its values in stored form.
        const auto riga = crediti_vista::riga(registro ? "users/u/fatture_emesse/f1" : "users/u/fatture/f1",
                                              store_values::normalizeMap(doc, QString(), false));
        QVERIFY(riga);
        QCOMPARE(riga->value(crediti_vista::kCampoPiva), piva);
        QCOMPARE(riga->value(crediti_vista::kCampoCf), cf);
    }

    // A register row holds the due date its entry's terms give, not the
    // terms: each change that moves it rewrites the row, and the list read
    // from the view is the list the documents give.
    void scadenzaDellaRiga_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<int>("righe");      // rows the list shows
        QTest::addColumn<QDate>("scadenza"); // the first row's due date
        // The first terms fall due on 30 April and 30 June. They are replaced by one instalment on
        // 31 May, written as text and not as a date, and the row must follow.
        QTest::newRow("terms changed after the issue") << "termini" << 1 << QDate(2025, 5, 31);
        // Of the 200.00 in two equal instalments, a payment of 100.00 covers the first. The due
        // date moves from 30 April to 30 June although the terms have not changed.
        QTest::newRow("an instalment paid moves the due date") << "acconto" << 1 << QDate(2025, 6, 30);
        QTest::newRow("a credit note and its record give no row") << "nota" << 0 << QDate();
        // The archive record says 1 July and the entry's first instalment 30 April. One row must
        // remain, and it is the entry's: the date is 30 April and inArchivio is false.
        QTest::newRow("an entry and its archive record are one invoice") << "coppia" << 1 << QDate(2025, 4, 30);
        QTest::newRow("an unreadable instalment date: due on the invoice date") << "data" << 1 << QDate(2025, 3, 1);
        // Here the instalments are a text where a list is expected. That is different from the
        // case above, where the list is good and only a date in it cannot be read: there the row
        // stays, here it goes.
        QTest::newRow("terms of the wrong kind leave the entry out") << "illeggibili" << 0 << QDate();
    }
    void scadenzaDellaRiga()
    {
        QFETCH(QString, caso);
        QFETCH(int, righe);
        QFETCH(QDate, scadenza);
        vt_test::PlatformFixture fx;
        const QString registro = QStringLiteral("users/%1/fatture_emesse/r1").arg(fx.uid);
        const QString archivio = QStringLiteral("users/%1/fatture/a1").arg(fx.uid);
        const QDateTime data(QDate(2025, 3, 1), QTime(9, 0));
        // The date is a variant so that a case can give a real date, a date written as text or a
        // word that is no date.
        const auto rata = [](const QVariant &quando, double quanto) {
            return QVariantMap{{"scadenza", quando}, {"importo", quanto}};
        };
        // The amounts are consistent with each other, 163.93 and 36.07 making 200.00, so that what
        // a case shows depends on its terms and document type alone.
        const auto voce = [&](const QVariant &rate, const QString &tipo) {
            const QVariantMap payload{
                {"numero", "1"},
                {"cessionario", QVariantMap{{"piva", "01234567897"}}},
                {"righe",
                 QVariantList{QVariantMap{
                     {"descrizione", "Consulenza"}, {"quantita", 1}, {"prezzoUnitario", 163.93}, {"aliquota", 22.0}}}},
                {"pagamento", QVariantMap{{"modalita", "MP05"}, {"rate", rate}}},
            };
            return QVariantMap{
                {"numero", "1"},     {"data", data},          {"totale", 200.0},   {"imponibile", 163.93},
                {"imposta", 36.07},  {"tipoDocumento", tipo}, {"stato", "emessa"}, {"clienteNome", "Rossi S.r.l."},
                {"payload", payload}};
        };
        const QVariantList dueRate{rata(QDateTime(QDate(2025, 4, 30), QTime(0, 0)), 100.0),
                                   rata(QDateTime(QDate(2025, 6, 30), QTime(0, 0)), 100.0)};
        if (caso == "termini") {
            fx.store.put(registro, voce(dueRate, "TD01"));
            // The whole entry is written a second time on the same path: the row made by the first
            // write is already there and has to be replaced, not added to.
            fx.store.put(registro, voce(QVariantList{rata("2025-05-31", 200.0)}, "TD01"));
        } else if (caso == "acconto") {
            fx.store.put(registro, voce(dueRate, "TD01"));
            // The payment goes through the service, as from a screen, with the 200.00 that the
            // entry written above has as its total.
            vt_test::await(ScadenzarioService::instance().salvaAccontiById(
                Acconto::listaDa({{"acconti", QVariantList{QVariantMap{{"data", data}, {"importo", 100.0}}}}}), "r1",
                false, 200.0));
        } else if (caso == "nota" || caso == "coppia") {
            const bool nota = caso == "nota";
            fx.store.put(registro, voce(dueRate, nota ? "TD04" : "TD01"));
            // Number, year and document type match the entry's, and the amount has the sign of its
            // type: minus 200.00 for the credit note. This is what makes the two documents one
            // invoice.
            fx.store.put(archivio, {{"numero", "1"},
                                    {"data", data},
                                    {"importo", nota ? -200.0 : 200.0},
                                    {"tipoDocumento", nota ? "TD04" : "TD01"},
                                    {"emessa", true},
                                    {"scadenza", QDateTime(QDate(2025, 7, 1), QTime(0, 0))}});
        } else if (caso == "data") {
            fx.store.put(registro, voce(QVariantList{rata("presto", 200.0)}, "TD01"));
        } else {
            fx.store.put(registro, voce("trenta giorni", "TD01"));
        }
        const auto lista = vt_test::await(ScadenzarioService::instance().caricaEmesseUnaVolta());
        QCOMPARE(lista.size(), righe);
        if (righe > 0) {
            QCOMPARE(lista.first().scadenza.date(), scadenza);
            QCOMPARE(lista.first().inArchivio, false);
            // The list must not carry payloads: the row does not hold them and they are read when
            // a detail is opened. The comparison below gets them through vistaImpronta.
            QCOMPARE(lista.first().payload.has_value(), false);
        }
        QCOMPARE(vistaLetta(fx.store.admin(), fx.uid), vistaDaCapo(fx.store.admin(), fx.uid));
        QCOMPARE(vistaImpronte(lista), vistaImpronte(vistaListaDaiDocumenti(fx.store.admin(), fx.uid)));
    }

    void restaAllineataAiDocumenti_data()
    {
        QTest::addColumn<bool>("guasti");
        QTest::addColumn<bool>("servizi");
        QTest::newRow("writes of every kind") << false << false;
        QTest::newRow("through the receivables service too") << false << true;
        QTest::newRow("commits failing in the middle") << true << true;
    }
    void restaAllineataAiDocumenti()
    {
        QFETCH(bool, guasti);
        QFETCH(bool, servizi);
        vt_test::PlatformFixture fx;
        // The seed is new at every run, so repeated runs cover different sequences; that is why
        // each failure message has to carry it.
        const quint32 seme = QRandomGenerator::global()->generate();
        VistaPassi p{fx.store.store(), fx.store.admin(), fx.uid, QRandomGenerator(seme), servizi};
        const QByteArray conSeme = "seme " + QByteArray::number(seme) + ": ";
        for (int passo = 0; passo < 150; ++passo) {
            // When faults are off no draw is made here, so the same seed gives different writes
            // with and without them. With faults on, about one step in four meets one.
            if (guasti && p.rng.bounded(4) == 0) {
                // The App's store fails one operation: the commit itself, or
                // a read the view needs before it.
                const int op = p.rng.bounded(2) ? FaultInjectingStore::Commit : FaultInjectingStore::Get;
                // The last argument lets the fault strike once. A commit that fails must leave
                // neither the document nor the view changed, and a failed read must stop the
                // write, because without it the view could not be worked out.
                fx.store.faults().failWith(op, QString(), QStringLiteral("unavailable"), 1);
                p.passo();
                // The step may never have met the fault, for instance when it wrote through the
                // other store. Left in place, it would strike a later step or the reads that check
                // the result.
                fx.store.faults().clear();
            } else {
                p.passo();
            }
        }
        const VistaRighe letta = vistaLetta(fx.store.admin(), fx.uid);
        const VistaRighe attesa = vistaDaCapo(fx.store.admin(), fx.uid);
        QVERIFY2(letta == attesa, conSeme + vistaDifferenza(letta, attesa).toUtf8());
        // Read before any list: a first list of a store never marked
        // rebuilds what is derived.
        QVERIFY2(vistaAperti(fx.store.admin(), fx.uid) == vistaApertiDaiDocumenti(fx.store.admin(), fx.uid), conSeme);
        QVERIFY2(vistaPerData(fx.store.admin(), fx.uid) == vistaPerDataDaiDocumenti(fx.store.admin(), fx.uid),
                 conSeme + " (per data)");
        QVERIFY2(vistaSaldate(fx.store.admin(), fx.uid) == vistaSaldateDaiDocumenti(fx.store.admin(), fx.uid),
                 conSeme + " (saldate)");
        QVERIFY2(vistaScadenzeAperte(fx.store.admin(), fx.uid) ==
                     vistaScadenzeAperteDaiDocumenti(fx.store.admin(), fx.uid),
                 conSeme + " (per scadenza)");
        const auto lista = vt_test::await(ScadenzarioService::instance().caricaEmesseUnaVolta());
        QVERIFY2(vistaImpronte(lista) == vistaImpronte(vistaListaDaiDocumenti(fx.store.admin(), fx.uid)), conSeme);
    }

    void unProcessoUccisoNonLaDisallinea()
    {
        // The child has to open the same folder of data, which only makes sense with the embedded
        // store.
        VT_EMBEDDED_ONLY("un processo figlio sulla stessa cartella di dati");
        vt_test::PlatformFixture fx;
        // Copied because the store is closed and opened again while the user must stay the same
        // for all the children and for the checks.
        const QString uid = fx.uid;
        const quint32 seme = QRandomGenerator::global()->generate();
        const QByteArray conSeme = "seme " + QByteArray::number(seme);
        // The folder must be released before a child opens it, and the parent takes it back only
        // when the last child is gone.
        fx.store.close();
        // The rounds share one folder: each child opens what the last kill left behind, so a view
        // left out of step by one round is still there for the later ones and for the final check.
        for (int giro = 0; giro < 6; ++giro) {
            QProcess figlio;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kVistaCartella), fx.store.folder() + QStringLiteral("/data"));
            env.insert(QString::fromLatin1(kVistaUid), uid);
            env.insert(QString::fromLatin1(kVistaSeme), QString::number(seme + quint32(giro)));
            figlio.setProcessEnvironment(env);
            figlio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // The child is this same executable, told to run only the class that writes.
            figlio.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("-class"), QStringLiteral("FiglioVista")});
            QVERIFY2(figlio.waitForStarted(10000), conSeme);
            QByteArray uscita;
            // The output may come in pieces, so it is gathered until the word is complete. The
            // wait ends with false on a timeout or when the child is gone, and the check after the
            // loop reports both.
            while (!uscita.contains("PRONTO") && figlio.waitForReadyRead(20000))
                uscita += figlio.readAllStandardOutput();
            QVERIFY2(uscita.contains("PRONTO"), conSeme);
            // Killed mid-write, at a moment of its own.
            QVERIFY2(!figlio.waitForFinished(int(40 + QRandomGenerator(seme + quint32(giro)).bounded(120))), conSeme);
            // The child gets no chance to close the store or finish a commit. The wait that
            // follows matters as much: the next round must not open the folder while this process
            // still holds it.
            figlio.kill();
            figlio.waitForFinished(10000);
        }
        fx.store.reopen();
        const VistaRighe letta = vistaLetta(fx.store.admin(), uid);
        const VistaRighe attesa = vistaDaCapo(fx.store.admin(), uid);
        // Two empty maps would match as well. This makes sure that the children did write
        // something worth comparing.
        QVERIFY2(!attesa.isEmpty(), conSeme);
        QVERIFY2(letta == attesa, conSeme + ": " + vistaDifferenza(letta, attesa).toUtf8());
        QVERIFY2(vistaAperti(fx.store.admin(), uid) == vistaApertiDaiDocumenti(fx.store.admin(), uid), conSeme);
        QVERIFY2(vistaPerData(fx.store.admin(), uid) == vistaPerDataDaiDocumenti(fx.store.admin(), uid),
                 conSeme + " (per data)");
        QVERIFY2(vistaSaldate(fx.store.admin(), uid) == vistaSaldateDaiDocumenti(fx.store.admin(), uid),
                 conSeme + " (saldate)");
        QVERIFY2(vistaScadenzeAperte(fx.store.admin(), uid) == vistaScadenzeAperteDaiDocumenti(fx.store.admin(), uid),
                 conSeme + " (per scadenza)");
    }

    // A view that cannot be brought up to date fails the list as a failing
    // query would; the next listener tries again.
    void unaRicostruzioneFallitaArrivaComeErrore()
    {
        vt_test::PlatformFixture fx;
        // The record has neither emessa nor a date, and still counts as one issued invoice: the
        // last check expects a list of one.
        fx.store.put(QStringLiteral("users/%1/fatture/a1").arg(fx.uid),
                     {{QStringLiteral("numero"), "1"}, {QStringLiteral("importo"), 10.0}});
        fx.store.remove(crediti_vista::documentoStato(fx.uid));
        // Removing the mark is not enough: what the process remembers must go too, or the list
        // could be given without looking at the store again.
        crediti_vista::dimentica();
        // section() drops the last part of the mark's path, which leaves the collection it is in.
        // The fault strikes one query there and is then used up, so the second listener finds a
        // store that works.
        fx.store.faults().failWith(FaultInjectingStore::Query,
                                   crediti_vista::documentoStato(fx.uid).section('/', 0, -2),
                                   QStringLiteral("unavailable"), 1);
        StreamRecorder<QList<ScadenzaFattura>> r(ScadenzarioService::instance().watchEmesse());
        // The rebuild's work runs on threads of its own: waited for, not spun.
        vt_test::finche([&] { return r.done != 0; }, 10000);
        QCOMPARE(r.errors, QStringList{QStringLiteral("unavailable")});
        // The stream ends with the error and gives no list first: an empty list would look to a
        // screen like a user with no invoices.
        QCOMPARE(r.done, 1);
        QCOMPARE(r.count(), 0);

        // The same call again, with nothing reset in between, shows that the failure is not
        // remembered as the outcome.
        StreamRecorder<QList<ScadenzaFattura>> di_nuovo(ScadenzarioService::instance().watchEmesse());
        vt_test::finche([&] { return di_nuovo.count() != 0 || !di_nuovo.errors.isEmpty(); }, 10000);
        QVERIFY(di_nuovo.errors.isEmpty());
        QCOMPARE(di_nuovo.count(), 1);
        QCOMPARE(di_nuovo.last().size(), 1);
    }

    void unArchivioVecchioVieneRicostruito_data()
    {
        QTest::addColumn<QString>("come");
        QTest::newRow("no view and no mark") << "senza";
        QTest::newRow("older format, rows of deleted documents and stale rows") << "vecchia";
        QTest::newRow("current mark is trusted") << "attuale";
        QTest::newRow("current view without counts by due date: counted, not rebuilt") << "conteggi";
    }
    void unArchivioVecchioVieneRicostruito()
    {
        QFETCH(QString, come);
        vt_test::PlatformFixture fx;
        const quint32 seme = QRandomGenerator::global()->generate();
        const QByteArray conSeme = "seme " + QByteArray::number(seme);
        VistaPassi p{fx.store.store(), fx.store.admin(), fx.uid, QRandomGenerator(seme)};
        // These steps write to the stores directly and read no list. That matters: a list read
        // here would bring the view up to date and mark it before it can be made old.
        for (int passo = 0; passo < 60; ++passo)
            p.passo();
        const QString stato = crediti_vista::documentoStato(fx.uid);
        // A few rebuilt in small batches: the batches' edges are crossed.
        const VistaRighe prima = vistaLetta(fx.store.admin(), fx.uid);
        DocumentStore &admin = fx.store.admin();
        if (come == QLatin1String("senza")) {
            // The keys of the map are source paths, which percorsoRiga turns into the paths of the
            // rows.
            for (auto it = prima.cbegin(); it != prima.cend(); ++it)
                fx.store.remove(crediti_vista::percorsoRiga(it.key()));
            for (const DocumentSnapshot &d :
                 vt_test::await(admin.collection(crediti_aperti::collezione(fx.uid)).get()).docs)
                fx.store.remove(d.path());
            fx.store.remove(stato);
        } else if (come == QLatin1String("conteggi")) {
            // A view of this format from before the counts, which it never
            // kept: a stale row shows whether it was walked again.
            fx.store.put(stato, {{QStringLiteral("formato"), crediti_vista::kFormato}});
            for (const QString &c :
                 {scadenze_aperte::collezioneEmesse(fx.uid), scadenze_aperte::collezionePassive(fx.uid)})
                for (const DocumentSnapshot &d : vt_test::await(admin.collection(c).get()).docs)
                    fx.store.remove(d.path());
            // The ids drawn go from f0 to f8, so no document can be behind this row. It disappears
            // if the documents are walked again and stays if they are not.
            fx.store.put(crediti_vista::percorsoRiga(p.registro(QStringLiteral("orfana"))),
                         {{QStringLiteral("numero"), "9"}});
        } else {
            // The comparison adds 1 or 0: the mark is the current format for "attuale" and the one
            // before it for "vecchia". The rest of the damage is the same, so the mark alone
            // decides whether it is repaired.
            fx.store.put(stato, {{QStringLiteral("formato"), crediti_vista::kFormato - 1 + (come == "attuale")}});
            fx.store.put(crediti_vista::percorsoRiga(p.registro(QStringLiteral("orfana"))),
                         {{QStringLiteral("numero"), "9"}});
            // Invoices by key left open with no row behind them, or every one open.
            const QVariantMap sola{{QStringLiteral("id"), QStringLiteral("sparita")},
                                   {QStringLiteral("riga"),
                                    QVariantMap{{QStringLiteral("numero"), "8"},
                                                {QStringLiteral("data"), QDateTime(QDate(2025, 2, 1), QTime(9, 0))}}}};
            // Invoice numbers are drawn from 1 to 5, so number 8 belongs to no document and this
            // invoice must be gone after a rebuild.
            fx.store.put(crediti_aperti::percorso(fx.uid, QStringLiteral("2025_TD01_8")),
                         {{QStringLiteral("chiave"), QStringLiteral("2025_TD01_8")},
                          {QStringLiteral("aperta"), true},
                          {QStringLiteral("registro"), QVariantList{sola}}});
            fx.store.put(crediti_aperti::collezione(fx.uid) + QStringLiteral("/altrove"),
                         {{QStringLiteral("aperta"), true}});
            // Every invoice by key is made open, settled ones included. The rebuild has to write
            // the flag again in both directions and not just add what is missing.
            for (const DocumentSnapshot &d :
                 vt_test::await(admin.collection(crediti_aperti::collezione(fx.uid)).get()).docs)
                vt_test::await(admin.doc(d.path()).set({{QStringLiteral("aperta"), true}}, SetOptions::mergeAll()));
            // firstKey() may not be called on an empty map, and random writes could in principle
            // leave no rows.
            if (!prima.isEmpty())
                fx.store.put(crediti_vista::percorsoRiga(prima.firstKey()), {{QStringLiteral("numero"), "vecchio"}});
            // Nine ids in two sources make 18 invoices at most, so 999 cannot be right by chance.
            fx.store.put(crediti_aperti::documentoConteggi(fx.uid),
                         {{QLatin1String(crediti_aperti::kCampoSaldate), 999}});
        }
        if (come != QLatin1String("attuale")) {
            // Counts by due date off: a month with none, a day with too many.
            fx.store.put(scadenze_aperte::collezioneEmesse(fx.uid) + QStringLiteral("/2031-05"),
                         {{QStringLiteral("n03"), 2}, {QStringLiteral("c03"), 500}});
            fx.store.put(scadenze_aperte::collezionePassive(fx.uid) + QStringLiteral("/senza"),
                         {{QStringLiteral("n"), 7}, {QStringLiteral("c"), 7}});
        }
        // Nothing asks for a rebuild explicitly: loading the list is what checks the mark and
        // brings the view up to date. The view must be read after it.
        const auto lista = vt_test::await(ScadenzarioService::instance().caricaEmesseUnaVolta());
        const VistaRighe letta = vistaLetta(admin, fx.uid);
        const VistaRighe attesa = vistaDaCapo(admin, fx.uid);
        if (come == QLatin1String("attuale")) {
            // Trusted as it is: nothing walks the documents again.
            QVERIFY(letta != attesa);
            return;
        }
        if (come == QLatin1String("conteggi")) {
            // Only the counts are made again: the stale row stays.
            QVERIFY(letta != attesa);
            QVERIFY2(vistaScadenzeAperte(admin, fx.uid) == vistaScadenzeAperteDaiDocumenti(admin, fx.uid), conSeme);
            // The counts have a format number of their own in the same mark, so they can be made
            // again without touching the rows. Once written, it keeps the next start from counting
            // again.
            QCOMPARE(fx.store.read(stato).get(QStringLiteral("scadenze")).toInt(), crediti_vista::kFormatoScadenze);
            return;
        }
        QVERIFY2(letta == attesa, conSeme + ": " + vistaDifferenza(letta, attesa).toUtf8());
        QCOMPARE(fx.store.read(stato).get(QStringLiteral("formato")).toInt(), crediti_vista::kFormato);
        QVERIFY2(vistaImpronte(lista) == vistaImpronte(vistaListaDaiDocumenti(admin, fx.uid)), conSeme);
        QVERIFY2(vistaAperti(admin, fx.uid) == vistaApertiDaiDocumenti(admin, fx.uid), conSeme);
        QVERIFY2(vistaPerData(admin, fx.uid) == vistaPerDataDaiDocumenti(admin, fx.uid), conSeme + " (per data)");
        QVERIFY2(vistaSaldate(admin, fx.uid) == vistaSaldateDaiDocumenti(admin, fx.uid), conSeme + " (saldate)");
        QVERIFY2(vistaScadenzeAperte(admin, fx.uid) == vistaScadenzeAperteDaiDocumenti(admin, fx.uid),
                 conSeme + " (per scadenza)");
    }
};

// The view rebuilt on an older store (no rows, no mark) as the program
// does, batch after batch with the window's events in between.
class RicostruzioneCreditiTest : public QObject {
    Q_OBJECT

    struct Corsa {
        // Set last, after the outcome: a test that sees it true can read esito straight away.
        bool finita = false;
        QString esito;
    };

    // Runs on its own; what it ends with goes into corsa.
    static QCoro::Task<void> assicuraIn(QString uid, std::shared_ptr<Corsa> corsa)
    {
        // The caller does not wait for this coroutine, which goes on through the event loop. Its
        // arguments are copies, and the shared pointer keeps the result alive even if the test has
        // already returned on a failed check. An exception of another kind would leave finita
        // false, and the waiting test would fail on its timeout.
        corsa->esito = QStringLiteral("ok");
        try {
            co_await crediti_vista::assicura(uid);
        } catch (const PlatformException &e) {
            corsa->esito = e.code();
        }
        corsa->finita = true;
    }

    // A store written at random, then aged: its view and mark gone.
    static void invecchia(vt_test::PlatformFixture &fx, VistaPassi &p)
    {
        // The steps come first because they keep the view up while they write; only then is it
        // taken away. The counts by due date are left in place, so the rebuild must replace them:
        // adding to them would count each open invoice twice.
        for (int passo = 0; passo < 60; ++passo)
            p.passo();
        DocumentStore &admin = fx.store.admin();
        for (const QString &c : {crediti_vista::collezioneRegistro(fx.uid), crediti_vista::collezioneArchivio(fx.uid),
                                 crediti_aperti::collezione(fx.uid)})
            for (const DocumentSnapshot &d : vt_test::await(admin.collection(c).get()).docs)
                fx.store.remove(d.path());
        fx.store.remove(crediti_vista::documentoStato(fx.uid));
        crediti_vista::dimentica();
    }

    // A failed check returns from this function only, and the caller goes on. It is therefore the
    // last thing each test calls.
    static void verificaAllineata(vt_test::PlatformFixture &fx, const QByteArray &conSeme)
    {
        DocumentStore &admin = fx.store.admin();
        const VistaRighe letta = vistaLetta(admin, fx.uid);
        const VistaRighe attesa = vistaDaCapo(admin, fx.uid);
        QVERIFY2(!attesa.isEmpty(), conSeme);
        QVERIFY2(letta == attesa, conSeme + ": " + vistaDifferenza(letta, attesa).toUtf8());
        QVERIFY2(vistaAperti(admin, fx.uid) == vistaApertiDaiDocumenti(admin, fx.uid), conSeme);
        QVERIFY2(vistaPerData(admin, fx.uid) == vistaPerDataDaiDocumenti(admin, fx.uid), conSeme + " (per data)");
        QVERIFY2(vistaSaldate(admin, fx.uid) == vistaSaldateDaiDocumenti(admin, fx.uid), conSeme + " (saldate)");
        QVERIFY2(vistaScadenzeAperte(admin, fx.uid) == vistaScadenzeAperteDaiDocumenti(admin, fx.uid),
                 conSeme + " (per scadenza)");
        const DocumentSnapshot stato = fx.store.read(crediti_vista::documentoStato(fx.uid));
        QCOMPARE(stato.get(QStringLiteral("formato")).toInt(), crediti_vista::kFormato);
        // The point to resume from must be gone once the rebuild is complete, or a later one could
        // start half way through.
        QVERIFY(!stato.contains(QLatin1String(ricostruzione_viste::kCampoRipresa)));
    }

private slots:
    void init()
    {
        crediti_vista::dimentica();
        ricostruzione_viste::consenti();
        // Small batches: a few documents cross many of their edges.
        ricostruzione_viste::setLottoMassimo(2);
    }
    void cleanup()
    {
        // Both settings belong to the process and would otherwise follow it into the next tests.
        // Qt Test calls cleanup after a failed test as well, so they are always put back.
        ricostruzione_viste::setLottoMassimo(0);
        ricostruzione_viste::consenti();
    }

    void scritturaDuranteLaRicostruzione()
    {
        vt_test::PlatformFixture fx;
        const quint32 seme = QRandomGenerator::global()->generate();
        const QByteArray conSeme = "seme " + QByteArray::number(seme);
        VistaPassi p{fx.store.store(), fx.store.admin(), fx.uid, QRandomGenerator(seme)};
        invecchia(fx, p);
        auto corsa = std::make_shared<Corsa>();
        // The coroutine runs up to its first suspension and then hands control back; it moves on
        // only while the test waits and lets events through.
        assicuraIn(fx.uid, corsa);
        // Written while the batches go, the rebuild let on a step between writes.
        int durante = 0;
        for (int i = 0; i < 400 && !corsa->finita; ++i) {
            const auto prima = ricostruzione_viste::avanzamento();
            // Waits for the progress to move or the rebuild to end, so that successive writes fall
            // at different points of the rebuild and not all before its first batch.
            vt_test::finche([&] {
                const auto ora = ricostruzione_viste::avanzamento();
                return corsa->finita || ora.fatti != prima.fatti || ora.totale != prima.totale;
            });
            // A total above zero means that a phase is under way. Only writes made then are
            // counted, since the others prove nothing about a rebuild and a write crossing each
            // other.
            if (ricostruzione_viste::avanzamento().totale > 0) {
                ++durante;
                p.passo();
            }
        }
        // The loop can also end after its 400 rounds with the rebuild still going, so its end is
        // waited for here.
        QVERIFY2(vt_test::finche([&] { return corsa->finita; }, 20000), conSeme);
        QCOMPARE(corsa->esito, QStringLiteral("ok"));
        // On a very quick rebuild no write might have fallen inside it, and the test would pass
        // without testing anything.
        QVERIFY2(durante > 0, conSeme);
        verificaAllineata(fx, conSeme);
    }

    void chiusuraDuranteLaRicostruzioneRiprendeAlProssimoAvvio()
    {
        vt_test::PlatformFixture fx;
        const quint32 seme = QRandomGenerator::global()->generate();
        const QByteArray conSeme = "seme " + QByteArray::number(seme);
        VistaPassi p{fx.store.store(), fx.store.admin(), fx.uid, QRandomGenerator(seme)};
        invecchia(fx, p);
        // Closed once two batches are written.
        qint64 primoTotale = 0;
        // The handler runs at every change of progress and uses local variables by reference, so
        // it must be disconnected before the test can return.
        auto chiudi = connect(&ricostruzione_viste::segnali(), &ricostruzione_viste::Segnali::cambiato, this, [&] {
            const auto a = ricostruzione_viste::avanzamento();
            if (primoTotale == 0)
                primoTotale = a.totale;
            // Batches hold two documents, so four done means two batches written. The first total
            // is noted before this, to be compared with what the second run finds left to do.
            if (a.fatti >= 4)
                ricostruzione_viste::ferma();
        });
        auto corsa = std::make_shared<Corsa>();
        assicuraIn(fx.uid, corsa);
        // The result is kept in a variable and not tested at once: a failed QVERIFY2 returns, and
        // the handler would stay connected to variables that no longer exist.
        const bool finita = vt_test::finche([&] { return corsa->finita; }, 20000);
        disconnect(chiudi);
        QVERIFY2(finita, conSeme);
        QCOMPARE(corsa->esito, QStringLiteral("cancelled"));
        // With four documents or fewer there would have been nothing left to resume.
        QVERIFY2(primoTotale > 4, conSeme);
        // Not marked current; the batches written are kept, with where they ended.
        const DocumentSnapshot stato = fx.store.read(crediti_vista::documentoStato(fx.uid));
        QVERIFY(stato.get(QStringLiteral("formato")).toInt() != crediti_vista::kFormato);
        const QString dopo = ricostruzione_viste::ripresa(stato, crediti_vista::kFormato);
        QVERIFY2(!dopo.isEmpty(), conSeme);
        const VistaRighe attesa = vistaDaCapo(fx.store.admin(), fx.uid);
        const VistaRighe letta = vistaLetta(fx.store.admin(), fx.uid);
        // The rebuild goes in order of path, so all rows up to the resume point must be in place.
        // If it is "users/u/fatture/f3", the archive rows f0 to f3 are checked and the register's
        // are not, because "/" sorts before "_" and "fatture" comes before "fatture_emesse". Rows
        // after the point may be missing at this stage.
        for (auto it = attesa.cbegin(); it != attesa.cend(); ++it)
            if (it.key() <= dopo)
                QVERIFY2(letta.value(it.key()) == it.value(), conSeme + " " + it.key().toUtf8());

        // The next start goes on after the last batch written.
        ricostruzione_viste::consenti();
        // Together with consenti() this puts the process back as it is at a start: rebuilding is
        // allowed again and nothing is remembered, so the resume point can come only from the
        // store.
        crediti_vista::dimentica();
        qint64 ripresoTotale = 0;
        auto conta = connect(&ricostruzione_viste::segnali(), &ricostruzione_viste::Segnali::cambiato, this, [&] {
            if (ripresoTotale == 0)
                ripresoTotale = ricostruzione_viste::avanzamento().totale;
        });
        auto ancora = std::make_shared<Corsa>();
        assicuraIn(fx.uid, ancora);
        const bool ripresa = vt_test::finche([&] { return ancora->finita; }, 20000);
        disconnect(conta);
        QVERIFY2(ripresa, conSeme);
        QCOMPARE(ancora->esito, QStringLiteral("ok"));
        // If the first run found 12 documents and wrote 4, the second must start with 8 at most. A
        // total of 12 would mean that it began again from the start, and zero that it had nothing
        // to do.
        QVERIFY2(ripresoTotale > 0 && ripresoTotale <= primoTotale - 4, conSeme);
        verificaAllineata(fx, conSeme);
    }

    // Screens asking at once wait for one rebuild, not one each.
    void dueRichiesteUnaRicostruzione()
    {
        vt_test::PlatformFixture fx;
        // A fixed seed here: the test is about two requests meeting, not about the data, and the
        // store has enough in it every time.
        VistaPassi p{fx.store.store(), fx.store.admin(), fx.uid, QRandomGenerator(7)};
        invecchia(fx, p);
        int avvii = 0;
        // The captured value lives in the lambda and is kept from one signal to the next. A start
        // is counted whenever the total rises, so the total must fall back between two phases for
        // the second to be seen.
        auto conta = connect(&ricostruzione_viste::segnali(), &ricostruzione_viste::Segnali::cambiato, this,
                             [&, ultimo = qint64(0)]() mutable {
                                 const qint64 t = ricostruzione_viste::avanzamento().totale;
                                 if (t > ultimo)
                                     ++avvii;
                                 ultimo = t;
                             });
        auto a = std::make_shared<Corsa>();
        auto b = std::make_shared<Corsa>();
        // Both are started before any event is handled, so the second request arrives while the
        // first is still under way. Two separate rebuilds would show up as more than two rises of
        // the total.
        assicuraIn(fx.uid, a);
        assicuraIn(fx.uid, b);
        const bool finite = vt_test::finche([&] { return a->finita && b->finita; }, 20000);
        disconnect(conta);
        QVERIFY(finite);
        QCOMPARE(a->esito, QStringLiteral("ok"));
        QCOMPARE(b->esito, QStringLiteral("ok"));
        // The rows, then the invoices by key: two phases of one rebuild.
        QCOMPARE(avvii, 2);
        verificaAllineata(fx, "seme 7");
    }
};

// The child class is registered like the others because the child process finds it by name in the
// same executable.
VT_TEST(VistaCreditiTest)
VT_TEST(RicostruzioneCreditiTest)
VT_TEST(FiglioVista)

#include "tst_vista_crediti.moc"
