/*
 * Keeps the state behind the form for an invoice, credit note, proforma or quote and turns it into
 * a payload. Prefill, customer records, number proposals and payment data write the fields; total,
 * due dates and page wording are worked out from them when asked for. The stamp-duty line lives
 * among the other lines and is kept in step with a flag. _validaCampi returns the first problem it
 * finds, while _payload builds without checking, so validation has to come first. _leggiEsito then
 * turns a validation reply into text for the user.
 */
#include "editor/fattura_nuova_stato.h"
#include "utils/data_iso.h"
#include "utils/data_italiana.h"
#include "utils/testo_ricerca.h"

#include "utils/numero_italiano.h"

#include "arrotondamento.h"
#include "codici_fiscali.h"
#include "models/bollo_fattura.h"
#include "models/fattura_payload.h"
#include "models/totali_fattura.h"
#include "platform/clock.h"
#include "testo_sdi.h"
#include "utils/istanti_locali.h"

#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// The opening words by which an automatic note is recognised when the number changes. Notes
// written with another wording would no longer follow the number.
const QString kSaldo = QStringLiteral("Saldo fattura n.");

// Plain digits 0 to 9 only: a sign, a slash or an empty text fails, so "2026/12" is not a number
// here.
bool soloCifreFatturaNuovaStato(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+$"));
    return re.match(s).hasMatch();
}

// A plan field read as a whole decimal number; none when it is not one.
std::optional<int> interoFatturaNuovaStato(const QString &testo)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = testo.trimmed();
    if (!re.match(t).hasMatch())
        return std::nullopt;
    // Too long to fit: only its sign matters once held to the limits.
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    if (!ok)
        return t.startsWith(QLatin1Char('-')) ? -1 : 1 << 20;
    // The bounds of about a million either way fit an int, so the cast cannot overflow; the caller
    // then narrows the value to its own range.
    return int(std::clamp<qlonglong>(v, -(1 << 20), 1 << 20));
}

// The match is exact and case-sensitive. Where a field is to be set, an unknown key leaves the
// field as it was.
bool chiaveIn(const std::vector<std::pair<QString, QString>> &tabella, const QString &chiave)
{
    for (const auto &v : tabella)
        if (v.first == chiave)
            return true;
    return false;
}

// A missing map key and an explicit null both read as empty text, so callers need a single test.
QString testoDiFatturaNuovaStato(const QVariant &v)
{
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

// Blank text becomes none, but other text is returned as typed, outer blanks included.
std::optional<QString> opzionale(const QString &testo)
{
    if (testo.trimmed().isEmpty())
        return std::nullopt;
    return testo;
}

} // namespace

// Only the parameters and the two dates are set here; the values carried by the parameters reach
// the form fields when _applicaPrefill is called.
FatturaNuovaStato::FatturaNuovaStato(ParametriFatturaNuova p, QDateTime ora)
    : parametri(std::move(p)), data(ora), fatturaCollegataData(ora)
{
}

// ---------------------------------------------------------------- tables

const std::vector<std::pair<QString, QString>> &FatturaNuovaStato::metodi()
{
    // Stored payment data is checked against these keys before it is accepted. "stornato" is a key
    // of its own beside the MP payment codes.
    static const std::vector<std::pair<QString, QString>> t{
        {QStringLiteral("MP05"), QStringLiteral("Bonifico")},
        {QStringLiteral("MP01"), QStringLiteral("Contanti")},
        {QStringLiteral("MP08"), QStringLiteral("Carta")},
        {QStringLiteral("stornato"), QStringLiteral("Stornato")},
    };
    return t;
}

const std::vector<std::pair<QString, QString>> &FatturaNuovaStato::termini()
{
    // The order matters: pagamentoPerConversione takes the first entry that yields the wanted
    // date. "rate" has no due date of its own and is handled by _rate.
    static const std::vector<std::pair<QString, QString>> t{
        {QStringLiteral("immediata"), QStringLiteral("Immediata")},
        {QStringLiteral("30fm"), QStringLiteral("30 gg fine mese")},
        {QStringLiteral("45"), QStringLiteral("45 gg")},
        {QStringLiteral("60fm"), QStringLiteral("60 gg fine mese")},
        {QStringLiteral("90fm"), QStringLiteral("90 gg fine mese")},
        {QStringLiteral("rate"), QStringLiteral("Rate")},
    };
    return t;
}

const std::vector<std::pair<QString, QString>> &FatturaNuovaStato::nature()
{
    // Codes that explain why a line carries no VAT. N2, N3 and N6 appear through their sub-codes
    // alone, because SdI refuses the bare ones.
    static const std::vector<std::pair<QString, QString>> t{
        {QStringLiteral("N1"), QStringLiteral("escluse ex art. 15")},
        {QStringLiteral("N2.1"), QStringLiteral("non soggette ad IVA ex artt. da 7 a 7-septies")},
        {QStringLiteral("N2.2"), QStringLiteral("non soggette - altri casi")},
        {QStringLiteral("N3.1"), QStringLiteral("non imponibili - esportazioni")},
        {QStringLiteral("N3.2"), QStringLiteral("non imponibili - cessioni intracomunitarie")},
        {QStringLiteral("N3.3"), QStringLiteral("non imponibili - cessioni verso San Marino")},
        {QStringLiteral("N3.4"),
         QStringLiteral("non imponibili - operazioni assimilate alle cessioni all'esportazione")},
        {QStringLiteral("N3.5"), QStringLiteral("non imponibili - a seguito di dichiarazioni d'intento")},
        {QStringLiteral("N3.6"),
         QStringLiteral("non imponibili - altre operazioni che non concorrono alla formazione del plafond")},
        {QStringLiteral("N4"), QStringLiteral("esenti")},
        {QStringLiteral("N5"), QStringLiteral("regime del margine / IVA non esposta in fattura")},
        {QStringLiteral("N6.1"),
         QStringLiteral("inversione contabile - cessione di rottami e altri materiali di recupero")},
        {QStringLiteral("N6.2"), QStringLiteral("inversione contabile - cessione di oro e argento puro")},
        {QStringLiteral("N6.3"), QStringLiteral("inversione contabile - subappalto nel settore edile")},
        {QStringLiteral("N6.4"), QStringLiteral("inversione contabile - cessione di fabbricati")},
        {QStringLiteral("N6.5"), QStringLiteral("inversione contabile - cessione di telefoni cellulari")},
        {QStringLiteral("N6.6"), QStringLiteral("inversione contabile - cessione di prodotti elettronici")},
        {QStringLiteral("N6.7"),
         QStringLiteral("inversione contabile - prestazioni comparto edile e settori connessi")},
        {QStringLiteral("N6.8"), QStringLiteral("inversione contabile - operazioni settore energetico")},
        {QStringLiteral("N6.9"), QStringLiteral("inversione contabile - altri casi")},
        {QStringLiteral("N7"), QStringLiteral("IVA assolta in altro stato UE")},
    };
    return t;
}

