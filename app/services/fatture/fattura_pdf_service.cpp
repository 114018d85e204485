/*
 * Turns an invoice payload, a loose map, into a PDF and delivers it to the save panel or by
 * e-mail. genera() is the centre: fattura_pdf::deriva() first settles what the page says (totals,
 * nature codes, stamp duty, due date, disclaimer), then fonts and images are read through the
 * replaceable resource reader, and scrivi() draws from both. Fonts or a logo that cannot be had
 * are replaced or left out, while a payload of the wrong shape throws. payloadDaRisposta() builds
 * such a payload from a backend answer, and the static text helpers format dates, IBANs and file
 * names.
 */
#include "services/fatture/fattura_pdf_service.h"
#include "services/profilo/logo_service.h"
#include "utils/data_iso.h"
#include "utils/data_italiana.h"

#include "arrotondamento.h"
#include "error.h"
#include "models/bollo_fattura.h"
#include "models/fattura_payload.h"
#include "models/valori.h"
#include "services/backend/fn_call.h"
#include "services/fatture/fattura_pdf_service_p.h"
#include "services/pdf_output.h"
#include "settings.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <set>

// At global scope because Q_INIT_RESOURCE declares a function and cannot be used inside a
// namespace, such as the unnamed one below.
static void registraRisorsePdf()
{
    Q_INIT_RESOURCE(kit);
    Q_INIT_RESOURCE(pdf);
}

namespace {

using valori::comeTesto;

// isDigit() also accepts the digits of other scripts, so the ASCII bound is needed too: "IT 0123"
// gives "0123".
QString cifreFatturaPdf(const QString &s)
{
    QString out;
    for (const QChar c : s)
        if (c.isDigit() && c.unicode() < 128)
            out += c;
    return out;
}

QString testoDiFatturaPdf(const QVariantMap &m, const QString &chiave)
{
    return comeTesto(m.value(chiave));
}

// A missing list gives an empty one; a single element that is not a map throws, so a bad line is
// not skipped in silence.
QList<QVariantMap> listaDiMappe(const QVariantMap &m, const QString &chiave)
{
    QList<QVariantMap> out;
    const std::optional<QVariantList> lista = valori::listaOpt(m, chiave);
    if (!lista)
        return out;
    for (const QVariant &v : *lista) {
        if (!valori::mappa(v))
            throw TypeError(chiave, QStringLiteral("una lista di mappe"), v);
        out.append(v.toMap());
    }
    return out;
}

QString numeroSenzaDecimali(double v)
{
    return QString::number(v, 'f', 0);
}

// A font file of the resources, registered once per process; its family, or
// none when the file cannot be read or is not a font.
std::optional<QString> famigliaDa(const std::optional<QByteArray> &dati)
{
    if (!dati || dati->isEmpty())
        return std::nullopt;
    static QHash<QByteArray, QString> registrati;
    // Content hash and size stand for the file, so reading the same bytes for each PDF does not
    // register the font again. Only a success is stored: a failed load is tried anew the next
    // time.
    const QByteArray chiave = QByteArray::number(qHash(*dati)) + ':' + QByteArray::number(dati->size());
    if (auto it = registrati.constFind(chiave); it != registrati.constEnd())
        return *it;
    const int id = QFontDatabase::addApplicationFontFromData(*dati);
    if (id < 0)
        return std::nullopt;
    const QStringList famiglie = QFontDatabase::applicationFontFamilies(id);
    if (famiglie.isEmpty())
        return std::nullopt;
    registrati.insert(chiave, famiglie.first());
    return famiglie.first();
}

QImage immagineDa(const std::optional<QByteArray> &dati)
{
    if (!dati)
        return {};
    QImage img;
    img.loadFromData(*dati);
    return img;
}

} // namespace

// ------------------------------------------------------------------ settings

BrandingPdf BrandingPdf::daImpostazioni()
{
    return BrandingPdf{cifreFatturaPdf(BuildSettings::brandPiva()), BuildSettings::brandRea(),
                       BuildSettings::brandPec(), BuildSettings::brandWeb()};
}

bool BrandingPdf::attivoPer(const QString &cifreIva) const
{
    // An unset VAT number never matches, not even an issuer without one.
    const QString mie = cifreFatturaPdf(piva);
    return !mie.isEmpty() && cifreIva == mie;
}

// ------------------------------------------------------------------ service

