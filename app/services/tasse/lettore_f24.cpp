/*
 * Rebuilds the lines of a form from loose words and their boxes. Each page becomes a list of
 * words, the words become rows, and the rows go one by one into leggiRigaF24, which updates a
 * single StatoLetturaF24 carried across rows and pages. The section, the column positions and the
 * labels still waiting for a value come from earlier rows, so rows must arrive from top to bottom
 * and pages in order. The deadline is checked before each page and during the extraction of its
 * words, and running out ends the reading with an exception.
 */
#include "services/tasse/lettore_f24.h"

#include "error.h"
#include "functions/functions_client.h"

#include <QDate>
#include <QRectF>
#include <QRegularExpression>
#include <QStringList>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>

namespace {

// A form has one or two pages; a long receipt a few more. Past this the
// file is no F24.
constexpr int kLettoreF24MaxPagine = 12;

struct ParolaF24 {
    QString testo; // upper case
    QRectF r;
    qreal cx() const { return r.center().x(); }
};

// A row under construction: cy stays the centre of the first word placed in it, while h grows to
// the tallest word. Since cy is fixed, a row cannot drift downwards as words are added.
struct RigaTestoF24 {
    qreal cy = 0;
    qreal h = 0;
    QList<ParolaF24> parole;

    QString testo() const
    {
        QStringList t;
        for (const ParolaF24 &p : parole)
            t << p.testo;
        return t.join(QLatin1Char(' '));
    }
    // Compares whole words, so "DEBITO" does not match "DEBITO:"; phrases of several words have to
    // be looked for in testo() instead.
    bool ha(const QString &parola) const
    {
        return std::any_of(parole.cbegin(), parole.cend(), [&parola](const ParolaF24 &p) { return p.testo == parola; });
    }
};

// "1.234,56" or "934,56": the amounts of the form, always with two decimals.
std::optional<double> importoLettoreF24(const QString &t)
{
    // Thousands are either grouped correctly or not at all: "1.234,56" and "1234,56" pass,
    // "12.34,56" and a bare "934" do not.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,3}(\\.\\d{3})+|\\d+),\\d{2}$"));
    if (!re.match(t).hasMatch())
        return std::nullopt;
    QString s = t;
    // The dots must go before the comma becomes one, or the decimal point would be removed as
    // well: "1.234,56" turns into "1234,56" and then "1234.56".
    s.remove(QLatin1Char('.'));
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = s.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

std::optional<QDate> dataLettoreF24(const QString &t)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{2})[/.-](\\d{2})[/.-](\\d{4})$"));
    const auto m = re.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    // The text runs day, month, year and QDate wants the reverse. "31/02/2024" fits the pattern
    // but is no real date, so it gives none.
    const QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

bool annoLettoreF24(const QString &t)
{
    static const QRegularExpression re(QStringLiteral("^(19|20)\\d{2}$"));
    return re.match(t).hasMatch();
}

// The PDF engine hands its abort callback nothing but a QVariant, so the deadline travels as a raw
// pointer. It is valid because textList runs to its end while the caller's timer is still alive.
bool scadutaLetturaF24(const QVariant &scadenza)
{
    return static_cast<const QDeadlineTimer *>(scadenza.value<const void *>())->hasExpired();
}

[[noreturn]] void troppoLungaF24()
{
    throw PlatformException(FunctionsClient::plugin(), QStringLiteral("deadline-exceeded"),
                            QStringLiteral("La lettura dell'F24 richiede troppo tempo: usa il PDF originale "
                                           "dell'F24 oppure inserisci il versamento a mano."));
}

// Every word of the page with its box, in one pass of the PDF engine.
QList<ParolaF24> paroleF24(const Poppler::Page &pagina, const QDeadlineTimer &scadenza)
{
    const auto parole = pagina.textList(Poppler::Page::Rotate0, scadutaLetturaF24,
                                        QVariant::fromValue(static_cast<const void *>(&scadenza)));
    // An extraction cut short by the callback can return an incomplete list; throwing here keeps
    // it from passing for a page with few or no words.
    if (scadenza.hasExpired())
        troppoLungaF24();
    QList<ParolaF24> out;
    out.reserve(qsizetype(parole.size()));
    for (const auto &p : parole) {
        const QString t = p->text().trimmed();
        const QRectF r = p->boundingBox();
        // A word without width or height cannot be assigned to a row or a column, so it is
        // dropped.
        if (!t.isEmpty() && r.isValid())
            out.append(ParolaF24{t.toUpper(), r});
    }
    return out;
}

// Words on one baseline make a row, read left to right.
QList<RigaTestoF24> righeF24(QList<ParolaF24> parole)
{
    // Sorting by vertical centre first means that each word needs comparing with the last row
    // only.
    std::stable_sort(parole.begin(), parole.end(),
                     [](const ParolaF24 &a, const ParolaF24 &b) { return a.r.center().y() < b.r.center().y(); });
    QList<RigaTestoF24> righe;
    for (const ParolaF24 &p : std::as_const(parole)) {
        const qreal cy = p.r.center().y();
        if (!righe.isEmpty()) {
            RigaTestoF24 &ultima = righe.last();
            // The tolerance is half the taller height. With a row at 100 and height 10, a word no
            // taller than that joins at 104 and opens a new row at 106.
            if (std::abs(cy - ultima.cy) <= std::max(ultima.h, p.r.height()) * 0.5) {
                ultima.parole.append(p);
                ultima.h = std::max(ultima.h, p.r.height());
                continue;
            }
        }
        righe.append(RigaTestoF24{cy, p.r.height(), {p}});
    }
    // Within a row the words are still in vertical order. Phrases such as "SALDO FINALE" and the
    // search for a code before the first amount both need them from left to right.
    for (RigaTestoF24 &r : righe)
        std::stable_sort(r.parole.begin(), r.parole.end(),
                         [](const ParolaF24 &a, const ParolaF24 &b) { return a.r.left() < b.r.left(); });
    return righe;
}

// The section a heading line opens, or none.
std::optional<QString> sezioneF24(const RigaTestoF24 &riga)
{
    const QString t = riga.testo();
    // Without the word "SEZIONE" a row counts as a heading only if it has at most four words, so a
    // long sentence that mentions INPS does not switch the section.
    const bool titolo = riga.ha(QStringLiteral("SEZIONE")) || riga.parole.size() <= 4;
    if (!titolo)
        return std::nullopt;
    if (riga.ha(QStringLiteral("ERARIO")))
        return QStringLiteral("Erario");
    if (riga.ha(QStringLiteral("INPS")))
        return QStringLiteral("INPS");
    if (riga.ha(QStringLiteral("REGIONI")))
        return QStringLiteral("Regioni");
    if (riga.ha(QStringLiteral("IMU")) || t.contains(QLatin1String("TRIBUTI LOCALI")))
        return QStringLiteral("IMU e altri tributi locali");
    if (riga.ha(QStringLiteral("INAIL")) || t.contains(QLatin1String("ALTRI ENTI")))
        return QStringLiteral("Altri enti previdenziali e assicurativi");
    if (riga.ha(QStringLiteral("ACCISE")))
        return QStringLiteral("Accise");
    return std::nullopt;
}

// What has been learnt from the rows so far. The three cerca flags mark a label whose value is
// expected on a later row.
struct StatoLetturaF24 {
    std::optional<QString> sezione;
    std::optional<qreal> colDebito;
    std::optional<qreal> colCredito;
    QVariantList tributi;
    std::optional<double> saldoFinale;
    bool cercaSaldo = false; // "SALDO FINALE" seen, its amount not yet
    std::optional<QDate> dataVersamento;
    std::optional<QDate> dataGenerica;
    bool cercaData = false; // a payment-date label seen, its date not yet
    bool cercaDataVersamento = false;
};

bool etichettaVersamentoF24(const QString &t)
{
    return t.contains(QLatin1String("VERSAMENTO")) || t.contains(QLatin1String("PAGAMENTO")) ||
           t.contains(QLatin1String("ADDEBITO")) || t.contains(QLatin1String("ESECUZIONE")) ||
           t.contains(QLatin1String("PAGATO IL")) || t.contains(QLatin1String("VERSATO IL"));
}

void leggiDateF24(StatoLetturaF24 &st, const RigaTestoF24 &riga)
{
    const QString t = riga.testo();
    // A birth date must not be taken for a payment date; the row is skipped before any waiting
    // label is cleared.
    if (t.contains(QLatin1String("NASCITA")))
        return;
    std::optional<QDate> trovata;
    for (const ParolaF24 &p : riga.parole)
        if (const auto d = dataLettoreF24(p.testo)) {
            trovata = d;
            break;
        }
    const bool etichetta = riga.ha(QStringLiteral("DATA")) || t.contains(QLatin1String("DATA:"));
    const bool versamento = etichettaVersamentoF24(t);
    if (trovata) {
        // A payment date is kept from the first row that gives one, while a generic date is
        // replaced by each later match. A date on an unlabelled row counts only if the label above
        // was waiting for it.
        if ((etichetta && versamento) || st.cercaDataVersamento || (versamento && !st.dataVersamento)) {
            if (!st.dataVersamento)
                st.dataVersamento = trovata;
        } else if (etichetta || st.cercaData) {
            st.dataGenerica = trovata;
        }
        st.cercaData = false;
        st.cercaDataVersamento = false;
        return;
    }
    // The label above, its date on the next line.
    st.cercaData = etichetta;
    // Both flags are set anew on a row without a date, so a row with no label either cancels the
    // wait. Apart from skipped birth-date rows, a label reaches just the next row.
    st.cercaDataVersamento = etichetta && versamento;
}

// The order of the tests matters: the final balance is taken first, then rows without amounts are
// read as headings, and what remains may be a tax line. A balance row returns early and so never
// becomes a line.
void leggiRigaF24(StatoLetturaF24 &st, const RigaTestoF24 &riga)
{
    const QString t = riga.testo();
    leggiDateF24(st, riga);

    QList<int> importi;
    for (int i = 0; i < riga.parole.size(); ++i)
        if (importoLettoreF24(riga.parole.at(i).testo))
            importi << i;

    // Unlike the date flags, this one survives rows without amounts. The next row that has one is
    // used up as the balance, even if it looks like a tax line.
    if (st.cercaSaldo && !importi.isEmpty()) {
        st.saldoFinale = importoLettoreF24(riga.parole.at(importi.first()).testo);
        st.cercaSaldo = false;
        return;
    }
    if (t.contains(QLatin1String("SALDO FINALE")) || t.contains(QLatin1String("TOTALE ADDEBITATO")) ||
        t.contains(QLatin1String("IMPORTO ADDEBITATO")) || t.contains(QLatin1String("TOTALE PAGATO")) ||
        t.contains(QLatin1String("IMPORTO PAGATO"))) {
        // Each further label with an amount on its row replaces the balance found before.
        if (!importi.isEmpty())
            st.saldoFinale = importoLettoreF24(riga.parole.at(importi.first()).testo);
        else
            st.cercaSaldo = true;
        return;
    }

    if (importi.isEmpty()) {
        if (const auto s = sezioneF24(riga)) {
            // Column positions belong to the section's own headings, so the old ones are dropped
            // before this same row is searched for DEBITO and CREDITO.
            st.sezione = s;
            st.colDebito.reset();
            st.colCredito.reset();
        }
        for (const ParolaF24 &p : riga.parole) {
            if (p.testo == QLatin1String("DEBITO"))
                st.colDebito = p.cx();
            else if (p.testo == QLatin1String("CREDITO"))
                st.colCredito = p.cx();
        }
        return;
    }
    // Section totals and balances are no lines.
    if (!st.sezione || riga.ha(QStringLiteral("TOTALE")) || riga.ha(QStringLiteral("SALDO")) ||
        t.contains(QLatin1String("SALDO")))
        return;

    // The words before the first amount: the codes and the year.
    const int primo = importi.first();
    // INPS rows are searched first for a short code that starts with a letter, such as "AB12", and
    // only then for four digits; the other sections use four digits alone.
    const bool inps = *st.sezione == QLatin1String("INPS");
    static const QRegularExpression reCodice(QStringLiteral("^\\d{4}$"));
    static const QRegularExpression reCausale(QStringLiteral("^[A-Z][A-Z0-9]{1,4}$"));
    static const QRegularExpression rePeriodo(QStringLiteral("^\\d{2}/(\\d{4})$"));
    int posCodice = -1;
    if (inps)
        for (int i = 0; i < primo && posCodice < 0; ++i)
            if (reCausale.match(riga.parole.at(i).testo).hasMatch())
                posCodice = i;
    for (int i = 0; i < primo && posCodice < 0; ++i)
        if (reCodice.match(riga.parole.at(i).testo).hasMatch())
            posCodice = i;
    if (posCodice < 0)
        return;
    std::optional<QString> anno;
    for (int i = 0; i < primo; ++i) {
        // A code between 1900 and 2099 would itself pass for a year, so its position is left out.
        if (i == posCodice)
            continue;
        const QString &w = riga.parole.at(i).testo;
        // A period such as "01/2024" gives 2024 only while no year is set, whereas a later plain
        // year replaces what was found. INPS rows ignore plain years.
        if (const auto m = rePeriodo.match(w); m.hasMatch()) {
            if (!anno)
                anno = m.captured(1);
        } else if (annoLettoreF24(w) && !inps) {
            anno = w; // the last year-like word: the reference year
        }
    }

    double debito = 0;
    for (int k = 0; k < importi.size(); ++k) {
        const ParolaF24 &p = riga.parole.at(importi.at(k));
        // With no column headings known, the first amount is the debit and the others are ignored.
        bool aDebito = k == 0;
        // The nearer heading wins, and a tie counts as debit. With DEBITO at 400 and CREDITO at
        // 500, an amount centred at 430 is a debit (30 against 70) and one at 470 is a credit.
        if (st.colDebito && st.colCredito)
            aDebito = std::abs(p.cx() - *st.colDebito) <= std::abs(p.cx() - *st.colCredito);
        else if (st.colCredito)
            aDebito = p.cx() < *st.colCredito - 20;
        // The dereference holds because importi lists only positions whose text has already parsed
        // as an amount.
        if (aDebito)
            debito += *importoLettoreF24(p.testo);
    }
    if (debito <= 0)
        return; // a credit compensated: already netted in the final balance
    st.tributi.append(QVariantMap{
        {QStringLiteral("codice"), riga.parole.at(posCodice).testo},
        {QStringLiteral("descrizione"), QVariant::fromValue(nullptr)},
        {QStringLiteral("sezione"), *st.sezione},
        {QStringLiteral("anno"), anno ? QVariant(*anno) : QVariant::fromValue(nullptr)},
        {QStringLiteral("importo"), debito},
    });
}

} // namespace