// Decides which checks apply: the activity, the customer's tax codes, the line descriptions and
// the permitted characters matter for these two kinds. An untransmitted invoice is not among them,
// though _validaCampi still refuses a future date on it.
bool FatturaNuovaStato::_fiscale() const
{
    return parametri.tipo == QLatin1String("fattura") || parametri.tipo == QLatin1String("nota_credito");
}

bool FatturaNuovaStato::_inModifica() const
{
    // An id that is present but empty still counts as a new document.
    return parametri.modificaId && !parametri.modificaId->isEmpty();
}

FatturaNuovaStato::Azioni FatturaNuovaStato::_azioni(bool registrazioneSospesa) const
{
    // Tested first so that a suspended registration leads to a retry and not to a second issue or
    // save of the same document.
    if (registrazioneSospesa)
        return Azioni::riprova;
    if (_trasmette())
        return Azioni::emetti;
    return _fiscale() ? Azioni::salvaInvia : Azioni::salva;
}

QString FatturaNuovaStato::_etichettaSalva() const
{
    return _inModifica() ? QStringLiteral("Salva le modifiche") : QStringLiteral("Salva e genera PDF");
}

QString FatturaNuovaStato::_tipoDocumentoSdi() const
{
    // Whatever is not a credit note gets TD01, proformas and quotes included. _rate relies on TD04
    // to leave out the due dates.
    return _notaCredito() ? QStringLiteral("TD04") : QStringLiteral("TD01");
}

QString FatturaNuovaStato::_titoloDoc() const
{
    const QString &t = parametri.tipo;
    if (t == QLatin1String("nota_credito"))
        return QStringLiteral("Nota di credito");
    if (t == QLatin1String("proforma"))
        return QStringLiteral("Proforma");
    if (t == QLatin1String("preventivo"))
        return QStringLiteral("Preventivo");
    if (t == QLatin1String("fattura_non_trasmessa"))
        return QStringLiteral("Fattura");
    return QStringLiteral("Nuova fattura");
}

QString FatturaNuovaStato::_titoloPagina() const
{
    if (!_inModifica())
        return _titoloDoc();
    // The number comes from the parameters and not from the field, so the heading keeps naming the
    // stored document while the user types another number. A proforma with number 7 gives
    // "Modifica proforma n. 7".
    return QStringLiteral("Modifica ") + _titoloDoc().toLower() + QStringLiteral(" n. ") +
           parametri.numero.value_or(QString());
}

QString FatturaNuovaStato::_serie() const
{
    const QString &t = parametri.tipo;
    if (t == QLatin1String("nota_credito"))
        return QStringLiteral("note_credito");
    if (t == QLatin1String("proforma"))
        return QStringLiteral("proforma");
    if (t == QLatin1String("preventivo"))
        return QStringLiteral("preventivi");
    // Transmitted and untransmitted invoices both end here, so they share one number series.
    return QStringLiteral("fatture");
}

QString FatturaNuovaStato::_parolaConferma() const
{
    return _notaCredito() ? QStringLiteral("la nota di credito") : QStringLiteral("la fattura");
}

QString FatturaNuovaStato::_parolaSalvato() const
{
    return _titoloDoc();
}

QString FatturaNuovaStato::_titoloPdf() const
{
    const QString &t = parametri.tipo;
    if (t == QLatin1String("nota_credito"))
        return QStringLiteral("NOTA DI CREDITO");
    if (t == QLatin1String("proforma"))
        return QStringLiteral("PROFORMA");
    if (t == QLatin1String("preventivo"))
        return QStringLiteral("PREVENTIVO");
    return QStringLiteral("FATTURA");
}

// ---------------------------------------------------------------- prefill

void FatturaNuovaStato::_applicaPrefill()
{
    // The order of the blocks counts: the lines go in before the payment block, which needs their
    // total. Parts absent from the parameters leave their fields untouched.
    if (parametri.cliente) {
        const ClienteFattura &c = *parametri.cliente;
        denominazione = c.denominazione;
        indirizzo = c.indirizzo;
        cap = c.cap;
        comune = c.comune;
        provincia = c.provincia;
        codiceDestinatario = c.codiceDestinatario;
        piva = c.piva.value_or(QString());
        codiceFiscale = c.codiceFiscale.value_or(QString());
        pec = c.pec.value_or(QString());
        const QString n = c.nazione.trimmed().toUpper();
        // A blank country means Italy, the same rule that _cliente and _controlloDestinatario
        // follow.
        nazione = n.isEmpty() ? QStringLiteral("IT") : n;
    }
    if (parametri.righe) {
        // Appends and does not replace, so running the prefill a second time would double the
        // lines.
        righe.append(*parametri.righe);
        // The flag is taken from the lines themselves. Left false, it would make the next
        // _sincronizzaRigaBollo delete the reimbursement line that came with the document.
        bolloAlCliente = _indiceRigaBollo() >= 0;
    }
    if (parametri.note && !parametri.note->isEmpty())
        note = *parametri.note;
    if (parametri.numero && !parametri.numero->trimmed().isEmpty())
        numero = parametri.numero->trimmed();
    // Kept apart from the field so that _applicaNumeroProposto can later tell an untouched number
    // from one the user typed.
    numeroAllApertura = numero.trimmed();
    if (parametri.data)
        data = *parametri.data;
    if (parametri.pagamento) {
        const QVariantMap &p = *parametri.pagamento;
        const QString m = testoDiFatturaNuovaStato(p.value(QStringLiteral("modalita")));
        if (chiaveIn(metodi(), m))
            modalita = m;
        const QString i = testoDiFatturaNuovaStato(p.value(QStringLiteral("iban")));
        if (!i.isEmpty())
            iban = i;
        const QString b = testoDiFatturaNuovaStato(p.value(QStringLiteral("beneficiario")));
        if (!b.isEmpty())
            beneficiario = b;
        const QString t = testoDiFatturaNuovaStato(p.value(QStringLiteral("termine")));
        if (chiaveIn(termini(), t))
            termine = t;
        const QVariant rate = p.value(QStringLiteral("rate"));
        if (rate.typeId() == QMetaType::QVariantList) {
            const QVariantList lista = rate.toList();
            // Two or more stored instalments decide the terms whatever "termine" said, which is
            // why this runs after it. A single one leaves the terms alone.
            if (lista.size() >= 2)
                termine = QStringLiteral("rate");
            // The stored plan stays as saved until the terms or the total change.
            QList<QVariantMap> piano;
            // An empty list, or one entry that is not a map, drops the stored plan as a whole; the
            // due dates are then worked out from the terms.
            bool leggibile = !lista.isEmpty();
            for (const QVariant &v : lista) {
                if (v.typeId() != QMetaType::QVariantMap) {
                    leggibile = false;
                    break;
                }
                // Stored payloads carry the due date as an ISO date.
                QVariantMap rata = v.toMap();
                // Text and plain dates are brought to a date-time at midnight, the type the
                // computed plans use. Text that cannot be read becomes an invalid date-time, which
                // _scadenzaMostrata tests for.
                const QVariant sc = rata.value(QStringLiteral("scadenza"));
                if (sc.typeId() == QMetaType::QString)
                    rata.insert(QStringLiteral("scadenza"),
                                QDateTime(DataIso::giornoScritto(sc.toString()).value_or(QDate()), QTime(0, 0)));
                else if (sc.typeId() == QMetaType::QDate)
                    rata.insert(QStringLiteral("scadenza"), QDateTime(sc.toDate(), QTime(0, 0)));
                piano << rata;
            }
            if (leggibile) {
                pianoSalvato = piano;
                // The total the plan belongs to, taken with the lines already in place. _rate and
                // _scadenzaMostrata compare against it to see whether the plan still fits.
                totalePianoSalvato = _totale();
            }
        }
    }
}