FatturaPdfService::FatturaPdfService()
    : m_logo(&FatturaPdfService::logoSalvato), m_branding(BrandingPdf::daImpostazioni())
{
    // An empty reader installs the default one, so m_lettore can be called from the start.
    setLettoreRisorse({});
}

QCoro::Task<std::optional<LogoPdf>> FatturaPdfService::logoSalvato(QString piva)
{
    const std::optional<LogoAziendale> logo = co_await LogoService::instance().perCedente(piva);
    if (!logo || logo->png.isEmpty())
        co_return std::nullopt;
    co_return LogoPdf{logo->png, logo->chiaro};
}

FatturaPdfService &FatturaPdfService::instance()
{
    static FatturaPdfService s;
    return s;
}

void FatturaPdfService::setLettoreRisorse(LettoreRisorse lettore)
{
    if (lettore) {
        m_lettore = std::move(lettore);
        return;
    }
    // Paths come without a prefix ("fonts/Poppins-Bold.ttf") and are looked up under ":/".
    // Registration runs at each read, so it is done before the first file is opened; repeating it
    // is harmless.
    m_lettore = [](const QString &percorso) -> std::optional<QByteArray> {
        registraRisorsePdf();
        QFile f(QStringLiteral(":/") + percorso);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    };
}

QString FatturaPdfService::_regimeLabel(const QString &codice)
{
    if (codice == QLatin1String("RF01"))
        return QStringLiteral("RF01 - Ordinario");
    if (codice == QLatin1String("RF02"))
        return QStringLiteral("RF02 - Contribuenti minimi");
    if (codice == QLatin1String("RF19"))
        return QStringLiteral("RF19 - Forfettario");
    return codice;
}

// Null gives an empty text; anything too short or unreadable as a date is printed as it came, so a
// malformed date stays visible on the document.
QString FatturaPdfService::_fmtData(const QVariant &valore)
{
    if (valori::nullo(valore))
        return {};
    const QString s = comeTesto(valore);
    if (s.size() < 10)
        return s;
    // The calendar day as written, whatever zone follows it.
    const std::optional<QDate> d = DataIso::giornoScritto(s);
    if (!d)
        return s;
    return DataItaliana::testo(*d);
}

QString FatturaPdfService::_dicituraNatura(const QString &codice)
{
    const QString c = codice.toUpper();
    static const QList<QPair<QString, QString>> tabella{
        {QStringLiteral("N1"), QStringLiteral("Operazione esclusa")},
        {QStringLiteral("N2"), QStringLiteral("Operazione non soggetta")},
        {QStringLiteral("N3"), QStringLiteral("Operazione non imponibile")},
        {QStringLiteral("N4"), QStringLiteral("Operazione esente")},
        {QStringLiteral("N5"), QStringLiteral("Regime del margine")},
        {QStringLiteral("N6"), QStringLiteral("Inversione contabile")},
        {QStringLiteral("N7"), QStringLiteral("IVA assolta in altro Stato UE")},
    };
    // Matching by prefix covers the sub-codes: "n2.2" becomes "N2.2" and meets "N2", giving
    // "Operazione non soggetta". An unlisted code falls to the general wording below.
    for (const auto &[prefisso, dicitura] : tabella)
        if (c.startsWith(prefisso))
            return dicitura;
    return QStringLiteral("Operazione senza IVA");
}

QString FatturaPdfService::_capitalizza(const QString &testo)
{
    if (testo.isEmpty())
        return testo;
    return testo.left(1).toUpper() + testo.mid(1);
}

QString FatturaPdfService::_nomeDocumento(const QString &titolo)
{
    const QString t = titolo.trimmed().toLower();
    if (t.isEmpty())
        return QStringLiteral("Fattura");
    return _capitalizza(t);
}

// Spaces are dropped before grouping, so an IBAN already grouped differently comes out the same:
// "it60 x0542811" gives "IT60 X054 2811". The last group may be shorter.
QString FatturaPdfService::ibanLeggibile(const QString &iban)
{
    QString pulito;
    for (const QChar c : iban)
        if (!c.isSpace())
            pulito += c.toUpper();
    QStringList gruppi;
    for (qsizetype i = 0; i < pulito.size(); i += 4)
        gruppi << pulito.mid(i, 4);
    return gruppi.join(QLatin1Char(' '));
}

