// The invoices pane's import: invoice files and receipt photos read by the
// backend, how invoices reach the app, and Fatture in Cloud.
#include "screens/cassa/incassi_screen.h"

#include "arrotondamento.h"
#include "models/valori.h"
#include "services/accesso/documento_utente.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/cassa/incassi_service.h"
#include "services/dati_utente.h"
#include "services/fatture/fatture_service.h"
#include "services/fisco/profilo_service.h"
#include "services/profilo/ai_consent_service.h"
#include "services/profilo/fic_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"
#include "widgets/import_progress.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_ui.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/functions/functions_client.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/store/document_store.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

[[noreturn]] void falliscoImportIncassi(const QString &messaggio)
{
    throw std::runtime_error(messaggio.toStdString());
}

QString oVuotoIncassi(const std::optional<QString> &s)
{
    return valori::pulito(s).value_or(QString());
}

// The paid state of an own invoice whose money is recorded as cashed on its date.
QVariantMap incassataImportIncassi(const QDateTime &data)
{
    return {
        {QStringLiteral("pagata"), true}, {QStringLiteral("dataPagamento"), data}, {QStringLiteral("riaperta"), false}};
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_incassi_screen_import {
// One choice of the sheet "Come importi le fatture?".
struct SceltaFonteIncassi {
    QString valore; // what the sheet closes with
    QString icona;
    QString titolo;
    QString spiegazione;
};
} // namespace detail_incassi_screen_import
using detail_incassi_screen_import::SceltaFonteIncassi;

namespace {

QCoro::Task<SpesaResult> leggiScontrinoIncassi(PickedDoc foto)
{
    const SpesaResult r = co_await SpesaImportService::instance().analyze(foto);
    if (!r.importo || !(*r.importo > 0))
        falliscoImportIncassi(QStringLiteral("Importo non rilevato"));
    co_return r;
}

// The preference is read only by the backend; a failed write is said, the
// choice's own message stays.
QCoro::Task<void> salvaFonteFattureIncassi(QString uid, QString valore, QPointer<IncassiScreen> schermo,
                                           QPointer<VtMessenger> msg)
{
    try {
        co_await documento_utente::salvaFonteFatture(uid, valore);
    } catch (const std::exception &e) {
        qCWarning(lcCassa).noquote() << QStringLiteral("[incassi] preferenza fonteFatture non salvata: ") +
                                            errorText(e);
        if (schermo && msg)
            msg->showSnackBar(QStringLiteral("Preferenza non salvata: ") + userErrorText(e) +
                              QStringLiteral(". Riprova da \"Sorgente\"."));
    }
}

// A stored archive record holds the figures of the new one (amounts to the
// cent; a null and an absent text alike).
bool stesseCifreIncassi(const QVariantMap &salvato, const QVariantMap &nuovo)
{
    for (auto it = nuovo.cbegin(); it != nuovo.cend(); ++it) {
        if (it.key() == QLatin1String("createdAt"))
            continue;
        const QVariant a = salvato.value(it.key());
        const QVariant &b = it.value();
        if (b.typeId() == QMetaType::Double) {
            if (a.typeId() != QMetaType::Double && a.typeId() != QMetaType::LongLong && a.typeId() != QMetaType::Int)
                return false;
            if (std::abs(a.toDouble() - b.toDouble()) >= 0.005)
                return false;
        } else if (b.typeId() == QMetaType::QDateTime) {
            if (a.typeId() != QMetaType::QDateTime || a.toDateTime() != b.toDateTime())
                return false;
        } else if (b.typeId() == QMetaType::Bool) {
            if (a.typeId() != QMetaType::Bool || a.toBool() != b.toBool())
                return false;
        } else {
            const QString ta = valori::nullo(a) ? QString() : valori::comeTesto(a);
            const QString tb = valori::nullo(b) ? QString() : valori::comeTesto(b);
            if (ta != tb)
                return false;
        }
    }
    return true;
}

} // namespace

namespace detail_incassi_screen_import {
// The writes of one file's invoices, gathered into atomic batches: one
// commit for a hundred invoices instead of a transaction each, and each
// invoice's archive record and payment always in the same batch, so a
// failure keeps both or neither. The caller sends a full batch (a commit
// holds the window's thread for as long as it takes, so a batch stays
// small). The duplicate check of an archive record reads the store, so a
// batch holding a write at the same id is sent first; the payments the file
// has already written are known here.
class ScrittureImportIncassi {
public:
    bool tocca(const QString &idArchivio) const { return m_ids.contains(idArchivio); }
    // Whether the archive surely holds nothing at this id (nor the file has
    // written there): its place needs no read. Known only once the ids are
    // read (caricaArchivio).
    bool archivioSenza(const QString &idArchivio) const { return m_archivio && !m_archivio->contains(idArchivio); }
    bool piena() const { return m_batch && m_batch->size() >= kScrittureBatch; }
    void scriviArchivio(QString id, DocumentReference dove, QVariantMap dati)
    {
        if (m_archivio) {
            m_archivio->insert(id);
            m_archivio->insert(dove.id());
        }
        batch().set(dove, std::move(dati), SetOptions::mergeAll());
        m_ids.insert(id);
    }
    void scriviIncasso(const QString &id, const Incasso &incasso)
    {
        batch().set(IncassiService::rifImportato(dati_utente::uidPerScrivere(), id), incasso.toMap());
        m_incassiScritti.aggiungi(id, incasso);
    }
    // Reads every imported payment once: the checks of a file of many
    // invoices then ask no store.
    QCoro::Task<void> caricaIncassi()
    {
        IncassiService::Importati tutti = co_await IncassiService::instance().importati();
        m_incassi = std::move(tutti);
    }
    // Reads the ids of the archive once: an invoice whose id is not among
    // them is written with no read of its own.
    QCoro::Task<void> caricaArchivio()
    {
        const QuerySnapshot archivio = co_await FattureService::fatture(dati_utente::uidPerScrivere()).get();
        QSet<QString> ids;
        ids.reserve(archivio.docs.size());
        for (const DocumentSnapshot &d : archivio.docs)
            ids.insert(d.id());
        m_archivio = std::move(ids);
    }
    QCoro::Task<bool> incassoPresente(QString id, Incasso incasso)
    {
        if (m_incassiScritti.contiene(id, incasso))
            co_return true;
        if (m_incassi)
            co_return m_incassi->contiene(id, incasso);
        co_return co_await IncassiService::instance().giaImportato(id, incasso);
    }
    // An own invoice's number: the numbering of its series and year goes on
    // past it (portaContatori).
    void portaContatore(const QString &serie, int anno, const QString &numero)
    {
        const int n = AnagraficaService::numeroDaTesto(numero);
        if (n < 1)
            return;
        Contatore &c = m_contatori[std::pair(serie, anno)];
        if (n > c.numero)
            c = Contatore{n, numero};
    }
    // Each series and year taken past the highest number met, once: a file of
    // thousands of own invoices moves each counter with one transaction, not
    // one each. A failure is logged; the invoices stay as written.
    QCoro::Task<void> portaContatori()
    {
        const QMap<std::pair<QString, int>, Contatore> contatori = std::exchange(m_contatori, {});
        for (auto it = contatori.cbegin(); it != contatori.cend(); ++it)
            try {
                co_await AnagraficaService::instance().portaContatoreA(it->numero, it.key().second, it.key().first);
            } catch (const std::exception &e) {
                qCWarning(lcCassa).noquote()
                    << QStringLiteral("[incassi] numerazione non avanzata dopo la fattura %1: %2")
                           .arg(it->testo, errorText(e));
            }
    }
    // The invoice's writes (if any) are all queued.
    void fineFattura() { ++m_inCorso; }
    // Invoices whose writes are stored (or needed none): always the first ones of the file.
    int confermate() const { return m_confermate; }
    QCoro::Task<void> invia()
    {
        std::optional<WriteBatch> batch = std::exchange(m_batch, std::nullopt);
        m_ids.clear();
        if (batch)
            co_await batch->commit();
        m_confermate += std::exchange(m_inCorso, 0);
    }

private:
    WriteBatch &batch()
    {
        if (!m_batch)
            m_batch = Platform::store().batch();
        return *m_batch;
    }
    static constexpr int kScrittureBatch = 100;
    std::optional<WriteBatch> m_batch;
    QSet<QString> m_ids;
    std::optional<IncassiService::Importati> m_incassi;
    std::optional<QSet<QString>> m_archivio;
    struct Contatore {
        int numero = 0;
        QString testo; // the number as the invoice writes it
    };
    QMap<std::pair<QString, int>, Contatore> m_contatori;
    IncassiService::Importati m_incassiScritti;
    int m_inCorso = 0;
    int m_confermate = 0;
};
} // namespace detail_incassi_screen_import
using detail_incassi_screen_import::ScrittureImportIncassi;

namespace {

// The writes of an imported invoice, queued in `scritture` (sent by the caller).
QCoro::Task<IncassiScreen::EsitoFattura> registraEsitoIncassi(FatturaResult r, std::optional<ProfiloFiscale> profilo,
                                                              ScrittureImportIncassi *scritture);

} // namespace

// ---- rules -------------------------------------------------------------------

QCoro::Task<IncassiScreen::EsitoFattura> IncassiScreen::_registraFatturaEsito(FatturaResult r,
                                                                              std::optional<ProfiloFiscale> profilo)
{
    ScrittureImportIncassi scritture;
    EsitoFattura esito;
    std::exception_ptr errore;
    try {
        EsitoFattura registrata = co_await registraEsitoIncassi(std::move(r), std::move(profilo), &scritture);
        esito = std::move(registrata);
        co_await scritture.invia();
    } catch (...) {
        errore = std::current_exception();
    }
    co_await scritture.portaContatori();
    if (errore)
        std::rethrow_exception(errore);
    co_return esito;
}

namespace {
QCoro::Task<IncassiScreen::EsitoFattura> registraEsitoIncassi(FatturaResult r, std::optional<ProfiloFiscale> profilo,
                                                              ScrittureImportIncassi *scritture)
{
    using EsitoFattura = IncassiScreen::EsitoFattura;
    using Stato = EsitoFattura::Stato;
    if (!r.importo || !(*r.importo > 0))
        falliscoImportIncassi(QStringLiteral("Importo non rilevato dalla fattura"));
    const bool forfettario = !profilo || profilo->tipoSoggetto == TipoSoggetto::forfettario;
    const bool emessa = r.emessaDa(profilo ? profilo->pIva : std::nullopt);
    const QDateTime data = r.data.value_or(Clock::instance().now());
    const double importo = *r.importo;
    double imponibile = importo;
    if (r.imponibile && *r.imponibile > 0)
        imponibile = *r.imponibile;
    else if (r.iva)
        imponibile = importo - *r.iva;
    const double iva = r.iva.value_or(0.0);
    const QString numero = oVuotoIncassi(r.numero);
    const QString cliente = oVuotoIncassi(r.cessionarioNome);
    const QString fornitore = oVuotoIncassi(r.cedenteNome);
    const bool nota = r.notaCredito();
    FattureService &archivio = FattureService::instance();

    // Archived outside the flat-rate regime, a credit note always (it
    // lowers the flat-rate revenue too), and an own invoice always: it is
    // one of the user's issued invoices, listed and on its customer's
    // statement. A flat-rate user's is recorded as cashed below (its
    // payment carries its number, so the revenue counts it once; without a
    // number it would count twice, and stays a payment only): it is archived
    // as paid, never as money still to come.
    bool archiviata = false;
    bool giaInArchivio = false;
    bool aggiornata = false;
    std::optional<std::pair<QString, DocumentReference>> dove;
    QVariantMap datiArchivio;
    const bool incassataQui = forfettario && emessa && !nota;
    if (!forfettario || nota || (incassataQui && !numero.isEmpty())) {
        archiviata = true;
        QString id = FattureService::idEmessa(data, numero, nota ? QStringLiteral("TD04") : QStringLiteral("TD01"));
        if (!emessa)
            id = QStringLiteral("ric_") + (valori::vuoto(r.cedentePiva) ? QStringLiteral("x") : *r.cedentePiva) +
                 QLatin1Char('_') + id;
        FatturaDoc doc;
        doc.data = data;
        const double segno = nota ? -1.0 : 1.0;
        doc.imponibile = segno * std::abs(imponibile);
        doc.iva = segno * std::abs(iva);
        doc.importo = segno * std::abs(importo);
        doc.emessa = emessa;
        doc.numero = numero.isEmpty() ? std::nullopt : std::optional<QString>(numero);
        doc.controparteNome = valori::pulito(emessa ? r.cessionarioNome : r.cedenteNome);
        doc.contropartePiva = valori::pulito(emessa ? r.cessionarioPiva : r.cedentePiva);
        doc.tipoDocumento = nota ? QStringLiteral("TD04") : QStringLiteral("TD01");
        if (!emessa && !nota) {
            doc.scadenza = r.scadenzaPagamento;
            if (r.ritenuta && *r.ritenuta > 0)
                doc.ritenuta = *r.ritenuta;
            if (r.importoPagamento && *r.importoPagamento > 0 && *r.importoPagamento < importo + 0.005)
                doc.daPagare = *r.importoPagamento;
        }
        // An earlier invoice of the file at this id (or one of its "~N"
        // variants) is stored before this one's check reads the archive.
        if (scritture->tocca(id))
            co_await scritture->invia();
        // Where setConId would write: the id itself, or its variant when the
        // id belongs to another invoice (an id the archive surely lacks is
        // the place itself, with nothing to read).
        std::optional<DocumentSnapshot> prima;
        if (!scritture->archivioSenza(id)) {
            DocumentSnapshot posto = co_await archivio.postoLibero(id, doc.numero);
            prima = std::move(posto);
        }
        const DocumentReference rifDove =
            dati_utente::docConId(FattureService::fatture(dati_utente::uidPerScrivere()), prima ? prima->id() : id);
        giaInArchivio = prima && prima->exists();
        // The same figures again change nothing; others are written over.
        datiArchivio = doc.toMap();
        aggiornata = giaInArchivio && !stesseCifreIncassi(prima->data(), datiArchivio);
        if (!giaInArchivio || aggiornata) {
            // As setConId: merged over the record, its creation time kept.
            if (giaInArchivio)
                datiArchivio.remove(QStringLiteral("createdAt"));
            if (incassataQui && !giaInArchivio)
                datiArchivio.insert(incassataImportIncassi(data));
            dove = std::pair(id, rifDove);
        }
    }
    // The numbering goes on past an own invoice's number: the next one
    // issued here must not repeat it.
    if (emessa)
        scritture->portaContatore(nota ? QStringLiteral("note_credito") : QStringLiteral("fatture"),
                                  data.toLocalTime().date().year(), numero);

    // The payment of an issued invoice, checked before anything is queued:
    // the invoice's writes go together.
    std::optional<Incasso> incasso;
    QString idIncasso;
    bool incassoPresente = false;
    if (emessa && !nota) {
        Incasso i;
        i.importo = imponibile;
        i.fonte = FonteIncasso::sdi;
        i.data = data;
        i.dataNota = true;
        QString descrizione = QStringLiteral("Fattura");
        if (!numero.isEmpty())
            descrizione += QLatin1Char(' ') + numero;
        if (!cliente.isEmpty())
            descrizione += QLatin1Char(' ') + cliente;
        i.descrizione = descrizione.trimmed();
        i.numeroFattura = numero.isEmpty() ? std::nullopt : std::optional<QString>(numero);
        i.importatoSdi = true;
        i.origine = QStringLiteral("ai");
        idIncasso = IncassiService::idImportato(data, numero, r.cedentePiva.value_or(QString()));
        incassoPresente = co_await scritture->incassoPresente(idIncasso, i);
        incasso = i;
    }
    if (dove)
        scritture->scriviArchivio(dove->first, dove->second, std::move(datiArchivio));
    if (incasso && !incassoPresente)
        scritture->scriviIncasso(idIncasso, *incasso);
    scritture->fineFattura();

    if (nota) {
        if (aggiornata)
            co_return EsitoFattura{Stato::aggiornata,
                                   QStringLiteral("Questa nota di credito era già in archivio: ho aggiornato i dati "
                                                  "senza creare un doppione.")};
        if (giaInArchivio)
            co_return EsitoFattura{Stato::giaPresente,
                                   QStringLiteral("Questa nota di credito era già in archivio, con gli stessi dati: "
                                                  "non l'ho aggiunta una seconda volta.")};
        if (emessa)
            co_return EsitoFattura{Stato::aggiunta, QStringLiteral("Nota di credito emessa registrata: ") +
                                                        euro2(-std::abs(imponibile)) + QStringLiteral(" sui ricavi")};
        co_return EsitoFattura{Stato::aggiunta, QStringLiteral("Nota di credito ricevuta registrata (") +
                                                    (fornitore.isEmpty() ? QStringLiteral("un fornitore") : fornitore) +
                                                    QLatin1Char(')')};
    }
    if (aggiornata)
        co_return EsitoFattura{Stato::aggiornata, QStringLiteral("Questa fattura era già in archivio: ho aggiornato i "
                                                                 "dati senza creare un doppione.")};
    // Half of an earlier import: what was missing is added now.
    if (archiviata && incasso && giaInArchivio != incassoPresente)
        co_return EsitoFattura{Stato::completata,
                               giaInArchivio ? QStringLiteral("Questa fattura era già in archivio ma senza il suo "
                                                              "incasso: ho aggiunto l'incasso.")
                                             : QStringLiteral("Questa fattura era già tra gli incassi ma non in "
                                                              "archivio: ho aggiunto il record in archivio.")};
    if (giaInArchivio)
        co_return EsitoFattura{Stato::giaPresente,
                               QStringLiteral("Questa fattura era già in archivio, con gli stessi dati: non l'ho "
                                              "aggiunta una seconda volta.")};

    if (!emessa) {
        const QString da = fornitore.isEmpty() ? QStringLiteral("un fornitore") : fornitore;
        if (forfettario)
            co_return EsitoFattura{Stato::nonRegistrata, QStringLiteral("Fattura ricevuta da ") + da +
                                                             QStringLiteral(": è un costo, non incide sui ricavi "
                                                                            "forfettari.")};
        QString t = QStringLiteral("Costo registrato (") + da + QLatin1Char(')');
        if (iva > 0)
            t += QStringLiteral(" · IVA a credito ") + euro2(iva);
        co_return EsitoFattura{Stato::aggiunta, t};
    }

    if (incassoPresente)
        co_return EsitoFattura{Stato::giaPresente, QStringLiteral("Questa fattura era già tra gli incassi: non l'ho "
                                                                  "aggiunta una seconda volta.")};
    QString t = QStringLiteral("Fattura emessa importata: ") + euro2(imponibile);
    if (!forfettario && iva > 0)
        t += QStringLiteral(" · IVA a debito ") + euro2(iva);
    co_return EsitoFattura{Stato::aggiunta, t};
}
} // namespace

QCoro::Task<QString> IncassiScreen::_registraFattura(FatturaResult r, std::optional<ProfiloFiscale> profilo)
{
    const EsitoFattura esito = co_await _registraFatturaEsito(std::move(r), std::move(profilo));
    co_return esito.messaggio;
}

QString IncassiScreen::_messaggioImport(const QList<EsitoFattura> &esiti)
{
    if (esiti.size() == 1)
        return esiti.first().messaggio;
    int aggiunte = 0;
    int completate = 0;
    int aggiornate = 0;
    int giaPresenti = 0;
    int nonRegistrate = 0;
    for (const EsitoFattura &e : esiti) {
        switch (e.stato) {
        case EsitoFattura::Stato::aggiunta:
            ++aggiunte;
            break;
        case EsitoFattura::Stato::completata:
            ++completate;
            break;
        case EsitoFattura::Stato::aggiornata:
            ++aggiornate;
            break;
        case EsitoFattura::Stato::giaPresente:
            ++giaPresenti;
            break;
        case EsitoFattura::Stato::nonRegistrata:
            ++nonRegistrate;
            break;
        }
    }
    const auto conta = &NumeroItaliano::conteggio;
    QStringList parti;
    if (aggiunte)
        parti << conta(aggiunte, QStringLiteral("aggiunta"), QStringLiteral("aggiunte"));
    if (completate)
        parti << conta(completate, QStringLiteral("completata (ne mancava l'incasso o il record in archivio)"),
                       QStringLiteral("completate (ne mancava l'incasso o il record in archivio)"));
    if (aggiornate)
        parti << conta(aggiornate, QStringLiteral("aggiornata perché i dati erano cambiati"),
                       QStringLiteral("aggiornate perché i dati erano cambiati"));
    if (giaPresenti)
        parti << conta(giaPresenti, QStringLiteral("era già in archivio (non l'ho aggiunta di nuovo)"),
                       QStringLiteral("erano già in archivio (non le ho aggiunte di nuovo)"));
    if (nonRegistrate)
        parti << conta(nonRegistrate, QStringLiteral("ricevuta che nel forfettario non incide sui ricavi"),
                       QStringLiteral("ricevute che nel forfettario non incidono sui ricavi"));
    return QStringLiteral("Il file contiene ") +
           conta(esiti.size(), QStringLiteral("fattura"), QStringLiteral("fatture")) + QStringLiteral(": ") +
           parti.join(QStringLiteral(", ")) + QLatin1Char('.');
}

namespace {
// The longest stretch of an import's writes before the window gets a turn.
constexpr qint64 kGiroImportMs = 10;
// Up to this many invoices each checks its payment and its archive place in
// the store; more read every imported payment and the archive's ids once.
constexpr qsizetype kFattureSenzaLettura = 20;
} // namespace

QCoro::Task<QString> IncassiScreen::_leggiERegistraFattura(PickedDoc doc)
{
    const FattureLette file = co_await FatturaImportService::instance().analyzeTutte(doc);
    const QList<FatturaResult> &lette = file.fatture;
    // Every file of an archive is told: those not read, with their reason.
    QString nonLette;
    if (!file.nonLette.isEmpty())
        nonLette = QStringLiteral(" Non ho letto ") +
                   NumeroItaliano::conteggio(file.nonLette.size(), QStringLiteral("file"), QStringLiteral("file")) +
                   QStringLiteral(" dell'archivio: ") + file.nonLette.join(QStringLiteral("; ")) + QLatin1Char('.');
    // Checked before anything is written: an unreadable one stops the whole file.
    for (const FatturaResult &r : lette)
        if (!r.importo || !(*r.importo > 0))
            falliscoImportIncassi(lette.size() == 1 ? QStringLiteral("Importo non rilevato dalla fattura")
                                                    : QStringLiteral("Importo non rilevato dalla fattura n. ") +
                                                          oVuotoIncassi(r.numero) +
                                                          QStringLiteral(" del file: non ho importato nulla"));
    const std::optional<ProfiloFiscale> profilo = co_await ProfiloService::instance().load();
    QList<EsitoFattura> esiti;
    QElapsedTimer giro;
    giro.start();
    ScrittureImportIncassi scritture;
    esiti.reserve(lette.size());
    std::exception_ptr errore;
    try {
        // Many invoices: the payments already imported and the archive's ids
        // are read once.
        if (lette.size() > kFattureSenzaLettura) {
            co_await scritture.caricaIncassi();
            co_await scritture.caricaArchivio();
        }
        for (const FatturaResult &r : lette) {
            const EsitoFattura esito = co_await registraEsitoIncassi(r, profilo, &scritture);
            esiti.append(esito);
            // Reads and writes that complete at once never return to the event
            // loop: a file of thousands of invoices would hold the window for its
            // whole import. Every few milliseconds the loop gets a turn,
            // and before and after each batch's commit, so that a commit never
            // adds to a stretch of duplicate checks.
            const bool piena = scritture.piena();
            if (piena || giro.elapsed() >= kGiroImportMs) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (piena) {
                    co_await scritture.invia();
                    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                }
                giro.restart();
            }
        }
        co_await scritture.invia();
    } catch (...) {
        errore = std::current_exception();
    }
    // The numbering past the own invoices met, whether or not all were stored.
    co_await scritture.portaContatori();
    if (errore) {
        // Said exactly: which invoices are stored (the first ones, each whole),
        // and that the same file completes the rest.
        const int tenute = scritture.confermate();
        if (tenute == 0)
            std::rethrow_exception(errore);
        const QString prime = tenute == 1
                                  ? QStringLiteral("è registrata la prima")
                                  : QStringLiteral("sono registrate le prime ") + NumeroItaliano::numero(tenute, 0);
        falliscoImportIncassi(
            userErrorText(errore) + QStringLiteral(" Delle ") +
            NumeroItaliano::conteggio(lette.size(), QStringLiteral("fattura"), QStringLiteral("fatture")) +
            QStringLiteral(" del file ") + prime +
            QStringLiteral(", ciascuna per intero (incasso e archivio); le altre no. Importa di "
                           "nuovo lo stesso file per completare: quelle già registrate non "
                           "vengono duplicate.") +
            nonLette);
    }
    co_return _messaggioImport(esiti) + nonLette;
}