// Blank values are copied as well, so no tax code, PEC or address of a previously chosen customer
// stays behind.
void FatturaNuovaStato::_prefillDaAnagrafica(const ClienteAnagrafica &c)
{
    denominazione = c.denominazione;
    indirizzo = c.indirizzo;
    cap = c.cap;
    comune = c.comune;
    provincia = c.provincia;
    codiceDestinatario = c.codiceDestinatario;
    piva = c.piva.value_or(QString());
    codiceFiscale = c.codiceFiscale.value_or(QString());
    pec = c.pec.value_or(QString());
    const QString n = c.nazione.trimmed().toUpper();
    nazione = n.isEmpty() ? QStringLiteral("IT") : n;
}

QList<ClienteAnagrafica> FatturaNuovaStato::_corrispondenze(const QString &testo) const
{
    // Query and customer go through the same search key, so the two sides are compared in the same
    // form. A query whose key is empty finds nobody, not everybody.
    const QString query = testo_ricerca::chiave(testo.trimmed());
    QList<ClienteAnagrafica> out;
    if (query.isEmpty())
        return out;
    for (const ClienteAnagrafica &c : clienti) {
        // One text for name, VAT number, tax code and town lets a query match in any of them; the
        // blanks keep the end of one field from running into the start of the next.
        const QString chiave =
            testo_ricerca::chiave(c.denominazione + QLatin1Char(' ') + c.piva.value_or(QString()) + QLatin1Char(' ') +
                                  c.codiceFiscale.value_or(QString()) + QLatin1Char(' ') + c.comune);
        if (chiave.contains(query)) {
            out << c;
            // The first six in the order of the list, with no ranking, so a later and closer match
            // may not appear.
            if (out.size() == 6)
                break;
        }
    }
    return out;
}

// Returns whether the field took the proposal. With 12 proposed and shown, a new proposal of 13
// replaces it; if the user has typed 15, the field stays at 15 and the result is false.
bool FatturaNuovaStato::_applicaNumeroProposto(int proposto)
{
    const QString attuale = numero.trimmed();
    // The last proposal, or with none yet (its read failed) the number the
    // form opened with: a field showing anything else holds the user's own.
    const QString mostrato = numeroProposto != 0 ? QString::number(numeroProposto) : numeroAllApertura;
    if ((numeroProposto != 0 || !numeroAllApertura.isEmpty()) && !attuale.isEmpty() && attuale != mostrato) {
        // Remembered even when the field is not changed, so the next comparison is made against
        // the latest proposal.
        numeroProposto = proposto;
        return false;
    }
    numeroProposto = proposto;
    numero = QString::number(proposto);
    if (parametri.tipo == QLatin1String("fattura")) {
        const QString n = note.trimmed();
        // A blank note, or one that begins with the mark, is rewritten whole; a note that begins
        // otherwise is the user's and stays.
        if (n.isEmpty() || n.startsWith(kSaldo))
            note = kSaldo + QLatin1Char(' ') + QString::number(proposto);
    }
    return true;
}

bool FatturaNuovaStato::_applicaNumeroRiservato(int riservato, int digitato)
{
    // The reserved number wins over the typed one. With 12 typed and 14 reserved, the field and an
    // automatic invoice note both move to 14 and the result is true, meaning that the number
    // changed.
    numeroProposto = riservato;
    if (riservato == digitato)
        return false;
    numero = QString::number(riservato);
    if (parametri.tipo == QLatin1String("fattura") && note.startsWith(kSaldo + QLatin1Char(' ')))
        note = kSaldo + QLatin1Char(' ') + QString::number(riservato);
    return true;
}

void FatturaNuovaStato::_applicaDatiPagamento(const QVariantMap &dati)
{
    // What the prefill's own payment block set stays.
    const QVariantMap propri = parametri.pagamento.value_or(QVariantMap());
    const bool modalitaPropria = chiaveIn(metodi(), testoDiFatturaNuovaStato(propri.value(QStringLiteral("modalita"))));
    const QVariant ratePropria = propri.value(QStringLiteral("rate"));
    // A plan of two or more instalments counts as terms of its own, because _applicaPrefill has
    // already turned it into "rate"; a default term must not undo that.
    const bool terminePropri = chiaveIn(termini(), testoDiFatturaNuovaStato(propri.value(QStringLiteral("termine")))) ||
                               (ratePropria.typeId() == QMetaType::QVariantList && ratePropria.toList().size() >= 2);
    // The method sits under "metodo" in this map, but under "modalita" in the prefill's payment
    // block.
    const QString m = testoDiFatturaNuovaStato(dati.value(QStringLiteral("metodo")));
    if (chiaveIn(metodi(), m) && !modalitaPropria)
        modalita = m;
    const QString i = testoDiFatturaNuovaStato(dati.value(QStringLiteral("iban")));
    // Fills a blank field only, so an IBAN from the prefill or from the user is kept.
    if (!i.isEmpty() && iban.trimmed().isEmpty())
        iban = i;
    const QString b = testoDiFatturaNuovaStato(dati.value(QStringLiteral("beneficiario")));
    if (!b.isEmpty())
        beneficiario = b;
    const QString t = testoDiFatturaNuovaStato(dati.value(QStringLiteral("termine")));
    if (chiaveIn(termini(), t) && !terminePropri)
        termine = t;
}