QString FatturaPdfService::eur(double importo, bool notaCredito)
{
    // The minus is put on the absolute value, so a credit note amount held as 50 or as -50 reads
    // the same. Amounts up to 0.004 get no minus here, so a zero stays unsigned.
    if (notaCredito && std::abs(importo) > 0.004)
        return QString(QChar(0x2212)) + euro2(std::abs(importo));
    return euro2(importo);
}

QString FatturaPdfService::numeroTesto(const QVariantMap &payload)
{
    const QVariant n = payload.value(QStringLiteral("numero"));
    if (valori::nullo(n))
        return QStringLiteral("documento");
    return comeTesto(n);
}

// One character replaces one: "FATTURA PROFORMA" with number "12/A" gives
// "FATTURA_PROFORMA_12_A.pdf". With a null number the second part is "documento".
QString FatturaPdfService::nomeFile(const QString &titolo, const QVariantMap &payload)
{
    QString t = titolo;
    t.replace(QLatin1Char(' '), QLatin1Char('_'));
    // The number comes from data: a "/" or ".." in it must not reach a path.
    QString numero = numeroTesto(payload);
    for (QChar &c : numero) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-'))
            c = QLatin1Char('_');
    }
    // A name part of hundreds of characters would pass the 255 bytes a file
    // name may have: each part is cut at kParteNomeFileMax.
    return t.left(kParteNomeFileMax) + QLatin1Char('_') + numero.left(kParteNomeFileMax) + QStringLiteral(".pdf");
}

// A sender that is not a map gives an empty issuer. The VAT number and tax code are added only
// when filled, the other keys even when blank. No regimeFiscale is set, so deriva() sees an empty
// regime for such a payload.
QVariantMap FatturaPdfService::_cedenteDaSender(const QVariant &sender)
{
    if (!valori::mappa(sender))
        return {};
    const QVariantMap s = sender.toMap();
    const auto testo = [&s](const char *chiave) { return comeTesto(s.value(QString::fromLatin1(chiave))).trimmed(); };
    QVariantMap c;
    const QString piva = testo("vat_id");
    if (!piva.isEmpty())
        c.insert(QStringLiteral("piva"), piva);
    const QString cf = testo("tax_code");
    if (!cf.isEmpty())
        c.insert(QStringLiteral("codiceFiscale"), cf);
    c.insert(QStringLiteral("denominazione"), testo("name"));
    c.insert(QStringLiteral("indirizzo"), testo("street"));
    c.insert(QStringLiteral("cap"), testo("zip"));
    c.insert(QStringLiteral("comune"), testo("city"));
    c.insert(QStringLiteral("provincia"), testo("province"));
    const QString nazione = testo("country_code");
    c.insert(QStringLiteral("nazione"), nazione.isEmpty() ? QStringLiteral("IT") : nazione);
    return c;
}

// Rebuilds a payload in the shape deriva() reads. None means that the answer holds neither lines
// nor a tax_summary; the summary only has to be present, as the totals are worked out again from
// the lines.
std::optional<QVariantMap> FatturaPdfService::payloadDaRisposta(const QVariantMap &risposta,
                                                                const std::optional<QString> &clienteNome,
                                                                const QDateTime &data,
                                                                const std::optional<QString> &numero)
{
    const QVariantList linee = valori::listaOpt(risposta, QStringLiteral("invoice_lines")).value_or(QVariantList());
    if (linee.isEmpty() && !risposta.contains(QStringLiteral("tax_summary")))
        return std::nullopt;
    QVariantList righe;
    for (const QVariant &e : linee) {
        if (!valori::mappa(e))
            valori::tipoErrato(QStringLiteral("invoice_lines"), QStringLiteral("una lista di mappe"), e);
        const QVariantMap l = e.toMap();
        QVariantMap riga;
        const QString codice = comeTesto(l.value(QStringLiteral("item_code")));
        if (!codice.isEmpty())
            riga.insert(QStringLiteral("codice"), codice);
        riga.insert(QStringLiteral("descrizione"), comeTesto(l.value(QStringLiteral("description"))));
        // Defaults for a figure the answer leaves out: one piece, price 0, rate 22. A rate given
        // as 0 is kept, which matters as deriva() looks for a nature code only on zero-rate lines.
        riga.insert(QStringLiteral("quantita"), valori::doubleOpt(l, QStringLiteral("quantity")).value_or(1.0));
        riga.insert(QStringLiteral("prezzoUnitario"), valori::doubleOpt(l, QStringLiteral("unit_price")).value_or(0.0));
        riga.insert(QStringLiteral("aliquota"), valori::doubleOpt(l, QStringLiteral("tax_rate")).value_or(22.0));
        righe.append(riga);
    }
    const auto testoOpz = [&risposta](const char *chiave) -> std::optional<QString> {
        const QVariant v = risposta.value(QString::fromLatin1(chiave));
        return valori::nullo(v) ? std::nullopt : std::optional<QString>(comeTesto(v));
    };
    QVariantMap cessionario;
    cessionario.insert(QStringLiteral("denominazione"), clienteNome.value_or(QString()));
    cessionario.insert(QStringLiteral("codiceDestinatario"),
                       testoOpz("code_recipient").value_or(QStringLiteral("0000000")));
    cessionario.insert(QStringLiteral("pec"), testoOpz("pec_recipient").value_or(QString()));

    QVariantMap p;
    p.insert(QStringLiteral("numero"), numero ? *numero : testoOpz("document_number").value_or(QString()));
    // The first ten characters of "2024-05-07T10:15:00" are the day, the form _fmtData() reads.
    p.insert(QStringLiteral("data"), data.toString(Qt::ISODate).left(10));
    p.insert(QStringLiteral("cedente"), _cedenteDaSender(risposta.value(QStringLiteral("sender"))));
    p.insert(QStringLiteral("cessionario"), cessionario);
    p.insert(QStringLiteral("righe"), righe);
    return p;
}