namespace LettoreF24 {

std::optional<QVariantMap> leggi(const QByteArray &pdf)
{
    return leggiEntro(pdf, QDeadlineTimer(kTempoMassimoMs));
}

std::optional<QVariantMap> leggiEntro(const QByteArray &pdf, QDeadlineTimer scadenza)
{
    const std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(pdf);
    if (!doc || doc->isLocked() || doc->numPages() <= 0)
        throw PlatformException(FunctionsClient::plugin(), QStringLiteral("invalid-argument"),
                                QStringLiteral("Il PDF non si può aprire: è danneggiato o protetto da password."));
    if (doc->numPages() > kLettoreF24MaxPagine)
        throw PlatformException(FunctionsClient::plugin(), QStringLiteral("invalid-argument"),
                                QStringLiteral("Il PDF ha troppe pagine per essere un F24."));

    // The state lives outside the page loop, so a section opened on one page continues on the
    // next.
    StatoLetturaF24 st;
    bool testo = false;
    for (int i = 0; i < doc->numPages(); ++i) {
        if (scadenza.hasExpired())
            troppoLungaF24();
        const std::unique_ptr<Poppler::Page> pagina = doc->page(i);
        // A page that cannot be loaded is passed over and the others are still read.
        if (!pagina)
            continue;
        const QList<ParolaF24> parole = paroleF24(*pagina, scadenza);
        testo = testo || !parole.isEmpty();
        for (const RigaTestoF24 &riga : righeF24(parole))
            leggiRigaF24(st, riga);
    }
    // No words at all is different from words without tax lines: the latter still gives a map,
    // with an empty "tributi".
    if (!testo)
        return std::nullopt;

    const std::optional<QDate> data = st.dataVersamento ? st.dataVersamento : st.dataGenerica;
    return QVariantMap{
        {QStringLiteral("tributi"), st.tributi},
        {QStringLiteral("totale"), st.saldoFinale ? QVariant(*st.saldoFinale) : QVariant::fromValue(nullptr)},
        {QStringLiteral("dataVersamento"), data ? QVariant(data->toString(Qt::ISODate)) : QVariant::fromValue(nullptr)},
    };
}

} // namespace LettoreF24