// The result tells whether the note was rewritten, not whether the number changed. With 13 typed,
// "Saldo fattura n. 12" becomes "Saldo fattura n. 13", while "Saldo fattura n. 12, grazie" stays.
bool FatturaNuovaStato::_cambiaNumero(const QString &nuovo)
{
    numero = nuovo;
    if (parametri.tipo != QLatin1String("fattura") || !note.startsWith(kSaldo + QLatin1Char(' ')))
        return false;
    // Only a note that is nothing but the mark and a number: the user's own
    // words after it stay as written.
    const QString resto = note.mid(kSaldo.size() + 1).trimmed();
    if (resto.isEmpty() || !std::all_of(resto.cbegin(), resto.cend(), [](QChar c) { return c.isDigit(); }))
        return false;
    const QString n = nuovo.trimmed();
    // Clearing the field keeps the old number in the note. A bare mark with no digits would fail
    // the test above, and the note would stop following the number typed next.
    if (n.isEmpty())
        return false;
    const QString atteso = kSaldo + QLatin1Char(' ') + n;
    if (note == atteso)
        return false;
    note = atteso;
    return true;
}

// Turns a payment block with a single stored due date into terms that can be applied again to a
// new document. Blocks with no plan, or with several instalments, come back unchanged.
QVariantMap FatturaNuovaStato::pagamentoPerConversione(const QVariantMap &pagamento, const QDateTime &dataDocumento)
{
    QVariantMap out = pagamento;
    const QVariant rate = pagamento.value(QStringLiteral("rate"));
    if (rate.typeId() != QMetaType::QVariantList || rate.toList().size() != 1)
        return out;
    // One due date: the terms that give it from the document's date.
    out.remove(QStringLiteral("rate"));
    const QVariant sc = rate.toList().first().toMap().value(QStringLiteral("scadenza"));
    std::optional<QDate> scadenza;
    if (sc.typeId() == QMetaType::QString)
        scadenza = DataIso::giornoScritto(sc.toString());
    else if (sc.typeId() == QMetaType::QDateTime)
        scadenza = sc.toDateTime().date();
    else if (sc.typeId() == QMetaType::QDate)
        scadenza = sc.toDate();
    // The plan is already gone at this point, so an unreadable due date leaves the block with
    // whatever term it carried before.
    if (!scadenza || !dataDocumento.isValid())
        return out;
    // A temporary state, used for its date arithmetic alone. giaPagata has to be false on it, or
    // each term would give the document's own date.
    FatturaNuovaStato calcolo{ParametriFatturaNuova{}, dataDocumento};
    // Several terms can give the same day, and the first in the table wins: from 14 February 2025
    // both "30fm" and "45" lead to 31 March, and "30fm" is chosen. Without a match the term
    // already in the block stays.
    for (const auto &[chiave, etichetta] : termini())
        if (chiave != QLatin1String("rate") && calcolo._scadenzaDaTermine(chiave, dataDocumento).date() == *scadenza) {
            out.insert(QStringLiteral("termine"), chiave);
            break;
        }
    return out;
}

// Empties the form for the next document of the same kind. The number is not touched here, nor is
// the beneficiary.
void FatturaNuovaStato::_nuovoDocumento(const QDateTime &ora)
{
    denominazione.clear();
    piva.clear();
    codiceFiscale.clear();
    indirizzo.clear();
    cap.clear();
    comune.clear();
    provincia.clear();
    pec.clear();
    codiceDestinatario = QStringLiteral("0000000");
    nazione = QStringLiteral("IT");
    fatturaCollegataNumero.clear();
    iban.clear();
    // The note of a freshly opened form: the prefill's, and on an invoice a
    // "Saldo fattura n." one for the number now proposed. A converted
    // document's note speaks of that document: it stays with the first issue.
    note = parametri.documentoOrigineId ? QString() : parametri.note.value_or(QString());
    // The note quotes the number only while the field still shows the proposal, since a number
    // typed by hand may not be the one the next document gets.
    if (parametri.tipo == QLatin1String("fattura") && numeroProposto != 0 &&
        numero.trimmed() == QString::number(numeroProposto)) {
        const QString n = note.trimmed();
        if (n.isEmpty() || n.startsWith(kSaldo))
            note = kSaldo + QLatin1Char(' ') + QString::number(numeroProposto);
    }
    righe.clear();
    bolloAlCliente = false;
    data = ora;
    fatturaCollegataData = ora;
    modalita = QStringLiteral("MP05");
    termine = QStringLiteral("immediata");
    giaPagata = false;
    suggeritiSalvati.clear();
    suggeritiRegistro.clear();
    cercaRegistro = false;
    // _rate compares only totals, so a plan left here would give its old due dates to a new
    // document that happens to have the same total.
    pianoSalvato.reset();
    // The source document (a converted quote or proforma) belongs to the
    // first issue only: the next invoice must not change it again.
    parametri.documentoOrigineId.reset();
    parametri.origineNonTrasmessa = false;
}

QStringList FatturaNuovaStato::_oggettoSociale() const
{
    return profilo ? profilo->oggettoSociale : QStringList();
}

// ---------------------------------------------------------------- lines and stamp duty

QString FatturaNuovaStato::_regimeCedente() const
{
    // Without a profile the regime is empty, not ordinary. With one, the flat-rate scheme is RF19
    // and other kinds of subject count as RF01.
    if (!profilo)
        return QString();
    return profilo->tipoSoggetto == TipoSoggetto::forfettario ? QStringLiteral("RF19") : QStringLiteral("RF01");
}

bool FatturaNuovaStato::_bolloDovuto() const
{
    return bolloDovuto(righe, _regimeCedente());
}

double FatturaNuovaStato::_baseBollo() const
{
    return baseBollo(righe, _regimeCedente());
}

// Gives the first reimbursement line, or -1 when there is none. The rest of the code works on the
// basis that there is at most one.
int FatturaNuovaStato::_indiceRigaBollo() const
{
    for (int i = 0; i < righe.size(); ++i)
        if (righe[i].eRimborsoBollo())
            return i;
    return -1;
}

// The flag decides and the line follows: after this call a reimbursement line is present exactly
// when bolloAlCliente is true, provided there was no more than one. Code that changes the lines
// has to call it afterwards.
void FatturaNuovaStato::_sincronizzaRigaBollo()
{
    // Comes before the line is looked at, so that a duty no longer due also removes its line. The
    // choice is lost with it and does not come back by itself if the duty falls due again.
    if (!_bolloDovuto())
        bolloAlCliente = false;
    const int i = _indiceRigaBollo();
    if (bolloAlCliente) {
        // An existing line is rewritten in place, which keeps its position and restores the
        // standard content if it was altered.
        if (i < 0)
            righe << RigaFattura::rimborsoBollo();
        else
            righe[i] = RigaFattura::rimborsoBollo();
    } else if (i >= 0) {
        righe.removeAt(i);
    }
}