// ------------------------------------------------------------------ derivations

namespace fattura_pdf {

// Decides what the page shows from its arguments alone, with no drawing and no waiting, so
// genera() fails on a malformed payload before it reads a font. The steps build on one another:
// the lines come before totals and rates, the regime before nature codes and stamp duty, the notes
// before the due date.
Dati deriva(const QVariantMap &payload, const QString &titolo, const OpzioniPdf &opzioni, const BrandingPdf &branding)
{
    Dati d;
    d.titolo = titolo;
    d.opzioni = opzioni;

    // 1. The blocks and the lines.
    d.cedente = valori::mappaOpt(payload, QStringLiteral("cedente")).value_or(QVariantMap());
    d.cessionario = valori::mappaOpt(payload, QStringLiteral("cessionario")).value_or(QVariantMap());
    d.pagamento = valori::mappaOpt(payload, QStringLiteral("pagamento")).value_or(QVariantMap());
    d.righeRaw = listaDiMappe(payload, QStringLiteral("righe"));
    // righe and righeRaw describe the same lines in the same order; step 7 relies on it when it
    // takes an index of one into the other.
    d.righe = righeDaPayload(payload);
    d.totali = TotaliFattura::da(d.righe);
    d.totale = d.totali.totale();
    d.numero = testoDiFatturaPdf(payload, QStringLiteral("numero")).trimmed();
    d.data = FatturaPdfService::_fmtData(payload.value(QStringLiteral("data")));

    // 2. Credit note.
    const QString tipo = testoDiFatturaPdf(payload, QStringLiteral("tipoDocumento"));
    // A missing type counts as an ordinary invoice, "TD01"; credit note treatment needs exactly
    // "TD04".
    d.notaCredito = (tipo.isEmpty() ? QStringLiteral("TD01") : tipo) == QLatin1String("TD04");
    if (d.notaCredito) {
        const QVariantMap collegata =
            valori::mappaOpt(payload, QStringLiteral("fatturaCollegata")).value_or(QVariantMap());
        const QString numero = testoDiFatturaPdf(collegata, QStringLiteral("numero")).trimmed();
        if (!numero.isEmpty()) {
            // With number 12 and no date: "Nota di credito a rettifica della fattura n. 12."
            // Without a number the sentence is left out, even when a date is there.
            d.fatturaCorretta = QStringLiteral("Nota di credito a rettifica della fattura n. ") + numero;
            const QString data = FatturaPdfService::_fmtData(collegata.value(QStringLiteral("data")));
            if (!data.isEmpty())
                d.fatturaCorretta += QStringLiteral(" del ") + data;
            d.fatturaCorretta += QLatin1Char('.');
        }
    }

    // 3. Payment.
    d.iban = testoDiFatturaPdf(d.pagamento, QStringLiteral("iban")).trimmed();
    d.beneficiario = testoDiFatturaPdf(d.pagamento, QStringLiteral("beneficiario")).trimmed();
    d.modalita = testoDiFatturaPdf(d.pagamento, QStringLiteral("modalita"));
    d.storno = d.modalita.toLower() == QLatin1String("stornato");
    d.rate = listaDiMappe(d.pagamento, QStringLiteral("rate"));
    // The values are thrown away: the call is here for the type error it raises on an amount that
    // is not a number, before any drawing starts.
    for (const QVariantMap &r : d.rate)
        valori::doubleOpt(r, QStringLiteral("importo"));

    // 4. Notes and the plan written in them.
    d.note = testoDiFatturaPdf(payload, QStringLiteral("note")).trimmed();
    d.piano = leggiPianoPagamento(d.note);

    // 5. Regime.
    d.regime = testoDiFatturaPdf(d.cedente, QStringLiteral("regimeFiscale")).trimmed().toUpper();

    // 6. Rates text.
    std::set<double> aliquote;
    // The set sorts and drops repeats: lines at 22, 10, 22 and 0 give the rates 10 and 22 and the
    // text "10%, 22%". Zero-rate lines are dealt with in step 7.
    for (const RigaFattura &r : d.righe)
        if (r.aliquota > 0)
            aliquote.insert(r.aliquota);
    QStringList testi;
    for (double a : aliquote) {
        d.aliquote.append(a);
        testi << numeroSenzaDecimali(a) + QLatin1Char('%');
    }
    d.testoAliquote = testi.join(QStringLiteral(", "));

    // 7. Natura notes.
    const QString naturaDoc = testoDiFatturaPdf(payload, QStringLiteral("natura"));
    const QString riferimentoDoc = testoDiFatturaPdf(payload, QStringLiteral("riferimentoNormativo")).trimmed();
    for (qsizetype i = 0; i < d.righe.size(); ++i) {
        const RigaFattura &r = d.righe[i];
        QString codice;
        // Only a zero-rate line carries a nature code: its own first, then the document's, then
        // "N2.2" for an issuer under RF19. A line at 22 keeps an empty code even if it names one.
        if (r.aliquota == 0) {
            const QString propria = r.natura.value_or(QString());
            codice = (propria.trimmed().isEmpty() ? naturaDoc : propria).trimmed().toUpper();
            if (codice.isEmpty() && d.regime == QLatin1String("RF19"))
                codice = QStringLiteral("N2.2");
        }
        // Appended for every line, empty codes included, so that naturaRiga keeps the same indexes
        // as righe.
        d.naturaRiga.append(codice);
        if (codice.isEmpty())
            continue;
        // The reference is looked for on the line, then on the document; the built-in sentence is
        // for N2.2 under RF19 only.
        QString riferimento = testoDiFatturaPdf(d.righeRaw[i], QStringLiteral("riferimentoNormativo")).trimmed();
        if (riferimento.isEmpty())
            riferimento = riferimentoDoc;
        if (riferimento.isEmpty() && codice == QLatin1String("N2.2") && d.regime == QLatin1String("RF19"))
            riferimento =
                QStringLiteral("Operazione non soggetta a IVA ai sensi dell'art. 1, commi 54-89, L. 190/2014");
        // One note per code, in order of first use. Two N4 lines, the first without a reference
        // and the second with "art. 10", give one N4 note with "art. 10"; a later, different
        // reference for the same code is not added.
        auto it = std::find_if(d.noteNatura.begin(), d.noteNatura.end(),
                               [&](const QPair<QString, QString> &n) { return n.first == codice; });
        if (it == d.noteNatura.end())
            d.noteNatura.append({codice, riferimento});
        else if (it->second.isEmpty())
            it->second = riferimento;
    }

    // 8. Stamp duty.
    const QVariant bollo = payload.value(QStringLiteral("bollo"));
    // An explicit true or false in the payload wins; a missing value or one of another type leaves
    // the choice to bolloDovuto().
    d.bollo = bollo.typeId() == QMetaType::Bool ? bollo.toBool() : bolloDovuto(d.righe, d.regime);
    // A document that is no invoice pays no stamp duty: the invoice will.
    if (!opzioni.fiscale)
        d.bollo = false;
    // All three marks are needed: zero rate, the line's own code N1 and the exact fixed
    // description. The document's code is not considered here, and an N1 line with another text is
    // not taken for the refund.
    d.rigaRimborso = std::any_of(d.righe.begin(), d.righe.end(), [](const RigaFattura &r) {
        return r.aliquota == 0 && r.natura.value_or(QString()).trimmed().toUpper() == QLatin1String("N1") &&
               r.descrizione.trimmed() == kDescrizioneRimborsoBollo;
    });

    // 9. Branding.
    d.cifreIva = cifreFatturaPdf(testoDiFatturaPdf(d.cedente, QStringLiteral("piva")));
    d.branding = branding.attivoPer(d.cifreIva);

    // 12. "Codice" column.
    d.colonnaCodice = std::any_of(d.righe.begin(), d.righe.end(), [](const RigaFattura &r) {
        return !r.codice.value_or(QString()).trimmed().isEmpty();
    });

    // 13. Single rate.
    if (d.aliquote.size() == 1)
        d.aliquotaUnica = d.aliquote.first();

    // 14. Payment box and due date.
    // A credit note asks the customer for nothing: no payment box, no due date.
    d.boxPagamento =
        !d.storno && !d.notaCredito && (!d.iban.isEmpty() || !d.beneficiario.isEmpty() || !d.rate.isEmpty());
    // A quote asks for no payment yet: it has no due date.
    const bool preventivo = titolo.trimmed().compare(QLatin1String("PREVENTIVO"), Qt::CaseInsensitive) == 0;
    // A single due date is printed only when exactly one instalment exists and the notes hold no
    // plan; with two or more, d.scadenza stays empty.
    if (d.piano.vuoto() && d.rate.size() == 1 && !preventivo && !d.notaCredito) {
        const QString scadenza = testoDiFatturaPdf(d.rate.first(), QStringLiteral("scadenza"));
        if (!scadenza.isEmpty())
            d.scadenza = FatturaPdfService::_fmtData(scadenza);
    }

    // 15. Disclaimer. The sandbox answers in place of SdI and transmits nothing.
    const bool sandbox = opzioni.stato.trimmed().compare(QLatin1String("sandbox"), Qt::CaseInsensitive) == 0;
    // Tested before the general case, which would match as well and claim a transmission. An
    // invoice that is fiscal but not transmitted meets none of the three branches and gets no
    // disclaimer.
    if (opzioni.fiscale && opzioni.trasmessa && sandbox) {
        d.disclaimer = QStringLiteral("Copia di prova emessa nell'ambiente sandbox: non trasmessa al Sistema di "
                                      "Interscambio (SdI), senza valore fiscale.");
    } else if (opzioni.fiscale && opzioni.trasmessa) {
        d.disclaimer = QStringLiteral("Copia di cortesia. La fattura elettronica originale è stata trasmessa al "
                                      "Sistema di Interscambio (SdI)");
        if (!opzioni.stato.isEmpty())
            d.disclaimer += QStringLiteral(" — stato: ") + opzioni.stato;
        d.disclaimer += QStringLiteral(". Documento privo di valore fiscale ai fini della conservazione.");
    } else if (!opzioni.fiscale) {
        d.disclaimer =
            QStringLiteral("Documento NON fiscale (") + titolo +
            QStringLiteral("). Non trasmesso al Sistema di Interscambio. Non costituisce fattura ai fini "
                           "IVA. In caso di accettazione/pagamento verrà emessa regolare fattura elettronica.");
    }
    return d;
}

} // namespace fattura_pdf

