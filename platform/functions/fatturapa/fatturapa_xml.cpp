/*
 * Turns an invoice payload into a FatturaPA XML file and checks such a file against the format's
 * schema. scrivi reads the payload's blocks and lines, derives totals, stamp duty and codes, then
 * streams the XML in the order the schema asks for; faults are collected as Italian messages and
 * writing goes on, so the result carries both the file and its errors. totali uses the same line
 * reading and rounding as scrivi, so its figures agree with the file's. validaSchema is a separate
 * step on finished bytes: it compiles the embedded schema with libxml2 on first use, keeps it for
 * the life of the process, and translates the library's errors.
 */
#include "fatturapa_xml.h"

#include "codici_fiscali.h"

// The app's one cent rule (header-only): the file's amounts are the invoice's.
#include "arrotondamento.h"
#include "importo_riga.h"
#include "testo_sdi.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamWriter>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <cmath>
#include <memory>

namespace fatturapa {

namespace {

const QString kNamespace = QStringLiteral("http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.2");
// Amounts of the format: at most 11 integer digits and 2 decimals.
constexpr double kMassimoImporto = 99999999999.99;
constexpr qsizetype kMaxDescrizione = 1000;
// How much of a refused value a message quotes.
constexpr qsizetype kCitazioneMax = 80;

QString citazione(const QString &v)
{
    return v.size() > kCitazioneMax ? v.left(kCitazioneMax) + QStringLiteral("…") : v;
}

// Control characters but tab and line breaks: XML cannot carry them and the
// user cannot see them (pasted from another program).
bool haControllo(const QString &t)
{
    // Works on UTF-16 units. The two halves of a character beyond the basic plane lie far above
    // both ranges, so they are not mistaken for control characters. The second range covers DEL
    // and the C1 controls, 0x7F to 0x9F.
    for (const QChar c : t) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || (u >= 0x7f && u <= 0x9f))
            return true;
    }
    return false;
}

// Every text of the payload holding one: one message per field, named as
// the payload names it ("cessionario › denominazione", "riga 2 › descrizione").
void cercaControlli(const QVariant &v, const QString &dove, QStringList *errori)
{
    // Walks the payload recursively and carries the path of the current value in dove. Numbers,
    // booleans and nulls hold no text and end the walk in the default case.
    switch (v.typeId()) {
    case QMetaType::QString:
        if (haControllo(v.toString()))
            errori->append(QStringLiteral("Il campo %1 contiene caratteri di controllo invisibili (forse incollati da "
                                          "un altro programma): toglili e riprova.")
                               .arg(dove));
        break;
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            cercaControlli(it.value(), dove.isEmpty() ? it.key() : dove + QStringLiteral(" › ") + it.key(), errori);
        break;
    }
    case QMetaType::QVariantList: {
        const QVariantList l = v.toList();
        // A list's name becomes the singular the user knows and its items count from 1. The list
        // "righe" yields "riga 2", and "pagamento › rate" yields "rata 1", because the whole path
        // is replaced. Other lists keep their path and gain a number.
        const QString nome = dove == QLatin1String("righe")         ? QStringLiteral("riga")
                             : dove.endsWith(QLatin1String("rate")) ? QStringLiteral("rata")
                                                                    : dove;
        for (int i = 0; i < l.size(); ++i)
            cercaControlli(l[i], nome + QLatin1Char(' ') + QString::number(i + 1), errori);
        break;
    }
    default:
        break;
    }
}

const QString kRiferimentoForfettario =
    QStringLiteral("Operazione senza applicazione dell'IVA ai sensi dell'art. 1, commi 54-89, L. 190/2014");