void FatturaNuovaStato::_rimuoviRiga(int indice)
{
    if (indice < 0 || indice >= righe.size())
        return;
    // Without clearing the flag, the synchronisation below would put the line the user just
    // removed straight back.
    if (indice == _indiceRigaBollo())
        bolloAlCliente = false;
    righe.removeAt(indice);
    _sincronizzaRigaBollo();
}

void FatturaNuovaStato::_aggiungiRiga(const RigaFattura &riga)
{
    righe << riga;
    // A further line can change whether the duty is due, so the reimbursement is checked again
    // after each addition.
    _sincronizzaRigaBollo();
}

// Asking to charge the customer has no effect while the duty is not due, because the
// synchronisation clears the flag again.
void FatturaNuovaStato::_scegliBollo(bool alCliente)
{
    bolloAlCliente = alCliente;
    _sincronizzaRigaBollo();
}

// Worked out from the lines at each call and rounded to cents, so instalments, limits and the
// saved plan's comparison see an edit at once.
double FatturaNuovaStato::_totale() const
{
    const TotaliFattura t = TotaliFattura::da(righe);
    return arrotondaCentesimi(t.imponibile + t.imposta);
}

// ---------------------------------------------------------------- payment

QDateTime FatturaNuovaStato::_piuGiorni(const QDateTime &data, int giorni)
{
    const QDate d = data.date();
    // Counts days from the first of the month and drops the time of day. 31 January 2025 plus 30
    // days is 1 January plus 60, that is 2 March.
    return QDateTime(QDate(d.year(), d.month(), 1).addDays(d.day() - 1 + giorni), QTime(0, 0));
}

QDateTime FatturaNuovaStato::_fineMese(const QDateTime &data)
{
    const QDate d = data.date();
    // The day before the first of the next month, which gets 28, 29, 30 or 31 right without a
    // table.
    return QDateTime(QDate(d.year(), d.month(), 1).addMonths(1).addDays(-1), QTime(0, 0));
}

QDateTime FatturaNuovaStato::_scadenzaDaTermine(const QString &t, const QDateTime &d) const
{
    // A paid document is due on its own date whatever the terms say.
    if (giaPagata)
        return d;
    // The days are added first and the month end taken afterwards: from 31 January 2025, 30 days
    // reach 2 March, so the due date is 31 March and not 28 February.
    if (t == QLatin1String("30fm"))
        return _fineMese(_piuGiorni(d, 30));
    if (t == QLatin1String("45"))
        return _piuGiorni(d, 45);
    if (t == QLatin1String("60fm"))
        return _fineMese(_piuGiorni(d, 60));
    if (t == QLatin1String("90fm"))
        return _fineMese(_piuGiorni(d, 90));
    // "immediata", "rate" and unknown keys end here. The date comes back with its time of day,
    // unlike the others, so comparisons should use the day alone.
    return d;
}

QList<QVariantMap> FatturaNuovaStato::_pianoRate(double totale, int n, int giorni, const QDateTime &data, bool fineMese)
{
    // Works in whole cents to limit the count: 0.02 in three instalments becomes two. A total of
    // zero or less gives a single instalment. The caller has to pass a count of at least 1,
    // because the total is divided by it.
    const qint64 centesimi = inCentesimi(totale);
    // No instalment may come out empty: never more instalments than cents.
    if (centesimi <= 0)
        n = 1;
    else if (n > centesimi)
        n = int(centesimi);
    QList<double> importi;
    // The last instalment takes the rounding remainder, so the sum equals the total: 100.00 in
    // three gives 33.33, 33.33 and 33.34.
    const double base = arrotondaCentesimi(totale / n);
    double somma = 0;
    for (int i = 1; i < n; ++i) {
        importi << base;
        somma += base;
    }
    importi << arrotondaCentesimi(totale - somma);
    bool vuote = false;
    for (double v : importi)
        vuote = vuote || v <= 0;
    // Happens when the rounded share is too high: 0.08 in five gives 0.02 four times and nothing
    // for the fifth. The even split makes it 0.02, 0.02, 0.02, 0.01 and 0.01.
    if (vuote && centesimi > 0) {
        // The remainder rule would leave the last instalment at zero or
        // below: spread the cents evenly, the first ones taking one more.
        importi.clear();
        const qint64 q = centesimi / n;
        const qint64 r = centesimi % n;
        for (int i = 0; i < n; ++i)
            importi << double(q + (i < r ? 1 : 0)) / 100.0;
    }
    // At month end the plan steps by months (30 days to a month) from the
    // first due date: counting days from the 31st ran past a short February.
    const QDate prima = _fineMese(_piuGiorni(data, giorni)).date();
    QList<QVariantMap> piano;
    for (int i = 1; i <= n; ++i) {
        // Each date is counted from the document and not from the previous instalment, and the
        // first falls one full interval later: from 10 January 2025 every 30 days gives 9
        // February, then 11 March.
        QDateTime scadenza = _piuGiorni(data, giorni * i);
        if (fineMese) {
            // Converts the days since the first instalment into months, rounded to the nearest.
            // Every 30 days gives 0, 1, 2; every 45 days gives 0, 2, 3. Intervals under 15 days
            // can put two instalments on the same month end.
            const int mesi = ((i - 1) * giorni + 15) / 30;
            scadenza = _fineMese(QDateTime(QDate(prima.year(), prima.month(), 1).addMonths(mesi), QTime(0, 0)));
        }
        piano << QVariantMap{{QStringLiteral("scadenza"), scadenza}, {QStringLiteral("importo"), importi[i - 1]}};
    }
    return piano;
}

// The cases are tried in order of precedence: credit note, already paid, saved plan, computed
// instalments, single due date. Moving one changes which plan reaches the payload.
QList<QVariantMap> FatturaNuovaStato::_rate() const
{
    const double totale = _totale();
    if (_tipoDocumentoSdi() == QLatin1String("TD04"))
        return {};
    if (giaPagata)
        return {QVariantMap{{QStringLiteral("scadenza"), data}, {QStringLiteral("importo"), totale}}};
    // Totals are rounded to cents, so half a cent means equal apart from floating-point noise.
    // Only the total is compared: code that changes the terms or the date has to reset
    // pianoSalvato itself, or the stored due dates stay.
    if (pianoSalvato && std::abs(totale - totalePianoSalvato) < 0.005)
        return *pianoSalvato;
    if (termine == QLatin1String("rate")) {
        // The fields hold free text. An unreadable count becomes 1 and an unreadable interval 30;
        // numbers out of range are held to the limits, so 0 instalments become 1 and 100 become
        // 36.
        const int n = std::clamp(interoFatturaNuovaStato(nRate).value_or(1), 1, 36);
        const int g = std::clamp(interoFatturaNuovaStato(ogniGiorni).value_or(30), 1, 365);
        return _pianoRate(totale, n, g, data, rateFineMese);
    }
    return {QVariantMap{{QStringLiteral("scadenza"), _scadenzaDaTermine(termine, data)},
                        {QStringLiteral("importo"), totale}}};
}