FatturaDoc IncassiScreen::spesaDa(const SpesaResult &letto, double importo, const QDateTime &data,
                                  const QString &esercente)
{
    double iva = letto.iva.value_or(0.0);
    if (letto.importo && *letto.importo > 0)
        iva = iva * importo / *letto.importo;
    iva = arrotondaCentesimi(iva);
    FatturaDoc f;
    f.data = data;
    f.emessa = false;
    f.iva = iva;
    f.importo = importo;
    f.imponibile = arrotondaCentesimi(importo - iva);
    const QString e = esercente.trimmed();
    f.controparteNome = e.isEmpty() ? std::nullopt : std::optional<QString>(e);
    return f;
}

// ---- the section and the bar ---------------------------------------------------

QWidget *IncassiScreen::_importSection()
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(
        vtTesto(QStringLiteral("Carica una fattura (XML, PDF o una foto): leggo importo e data e la aggiungo agli "
                               "incassi."),
                vtFont(13), VtColors::textDim()));
    QPointer<IncassiScreen> self(this);
    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    auto *importa = vtBottone(QStringLiteral("Importa fattura"));
    importa->setObjectName(QStringLiteral("incassiImportaFattura"));
    importa->setIcon(vtIcon(QStringLiteral("upload")));
    connect(importa, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_importaFattura(), lcCassa(), "[incassi]");
    });
    riga->addWidget(importa, 1);
    auto *sorgente = new VtBottoneTenue(vtIcon(QStringLiteral("tune")), QStringLiteral("Sorgente"), [self] {
        if (self)
            spawn(self->_fonteSheet(), lcCassa(), "[incassi]");
    });
    sorgente->setObjectName(QStringLiteral("incassiSorgente"));
    riga->addWidget(sorgente, 0, Qt::AlignVCenter);
    l->addLayout(riga);
    auto *foto = vtBottone(QStringLiteral("Spesa da foto (scontrino)"), VtStileBottone::contorno);
    foto->setObjectName(QStringLiteral("incassiSpesaFoto"));
    foto->setIcon(vtIcon(QStringLiteral("photo_camera")));
    connect(foto, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_spesaFoto(), lcCassa(), "[incassi]");
    });
    l->addWidget(foto);
    auto *s = new VtSezione(QStringLiteral("Importa le fatture"), nullptr, w);
    s->setObjectName(QStringLiteral("incassiImporta"));
    return s;
}