// Accepts numeric types alone. A string such as "12" is refused although QVariant could convert
// it, so a badly typed payload is reported instead of being read by chance.
bool numero(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool nullo(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

// The trimmed text of a field, or an empty string when it is absent, null, a map or a list. A
// number is converted, so an invoice number sent as 12 reads "12". Callers treat empty as missing.
QString testo(const QVariantMap &m, const QString &chiave)
{
    const QVariant v = m.value(chiave);
    if (nullo(v) || v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList)
        return {};
    return v.toString().trimmed();
}

// The schema takes Latin-1 text only: invisible characters go, typographic
// marks and symbols become their plain forms (testo_sdi). A character left
// outside Latin-1 is named by caratteriFuoriLatino and written as "?": the
// file is refused for it, and the schema does not name it a second time.
QString latino(const QString &s)
{
    // Goes through whole code points, not UTF-16 units, so one character beyond the basic plane,
    // such as an emoji, becomes a single "?" and not two.
    QString out;
    const QString mappato = testo_sdi::perSdi(s);
    out.reserve(mappato.size());
    for (const char32_t c : mappato.toUcs4())
        out += c <= 0xFF ? QString::fromUcs4(&c, 1) : QStringLiteral("?");
    return out.trimmed();
}

// The texts the writer maps, each with the words that tell the user where
// it is; one message per text holding characters the file cannot carry.
void caratteriFuoriLatino(const QVariantMap &payload, QStringList *errori)
{
    // Looks at the payload's own texts, before latino has replaced anything, since afterwards the
    // offending character can no longer be named. Values that are not strings are skipped here.
    const auto controlla = [&](const QVariant &v, const QString &dove) {
        if (v.typeId() != QMetaType::QString)
            return;
        const QString m = testo_sdi::messaggioCaratteri(testo_sdi::caratteriNonAmmessi(v.toString()), dove);
        if (!m.isEmpty())
            errori->append(m);
    };
    // Checks the free texts of a party. The words in di complete the sentence, as in "nel comune
    // del cliente".
    const auto parte = [&](const char *chiave, const QString &di) {
        const QVariant v = payload.value(QLatin1String(chiave));
        if (v.typeId() != QMetaType::QVariantMap)
            return;
        const QVariantMap m = v.toMap();
        controlla(m.value(QStringLiteral("denominazione")), QStringLiteral("nella denominazione ") + di);
        controlla(m.value(QStringLiteral("indirizzo")), QStringLiteral("nell'indirizzo ") + di);
        controlla(m.value(QStringLiteral("comune")), QStringLiteral("nel comune ") + di);
    };
    parte("cedente", QStringLiteral("nei tuoi dati di fatturazione"));
    parte("cessionario", QStringLiteral("del cliente"));
    const QVariant righe = payload.value(QStringLiteral("righe"));
    if (righe.typeId() == QMetaType::QVariantList) {
        const QVariantList lista = righe.toList();
        for (int i = 0; i < lista.size(); ++i) {
            // An unreadable line is skipped without a message because leggiRighe reports it. The
            // number shown below still counts it, so both name the same line.
            if (lista[i].typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap r = lista[i].toMap();
            const QString n = QString::number(i + 1);
            controlla(r.value(QStringLiteral("descrizione")), QStringLiteral("alla riga ") + n);
            controlla(r.value(QStringLiteral("codice")), QStringLiteral("nel codice articolo della riga ") + n);
            controlla(r.value(QStringLiteral("riferimentoNormativo")),
                      QStringLiteral("nel riferimento normativo della riga ") + n);
        }
    }
    controlla(payload.value(QStringLiteral("note")), QStringLiteral("nelle note"));
    const QVariant pagamento = payload.value(QStringLiteral("pagamento"));
    if (pagamento.typeId() == QMetaType::QVariantMap)
        controlla(pagamento.toMap().value(QStringLiteral("beneficiario")),
                  QStringLiteral("nel beneficiario del pagamento"));
    const QVariant collegata = payload.value(QStringLiteral("fatturaCollegata"));
    if (collegata.typeId() == QMetaType::QVariantMap)
        controlla(collegata.toMap().value(QStringLiteral("numero")),
                  QStringLiteral("nel numero della fattura collegata"));
}

QString importo2(double v)
{
    // Adding 0.0 turns a negative zero into plain zero, so an amount of nothing is not written
    // with a minus sign.
    return QString::number(arrotondaCentesimi(v) + 0.0, 'f', 2);
}

// Up to 8 decimals, at least 2: the number as typed (its shortest decimal
// form, the one the line amount is computed on), never the noise digits of
// a large double's fixed form (1234567891.23000002).
QString importo8(double v)
{
    // Three cases by the number of decimals in the shortest form. 1234567891.23 stays as it is,
    // 1.5 is padded to "1.50", and 3 gets its point and becomes "3.00".
    QString s = QString::number(v + 0.0, 'f', QLocale::FloatingPointShortest);
    qsizetype punto = s.indexOf(QLatin1Char('.'));
    // More than 8 decimals do not fit the format, so the number is rounded to 8: 0.123456789
    // becomes "0.12345679".
    if (punto >= 0 && s.size() - punto - 1 > 8) {
        s = QString::number(v + 0.0, 'f', 8);
        // Drops the zeros that rounding leaves but keeps two decimals: 0.100000001 is first
        // "0.10000000" and ends as "0.10".
        while (s.endsWith(QLatin1Char('0')) && s.size() - s.indexOf(QLatin1Char('.')) > 3)
            s.chop(1);
        return s;
    }
    // A whole number has no point in its shortest form. It is added here, and punto moved to it,
    // so that the padding loop can count decimals from it.
    if (punto < 0) {
        s += QLatin1Char('.');
        punto = s.size() - 1;
    }
    while (s.size() - punto - 1 < 2)
        s += QLatin1Char('0');
    return s;
}

QString aliquotaTesto(double v)
{
    return QString::number(v + 0.0, 'f', 2);
}

// One accepted line, with its texts already in Latin-1. The defaults are those used when the
// payload leaves a field out: one unit, price zero, 22 per cent. importo is derived from quantity
// and price, so it must be set after both.
struct Riga {
    QString descrizione;
    double quantita = 1;
    double prezzoUnitario = 0;
    double aliquota = 22;
    QString codice;
    QString natura;
    QString riferimentoNormativo;
    double importo = 0;
};

// Reads the lines; rule errors for values of the wrong kind.
QList<Riga> leggiRighe(const QVariant &valore, const QString &regime, QStringList *errori)
{
    // Does the reading for both scrivi and totali. errori is null when only the figures are
    // wanted; the same lines are then dropped, but silently. regime decides the natura a VAT-free
    // line takes when it has none.
    QList<Riga> righe;
    // Missing or null lines give an empty list and no message of their own.
    if (nullo(valore))
        return righe;
    if (valore.typeId() != QMetaType::QVariantList) {
        if (errori)
            errori->append(QStringLiteral("Le righe del documento non sono leggibili."));
        return righe;
    }
    const QVariantList lista = valore.toList();
    for (int i = 0; i < lista.size(); ++i) {
        // The number follows the line's position in the payload, so messages stay right after
        // earlier lines have been dropped. NumeroLinea in the file is counted again over the
        // accepted lines.
        const int n = i + 1;
        if (lista[i].typeId() != QMetaType::QVariantMap) {
            if (errori)
                errori->append(QStringLiteral("Riga %1: non è leggibile.").arg(n));
            continue;
        }
        const QVariantMap m = lista[i].toMap();
        Riga r;
        bool ok = true;
        const auto num = [&](const char *chiave, double seAssente, const QString &nome) {
            const QString k = QString::fromLatin1(chiave);
            // Absent takes the format's default; a present null is a number
            // lost on the way (NaN and infinity travel as null), never a default.
            if (!m.contains(k))
                return seAssente;
            const QVariant v = m.value(k);
            if (nullo(v) || !numero(v) || !std::isfinite(v.toDouble())) {
                // Marks the line as refused but lets the remaining fields be read, so a line with
                // a bad quantity and a bad price gets both messages. The returned default does not
                // reach the file, because the line is dropped below.
                ok = false;
                if (errori)
                    errori->append(QStringLiteral("Riga %1: %2 non è un numero valido.").arg(n).arg(nome));
                return seAssente;
            }
            // Tested on the absolute value, so negative quantities and prices, as on a discount
            // line, have the same limit.
            if (std::abs(v.toDouble()) > kMassimoImporto) {
                ok = false;
                if (errori)
                    errori->append(QStringLiteral("Riga %1: %2 supera il massimo di una fattura elettronica "
                                                  "(99.999.999.999,99).")
                                       .arg(n)
                                       .arg(nome));
                return seAssente;
            }
            return v.toDouble();
        };
        r.descrizione = latino(testo(m, QStringLiteral("descrizione")));
        r.quantita = num("quantita", 1, QStringLiteral("la quantità"));
        r.prezzoUnitario = num("prezzoUnitario", 0, QStringLiteral("il prezzo"));
        r.aliquota = num("aliquota", 22, QStringLiteral("l'aliquota IVA"));
        r.codice = latino(testo(m, QStringLiteral("codice")));
        r.natura = testo(m, QStringLiteral("natura")).toUpper();
        r.riferimentoNormativo = latino(testo(m, QStringLiteral("riferimentoNormativo")));
        // Bad numbers remove the line, since no amount can be computed from them. The faults found
        // further down are reported too, but they leave the line in the list.
        if (!ok)
            continue;
        if (errori) {
            if (r.descrizione.isEmpty())
                errori->append(QStringLiteral("Riga %1: manca la descrizione.").arg(n));
            else if (r.descrizione.size() > kMaxDescrizione) {
                // Counted as the user typed it; the plain forms of symbols
                // (€ is EUR) may be what makes it too long.
                const qsizetype digitati = testo(m, QStringLiteral("descrizione")).toUcs4().size();
                // Tells apart a text that is too long as typed from one that grew in conversion.
                // With 990 characters typed, 10 of them €, each € becomes EUR and adds 2, which
                // gives 1010: the first message explains the difference between the two counts.
                if (digitati <= kMaxDescrizione)
                    errori->append(QStringLiteral("Riga %1: la descrizione è troppo lunga: %2 caratteri, che nel file "
                                                  "diventano %3 perché alcuni simboli si scrivono con più lettere "
                                                  "(€ diventa EUR, … diventa ...); al massimo %4.")
                                       .arg(n)
                                       .arg(digitati)
                                       .arg(r.descrizione.size())
                                       .arg(kMaxDescrizione));
                else
                    errori->append(
                        QStringLiteral("Riga %1: la descrizione è troppo lunga (%2 caratteri, al massimo %3).")
                            .arg(n)
                            .arg(digitati)
                            .arg(kMaxDescrizione));
                // The file is refused for it: cut, the schema does not say
                // it a second time.
                r.descrizione.truncate(kMaxDescrizione);
            }
            // Needed besides the limits on each factor: 1,000,000 × 1,000,000 passes both of
            // those, yet its product has 13 digits.
            if (std::abs(r.quantita * r.prezzoUnitario) > kMassimoImporto)
                errori->append(QStringLiteral("Riga %1: l'importo (quantità × prezzo) supera il massimo di una "
                                              "fattura elettronica (99.999.999.999,99).")
                                   .arg(n));
        }
        // Must precede the natura checks. Under regime RF19 a zero-rate line without natura takes
        // N2.2 here; were the order reversed, it would be reported as lacking one.
        if (r.aliquota == 0 && r.natura.isEmpty() && regime.compare(QLatin1String("RF19"), Qt::CaseInsensitive) == 0)
            r.natura = QStringLiteral("N2.2");
        if (errori) {
            if (r.aliquota == 0 && r.natura.isEmpty())
                errori->append(QStringLiteral("Riga %1: IVA 0 senza la natura dell'operazione (N1 ... N7).").arg(n));
            if (r.aliquota != 0 && !r.natura.isEmpty())
                errori->append(
                    QStringLiteral("Riga %1: la natura %2 vale solo per le righe senza IVA.").arg(n).arg(r.natura));
            if (r.aliquota < 0 || r.aliquota > 100)
                errori->append(QStringLiteral("Riga %1: aliquota IVA fuori misura.").arg(n));
        }
        r.importo = importoRiga(r.quantita, r.prezzoUnitario);
        righe.append(r);
    }
    return righe;
}

Totali totaliDi(const QList<Riga> &righe, const QString &regime)
{
    // Builds one summary for each pair of rate and natura, in the order in which the pairs first
    // appear in the lines. An empty list of lines gives no groups and totals of zero.
    Totali t;
    QHash<QString, int> indice;
    QList<double> somme;
    for (const Riga &r : righe) {
        // Seventeen significant digits identify a double exactly, so rates share a group only when
        // they are the same number. natura separates groups of equal rate, as "0|N2.2" and "0|N4".
        const QString chiave = QString::number(r.aliquota, 'g', 17) + QLatin1Char('|') + r.natura;
        auto it = indice.constFind(chiave);
        if (it == indice.constEnd()) {
            Riepilogo g;
            g.aliquota = r.aliquota;
            g.natura = r.natura;
            // The legal reference comes from the line that opens the group; later lines of the
            // same group do not change it. Where that line has none, an N2.2 group under RF19 gets
            // the standard wording.
            g.riferimentoNormativo = r.riferimentoNormativo;
            if (g.riferimentoNormativo.isEmpty() && r.natura == QLatin1String("N2.2") &&
                regime.compare(QLatin1String("RF19"), Qt::CaseInsensitive) == 0)
                g.riferimentoNormativo = kRiferimentoForfettario;
            // The stored index is valid for both t.gruppi and somme, so the two lists must grow
            // together, one item for each new key.
            it = indice.insert(chiave, int(t.gruppi.size()));
            t.gruppi.append(g);
            somme.append(0);
        }
        somme[*it] += r.importo;
    }
    double imponibile = 0;
    double imposta = 0;
    for (int i = 0; i < t.gruppi.size(); ++i) {
        Riepilogo &g = t.gruppi[i];
        g.imponibile = arrotondaCentesimi(somme[i]);
        // VAT is computed on the group's taxable amount, not line by line. Three lines of 0.10 at
        // 22 per cent give 0.30 × 0.22 = 0.066, rounded to 0.07, while rounding each line's 0.022
        // first would give 0.06.
        g.imposta = arrotondaCentesimi(g.imponibile * g.aliquota / 100.0);
        imponibile += g.imponibile;
        imposta += g.imposta;
    }
    // Totals are added up from the rounded group amounts, so the document total equals what a
    // reader gets by adding the summaries of the file. The rounding here removes the binary noise
    // of the additions.
    t.imponibile = arrotondaCentesimi(imponibile);
    t.imposta = arrotondaCentesimi(imposta);
    t.totale = arrotondaCentesimi(t.imponibile + t.imposta);
    return t;
}

// Whether the document owes the stamp duty: VAT-free lines (but N1, the N3
// other than N3.5, N6.x, N7) above 77.47 euro.
bool bolloDovuto(const QList<Riga> &righe)
{
    // Adds up the amounts subject to the duty, whatever mix of the listed natura codes they carry.
    // An empty natura on a zero-rate line counts as subject.
    double base = 0;
    for (const Riga &r : righe) {
        if (r.aliquota != 0 || r.natura == QLatin1String("N1"))
            continue;
        const QString n = r.natura;
        if (n.isEmpty() || n.startsWith(QLatin1String("N2")) || n == QLatin1String("N3.5") ||
            n == QLatin1String("N4") || n == QLatin1String("N5"))
            base += r.importo;
    }
    // The limit itself is free: a base of 77.47 owes nothing and 77.48 does. Rounding first keeps
    // the binary noise of the sum from tipping a base of exactly 77.47 over it.
    return arrotondaCentesimi(base) > 77.47;
}

// A VAT number without the country prefix it may carry: the country's code,
// or for Greece (GR) its VAT prefix EL, as the registry and VIES write it.
QString senzaPrefisso(QString piva, const QString &paese)
{
    // Spaces go first, so that a prefix written apart from the number is recognised too.
    piva.remove(QLatin1Char(' '));
    const QString prefissoIva =
        paese.compare(QLatin1String("GR"), Qt::CaseInsensitive) == 0 ? QStringLiteral("EL") : paese;
    // For Greece both GR and EL are tried, for other countries the two entries are equal. At most
    // one prefix is removed, and a value of two characters or fewer is left alone so that it does
    // not become empty.
    for (const QString &prefisso : {paese, prefissoIva}) {
        if (piva.size() > 2 && piva.left(2).compare(prefisso, Qt::CaseInsensitive) == 0) {
            piva = piva.mid(2);
            break;
        }
    }
    return piva.toUpper();
}

// Writes the element even when the value is empty. Use it for fields that have a value by
// construction; seNonVuoto is for those that may be missing.
void elemento(QXmlStreamWriter &w, const QString &nome, const QString &valore)
{
    w.writeTextElement(nome, valore);
}

// Only when there is something to write: a missing required field is left
// for the schema to name.
void seNonVuoto(QXmlStreamWriter &w, const QString &nome, const QString &valore)
{
    if (!valore.isEmpty())
        w.writeTextElement(nome, valore);
}

void sede(QXmlStreamWriter &w, const QVariantMap &parte, bool estero)
{
    // The schema fixes the order of these elements, so a new one must go in its place in the
    // sequence: Indirizzo, CAP, Comune, Provincia, Nazione.
    w.writeStartElement(QStringLiteral("Sede"));
    seNonVuoto(w, QStringLiteral("Indirizzo"), latino(testo(parte, QStringLiteral("indirizzo"))));
    QString cap = testo(parte, QStringLiteral("cap"));
    static const QRegularExpression capItaliano(QStringLiteral("^[0-9]{5}$"));
    // Foreign postcodes do not fit the Italian pattern: SdI takes 00000.
    if (estero && !capItaliano.match(cap).hasMatch())
        cap = QStringLiteral("00000");
    seNonVuoto(w, QStringLiteral("CAP"), cap);
    seNonVuoto(w, QStringLiteral("Comune"), latino(testo(parte, QStringLiteral("comune"))));
    // Province codes are Italian, so the field is left out for an address abroad even when the
    // payload has one.
    if (!estero)
        seNonVuoto(w, QStringLiteral("Provincia"), testo(parte, QStringLiteral("provincia")).toUpper());
    const QString nazione = testo(parte, QStringLiteral("nazione")).toUpper();
    elemento(w, QStringLiteral("Nazione"), nazione.isEmpty() ? QStringLiteral("IT") : nazione);
    w.writeEndElement();
}

void anagrafica(QXmlStreamWriter &w, const QVariantMap &parte)
{
    w.writeStartElement(QStringLiteral("Anagrafica"));
    seNonVuoto(w, QStringLiteral("Denominazione"), latino(testo(parte, QStringLiteral("denominazione"))));
    w.writeEndElement();
}

void idFiscale(QXmlStreamWriter &w, const QString &nome, const QString &paese, const QString &codice)
{
    w.writeStartElement(nome);
    elemento(w, QStringLiteral("IdPaese"), paese);
    seNonVuoto(w, QStringLiteral("IdCodice"), codice);
    w.writeEndElement();
}

// The check characters of an Italian party's identifiers; di says whose.
void codiciItalianiFatturaPa(const QString &piva, const QString &cf, const QString &di, QStringList *errori)
{
    // An empty identifier passes here, since either one may be absent; scrivi reports a customer
    // who has neither. The check runs on the normalised code, while the message quotes the value
    // it was handed.
    if (!piva.isEmpty() && !codici_fiscali::partitaIvaValida(codici_fiscali::normalizzaPartitaIva(piva)))
        errori->append(QStringLiteral("La partita IVA %1 (%2) non è valida: la cifra di controllo non torna, e SdI "
                                      "scarterebbe la fattura.")
                           .arg(di, piva));
    if (!cf.isEmpty() && !codici_fiscali::codiceFiscaleValido(codici_fiscali::normalizzaCodice(cf)))
        errori->append(
            QStringLiteral("Il codice fiscale %1 (%2) non è valido, e SdI scarterebbe la fattura.").arg(di, cf));
}

QString paeseDi(const QVariantMap &parte)
{
    const QString n = testo(parte, QStringLiteral("nazione")).toUpper();
    return n.isEmpty() ? QStringLiteral("IT") : n;
}

QString trasmittenteDi(const QVariantMap &cedente)
{
    // The tax code is preferred and the VAT number, without its prefix, is the fallback. scrivi
    // uses the result for both IdTrasmittente and the file name, so the two agree.
    const QString cf = testo(cedente, QStringLiteral("codiceFiscale")).toUpper();
    return !cf.isEmpty() ? cf : senzaPrefisso(testo(cedente, QStringLiteral("piva")), paeseDi(cedente));
}

// Reads one block of the payload. Absent or null gives an empty map without complaint; any other
// type adds a message and also gives an empty map, so scrivi can go on as if the block had no
// fields.
QVariantMap mappa(const QVariantMap &m, const QString &chiave, QStringList *errori, const QString &cosa)
{
    const QVariant v = m.value(chiave);
    if (nullo(v))
        return {};
    if (v.typeId() != QMetaType::QVariantMap) {
        errori->append(QStringLiteral("%1 non è leggibile.").arg(cosa));
        return {};
    }
    return v.toMap();
}

} // namespace

// Gives the sender's code without writing a file, by the same rule scrivi follows. It is empty
// when the payload has no readable cedente or when that block has neither code.
QString idTrasmittente(const QVariantMap &payload)
{
    const QVariant cedente = payload.value(QStringLiteral("cedente"));
    return cedente.typeId() == QMetaType::QVariantMap ? trasmittenteDi(cedente.toMap()) : QString();
}

// Works on lines alone, without a document. Lines with unreadable numbers are left out of the sum
// silently, because no error list is passed.
Totali totali(const QVariantList &righe, const QString &regime)
{
    return totaliDi(leggiRighe(QVariant(righe), regime, nullptr), regime);
}

// Errors do not stop the writing: xml is filled in any case, and the caller has to look at errori
// and completo before using it. Rule faults are found here, while most missing fields are left out
// of the XML for validaSchema to name.
FileFattura scrivi(const QVariantMap &payload, const QString &progressivoInvio)
{
    FileFattura f;
    QStringList &errori = f.errori;
    cercaControlli(payload, QString(), &errori);
    caratteriFuoriLatino(payload, &errori);
    const QVariantMap cedente = mappa(payload, QStringLiteral("cedente"), &errori, QStringLiteral("Il cedente"));
    const QVariantMap cessionario =
        mappa(payload, QStringLiteral("cessionario"), &errori, QStringLiteral("Il cliente"));
    const QVariantMap pagamento =
        mappa(payload, QStringLiteral("pagamento"), &errori, QStringLiteral("Il blocco pagamento"));
    const QVariantMap collegata =
        mappa(payload, QStringLiteral("fatturaCollegata"), &errori, QStringLiteral("La fattura collegata"));
    // Read before the lines because leggiRighe and totaliDi both depend on it.
    const QString regime = testo(cedente, QStringLiteral("regimeFiscale")).toUpper();
    const QVariant righeDate = payload.value(QStringLiteral("righe"));
    const QList<Riga> righe = leggiRighe(righeDate, regime, &errori);
    // A line refused above is left out of the file, never written with a
    // stand-in value.
    f.completo = nullo(righeDate) ||
                 (righeDate.typeId() == QMetaType::QVariantList && righe.size() == righeDate.toList().size());
    // Totals cover the accepted lines, the same ones written below, so lines and summaries agree
    // even when a line has been refused.
    f.totali = totaliDi(righe, regime);
    const QVariant bolloDato = payload.value(QStringLiteral("bollo"));
    // An explicit true or false in the payload wins over the computed answer. A value of another
    // type, null included, is ignored and the lines decide.
    f.bollo = bolloDato.typeId() == QMetaType::Bool ? bolloDato.toBool() : bolloDovuto(righe);

    const QString nazioneCliente = [&] {
        const QString n = testo(cessionario, QStringLiteral("nazione")).toUpper();
        return n.isEmpty() ? QStringLiteral("IT") : n;
    }();
    const bool estero = nazioneCliente != QLatin1String("IT");
    QString codiceDestinatario = testo(cessionario, QStringLiteral("codiceDestinatario")).toUpper();
    if (codiceDestinatario.isEmpty())
        codiceDestinatario = QStringLiteral("0000000");
    // A customer abroad without a recipient code gets XXXXXXX, also when the payload spelled out
    // seven zeros. One who has a real code keeps it.
    if (estero && codiceDestinatario == QLatin1String("0000000"))
        codiceDestinatario = QStringLiteral("XXXXXXX");
    // Must follow the defaults above, as the length of the final code decides the format: six
    // characters mean a public office and FPA12, and the other lengths give FPR12. The value is
    // written both as the versione attribute and as FormatoTrasmissione.
    f.formato = codiceDestinatario.size() == 6 ? QStringLiteral("FPA12") : QStringLiteral("FPR12");
    const QString pivaCliente = senzaPrefisso(testo(cessionario, QStringLiteral("piva")), nazioneCliente);
    const QString cfCliente = testo(cessionario, QStringLiteral("codiceFiscale")).toUpper();
    // Not asked of a customer abroad, for whom a conventional code is written further down.
    if (!estero && pivaCliente.isEmpty() && cfCliente.isEmpty())
        errori.append(QStringLiteral("Il cliente non ha né partita IVA né codice fiscale."));
    // SdI checks Italian identifiers against the tax register: a wrong check
    // character is refused there, so it is refused here.
    if (!estero)
        codiciItalianiFatturaPa(pivaCliente, cfCliente, QStringLiteral("del cliente"), &errori);

    const QString paeseCedente = paeseDi(cedente);
    const QString pivaCedente = senzaPrefisso(testo(cedente, QStringLiteral("piva")), paeseCedente);
    const QString cfCedente = testo(cedente, QStringLiteral("codiceFiscale")).toUpper();
    if (paeseCedente == QLatin1String("IT"))
        codiciItalianiFatturaPa(pivaCedente, cfCedente, QStringLiteral("nei tuoi dati di fatturazione"), &errori);
    const QString trasmittente = trasmittenteDi(cedente);
    // The name takes the last five characters of the progressive, while the header below carries
    // it whole: "0000000123" gives "00123". Two progressives that end alike therefore produce the
    // same file name.
    f.nomeFile =
        QStringLiteral("IT%1_%2.xml")
            .arg(trasmittente.isEmpty() ? QStringLiteral("00000000000") : trasmittente, progressivoInvio.right(5));

    // The writer appends straight into f.xml, so the buffer must stay in place until the document
    // is closed.
    QXmlStreamWriter w(&f.xml);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    w.writeStartDocument(QStringLiteral("1.0"));
    // Namespaces are declared ahead of the root so that their prefixes are known when it opens.
    // The root alone is qualified; the elements inside it are written without a namespace.
    w.writeNamespace(kNamespace, QStringLiteral("p"));
    w.writeNamespace(QStringLiteral("http://www.w3.org/2000/09/xmldsig#"), QStringLiteral("ds"));
    w.writeStartElement(kNamespace, QStringLiteral("FatturaElettronica"));
    w.writeAttribute(QStringLiteral("versione"), f.formato);

    // ---- header
    w.writeStartElement(QStringLiteral("FatturaElettronicaHeader"));
    w.writeStartElement(QStringLiteral("DatiTrasmissione"));
    idFiscale(w, QStringLiteral("IdTrasmittente"), QStringLiteral("IT"), trasmittente);
    elemento(w, QStringLiteral("ProgressivoInvio"), progressivoInvio);
    elemento(w, QStringLiteral("FormatoTrasmissione"), f.formato);
    elemento(w, QStringLiteral("CodiceDestinatario"), codiceDestinatario);
    const QString pec = testo(cessionario, QStringLiteral("pec"));
    // The certified mail address serves where no recipient code exists. With a real code or
    // XXXXXXX it is left out even if the payload has one.
    if (codiceDestinatario == QLatin1String("0000000"))
        seNonVuoto(w, QStringLiteral("PECDestinatario"), pec);
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("CedentePrestatore"));
    w.writeStartElement(QStringLiteral("DatiAnagrafici"));
    if (!pivaCedente.isEmpty())
        idFiscale(w, QStringLiteral("IdFiscaleIVA"), paeseCedente, pivaCedente);
    seNonVuoto(w, QStringLiteral("CodiceFiscale"), cfCedente);
    anagrafica(w, cedente);
    elemento(w, QStringLiteral("RegimeFiscale"), regime.isEmpty() ? QStringLiteral("RF01") : regime);
    w.writeEndElement();
    sede(w, cedente, paeseCedente != QLatin1String("IT"));
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("CessionarioCommittente"));
    w.writeStartElement(QStringLiteral("DatiAnagrafici"));
    // The first branch serves Italian and foreign customers with a VAT number. An Italian customer
    // without one has no IdFiscaleIVA at all and is identified by CodiceFiscale below.
    if (!pivaCliente.isEmpty())
        idFiscale(w, QStringLiteral("IdFiscaleIVA"), nazioneCliente, pivaCliente);
    else if (estero)
        // A foreign customer without a VAT number: its own tax number (the
        // Italian CodiceFiscale field takes only Italian codes), or SdI's
        // conventional code for a person who has none.
        idFiscale(w, QStringLiteral("IdFiscaleIVA"), nazioneCliente,
                  cfCliente.isEmpty() ? QStringLiteral("99999999999") : QString(cfCliente).remove(QLatin1Char(' ')));
    if (!estero)
        seNonVuoto(w, QStringLiteral("CodiceFiscale"), cfCliente);
    anagrafica(w, cessionario);
    w.writeEndElement();
    sede(w, cessionario, estero);
    w.writeEndElement();
    w.writeEndElement(); // header

    // ---- body
    w.writeStartElement(QStringLiteral("FatturaElettronicaBody"));
    w.writeStartElement(QStringLiteral("DatiGenerali"));
    w.writeStartElement(QStringLiteral("DatiGeneraliDocumento"));
    const QString tipo = testo(payload, QStringLiteral("tipoDocumento")).toUpper();
    // An absent type means an ordinary invoice, TD01, and an absent currency means euro.
    elemento(w, QStringLiteral("TipoDocumento"), tipo.isEmpty() ? QStringLiteral("TD01") : tipo);
    const QString divisa = testo(payload, QStringLiteral("divisa")).toUpper();
    elemento(w, QStringLiteral("Divisa"), divisa.isEmpty() ? QStringLiteral("EUR") : divisa);
    seNonVuoto(w, QStringLiteral("Data"), testo(payload, QStringLiteral("data")));
    seNonVuoto(w, QStringLiteral("Numero"), testo(payload, QStringLiteral("numero")));
    // Declares the duty without charging it: the two euro are not added to the totals computed
    // above.
    if (f.bollo) {
        w.writeStartElement(QStringLiteral("DatiBollo"));
        elemento(w, QStringLiteral("BolloVirtuale"), QStringLiteral("SI"));
        elemento(w, QStringLiteral("ImportoBollo"), QStringLiteral("2.00"));
        w.writeEndElement();
    }
    // Lines that each respect the limit can still add up to more. The taxable amount is tested as
    // well, because a negative VAT could bring the total back under it.
    if (std::abs(f.totali.totale) > kMassimoImporto || std::abs(f.totali.imponibile) > kMassimoImporto)
        errori.append(QStringLiteral("Il totale del documento supera il massimo di una fattura elettronica "
                                     "(99.999.999.999,99)."));
    elemento(w, QStringLiteral("ImportoTotaleDocumento"), importo2(f.totali.totale));
    const QString note = latino(testo(payload, QStringLiteral("note")));
    // Causale holds 200 characters: a longer note goes on in the next ones.
    for (const QString &riga : note.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString r = riga.trimmed();
        // Cuts the note into pieces of 200: a line of 450 characters gives pieces of 200, 200 and
        // 50. A line of nothing but spaces is empty after trimming and writes no element.
        for (qsizetype i = 0; i < r.size(); i += 200)
            elemento(w, QStringLiteral("Causale"), r.mid(i, 200).trimmed());
    }
    w.writeEndElement();
    const QString numeroCollegata = latino(testo(collegata, QStringLiteral("numero")));
    // The block depends on the number, which identifies the linked invoice; a date without a
    // number is not written.
    if (!numeroCollegata.isEmpty()) {
        w.writeStartElement(QStringLiteral("DatiFattureCollegate"));
        elemento(w, QStringLiteral("IdDocumento"), numeroCollegata);
        seNonVuoto(w, QStringLiteral("Data"), testo(collegata, QStringLiteral("data")));
        w.writeEndElement();
    }
    w.writeEndElement(); // DatiGenerali

    w.writeStartElement(QStringLiteral("DatiBeniServizi"));
    for (int i = 0; i < righe.size(); ++i) {
        const Riga &r = righe[i];
        w.writeStartElement(QStringLiteral("DettaglioLinee"));
        // Counted over the accepted lines, so the file has no gap in its numbering even when a
        // line of the payload was refused.
        elemento(w, QStringLiteral("NumeroLinea"), QString::number(i + 1));
        if (!r.codice.isEmpty()) {
            w.writeStartElement(QStringLiteral("CodiceArticolo"));
            elemento(w, QStringLiteral("CodiceTipo"), QStringLiteral("INTERNO"));
            elemento(w, QStringLiteral("CodiceValore"), r.codice);
            w.writeEndElement();
        }
        seNonVuoto(w, QStringLiteral("Descrizione"), r.descrizione);
        // Quantity and price keep up to 8 decimals while the total has 2. Rounding the price to
        // cents here would make quantity × price disagree with PrezzoTotale: 1000 units at 0.0125
        // are 12.50, not 10.00.
        elemento(w, QStringLiteral("Quantita"), importo8(r.quantita));
        elemento(w, QStringLiteral("PrezzoUnitario"), importo8(r.prezzoUnitario));
        elemento(w, QStringLiteral("PrezzoTotale"), importo2(r.importo));
        elemento(w, QStringLiteral("AliquotaIVA"), aliquotaTesto(r.aliquota));
        seNonVuoto(w, QStringLiteral("Natura"), r.natura);
        w.writeEndElement();
    }
    for (const Riepilogo &g : std::as_const(f.totali.gruppi)) {
        w.writeStartElement(QStringLiteral("DatiRiepilogo"));
        elemento(w, QStringLiteral("AliquotaIVA"), aliquotaTesto(g.aliquota));
        seNonVuoto(w, QStringLiteral("Natura"), g.natura);
        elemento(w, QStringLiteral("ImponibileImporto"), importo2(g.imponibile));
        elemento(w, QStringLiteral("Imposta"), importo2(g.imposta));
        // "I" stands for VAT due at once. It is written for groups without a natura, that is for
        // those that carry VAT.
        if (g.natura.isEmpty())
            elemento(w, QStringLiteral("EsigibilitaIVA"), QStringLiteral("I"));
        // The schema allows 100 characters here, so a longer reference is cut.
        seNonVuoto(w, QStringLiteral("RiferimentoNormativo"), g.riferimentoNormativo.left(100));
        w.writeEndElement();
    }
    w.writeEndElement(); // DatiBeniServizi

    // Payment data: none for a credit note, a settled-by-credit-note
    // invoice or a payload without a payment method.
    const QString modalita = testo(pagamento, QStringLiteral("modalita")).toUpper();
    const bool senzaPagamento = pagamento.value(QStringLiteral("senzaDatiPagamento")).typeId() == QMetaType::Bool &&
                                pagamento.value(QStringLiteral("senzaDatiPagamento")).toBool();
    // A payment method that is absent or does not start with MP leaves out the whole block,
    // instalments included.
    if (!senzaPagamento && modalita.startsWith(QLatin1String("MP"))) {
        QVariantList rate;
        const QVariant rv = pagamento.value(QStringLiteral("rate"));
        if (rv.typeId() == QMetaType::QVariantList)
            rate = rv.toList();
        else if (!nullo(rv))
            errori.append(QStringLiteral("Le rate di pagamento non sono leggibili."));
        QString condizioni = testo(pagamento, QStringLiteral("condizioni")).toUpper();
        // The terms given in the payload win. Otherwise two or more instalments mean payment in
        // instalments, TP01, and none or one means payment in full, TP02.
        if (condizioni.isEmpty())
            condizioni = rate.size() >= 2 ? QStringLiteral("TP01") : QStringLiteral("TP02");
        const QString iban = testo(pagamento, QStringLiteral("iban")).remove(QLatin1Char(' ')).toUpper();
        const QString beneficiario = latino(testo(pagamento, QStringLiteral("beneficiario")));
        // Writes one due payment in the order the schema requires. Beneficiary, method and IBAN
        // are shared by the instalments; due date and amount vary, and an empty date is left out.
        const auto dettaglio = [&](const QString &scadenza, double importo) {
            w.writeStartElement(QStringLiteral("DettaglioPagamento"));
            seNonVuoto(w, QStringLiteral("Beneficiario"), beneficiario);
            elemento(w, QStringLiteral("ModalitaPagamento"), modalita);
            seNonVuoto(w, QStringLiteral("DataScadenzaPagamento"), scadenza);
            elemento(w, QStringLiteral("ImportoPagamento"), importo2(importo));
            seNonVuoto(w, QStringLiteral("IBAN"), iban);
            w.writeEndElement();
        };
        w.writeStartElement(QStringLiteral("DatiPagamento"));
        elemento(w, QStringLiteral("CondizioniPagamento"), condizioni);
        // Without instalments the whole document total is due in a single payment with no date.
        if (rate.isEmpty())
            dettaglio(QString(), f.totali.totale);
        for (int i = 0; i < rate.size(); ++i) {
            if (rate[i].typeId() != QMetaType::QVariantMap) {
                errori.append(QStringLiteral("Rata %1: non è leggibile.").arg(i + 1));
                continue;
            }
            const QVariantMap rata = rate[i].toMap();
            const QVariant imp = rata.value(QStringLiteral("importo"));
            // As with the lines, a null that is present is a lost number and gets a message. The
            // instalment is still written, so that its other fields reach the schema check.
            if (rata.contains(QStringLiteral("importo")) &&
                (nullo(imp) || !numero(imp) || !std::isfinite(imp.toDouble())))
                errori.append(QStringLiteral("Rata %1: l'importo non è un numero valido.").arg(i + 1));
            else if (numero(imp) && std::abs(imp.toDouble()) > kMassimoImporto)
                errori.append(QStringLiteral("Rata %1: l'importo supera il massimo di una fattura elettronica "
                                             "(99.999.999.999,99).")
                                  .arg(i + 1));
            // Keeps the date part of a date and time: "2024-05-31T00:00:00" becomes "2024-05-31".
            dettaglio(testo(rata, QStringLiteral("scadenza")).left(10), numero(imp) ? imp.toDouble() : 0.0);
        }
        w.writeEndElement();
    }
    w.writeEndElement(); // body
    w.writeEndElement(); // root
    w.writeEndDocument();
    return f;
}