QString FatturaNuovaStato::_riepilogoRate() const
{
    const QList<QVariantMap> piano = _rate();
    // A single due date is no plan to summarise, so the text is empty. Otherwise the amount named
    // is the first instalment's, and the last may differ by some cents.
    if (piano.size() < 2)
        return QString();
    const QVariantMap &prima = piano.first();
    return QString::number(piano.size()) + QStringLiteral(" rate da ") +
           euro2(prima.value(QStringLiteral("importo")).toDouble()) + QStringLiteral(" · prima il ") +
           DataItaliana::testo(prima.value(QStringLiteral("scadenza")).toDateTime().date());
}

QDateTime FatturaNuovaStato::_scadenzaMostrata() const
{
    // The same conditions as in _rate, so that the date on screen is the first one of the plan
    // being written. A stored plan without a readable date falls back to the terms.
    if (!giaPagata && pianoSalvato && !pianoSalvato->isEmpty() && std::abs(_totale() - totalePianoSalvato) < 0.005) {
        const QDateTime s = pianoSalvato->first().value(QStringLiteral("scadenza")).toDateTime();
        if (s.isValid())
            return s;
    }
    return _scadenzaDaTermine(termine, data);
}

int FatturaNuovaStato::_indiceConto() const
{
    if (conti.isEmpty())
        return -1;
    // Both sides are normalised because _scegliConto writes the IBAN into the field in its
    // formatted form.
    const QString cercato = IbanCheck::normalizza(iban);
    for (int i = 0; i < conti.size(); ++i)
        if (IbanCheck::normalizza(conti[i].iban) == cercato)
            return i;
    // An IBAN that matches no account also gives the first one, so 0 does not prove that the field
    // holds that account's IBAN. Only an empty list gives -1.
    return 0;
}

void FatturaNuovaStato::_scegliConto(const QString &id)
{
    if (conti.isEmpty())
        return;
    // An unknown id falls back to the first account.
    ContoPagamento scelto = conti.first();
    for (const ContoPagamento &c : conti)
        if (c.id == id) {
            scelto = c;
            break;
        }
    // An account without an IBAN empties the field, so the previous account's IBAN cannot end up
    // beside this one's method. A missing holder leaves the beneficiary as it is.
    iban = scelto.iban.isEmpty() ? QString() : scelto.ibanFormattato();
    if (!scelto.intestatario.isEmpty())
        beneficiario = scelto.intestatario;
    modalita = TipoContoX::modalitaSdi(scelto.tipo);
}

// ---------------------------------------------------------------- checks and payload

std::optional<QString> FatturaNuovaStato::_bloccoEmittente() const
{
    // A missing profile is reported as a failed read and not as missing data, since the user may
    // already have filled it in.
    if (!profilo)
        return QStringLiteral("Non riesco a leggere i tuoi dati di fatturazione. Riprova fra un istante.");
    const QStringList mancanti = profilo->datiEmittenteMancanti();
    if (!mancanti.isEmpty())
        return QStringLiteral("Mancano i dati di chi emette la fattura: ") + mancanti.join(QStringLiteral(", ")) +
               QStringLiteral(". Usa \"Compila i miei dati\" qui sopra: si fa una volta sola, e se hai la partita "
                              "IVA li recupero io.");
    return std::nullopt;
}

// Returns the first problem as a message for the user, or none when the form can go on. The issuer
// comes first, since without its data the rest cannot lead to a document.
std::optional<QString> FatturaNuovaStato::_validaCampi() const
{
    if (auto blocco = _bloccoEmittente())
        return blocco;
    // Quotes, proformas and untransmitted invoices can do without an activity, and below also
    // without the customer's tax codes.
    if (_fiscale() && (!attivitaId || attivitaId->isEmpty()))
        return QStringLiteral("Seleziona l'attività.");
    if (denominazione.trimmed().isEmpty())
        return QStringLiteral("Inserisci la denominazione del cliente.");
    if (_fiscale() && piva.trimmed().isEmpty() && codiceFiscale.trimmed().isEmpty())
        return QStringLiteral("Il cliente deve avere P.IVA o codice fiscale.");
    if (auto destinatario = _controlloDestinatario())
        return destinatario;
    if (righe.isEmpty())
        return QStringLiteral("Aggiungi almeno una riga.");
    for (int i = 0; i < righe.size(); ++i) {
        const RigaFattura &r = righe[i];
        // The e-invoice needs one; an empty one only came back as a schema fault.
        if (_fiscale() && r.descrizione.trimmed().isEmpty())
            return QStringLiteral("Riga ") + QString::number(i + 1) +
                   QStringLiteral(": manca la descrizione. Rimuovila e riaggiungila con la descrizione del bene o "
                                  "del servizio.");
        // Applies to every kind of document, unlike the description check above. Rows are named
        // from 1, as the user counts them.
        if (r.aliquota == 0 && (!r.natura || r.natura->trimmed().isEmpty()))
            return QStringLiteral("Riga ") + QString::number(i + 1) +
                   QStringLiteral(" ha IVA 0 ma nessuna natura dell'operazione. Rimuovila e riaggiungila indicando "
                                  "la natura (es. N2.2 se l'operazione non è soggetta a IVA): senza, la fattura "
                                  "viene scartata.");
        // SdI refuses a rate written as a fraction (0,22 for 22 %).
        if (r.aliquota > 0 && r.aliquota < 1)
            return QStringLiteral("Riga ") + QString::number(i + 1) + QStringLiteral(" ha l'aliquota IVA ") +
                   NumeroItaliano::numero(r.aliquota, 4) +
                   QStringLiteral(". Scrivi l'aliquota in percentuale, ad esempio 22.");
    }
    if (auto testo = _testoNonAmmesso())
        return testo;
    // Lines read from a stored document bypass the line sheet's limits.
    if (!NumeroItaliano::entroFattura(_totale()))
        return QStringLiteral("Il totale supera il massimo di una fattura elettronica (99.999.999.999,99).");
    const QString n = numero.trimmed();
    if (n.isEmpty())
        return QStringLiteral("Inserisci il numero.");
    // _progressivo gives 0 for text with other characters and for numbers too large to hold, so
    // this one test covers those as well as a typed 0.
    if (_progressivo() < 1)
        return QStringLiteral("Il numero deve essere un numero intero (solo cifre): la serie si conta su quello. "
                              "Se usi un formato tipo \"2026/12\", scrivi solo 12.");
    if (_notaCredito() && fatturaCollegataNumero.trimmed().isEmpty())
        return QStringLiteral("Indica il numero della fattura da stornare.");
    // SdI refuses an invoice dated after the day it arrives, and a credit
    // note dated before the invoice it corrects.
    const QDate giorno = data.date(); // the day the payload writes
    // Proformas and quotes are left out, so they may carry a future date.
    const bool fatturaVera = _fiscale() || parametri.tipo == QLatin1String("fattura_non_trasmessa");
    if (fatturaVera && giorno > ore_locali::oggi())
        return QStringLiteral("La data del documento (") + DataItaliana::testo(giorno) +
               QStringLiteral(") è successiva a oggi: una fattura non può avere una data futura. Correggi la data.");
    // The same day is accepted, and an unset date of the linked invoice skips the comparison.
    if (_notaCredito() && fatturaCollegataData.isValid() && fatturaCollegataData.date() > giorno)
        return QStringLiteral(
                   "La nota di credito non può avere una data anteriore a quella della fattura che storna (") +
               DataItaliana::testo(fatturaCollegataData.date()) + QStringLiteral("): correggi una delle due date.");
    return std::nullopt;
}