QWidget *IncassiScreen::_ficSyncBar()
{
    if (!dati_utente::uid() || !m_fic)
        return nullptr;
    QPointer<IncassiScreen> self(this);
    auto *sincronizza = new VtBottoneTenue(vtIcon(QStringLiteral("sync")), QStringLiteral("Sincronizza"), [self] {
        if (self)
            spawn(self->_sincronizzaFic(), lcCassa(), "[incassi]");
    });
    sincronizza->setObjectName(QStringLiteral("incassiFicSincronizza"));
    auto *fascia = new VtFascia(vtIcon(QStringLiteral("cloud_sync"), VtColors::accent()), _testoFic(*m_fic),
                                VtColors::accent(), sincronizza);
    fascia->setObjectName(QStringLiteral("incassiFicBar"));
    return fascia;
}

// ---- invoice file --------------------------------------------------------------------

QCoro::Task<void> IncassiScreen::_importaFattura()
{
    QPointer<IncassiScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const bool consenso = co_await AiConsentService::instance().assicuraConsensoPerDocumento(this);
    if (!consenso || !self)
        co_return;
    std::optional<PickedDoc> doc;
    try {
        std::optional<PickedDoc> scelto = co_await FatturaImportService::instance().pick();
        doc = std::move(scelto);
    } catch (const std::exception &e) {
        if (self && msg)
            msg->showSnackBar(QStringLiteral("Import non riuscito: ") + userErrorText(e));
        co_return;
    }
    if (!doc || !self)
        co_return;
    const QString titolo = QStringLiteral("Importo fattura");
    const QStringList passi{QStringLiteral("Apro il file…"), QStringLiteral("Leggo la fattura con l'AI…"),
                            QStringLiteral("Registro l'incasso…")};
    const ImportOutcome<QString> esito =
        co_await ImportProgress::run(this, titolo, passi, _leggiERegistraFattura(*doc));
    if (!self || !msg)
        co_return;
    if (esito.ok())
        msg->showSnackBar(*esito.value, 6000);
    else
        msg->showSnackBar(QStringLiteral("Import non riuscito: ") + userErrorText(esito.error), 6000);
}