// ------------------------------------------------------------------ rendering

FatturaPdfService::FontTema FatturaPdfService::fontTema() const
{
    // Both weights or neither: with one of them missing the whole text takes the system family, so
    // regular and bold do not come from different designs.
    const std::optional<QString> regular = famigliaDa(m_lettore(QStringLiteral("fonts/Poppins-Regular.ttf")));
    const std::optional<QString> bold = famigliaDa(m_lettore(QStringLiteral("fonts/Poppins-Bold.ttf")));
    FontTema f;
    f.tema = regular && bold;
    f.famiglia = f.tema ? *regular : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return f;
}

// An unset reader and one that fails with a std::exception both answer none, so the logo does not
// stop the document.
QCoro::Task<std::optional<LogoPdf>> FatturaPdfService::_logoPer(QString cifreIva) const
{
    if (!m_logo)
        co_return std::nullopt;
    try {
        std::optional<LogoPdf> logo = co_await m_logo(cifreIva);
        co_return logo;
    } catch (const std::exception &e) {
        // The PDF goes on with the issuer's name.
        qCWarning(lcFatture).noquote() << "logo non disponibile:" << errorText(e);
    }
    co_return std::nullopt;
}

QCoro::Task<QByteArray> FatturaPdfService::genera(QVariantMap payload, QString titolo, OpzioniPdf opzioni) const
{
    using namespace fattura_pdf;
    // Copied before the co_await, so the same branding that deriva() decided with reaches
    // scrivi().
    const BrandingPdf branding = m_branding;
    const Dati dati = deriva(payload, titolo, opzioni, branding);

    Risorse r;
    const FontTema font = fontTema();
    const std::optional<QString> black = famigliaDa(m_lettore(QStringLiteral("fonts/Poppins-Black.ttf")));
    r.tema = font.tema;
    // The Black weight is optional on its own: without it famigliaCifre falls back to the text
    // family and cifreNere tells scrivi() so.
    r.cifreNere = black.has_value();
    r.famiglia = font.famiglia;
    r.famigliaCifre = black.value_or(r.famiglia);
    r.icona = immagineDa(m_lettore(QStringLiteral("icon/vantoro_icon_pdf.png")));
    // Either the built-in mark or the issuer's logo, never both; the logo is not even looked up
    // for a branded document.
    if (dati.branding) {
        r.marchio = immagineDa(m_lettore(QStringLiteral("brand/talvorin_lockup_scuro.png")));
    } else {
        const std::optional<LogoPdf> logo = co_await _logoPer(dati.cifreIva);
        if (logo) {
            r.logo = immagineDa(logo->png);
            r.logoChiaro = logo->chiaro;
        }
    }
    co_return scrivi(dati, r, branding);
}