// ------------------------------------------------------------------ schema

namespace {

struct Risorse {
    QByteArray fatturapa;
    QByteArray xmldsig;
};

const Risorse &risorse()
{
    // Read from the embedded resources at first use and kept until the process ends. A resource
    // that does not open leaves an empty array, which is what the callers test for.
    static const Risorse r = [] {
        Risorse x;
        QFile a(QStringLiteral(":/fatturapa/FatturaPA_v1.2.2.xsd"));
        if (a.open(QIODevice::ReadOnly))
            x.fatturapa = a.readAll();
        QFile b(QStringLiteral(":/fatturapa/xmldsig-core.xsd"));
        if (b.open(QIODevice::ReadOnly))
            x.xmldsig = b.readAll();
        return x;
    }();
    return r;
}

// While the schema compiles, its one import comes from the resources;
// nothing else is loaded (no DTDs, no network, no files).
xmlParserInputPtr caricatoreSchema(const char *url, const char *, xmlParserCtxtPtr ctxt)
{
    // Matches on the end of the address, because the schema refers to the imported file by a
    // longer location. The stream reads directly from the static array, which outlives the parser
    // and ends with a zero byte as the function needs.
    if (url && QByteArray(url).endsWith("xmldsig-core.xsd") && !risorse().xmldsig.isEmpty())
        return xmlNewStringInputStream(ctxt, reinterpret_cast<const xmlChar *>(risorse().xmldsig.constData()));
    return nullptr;
}

// Empty handlers: they take the messages libxml2 would otherwise print on the error stream.
void ignora(void *, const char *, ...) {}
void ignoraStrutturato(void *, xmlErrorPtr) {}

struct Schema {
    xmlSchemaPtr schema = nullptr;
    ~Schema()
    {
        if (schema)
            xmlSchemaFree(schema);
    }
};

xmlSchemaPtr schemaCompilato()
{
    // Compiled once, on the first call. A failure is kept as well: schema stays null and later
    // calls return null without trying again.
    static Schema s = [] {
        Schema out;
        const QByteArray &xsd = risorse().fatturapa;
        if (xsd.isEmpty())
            return out;
        // The entity loader is global to libxml2, so the previous one is saved here and put back
        // after compiling. The restore stands outside the test on doc, so it also happens when the
        // schema text cannot be parsed.
        const xmlExternalEntityLoader prima = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(caricatoreSchema);
        xmlDocPtr doc =
            xmlReadMemory(xsd.constData(), int(xsd.size()), "FatturaPA_v1.2.2.xsd", nullptr, XML_PARSE_NONET);
        if (doc) {
            xmlSchemaParserCtxtPtr pctx = xmlSchemaNewDocParserCtxt(doc);
            // Details of a failed compilation are dropped; the null result of xmlSchemaParse is
            // enough for validaSchema.
            xmlSchemaSetParserErrors(pctx, ignora, ignora, nullptr);
            out.schema = xmlSchemaParse(pctx);
            xmlSchemaFreeParserCtxt(pctx);
            xmlFreeDoc(doc);
        }
        xmlSetExternalEntityLoader(prima);
        return out;
    }();
    return s.schema;
}

// The element's path below the header or the body, as the user can follow it.
QString percorso(xmlNodePtr nodo)
{
    // Climbs from the node to its ancestors and stops before header, body or root. A postcode
    // gives "CessionarioCommittente › Sede › CAP". A null node, or one of the stopping elements
    // itself, gives an empty string.
    QStringList parti;
    for (xmlNodePtr n = nodo; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
        const QString nome = QString::fromUtf8(reinterpret_cast<const char *>(n->name));
        if (nome == QLatin1String("FatturaElettronicaHeader") || nome == QLatin1String("FatturaElettronicaBody") ||
            nome == QLatin1String("FatturaElettronica"))
            break;
        parti.prepend(nome);
    }
    return parti.join(QStringLiteral(" › "));
}

// A field of the file as the user knows it: "il CAP" "del cliente".
struct CampoUtenteFatturaPa {
    QString nome; // with its article
    // Selects the ending of the adjective in the messages: "troppo lunga" for la descrizione,
    // "troppo lungo" for il CAP.
    bool femminile = false;
    QString di; // whose
};

// Translates an element and the path of its container into the words of the invoice form: Comune
// under "CedentePrestatore › Sede" gives "il comune" and "nei tuoi dati di fatturazione". No value
// means that either the block or the field has no everyday name, and callers then fall back on the
// technical path.
std::optional<CampoUtenteFatturaPa> campoUtenteFatturaPa(const QString &contenitore, const QString &elemento)
{
    struct Voce {
        const char *elemento;
        const char *nome;
        bool femminile;
    };
    static const Voce voci[] = {
        {"CAP", "il CAP", false},
        {"Comune", "il comune", false},
        {"Indirizzo", "l'indirizzo", false},
        {"NumeroCivico", "il numero civico", false},
        {"Provincia", "la provincia", true},
        {"Nazione", "la nazione", true},
        {"Denominazione", "la denominazione", true},
        {"Nome", "il nome", false},
        {"Cognome", "il cognome", false},
        {"IdCodice", "la partita IVA", true},
        {"CodiceFiscale", "il codice fiscale", false},
        {"CodiceDestinatario", "il codice destinatario", false},
        {"PECDestinatario", "la PEC", true},
        {"Descrizione", "la descrizione", true},
        {"Quantita", "la quantità", true},
        {"PrezzoUnitario", "il prezzo", false},
        {"AliquotaIVA", "l'aliquota IVA", true},
        {"Natura", "la natura IVA", true},
        {"Numero", "il numero", false},
        {"Data", "la data", true},
        {"Causale", "la causale", true},
        {"IBAN", "l'IBAN", false},
        {"Beneficiario", "il beneficiario", false},
        {"DataScadenzaPagamento", "la scadenza", true},
        {"ImportoPagamento", "l'importo", false},
        {"IdDocumento", "il numero della fattura collegata", false},
    };
    QString di;
    // DatiTrasmissione counts as the customer's because the recipient code and the PEC are written
    // there, although the user enters them with the customer.
    if (contenitore.contains(QLatin1String("CessionarioCommittente")) ||
        contenitore.contains(QLatin1String("DatiTrasmissione")))
        di = QStringLiteral("del cliente");
    else if (contenitore.contains(QLatin1String("CedentePrestatore")))
        di = QStringLiteral("nei tuoi dati di fatturazione");
    else if (contenitore.contains(QLatin1String("DettaglioLinee")))
        di = QStringLiteral("di una riga");
    else if (contenitore.contains(QLatin1String("DatiPagamento")))
        di = QStringLiteral("nel pagamento");
    else if (contenitore.contains(QLatin1String("DatiGeneraliDocumento")) ||
             contenitore.contains(QLatin1String("DatiFattureCollegate")))
        di = QStringLiteral("della fattura");
    else
        return std::nullopt;
    for (const Voce &v : voci)
        if (elemento == QLatin1String(v.elemento))
            return CampoUtenteFatturaPa{QString::fromUtf8(v.nome), v.femminile, di};
    return std::nullopt;
}

// The table's names start in lower case with their article, to follow "Manca"; at the start of a
// sentence they pass through here.
QString maiuscolaInizialeFatturaPa(QString s)
{
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

// The text of the element an error is about; else what the message quotes.
QString valoreDelNodo(xmlNodePtr nodo, const QString &testoInglese)
{
    // Takes the element's full content from the document. The library allocates that string, so it
    // must be released with xmlFree after the copy. Without an element, the value is searched in
    // the English message and may be missing.
    if (nodo && nodo->type == XML_ELEMENT_NODE) {
        xmlChar *c = xmlNodeGetContent(nodo);
        const QString v = QString::fromUtf8(reinterpret_cast<const char *>(c));
        xmlFree(c);
        return v;
    }
    static const QRegularExpression valore(QStringLiteral("The value '([^']*)'"));
    const auto m = valore.match(testoInglese);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Turns one libxml2 error into a sentence for the user. The error code selects the kind of
// message, and details such as the expected names or the maximum length are extracted from the
// English text. Where the text does not match the expressions, the branches fall back on more
// general sentences, so a different wording costs precision and not the message.
QString messaggioItaliano(const xmlError &e)
{
    const QString testoInglese = QString::fromUtf8(e.message ? e.message : "").trimmed();
    const QString dove = percorso(static_cast<xmlNodePtr>(e.node));
    const QString campo = dove.isEmpty() ? QStringLiteral("FatturaElettronica") : dove;
    static const QRegularExpression attesi(QStringLiteral("Expected is (?:one of )?\\( ([^)]*) \\)"));
    static const QRegularExpression valoreAtomico(QStringLiteral("^Element '[^']*': '([^']*)' is not a valid value"));
    // Names may come as "{namespace}Nome"; the braces and what they enclose are removed.
    const auto togliNs = [](QString s) {
        static const QRegularExpression ns(QStringLiteral("\\{[^}]*\\}"));
        return s.remove(ns).trimmed();
    };
    switch (e.code) {
    case XML_SCHEMAV_ELEMENT_CONTENT: {
        // A list such as "( NumeroCivico, CAP )" becomes "NumeroCivico o CAP".
        const auto m = attesi.match(testoInglese);
        const QString previsti =
            m.hasMatch() ? togliNs(m.captured(1)).replace(QStringLiteral(", "), QStringLiteral(" o ")) : QString();
        // With a missing child the error sits on the parent, otherwise on the element found in the
        // wrong place. If Comune stands where CAP was due, the path ends in "Sede › Comune", its
        // last part is cut to get the container, and the answer is "Manca il CAP del cliente."
        const bool manca = testoInglese.contains(QLatin1String("Missing child element"));
        // The field that should be there, and the block it belongs to.
        const QString contenitore = manca ? dove : dove.section(QStringLiteral(" › "), 0, -2);
        // A name is either a company name or a first and last name.
        // Optional fields come first in the list, the one still missing last
        // ("NumeroCivico o CAP": the CAP).
        const QString atteso = previsti.startsWith(QLatin1String("Denominazione"))
                                   ? QStringLiteral("Denominazione")
                                   : previsti.section(QStringLiteral(" o "), -1);
        if (!atteso.contains(QLatin1Char(' ')))
            if (const auto c = campoUtenteFatturaPa(contenitore, atteso))
                return QStringLiteral("Manca ") + c->nome + QLatin1Char(' ') + c->di + QLatin1Char('.');
        // Three fallbacks of decreasing detail, for a field without an everyday name: the parent
        // is incomplete, a different field was expected, or nothing is known of what was expected.
        if (manca)
            return QStringLiteral("Manca il campo obbligatorio %1 in %2.").arg(previsti, campo);
        if (!previsti.isEmpty())
            return QStringLiteral("Il campo %1 non è previsto qui: al suo posto serve %2.").arg(campo, previsti);
        return QStringLiteral("Il campo %1 non è previsto in questa posizione.").arg(campo);
    }
    case XML_SCHEMAV_CVC_PATTERN_VALID:
    case XML_SCHEMAV_CVC_ENUMERATION_VALID:
    case XML_SCHEMAV_CVC_LENGTH_VALID:
    case XML_SCHEMAV_CVC_MINLENGTH_VALID:
    case XML_SCHEMAV_CVC_MAXLENGTH_VALID:
    case XML_SCHEMAV_CVC_MININCLUSIVE_VALID:
    case XML_SCHEMAV_CVC_MAXINCLUSIVE_VALID: {
        // The value as the file holds it: libxml2 cuts long values out of
        // its message, which then seemed to say the field was empty.
        const QString v = valoreDelNodo(static_cast<xmlNodePtr>(e.node), testoInglese);
        static const QRegularExpression massimo(QStringLiteral("maximum length of '(\\d+)'"));
        // Reads the upper bound of a pattern that ends in a repetition: one ending in {1,80} gives
        // 80. A length stated outright wins over it, and 1000 is used when neither is found.
        static const QRegularExpression limitePattern(QStringLiteral("\\{\\d+,(\\d+)\\}'?\\.?$"));
        const auto mm = massimo.match(testoInglese);
        const auto mp = limitePattern.match(testoInglese);
        const qsizetype limite = mm.hasMatch()   ? mm.captured(1).toLongLong()
                                 : mp.hasMatch() ? mp.captured(1).toLongLong()
                                                 : 1000;
        const auto c =
            campoUtenteFatturaPa(dove.section(QStringLiteral(" › "), 0, -2), dove.section(QStringLiteral(" › "), -1));
        // A pattern can fail because of length or because of the characters. Just when the value
        // exceeds the limit is it called too long; otherwise the messages below speak of an
        // invalid value.
        if ((e.code == XML_SCHEMAV_CVC_MAXLENGTH_VALID || e.code == XML_SCHEMAV_CVC_PATTERN_VALID) &&
            v.size() > limite) {
            const QString chi = c ? maiuscolaInizialeFatturaPa(c->nome) + QLatin1Char(' ') + c->di
                                  : QStringLiteral("Il campo ") + campo;
            // The quoted value is filled in last, so a "%1" typed by the user inside it is not
            // taken for a placeholder.
            return QStringLiteral("%1 è troppo lung%2 (%3 caratteri, al massimo %4): «%5».")
                .arg(chi, c && c->femminile ? QStringLiteral("a") : QStringLiteral("o"))
                .arg(v.size())
                .arg(limite)
                .arg(citazione(v));
        }
        if (c) {
            // An empty element and an absent one are the same thing to the user, so both are
            // reported as missing.
            if (v.trimmed().isEmpty())
                return QStringLiteral("Manca ") + c->nome + QLatin1Char(' ') + c->di + QLatin1Char('.');
            return maiuscolaInizialeFatturaPa(c->nome) + QLatin1Char(' ') + c->di +
                   (c->femminile ? QStringLiteral(" non è valida: «") : QStringLiteral(" non è valido: «")) +
                   citazione(v) + QStringLiteral("».");
        }
        if (v.isEmpty())
            return QStringLiteral("Il campo %1 è vuoto.").arg(campo);
        return QStringLiteral("Il campo %1 ha un valore non ammesso: «%2».").arg(campo, citazione(v));
    }
    case XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1: {
        // The value is taken from the English message when the expression finds it there, and from
        // the element itself otherwise.
        const auto m = valoreAtomico.match(testoInglese);
        if (const auto c = campoUtenteFatturaPa(dove.section(QStringLiteral(" › "), 0, -2),
                                                dove.section(QStringLiteral(" › "), -1)))
            return maiuscolaInizialeFatturaPa(c->nome) + QLatin1Char(' ') + c->di +
                   (c->femminile ? QStringLiteral(" non è valida: «") : QStringLiteral(" non è valido: «")) +
                   citazione(m.hasMatch() ? m.captured(1) : valoreDelNodo(static_cast<xmlNodePtr>(e.node), {})) +
                   QStringLiteral("».");
        return QStringLiteral("Il campo %1 non è nel formato richiesto: «%2».")
            .arg(campo, citazione(m.hasMatch() ? m.captured(1) : valoreDelNodo(static_cast<xmlNodePtr>(e.node), {})));
    }
    case XML_SCHEMAV_CVC_COMPLEX_TYPE_4:
        return QStringLiteral("Manca un attributo obbligatorio in %1.").arg(campo);
    default:
        // Other schema errors get the technical path and the line of the XML, the most precise
        // facts at hand.
        return QStringLiteral("Il campo %1 non rispetta lo schema FatturaPA (riga %2).").arg(campo).arg(e.line);
    }
}

// What one validation gathers. It is created by validaSchema and reaches raccogli through
// libxml2's user pointer.
struct Raccolta {
    QStringList errori;
    QSet<QString> campi; // one message per field: a pattern fault also fails its type
};

// Called by libxml2 for each error it reports during validation. Warnings are ignored. Errors are
// filtered twice: by element, so a value that breaks several rules yields its first message, and
// then by text.
void raccogli(void *dati, xmlErrorPtr e)
{
    auto *r = static_cast<Raccolta *>(dati);
    if (!e || e->level == XML_ERR_WARNING)
        return;
    const QString chiave = percorso(static_cast<xmlNodePtr>(e->node)) + QLatin1Char('#') +
                           QString::number(reinterpret_cast<quintptr>(e->node));
    // Structure errors are let through even for an element already seen, since a block may be
    // reported again for a different reason.
    if (e->code != XML_SCHEMAV_ELEMENT_CONTENT && r->campi.contains(chiave))
        return;
    r->campi.insert(chiave);
    const QString m = messaggioItaliano(*e);
    // The messages do not number the lines, so two lines with the same missing field would give
    // the same sentence twice.
    if (!r->errori.contains(m))
        r->errori.append(m);
}

} // namespace

// An empty list means that the file respects the schema. The cases in which it could not be
// checked return a message too, so a missing schema or unreadable XML is not mistaken for a valid
// file.
QStringList validaSchema(const QByteArray &xml)
{
    xmlSchemaPtr schema = schemaCompilato();
    if (!schema)
        return {QStringLiteral("Lo schema FatturaPA non è disponibile in questa installazione.")};
    Raccolta raccolta;
    xmlSetStructuredErrorFunc(nullptr, ignoraStrutturato);
    // Released automatically on each way out of the function. The encoding is given explicitly and
    // network access is turned off.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.constData(), int(xml.size()), "fattura.xml", "UTF-8", XML_PARSE_NONET), xmlFreeDoc);
    // Puts the library's default error handling back once the parse is over. The validation below
    // reports through its own context.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc)
        return {QStringLiteral("Il file della fattura non è un XML leggibile.")};
    xmlSchemaValidCtxtPtr vctx = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(vctx, raccogli, &raccolta);
    const int esito = xmlSchemaValidateDoc(vctx, doc.get());
    xmlSchemaFreeValidCtxt(vctx);
    // A non-zero result covers both an invalid document and an internal failure of the validator.
    // If no message was collected, this general one keeps the list from being empty.
    if (esito != 0 && raccolta.errori.isEmpty())
        raccolta.errori.append(QStringLiteral("Il file della fattura non rispetta lo schema FatturaPA."));
    return raccolta.errori;
}

} // namespace fatturapa