// ---- receipt photo --------------------------------------------------------------------

QCoro::Task<void> IncassiScreen::_spesaFoto()
{
    QPointer<IncassiScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Said before any choice of picture, not after the user picked one.
    if (!Platform::functions().haServizioLettura()) {
        if (msg)
            msg->showSnackBar(QStringLiteral("La lettura degli scontrini richiede il servizio online, non disponibile "
                                             "in questa installazione: registra la spesa a mano."));
        co_return;
    }
    try {
        const bool consenso = co_await AiConsentService::instance().assicuraConsensoPerDocumento(this);
        if (!consenso || !self)
            co_return;

        // Where the picture comes from; the desktop has no camera.
        auto *scelta = new QWidget;
        scelta->setObjectName(QStringLiteral("spesaSorgente"));
        auto *sl = new QVBoxLayout(scelta);
        sl->setContentsMargins(0, 0, 0, 0);
        sl->setSpacing(4);
        QList<QWidget *> voci;
        if (SpesaImportService::fotocameraDisponibile()) {
            auto *camera = new VtVoce(vtIcon(QStringLiteral("photo_camera"), VtColors::primary()),
                                      QStringLiteral("Scatta una foto"), QString(),
                                      [scelta] { VtModal::chiudiDa(scelta, int(SorgenteFoto::fotocamera)); });
            camera->setObjectName(QStringLiteral("spesaFotocamera"));
            voci << camera;
        }
        auto *galleria = new VtVoce(vtIcon(QStringLiteral("photo_library"), VtColors::primary()),
                                    QStringLiteral("Scegli dalla galleria"), QString(),
                                    [scelta] { VtModal::chiudiDa(scelta, int(SorgenteFoto::galleria)); });
        galleria->setObjectName(QStringLiteral("spesaGalleria"));
        voci << galleria;
        for (QWidget *v : voci)
            sl->addWidget(v);
        const QVariant sorgente = co_await vtApriSheet(this, scelta);
        if (!sorgente.isValid() || !self)
            co_return;

        const std::optional<PickedDoc> foto =
            co_await SpesaImportService::instance().pick(SorgenteFoto(sorgente.toInt()));
        if (!foto || !self)
            co_return;
        const QString titolo = QStringLiteral("Leggo lo scontrino");
        const QStringList passi{QStringLiteral("Apro la foto…"), QStringLiteral("Leggo l'importo con l'AI…")};
        const ImportOutcome<SpesaResult> esito =
            co_await ImportProgress::run(this, titolo, passi, leggiScontrinoIncassi(*foto));
        if (!self)
            co_return;
        if (!esito.ok()) {
            if (msg)
                msg->showSnackBar(QStringLiteral("Lettura non riuscita: ") + userErrorText(esito.error), 6000);
            co_return;
        }
        co_await _confermaSpesaSheet(*esito.value);
    } catch (const std::exception &e) {
        if (self && msg)
            msg->showSnackBar(QStringLiteral("Errore: ") + userErrorText(e));
    }
}