// ------------------------------------------------------------------ delivery

QCoro::Task<std::optional<QString>> FatturaPdfService::generaEcondividi(QVariantMap payload, QString titolo,
                                                                        OpzioniPdf opzioni) const
{
    const QByteArray pdf = co_await genera(payload, titolo, opzioni);
    const QString titoloPannello = QStringLiteral("Salva ") + titolo + QLatin1Char(' ') + numeroTesto(payload);
    const QString nome = nomeFile(titolo, payload);
    std::optional<QString> path = co_await consegnaPdf(pdf, titoloPannello, nome);
    co_return path;
}

QCoro::Task<void> FatturaPdfService::inviaEmail(QVariantMap payload, QString titolo, QString to, QString stato,
                                                bool fiscale, bool trasmessa, QString linkFirma) const
{
    // Arguments built before the call: a temporary inside co_await is destroyed twice by GCC 12.
    const OpzioniPdf opzioni{fiscale, stato, trasmessa};
    // The PDF is made first, so an error there leaves the e-mail unsent.
    const QByteArray pdf = co_await genera(payload, titolo, opzioni);
    const QVariantMap cessionario = valori::mappaOpt(payload, QStringLiteral("cessionario")).value_or(QVariantMap());
    const QVariantMap cedente = valori::mappaOpt(payload, QStringLiteral("cedente")).value_or(QVariantMap());
    const QVariant mittente = cedente.value(QStringLiteral("denominazione"));
    // The number goes out as the payload has it: a null one is not replaced by "documento" as in
    // numeroTesto(). A null issuer name gets a fixed sender name instead.
    QVariantMap richiesta{
        {QStringLiteral("to"), to.trimmed()},
        {QStringLiteral("numero"), testoDiFatturaPdf(payload, QStringLiteral("numero"))},
        {QStringLiteral("clienteNome"), testoDiFatturaPdf(cessionario, QStringLiteral("denominazione"))},
        {QStringLiteral("mittenteNome"), valori::nullo(mittente) ? QStringLiteral("Talvorin") : comeTesto(mittente)},
        {QStringLiteral("stato"), stato},
        {QStringLiteral("titolo"), titolo},
        {QStringLiteral("fiscale"), fiscale},
        {QStringLiteral("trasmessa"), trasmessa},
        {QStringLiteral("linkFirma"), linkFirma},
        {QStringLiteral("pdfBase64"), QString::fromLatin1(pdf.toBase64())},
    };
    // The answer is dropped; an exception from the call reaches the caller, as nothing is caught
    // here.
    co_await callFn(QStringLiteral("inviaEmailCortesia"), std::move(richiesta));
}