std::optional<QString> FatturaNuovaStato::_controlloDestinatario() const
{
    if (!_fiscale())
        return std::nullopt;
    // A blank country is treated as Italy, so both checks below still run for it. For a customer
    // abroad neither applies, and XXXXXXX is then a legitimate code.
    const QString paese = nazione.trimmed().toUpper();
    if (!paese.isEmpty() && paese != QLatin1String("IT"))
        return std::nullopt;
    if (codiceDestinatario.trimmed().toUpper() == QLatin1String("XXXXXXX"))
        return QStringLiteral("Il codice destinatario XXXXXXX vale solo per un cliente estero con partita IVA "
                              "straniera: SdI scarterebbe la fattura. Scrivi il codice destinatario del cliente (7 "
                              "caratteri), oppure 0000000 se non ce l'ha e indica la sua PEC.");
    // Both numbers are normalised before the comparison, so a difference in writing alone does not
    // hide a match. Credit notes are exempt, and an empty customer number matches nothing.
    const QString pivaCliente = codici_fiscali::normalizzaPartitaIva(piva);
    if (!_notaCredito() && profilo && !pivaCliente.isEmpty() &&
        pivaCliente == codici_fiscali::normalizzaPartitaIva(profilo->pIva.value_or(QString())))
        return QStringLiteral("La partita IVA del cliente (") + pivaCliente +
               QStringLiteral(") è la tua: SdI scarta una fattura in cui chi emette e chi riceve hanno la stessa "
                              "partita IVA. Controlla la partita IVA del cliente.");
    return std::nullopt;
}

// Checks the characters of the description, then those of the item code, then the length, and
// reports the first problem. It depends only on its arguments, so a single line can be checked
// before it joins the document.
std::optional<QString> FatturaNuovaStato::testoRigaNonAmmesso(int numero, const QString &descrizione,
                                                              const std::optional<QString> &codice)
{
    const QString n = QString::number(numero);
    QString m =
        testo_sdi::messaggioCaratteri(testo_sdi::caratteriNonAmmessi(descrizione), QStringLiteral("alla riga ") + n);
    if (m.isEmpty() && codice)
        m = testo_sdi::messaggioCaratteri(testo_sdi::caratteriNonAmmessi(*codice),
                                          QStringLiteral("nel codice articolo della riga ") + n);
    if (!m.isEmpty())
        return m;
    // The file holds 1000 characters; counted as typed, and said so when
    // the plain forms of symbols (€ is EUR) are what make it too long.
    constexpr qsizetype kMassimo = 1000;
    const QString digitata = descrizione.trimmed();
    // Measured after the symbols are replaced, because that is the text the limit applies to.
    const qsizetype nelFile = testo_sdi::perSdi(digitata).trimmed().size();
    if (nelFile <= kMassimo)
        return std::nullopt;
    // Counts whole characters, so a symbol stored as two UTF-16 units counts once. With 999
    // letters and one € the user typed 1000 but the file would hold 1002, and the message explains
    // the difference.
    const qsizetype digitati = digitata.toUcs4().size();
    if (digitati <= kMassimo)
        return QStringLiteral("Riga %1: la descrizione è troppo lunga: %2 caratteri, che nel file diventano %3 perché "
                              "alcuni simboli si scrivono con più lettere (€ diventa EUR, … diventa ...); al massimo "
                              "%4.")
            .arg(n)
            .arg(digitati)
            .arg(nelFile)
            .arg(kMassimo);
    return QStringLiteral("Riga %1: la descrizione è troppo lunga (%2 caratteri, al massimo %3).")
        .arg(n)
        .arg(digitati)
        .arg(kMassimo);
}

std::optional<QString> FatturaNuovaStato::_testoNonAmmesso() const
{
    if (!_fiscale())
        return std::nullopt;
    // An empty message means that no character was refused; it becomes none so that the calls
    // below can return the first real message.
    const auto campo = [](const QString &testo, const QString &dove) -> std::optional<QString> {
        const QString m = testo_sdi::messaggioCaratteri(testo_sdi::caratteriNonAmmessi(testo), dove);
        return m.isEmpty() ? std::nullopt : std::optional<QString>(m);
    };
    for (const auto &[testo, dove] : {std::pair{denominazione, QStringLiteral("nella denominazione del cliente")},
                                      std::pair{indirizzo, QStringLiteral("nell'indirizzo del cliente")},
                                      std::pair{comune, QStringLiteral("nel comune del cliente")}})
        if (auto m = campo(testo, dove))
            return m;
    for (int i = 0; i < righe.size(); ++i)
        if (auto m = testoRigaNonAmmesso(i + 1, righe[i].descrizione, righe[i].codice))
            return m;
    if (auto m = campo(note, QStringLiteral("nelle note")))
        return m;
    if (auto m = campo(beneficiario, QStringLiteral("nel beneficiario del pagamento")))
        return m;
    // The linked number is checked for credit notes alone, as _payload passes it on only for them.
    if (_notaCredito())
        return campo(fatturaCollegataNumero, QStringLiteral("nel numero della fattura collegata"));
    return std::nullopt;
}

// The number as an integer, with 0 standing for not usable. "007" gives 7 here, while the
// payload's own number keeps the text "007".
qint64 FatturaNuovaStato::_progressivo() const
{
    const QString n = numero.trimmed();
    if (!soloCifreFatturaNuovaStato(n))
        return 0;
    bool ok = false;
    const qint64 v = n.toLongLong(&ok);
    // Digits alone can still exceed 64 bits, and those count as unusable too.
    return ok ? v : 0;
}

std::optional<QVariantMap> FatturaNuovaStato::_cedente() const
{
    if (!profilo)
        return std::nullopt;
    return profilo->toCedente();
}