// ---- how invoices arrive ---------------------------------------------------------------

void IncassiScreen::_salvaFonte(const QString &valore)
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return;
    QPointer<IncassiScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    spawn(salvaFonteFattureIncassi(*uid, valore, self, msg), lcCassa(), "[incassi]");
}

void IncassiScreen::_scegliFonte(const QString &valore, const QString &messaggio, bool importa)
{
    _msg(messaggio);
    _salvaFonte(valore);
    if (importa)
        spawn(_importaFattura(), lcCassa(), "[incassi]");
}

QCoro::Task<void> IncassiScreen::_fonteSheet()
{
    QPointer<IncassiScreen> self(this);
    static const QList<SceltaFonteIncassi> scelte{
        {QStringLiteral("commercialista"), QStringLiteral("support_agent"),
         QStringLiteral("Tramite il mio commercialista"),
         QStringLiteral("Ha già la delega AdE: i numeri arrivano dal suo lato.")},
        {QStringLiteral("intermediario"), QStringLiteral("verified"), QStringLiteral("Vantoro come intermediario"),
         QStringLiteral("Firmi una delega precompilata: scarichiamo in automatico.")},
        {QStringLiteral("fic_collega"), QStringLiteral("cloud_sync"), QStringLiteral("Fatture in Cloud — collega"),
         QStringLiteral("Autorizzi una volta e scarichiamo le fatture in automatico.")},
        {QStringLiteral("fic_sincronizza"), QStringLiteral("sync"),
         QStringLiteral("Fatture in Cloud — sincronizza ora"),
         QStringLiteral("Scarica subito le fatture emesse e ricevute dell’anno.")},
        {QStringLiteral("altro"), QStringLiteral("apps"), QStringLiteral("Altro gestionale"),
         QStringLiteral("Dicci quale usi e valutiamo l’integrazione.")},
        {QStringLiteral("universale"), QStringLiteral("upload"), QStringLiteral("Carica il file (universale)"),
         QStringLiteral("Funziona con qualsiasi gestionale.")},
    };
    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("incassiFonteSheet"));
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(vtEtichetta(QStringLiteral("Come importi le fatture?"), vtFont(18, 800), Qt::white));
    l->addSpacing(6);
    for (const SceltaFonteIncassi &s : scelte) {
        const QString valore = s.valore;
        auto *v = new VtVoce(vtIcon(s.icona, VtColors::primary()), s.titolo, s.spiegazione,
                             [corpo, valore] { VtModal::chiudiDa(corpo, valore); });
        v->setObjectName(QStringLiteral("incassiFonte_") + valore);
        l->addWidget(v);
    }
    const QVariant v = co_await vtApriSheet(this, new VtScorrevoleSheet(corpo), true);
    if (!self || !v.isValid())
        co_return;
    const QString scelta = v.toString();
    if (scelta == QLatin1String("commercialista"))
        _scegliFonte(scelta, QStringLiteral("Impostato: importerai le fatture tramite il commercialista."), false);
    else if (scelta == QLatin1String("intermediario"))
        _scegliFonte(scelta,
                     QStringLiteral("Ti prepareremo la delega precompilata da firmare e inviare. (in allestimento)"),
                     false);
    else if (scelta == QLatin1String("fic_collega")) {
        _salvaFonte(QStringLiteral("fattureincloud"));
        co_await _collegaFic();
    } else if (scelta == QLatin1String("fic_sincronizza"))
        co_await _sincronizzaFic();
    else if (scelta == QLatin1String("altro"))
        _scegliFonte(scelta,
                     QStringLiteral("Preferenza salvata. Dicci quale gestionale usi e valutiamo l’integrazione."),
                     false);
    else if (scelta == QLatin1String("universale"))
        _scegliFonte(scelta, QStringLiteral("Scegli il file della fattura da caricare…"), true);
}

// ---- Fatture in Cloud -------------------------------------------------------------------

QCoro::Task<void> IncassiScreen::_sincronizzaFic()
{
    QPointer<IncassiScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const QString titolo = QStringLiteral("Sincronizzo Fatture in Cloud");
    const QStringList passi{QStringLiteral("Collego il tuo account…"), QStringLiteral("Scarico le fatture…"),
                            QStringLiteral("Aggiorno IVA e incassi…")};
    const ImportOutcome<SincronizzazioneFic> esito =
        co_await ImportProgress::run(this, titolo, passi, FicService::instance().sincronizza());
    if (!self || !msg)
        co_return;
    if (esito.ok()) {
        msg->showSnackBar(
            QStringLiteral("Sincronizzate: ") +
            NumeroItaliano::conteggio(esito.value->emesse, QStringLiteral("fattura emessa"),
                                      QStringLiteral("fatture emesse")) +
            QStringLiteral(" e ") +
            NumeroItaliano::conteggio(esito.value->ricevute, QStringLiteral("ricevuta"), QStringLiteral("ricevute")) +
            QLatin1Char('.'));
        co_return;
    }
    const QString errore = esito.errorText();
    if (errore.contains(QLatin1String("failed-precondition")))
        msg->showSnackBar(QStringLiteral("Prima collega Fatture in Cloud (opzione \"collega\")."));
    else
        msg->showSnackBar(QStringLiteral("Sincronizzazione non riuscita: ") + userErrorText(errore));
}

QCoro::Task<void> IncassiScreen::_collegaFic()
{
    QPointer<IncassiScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    std::optional<QString> errore;
    try {
        co_await FicService::instance().collega();
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self || !msg)
        co_return;
    if (errore)
        msg->showSnackBar(QStringLiteral("Collegamento non riuscito: ") + *errore);
    else
        msg->showSnackBar(QStringLiteral("Autorizza Vantoro nella pagina di Fatture in Cloud, poi torna qui e premi "
                                         "\"Sincronizza ora\"."),
                          4000);
}