// Blank tax codes and PEC become none, so the payload can tell an absent value from an empty one.
// The remaining texts go as they are in the form.
ClienteFattura FatturaNuovaStato::_cliente() const
{
    ClienteFattura c;
    c.denominazione = denominazione;
    c.piva = opzionale(piva);
    // Codes in capitals, as the invoice file and its PDF show them.
    c.codiceFiscale = opzionale(codiceFiscale.toUpper());
    c.indirizzo = indirizzo;
    c.cap = cap;
    c.comune = comune;
    c.provincia = provincia;
    c.codiceDestinatario = codiceDestinatario.toUpper();
    c.pec = opzionale(pec);
    const QString n = nazione.trimmed().toUpper();
    c.nazione = n.isEmpty() ? QStringLiteral("IT") : n;
    return c;
}

// Builds from the fields as they stand: without a profile the issuer is an empty map, and with an
// unusable number the progressive is 0. _validaCampi stops both cases, so it has to pass first.
QVariantMap FatturaNuovaStato::_payload() const
{
    DatiFatturaPayload d;
    d.cedente = _cedente().value_or(QVariantMap());
    d.cliente = _cliente();
    d.data = data;
    d.numero = numero.trimmed();
    d.progressivo = _progressivo();
    d.tipoDocumento = _tipoDocumentoSdi();
    d.righe = righe;
    d.modalitaPagamento = modalita;
    d.iban = iban;
    d.beneficiario = beneficiario;
    d.note = note;
    d.rate = _rate();
    // _rate has already returned no due dates for a credit note; here the payment data is switched
    // off as well and the invoice being reversed is named.
    if (_notaCredito()) {
        d.senzaDatiPagamento = true;
        d.numeroFatturaCollegata = fatturaCollegataNumero;
        d.dataFatturaCollegata = fatturaCollegataData;
    }
    return buildFatturaPayload(d);
}

QString FatturaNuovaStato::_leggiEsito(const QVariantMap &risposta)
{
    const QVariant dati = risposta.value(QStringLiteral("data"));
    // The reply may wrap its result in up to two "data" levels. A level that is missing or is not
    // a map becomes an empty map, which the loops below pass over.
    const QVariantMap m1 = dati.typeId() == QMetaType::QVariantMap ? dati.toMap() : QVariantMap();
    const QVariant interno = m1.value(QStringLiteral("data"));
    const QVariantMap m0 = interno.typeId() == QMetaType::QVariantMap ? interno.toMap() : QVariantMap();
    // Innermost first, because the verdict search stops at the first answer: in {"success": true,
    // "data": {"valid": false}} the outer flag speaks of the call and the inner one of the
    // invoice, so the result is false.
    const QList<QVariantMap> mappe{m0, m1, risposta};

    std::optional<bool> valido;
    for (const QVariantMap &m : mappe) {
        for (const char *k : {"valid", "is_valid", "valida", "success"}) {
            const QVariant v = m.value(QLatin1String(k));
            // Accepts a boolean or the exact words "true" and "false". Numbers and other text are
            // passed over, and the search goes on with the next key.
            if (v.typeId() == QMetaType::Bool)
                valido = v.toBool();
            else if (v.typeId() == QMetaType::QString &&
                     (v.toString() == QLatin1String("true") || v.toString() == QLatin1String("false")))
                valido = v.toString() == QLatin1String("true");
            if (valido)
                break;
        }
        if (valido)
            break;
    }

    QStringList errori;
    // The same error often stands at more than one level or under two keys; it is listed once,
    // where it was first found.
    auto aggiungi = [&errori](const QString &t) {
        if (!t.isEmpty() && !errori.contains(t))
            errori << t;
    };
    for (const QVariantMap &m : mappe) {
        // Unlike the verdict, errors are gathered from all three levels and under each of these
        // keys, so a detail in an outer level is not lost.
        for (const char *k : {"errors", "errori", "error", "validation_errors", "messages", "message"}) {
            if (!m.contains(QLatin1String(k)))
                continue;
            const QVariant v = m.value(QLatin1String(k));
            if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) {
                for (const QVariant &e : v.toList()) {
                    QVariant el = e;
                    if (e.typeId() == QMetaType::QVariantMap) {
                        // For an error object the message is preferred, then the description. With
                        // neither, the whole object is shown as compact JSON, so that something
                        // remains to read.
                        const QVariantMap em = e.toMap();
                        if (em.contains(QStringLiteral("message")))
                            el = em.value(QStringLiteral("message"));
                        else if (em.contains(QStringLiteral("description")))
                            el = em.value(QStringLiteral("description"));
                    }
                    QString testo;
                    if (el.typeId() == QMetaType::QVariantMap || el.typeId() == QMetaType::QVariantList)
                        testo = QString::fromUtf8(QJsonDocument::fromVariant(el).toJson(QJsonDocument::Compact));
                    else
                        testo = el.toString();
                    aggiungi(testo.trimmed());
                }
            } else if (v.typeId() == QMetaType::QString) {
                const QString t = v.toString().trimmed();
                const QString basso = t.toLower();
                // An empty text or a plain "ok" is no error. Listing it would make a good invoice
                // read as refused, since one entry is enough for that below.
                if (t.isEmpty() || basso == QLatin1String("ok"))
                    continue;
                if (basso.contains(QLatin1String("valid")) && !basso.contains(QLatin1String("not valid")) &&
                    !basso.contains(QLatin1String("invalid")))
                    continue;
                aggiungi(t);
            } else if (v.typeId() == QMetaType::QVariantMap) {
                // A map of fields gives one entry for each key: {"cap": "mancante"} is listed as
                // "cap: mancante".
                const QVariantMap em = v.toMap();
                for (auto it = em.cbegin(); it != em.cend(); ++it)
                    aggiungi((it.key() + QStringLiteral(": ") + it.value().toString()).trimmed());
            }
        }
    }

    // Valid needs both an explicit true and an empty error list. Errors outweigh a true verdict.
    if (errori.isEmpty() && valido == true)
        return QStringLiteral("Fattura valida ✓ (struttura corretta).");
    // This tests for an absent verdict, not a false one. Silence from the server is reported as
    // unknown, so it is taken neither for approval nor for refusal.
    if (errori.isEmpty() && !valido)
        return QStringLiteral("Il server ha risposto senza indicare l'esito della validazione: non posso confermare "
                              "che la fattura sia valida. Riprova, e se il messaggio resta uguale controlla i dati "
                              "prima di emettere.");
    QString motivo;
    // Reached with no errors when the verdict was an explicit false without a reason.
    if (errori.isEmpty()) {
        motivo = QStringLiteral("Il server non ha spiegato il motivo.");
    } else {
        QStringList righeErrore;
        for (const QString &e : errori)
            righeErrore << QStringLiteral("- ") + e;
        motivo = righeErrore.join(QLatin1Char('\n'));
    }
    return QStringLiteral("La fattura NON è valida: non può essere trasmessa così.\n\n") + motivo;
}
