// The invoice PDF's page frame and body blocks: first-page band, header,
// footer, party cards, lines table, totals, fiscal notes, payment box and
// disclaimer.
#include "services/fatture/fattura_pdf_service_p.h"

#include "models/valori.h"
#include "utils/numero_italiano.h"

#include <QPainter>

#include <cmath>

namespace fattura_pdf {

namespace {

using S = FatturaPdfService;

// A missing key reaches comeTesto as an invalid QVariant, so looking up an absent field needs no
// check first; callers trim the text or test it for emptiness where that matters.
QString testoDiFatturaPdfBlocchi(const QVariantMap &m, const QString &chiave)
{
    return valori::comeTesto(m.value(chiave));
}

// Blank parts are dropped before joining, so no separator is left dangling: {"Via Roma 1", "",
// "Milano"} with ", " gives "Via Roma 1, Milano", and only blank parts give an empty string. The
// parts kept are joined as they came, without trimming.
QString unisci(const QStringList &parti, const QString &sep)
{
    QStringList piene;
    for (const QString &p : parti)
        if (!p.trimmed().isEmpty())
            piene << p;
    return piene.join(sep);
}

// Postcode and town, and the province in brackets when there is one.
QString indirizzoDi(const QVariantMap &parte)
{
    // The trim removes the joining space when the postcode or the town is missing: "" and "Roma"
    // give "Roma", and two empty fields give "".
    QString s = (testoDiFatturaPdfBlocchi(parte, QStringLiteral("cap")) + QLatin1Char(' ') +
                 testoDiFatturaPdfBlocchi(parte, QStringLiteral("comune")))
                    .trimmed();
    const QString provincia = testoDiFatturaPdfBlocchi(parte, QStringLiteral("provincia")).trimmed();
    if (!provincia.isEmpty())
        s += QStringLiteral(" (") + provincia + QLatin1Char(')');
    return s;
}

// Whole quantities print without decimals, others with two: 3 gives "3", 2.5 gives "2.50".
QString quantita(double q)
{
    // Comparing with the floor also recognises negative whole numbers, so -2 prints as "-2".
    if (std::floor(q) == q)
        return QString::number(q, 'f', 0);
    return QString::number(q, 'f', 2);
}

// Header and footer blocks have a page's room at most: a text of hundreds of
// characters (a pasted issuer name, a garbled number) is cut there, with
// "…", instead of pushing the body off the page. The body shows it whole.
constexpr qsizetype kPdfBlocchiTestataNomeMax = 120;
// Lower than the name's limit because the number is set at 26 points and takes its natural width
// beside the logo or name.
constexpr qsizetype kPdfBlocchiTestataNumeroMax = 30;
// Applied separately to the issuer's name and to the joined address, so the footer text can hold
// up to twice this length plus the VAT number and web address.
constexpr qsizetype kPdfBlocchiPiedeParteMax = 160;

// The result is at most massimo characters, ellipsis included. With a limit of 30, a text of 30
// stays whole, while one of 31 keeps its first 29 and gains "…"; the trim avoids a space before
// the ellipsis.
QString accorciaTestataFatturaPdfBlocchi(const QString &t, qsizetype massimo)
{
    return t.size() > massimo ? t.left(massimo - 1).trimmed() + QStringLiteral("…") : t;
}

PdfNodo testoFatturaPdfBlocchi(const QString &t, const PdfStile &s, Qt::Alignment a = Qt::AlignLeft)
{
    return pdfTesto(t, s, a);
}

PdfNodo colonnaFatturaPdfBlocchi(std::vector<PdfNodo> figli, Qt::Alignment a = {})
{
    return pdfColonna(std::move(figli), a);
}

// A section heading with its room above (as flow elements).
void sezione(std::vector<PdfElemento> &out, const QString &titolo, const Stili &s)
{
    out.push_back(PdfElemento::spazio(18));
    // The heading and the 7 points under it form one column in one block, so callers add their
    // content straight after without a gap of their own.
    out.push_back(PdfElemento::blocco(colonnaFatturaPdfBlocchi({etichetta(titolo, s), pdfSpazio(7)}), true));
}

// Party card: kicker, name and the lines that are not blank.
PdfNodo scheda(const QString &kicker, const QString &nome, const QStringList &righe, const Stili &s)
{
    // Kicker and name are placed even when the name is blank; only the detail lines are filtered.
    // Callers can therefore pass an empty string for a detail that does not apply.
    std::vector<PdfNodo> figli{etichetta(kicker, s), pdfSpazio(5),
                               testoFatturaPdfBlocchi(nome, s.st(10.5, colori::ink(), true)), pdfSpazio(3)};
    QStringList piene;
    for (const QString &r : righe)
        if (!r.trimmed().isEmpty())
            piene << r;
    // The details become a single text node with line breaks, so the 1.2 line spacing holds
    // between them, and a card without details gets no empty node.
    if (!piene.isEmpty())
        figli.push_back(testoFatturaPdfBlocchi(piene.join(QLatin1Char('\n')), s.st(8, colori::body(), false, 0, 1.2)));
    PdfStileRiquadro st;
    st.bordo = colori::rule();
    st.spessoreBordo = 0.8;
    st.raggio = 7;
    st.interno = QMarginsF(13, 11, 13, 12);
    return pdfRiquadro(colonnaFatturaPdfBlocchi(std::move(figli)), st);
}

// Header figure: small label over a bold value.
PdfNodo meta(const QString &etichetta, const QString &valore, const Stili &s)
{
    // The value is white because these figures sit on the dark band painted by sfondoPrimaPagina;
    // the same node on the plain page would be invisible.
    return colonnaFatturaPdfBlocchi(
        {testoFatturaPdfBlocchi(etichetta.toUpper(), s.st(6.3, colori::muted(), false, 0.8)), pdfSpazio(2),
         testoFatturaPdfBlocchi(valore, s.st(9.5, Qt::white, true))});
}

// Label and value row of the payment box.
PdfNodo voce(const QString &etichetta, const QString &valore, const Stili &s, bool iban = false)
{
    // An IBAN is set larger and with letter spacing, so that its long run of characters is easier
    // to copy by hand.
    const PdfStile stileValore = iban ? s.st(10.5, colori::ink(), true, 0.6) : s.st(9, colori::ink(), true);
    // The label has a fixed 78 points, so the values of successive rows start at the same x
    // whatever the label's length. The 3 points of space belong to the row, and callers need not
    // add any between rows.
    return colonnaFatturaPdfBlocchi(
        {pdfRiga({pdfFisso(testoFatturaPdfBlocchi(etichetta, s.st(8.5, colori::grey())), 78),
                  pdfFlex(testoFatturaPdfBlocchi(valore, stileValore))}),
         pdfSpazio(3)});
}

// Totals row: label and amount at the two ends.
PdfNodo rigaTot(const QString &etichetta, const QString &importo, const Stili &s)
{
    const PdfStile st = s.st(9, colori::body());
    PdfStileRiquadro box;
    box.interno = QMarginsF(0, 3, 0, 3);
    // The flexible label takes the width the amount leaves, which pushes the amount to the right
    // edge, in line with the other totals.
    return pdfRiquadro(pdfRiga({pdfFlex(testoFatturaPdfBlocchi(etichetta, st)),
                                pdfNaturale(testoFatturaPdfBlocchi(importo, st, Qt::AlignRight))}),
                       box);
}

// A table cell: inner spacing, and the left room of every column but the first.
PdfNodo cella(PdfNodo contenuto, bool prima, qreal sopra, qreal sotto)
{
    PdfStileRiquadro box;
    // The first column has no left inset, so its text starts flush with the rules above and below
    // the rows.
    box.interno = QMarginsF(prima ? 0 : 6, sopra, 0, sotto);
    return pdfRiquadro(std::move(contenuto), box);
}

// One column of the lines table: heading, width weight and alignment. Heading cells and body cells
// are both built from the same list, which keeps them lined up.
struct ColonnaFatturaPdfBlocchi {
    QString etichetta;
    qreal flex;
    Qt::Alignment allineamento;
};

// The order here is a contract with corpo, which fills one value per column and reads them by
// index. A column added, removed or moved here needs the same change where the row values are
// collected, or values land under the wrong heading or the index runs past the end.
QList<ColonnaFatturaPdfBlocchi> colonneTabella(const Dati &d)
{
    // With nature notes, a zero-rated line prints a wording and a code in the IVA column instead
    // of a short percentage, so that column needs far more width.
    const bool nature = !d.noteNatura.isEmpty();
    QList<ColonnaFatturaPdfBlocchi> c;
    if (d.colonnaCodice)
        c.append({QStringLiteral("Codice"), 1.6, Qt::AlignLeft});
    // The description gives up part of its weight when the code column is there: 1.6 + 4.4 in
    // place of 5.2.
    c.append({QStringLiteral("Descrizione"), d.colonnaCodice ? 4.4 : 5.2, Qt::AlignLeft});
    c.append({QStringLiteral("Q.tà"), 0.9, Qt::AlignRight});
    c.append({QStringLiteral("Prezzo"), 1.9, Qt::AlignRight});
    // The weight depends on both conditions: 1.1 or 1.3 for plain percentages, 2.6 or 2.8 when
    // nature wordings must fit, the smaller of each pair when the code column takes room too.
    c.append({QStringLiteral("IVA"), d.colonnaCodice ? (nature ? 2.6 : 1.1) : (nature ? 2.8 : 1.3), Qt::AlignRight});
    c.append({QStringLiteral("Importo"), 2.0, Qt::AlignRight});
    return c;
}

} // namespace

// ------------------------------------------------------------------ palette and styles

PdfRiempimento colori::notte()
{
    // The result is a function from a rectangle to a fill, so the gradient is fitted to the area
    // given when painting, as sfondoPrimaPagina does with its band.
    return pdfSfumatura({{0.0, QColor(0x1B, 0x14, 0x36)}, {1.0, QColor(0x0A, 0x07, 0x16)}}, true);
}

// The five stops run from 0 to 1 in rising order. The same fill serves the thin bar under the page
// 1 band and the one on top of the payment box.
PdfRiempimento colori::spettro(bool diagonale)
{
    return pdfSfumatura({{0.0, QColor(0x22, 0xD3, 0xEE)},
                         {0.27, QColor(0x3B, 0x82, 0xF6)},
                         {0.52, QColor(0x8B, 0x5C, 0xF6)},
                         {0.78, QColor(0xEC, 0x48, 0x99)},
                         {1.0, QColor(0xFB, 0x71, 0x85)}},
                        diagonale);
}

// Builds a complete text style. With cifre set, the figures family is used and grassetto has no
// effect: the weight is then decided by the loaded resources alone.
PdfStile Stili::st(qreal punti, QColor colore, bool grassetto, qreal spaziatura, qreal interlinea, bool cifre) const
{
    QFont base(cifre ? m_r.famigliaCifre : m_r.famiglia);
    QFont::Weight peso = grassetto ? QFont::Bold : QFont::Normal;
    // The figures are set in black weight only when cifreNere says so, and in normal weight
    // otherwise, overriding the weight chosen just above.
    if (cifre)
        peso = m_r.cifreNere ? QFont::Black : QFont::Normal;
    PdfStile s;
    // The font is made by the PdfMisure this Stili was built with, so a style belongs to that
    // measure; scrivi therefore builds a new Stili in each callback from the measure it receives.
    s.font = m_m.font(base, punti, peso, spaziatura);
    s.colore = colore;
    s.interlinea = interlinea;
    s.punti = punti;
    return s;
}

// The small violet heading shared by the section titles, the party cards and the payment box,
// upper-cased here so that callers pass normal text.
PdfNodo etichetta(const QString &testo, const Stili &s)
{
    return pdfTesto(testo.toUpper(), s.st(6.8, colori::violet(), true, 1.6));
}

// ------------------------------------------------------------------ page frame

void sfondoPrimaPagina(QPainter &p, const QRectF &foglio)
{
    // The band spans the whole sheet, not the area inside the margins. With the 3-point bar it
    // ends 153 points down, which leaves 22 points before the body when the header has its minimum
    // height of 175.
    const QRectF banda(foglio.left(), foglio.top(), foglio.width(), 150);
    p.fillRect(banda, colori::notte()(banda));
    const QRectF barra(foglio.left(), banda.bottom(), foglio.width(), 3);
    p.fillRect(barra, colori::spettro()(barra));
}

namespace {

// Page 1's header: 175 pt with the identity and title row near the top and
// the figures row near the bottom, the free room between them.
class TestataPrima : public PdfBlocco {
public:
    // Both rows are measured again at each call with the width given, so the object keeps no
    // layout state between measuring and drawing.
    TestataPrima(PdfNodo riga, PdfNodo cifre) : m_riga(std::move(riga)), m_cifre(std::move(cifre)) {}
    qreal altezza(qreal w, const PdfMisure &m) const override
    {
        // 34 points above the first row and 47 below the figures are fixed; the 175 minimum
        // absorbs the rest. Rows of 48 and 20 give 149, so 175 is used; rows of 90 and 22 give
        // 193, and the header grows instead of letting them overlap.
        return std::max<qreal>(175, 34 + m_riga->altezza(w, m) + m_cifre->altezza(w, m) + 47);
    }
    void disegna(QPainter &p, const QRectF &r, const PdfMisure &m) const override
    {
        const qreal hRiga = m_riga->altezza(r.width(), m);
        const qreal hCifre = m_cifre->altezza(r.width(), m);
        m_riga->disegna(p, QRectF(r.left(), r.top() + 34, r.width(), hRiga), m);
        // The figures are placed from the bottom, using the block's own height rather than that of
        // r. With height 175 and figures 20 high they start at 108 and end at 128, above the
        // band's lower edge at 150.
        const qreal yCifre = r.top() + altezza(r.width(), m) - 47 - hCifre;
        m_cifre->disegna(p, QRectF(r.left(), yCifre, r.width(), hCifre), m);
    }

private:
    PdfNodo m_riga, m_cifre;
};

PdfNodo logoInTestata(const Risorse &r)
{
    // A light logo goes straight onto the dark band; any other gets a white rounded plate, since
    // dark artwork would be lost there.
    const PdfNodo img = pdfImmagine(r.logo, QSizeF(190, 46));
    if (r.logoChiaro)
        return img;
    PdfStileRiquadro box;
    box.riempimento = pdfTinta(Qt::white);
    box.raggio = 7;
    box.interno = QMarginsF(11, 8, 11, 8);
    return pdfRiquadro(img, box);
}

} // namespace

PdfNodo testataPrimaPagina(const Dati &d, const Risorse &r, const Stili &s, const BrandingPdf &)
{
    PdfNodo identita;
    // The identity is chosen in order: the vendor's mark, the issuer's logo, then the issuer's
    // name as text. An image that could not be loaded is null and falls through to the next
    // choice, so a missing file never leaves the corner blank while a name exists.
    if (d.branding && !r.marchio.isNull()) {
        // The width of 10000 points is far beyond the sheet, so in practice only the 48-point
        // height limits the mark.
        identita = pdfImmagine(r.marchio, QSizeF(1e4, 48));
    } else if (!r.logo.isNull()) {
        identita = logoInTestata(r);
    } else {
        std::vector<PdfNodo> figli{testoFatturaPdfBlocchi(
            accorciaTestataFatturaPdfBlocchi(testoDiFatturaPdfBlocchi(d.cedente, QStringLiteral("denominazione")),
                                             kPdfBlocchiTestataNomeMax),
            s.st(17, Qt::white, true))};
        // The tax regime appears in the header only with the name as text; the "Da" card in the
        // body prints it in every case where it is set.
        const QString regime = testoDiFatturaPdfBlocchi(d.cedente, QStringLiteral("regimeFiscale"));
        if (!regime.isEmpty()) {
            figli.push_back(pdfSpazio(3));
            figli.push_back(testoFatturaPdfBlocchi(S::_regimeLabel(regime), s.st(8, colori::muted())));
        }
        identita = colonnaFatturaPdfBlocchi(std::move(figli));
    }
    // The number is cut only for display here. The payment box and the PDF's title use d.numero
    // whole, so the full value is not lost.
    const PdfNodo titolo = colonnaFatturaPdfBlocchi(
        {testoFatturaPdfBlocchi(d.titolo.toUpper(), s.st(7.5, colori::lilac(), true, 2.6), Qt::AlignRight),
         pdfSpazio(3),
         testoFatturaPdfBlocchi(d.numero.isEmpty() ? QString()
                                                   : QStringLiteral("N. ") + accorciaTestataFatturaPdfBlocchi(
                                                                                 d.numero, kPdfBlocchiTestataNumeroMax),
                                s.st(26, Qt::white, false, 0, 0, true), Qt::AlignRight)},
        Qt::AlignRight);
    // The title column keeps its natural width and the identity takes what remains after the
    // 16-point gap, aligned left within it.
    const PdfNodo riga = pdfRiga({pdfFlex(colonnaFatturaPdfBlocchi({identita}, Qt::AlignLeft)),
                                  pdfFisso(pdfSpazio(0), 16), pdfNaturale(titolo)});

    std::vector<PdfFiglioRiga> cifre;
    // Every figure brings its own 26-point gap to the right, so an optional one such as the due
    // date can be left out without adjusting its neighbours.
    const auto aggiungi = [&](const QString &etichetta, const QString &valore) {
        cifre.push_back(pdfNaturale(meta(etichetta, valore, s)));
        cifre.push_back(pdfFisso(pdfSpazio(0), 26));
    };
    aggiungi(QStringLiteral("Data"), d.data);
    if (!d.scadenza.isEmpty())
        aggiungi(QStringLiteral("Scadenza"), d.scadenza);
    aggiungi(QStringLiteral("Totale"), d.eur(d.totale));
    // This empty flexible cell takes the leftover width, keeping the figures together at the left.
    cifre.push_back(pdfFlex(pdfSpazio(0)));
    return std::make_shared<TestataPrima>(riga, pdfRiga(std::move(cifre)));
}

// The line under each page: issuer details at the left, sender and page count at the right. pagina
// counts from 0, totale is the number of pages.
PdfNodo piede(const Dati &d, const Risorse &r, const Stili &s, const BrandingPdf &b, int pagina, int totale)
{
    // Street and town are joined before cutting, so the limit covers the address as a whole and a
    // missing street leaves no leading comma.
    const QString indirizzo = accorciaTestataFatturaPdfBlocchi(
        unisci({testoDiFatturaPdfBlocchi(d.cedente, QStringLiteral("indirizzo")).trimmed(), indirizzoDi(d.cedente)},
               QStringLiteral(", ")),
        kPdfBlocchiPiedeParteMax);
    // Empty strings stand for the details that do not apply; unisci drops them together with their
    // separator.
    const QString riga =
        unisci({accorciaTestataFatturaPdfBlocchi(testoDiFatturaPdfBlocchi(d.cedente, QStringLiteral("denominazione")),
                                                 kPdfBlocchiPiedeParteMax),
                indirizzo, d.cifreIva.isEmpty() ? QString() : QStringLiteral("P.IVA ") + d.cifreIva,
                d.branding ? b.web : QString()},
               QStringLiteral(" · "));
    const PdfStile grigio = s.st(6.5, colori::grey());
    std::vector<PdfFiglioRiga> figli{pdfFlex(testoFatturaPdfBlocchi(riga, grigio))};
    // The icon's gaps are added with it, so without an icon the text at the right is not pushed by
    // empty room.
    if (!r.icona.isNull()) {
        figli.push_back(pdfFisso(pdfSpazio(0), 10));
        figli.push_back(pdfFisso(pdfImmagine(r.icona, QSizeF(9, 9)), 9));
        figli.push_back(pdfFisso(pdfSpazio(0), 3));
    }
    // One text made of three pieces, so the colour changes within a single line. Page index 0 of 3
    // prints as "1/3".
    figli.push_back(
        pdfNaturale(pdfTesto({PdfFrammento{QStringLiteral("Inviata da "), grigio},
                              PdfFrammento{QStringLiteral("Vantoro"), s.st(6.5, colori::violet(), true)},
                              PdfFrammento{QStringLiteral("  ·  %1/%2").arg(pagina + 1).arg(totale), grigio}})));
    return colonnaFatturaPdfBlocchi(
        {pdfLinea(0.6, colori::rule(), 1), pdfSpazio(6), pdfRiga(std::move(figli), Qt::AlignVCenter)});
}

// ------------------------------------------------------------------ body

std::vector<PdfElemento> corpo(const Dati &d, const Stili &s, const BrandingPdf &b)
{
    // The elements are appended in reading order, and each optional block adds its own space
    // before itself, so a skipped block leaves no gap behind.
    std::vector<PdfElemento> out;

    // 1. Parties.
    {
        QStringList identita;
        if (!d.cifreIva.isEmpty()) {
            // A tax code that differs from the VAT digits is printed beside them. When it is the
            // same or absent, one number is enough, and only the vendor's own documents label it
            // as both.
            const QString cf = testoDiFatturaPdfBlocchi(d.cedente, QStringLiteral("codiceFiscale")).trimmed();
            if (!cf.isEmpty() && cf != d.cifreIva)
                identita << QStringLiteral("P.IVA ") + d.cifreIva + QStringLiteral(" · C.F. ") + cf;
            else if (d.branding)
                identita << QStringLiteral("P.IVA e C.F. ") + d.cifreIva;
            else
                identita << QStringLiteral("P.IVA ") + d.cifreIva;
        }
        if (d.branding && !b.rea.isEmpty())
            identita << QStringLiteral("REA ") + b.rea;
        const QString regime = testoDiFatturaPdfBlocchi(d.cedente, QStringLiteral("regimeFiscale"));
        // Details that do not apply are passed as empty strings, which scheda filters out; the
        // list can therefore keep a fixed order without conditions around each entry.
        const QStringList righeDa{testoDiFatturaPdfBlocchi(d.cedente, QStringLiteral("indirizzo")),
                                  indirizzoDi(d.cedente), identita.join(QStringLiteral(" · ")),
                                  d.branding && !b.pec.isEmpty() ? QStringLiteral("PEC ") + b.pec : QString(),
                                  regime.isEmpty() ? QString()
                                                   : QStringLiteral("Regime fiscale: ") + S::_regimeLabel(regime)};

        const QString piva = testoDiFatturaPdfBlocchi(d.cessionario, QStringLiteral("piva"));
        const QString cf = testoDiFatturaPdfBlocchi(d.cessionario, QStringLiteral("codiceFiscale"));
        const QString codice = testoDiFatturaPdfBlocchi(d.cessionario, QStringLiteral("codiceDestinatario"));
        const QString pec = testoDiFatturaPdfBlocchi(d.cessionario, QStringLiteral("pec"));
        // The VAT number and tax code share one line, and unisci leaves out the dot when only one
        // of them is present. The recipient code and PEC each get their own line.
        const QStringList righePer{testoDiFatturaPdfBlocchi(d.cessionario, QStringLiteral("indirizzo")),
                                   indirizzoDi(d.cessionario),
                                   unisci({piva.isEmpty() ? QString() : QStringLiteral("P.IVA ") + piva,
                                           cf.isEmpty() ? QString() : QStringLiteral("C.F. ") + cf},
                                          QStringLiteral(" · ")),
                                   codice.isEmpty() ? QString() : QStringLiteral("Codice destinatario: ") + codice,
                                   pec.isEmpty() ? QString() : QStringLiteral("PEC: ") + pec};
        // The fixed 14 points separate the two cards, which share the remaining width.
        out.push_back(PdfElemento::blocco(pdfRiga(
            {pdfFlex(scheda(QStringLiteral("Da"), testoDiFatturaPdfBlocchi(d.cedente, QStringLiteral("denominazione")),
                            righeDa, s)),
             pdfFisso(pdfSpazio(0), 14),
             pdfFlex(scheda(QStringLiteral("Per"),
                            testoDiFatturaPdfBlocchi(d.cessionario, QStringLiteral("denominazione")), righePer, s))},
            {})));
    }

    // 2-3. Lines table.
    sezione(out, QStringLiteral("Dettaglio"), s);
    {
        // The same list drives the heading and the rows below. Computing it once guarantees that
        // both use identical weights and alignments.
        const QList<ColonnaFatturaPdfBlocchi> colonne = colonneTabella(d);
        std::vector<PdfFiglioRiga> testa;
        const PdfStile stTesta = s.st(6.5, colori::grey(), false, 1.1);
        for (qsizetype i = 0; i < colonne.size(); ++i)
            testa.push_back(
                pdfFlex(cella(testoFatturaPdfBlocchi(colonne[i].etichetta.toUpper(), stTesta, colonne[i].allineamento),
                              i == 0, 0, 6),
                        colonne[i].flex));
        const PdfNodo intestazione =
            colonnaFatturaPdfBlocchi({pdfRiga(std::move(testa)), pdfLinea(1.2, colori::ink())});

        const PdfStile corpoCella = s.st(8.8, colori::ink(), false, 0, 1.25);
        const PdfStile importoCella = s.st(8.8, colori::ink(), true, 0, 1.25);
        std::vector<PdfNodo> righe;
        for (qsizetype i = 0; i < d.righe.size(); ++i) {
            const RigaFattura &r = d.righe[i];
            // One text per column, in the order of colonneTabella, including the same condition
            // for the code column. With codes there are six values, without them five.
            QStringList valori;
            if (d.colonnaCodice)
                valori << r.codice.value_or(QString()).trimmed();
            valori << r.descrizione << quantita(r.quantita) << d.eur(r.prezzoUnitario);
            // value() returns an empty default for a line with no entry, so such a line falls back
            // to the percentage.
            const QString natura = d.naturaRiga.value(i);
            // The nature is shown only on a line whose rate is zero: a line at 22 prints "22%"
            // even if a nature was recorded for it.
            if (r.aliquota == 0 && !natura.isEmpty())
                valori << S::_dicituraNatura(natura) + QStringLiteral(" - ") + natura;
            else
                valori << QString::number(r.aliquota, 'f', 0) + QLatin1Char('%');
            valori << d.eur(r.imponibile());
            std::vector<PdfFiglioRiga> celle;
            for (qsizetype c = 0; c < colonne.size(); ++c) {
                // The amount is recognised as the last column, not by a fixed index, because the
                // optional code column shifts the positions.
                const bool importo = c == colonne.size() - 1;
                celle.push_back(pdfFlex(cella(testoFatturaPdfBlocchi(valori[c], importo ? importoCella : corpoCella,
                                                                     colonne[c].allineamento),
                                              c == 0, 8, 8),
                                        colonne[c].flex));
            }
            // Each row carries its own rule underneath, as one node, so a row and its line are
            // handled together.
            righe.push_back(
                colonnaFatturaPdfBlocchi({pdfRiga(std::move(celle), Qt::AlignTop), pdfLinea(0.7, colori::rule())}));
        }
        out.push_back(PdfElemento::tabella(intestazione, std::move(righe)));
    }

    // 4. Totals.
    {
        // The rate text is added only when there is one; a document with no taxable rate shows
        // plain "IVA" beside its tax amount.
        const QString etichettaIva =
            d.testoAliquote.isEmpty() ? QStringLiteral("IVA") : QStringLiteral("IVA ") + d.testoAliquote;
        const PdfNodo totale =
            pdfRiga({pdfFlex(testoFatturaPdfBlocchi(QStringLiteral("Totale"), s.st(12, colori::ink(), true))),
                     pdfNaturale(testoFatturaPdfBlocchi(d.eur(d.totale), s.st(19, colori::violet(), false, 0, 0, true),
                                                        Qt::AlignRight))},
                    Qt::AlignVCenter);
        const PdfNodo colonnaTot = colonnaFatturaPdfBlocchi(
            {pdfSpazio(8), rigaTot(QStringLiteral("Imponibile"), d.eur(d.totali.imponibile), s),
             rigaTot(etichettaIva, d.eur(d.totali.imposta), s), pdfSpazio(5), pdfLinea(1.2, colori::ink()),
             pdfSpazio(7), totale});
        // The totals have a fixed width of 230 points against the right margin. An A4 page is
        // about 595 points wide, 515 inside the two 40-point margins, so the empty cell takes
        // about 285.
        out.push_back(PdfElemento::blocco(pdfRiga({pdfFlex(pdfSpazio(0)), pdfFisso(colonnaTot, 230)})));
    }

    // 5. Fiscal notes.
    {
        // Sentences are collected first and laid out afterwards, so the spacing depends only on
        // their position. A document mixing taxable and zero-rated lines gets both kinds of
        // sentence.
        QStringList frasi;
        if (!d.testoAliquote.isEmpty())
            frasi << QStringLiteral("Operazione imponibile ai fini IVA — aliquota ") + d.testoAliquote +
                         QLatin1Char('.');
        // One sentence for each pair of code and reference: wording, code in brackets, then a dash
        // and the reference, which are left out together when the reference is empty.
        for (const auto &[codice, riferimento] : d.noteNatura) {
            QString f = S::_dicituraNatura(codice) + QStringLiteral(" (") + codice + QLatin1Char(')');
            if (!riferimento.isEmpty())
                f += QStringLiteral(" — ") + riferimento;
            frasi << f + QLatin1Char('.');
        }
        if (d.bollo) {
            // The amount is part of the fixed sentence and is not read from the document's data;
            // changing the duty means changing this text.
            QString f = QStringLiteral("Imposta di bollo di 2,00 euro assolta in modo virtuale ai sensi del DM 17 "
                                       "giugno 2014.");
            // "Sopra" refers to the lines table, so this sentence depends on the fiscal notes
            // coming after it.
            if (d.rigaRimborso)
                f += QStringLiteral(" Riaddebitata al cliente nella riga di rimborso indicata sopra.");
            frasi << f;
        }
        const PdfStile st = s.st(7.8, colori::grey(), false, 0, 1.25);
        for (qsizetype i = 0; i < frasi.size(); ++i) {
            // The first note is set 12 points away from the totals, the following ones 3 from each
            // other; with no notes, no space is added at all.
            out.push_back(PdfElemento::spazio(i == 0 ? 12 : 3));
            out.push_back(PdfElemento::blocco(testoFatturaPdfBlocchi(frasi[i], st)));
        }
    }

    // The invoice a credit note corrects.
    if (!d.fatturaCorretta.isEmpty()) {
        out.push_back(PdfElemento::spazio(12));
        out.push_back(PdfElemento::blocco(testoFatturaPdfBlocchi(d.fatturaCorretta, s.st(9, colori::body()))));
    }

    // 6. Reversal.
    if (d.storno) {
        out.push_back(PdfElemento::spazio(12));
        out.push_back(PdfElemento::blocco(testoFatturaPdfBlocchi(
            QStringLiteral("Pagamento: stornato (nessun pagamento monetario)."), s.st(9, colori::body()))));
    }

    // 7. Payment plan.
    if (!d.piano.vuoto()) {
        out.push_back(PdfElemento::spazio(18));
        out.push_back(PdfElemento::blocco(cartaPiano(d, s)));
    }

    // 8. Payment box.
    if (d.boxPagamento) {
        // Right after a payment plan the box comes closer, 10 points instead of 18, so the two
        // read as one group.
        out.push_back(PdfElemento::spazio(d.piano.vuoto() ? 18 : 10));
        // Starts as the raw code, so a method not named below is still printed by its code. An
        // empty method counts as a bank transfer, like MP05.
        QString nomeModalita = d.modalita;
        if (d.modalita == QLatin1String("MP01"))
            nomeModalita = QStringLiteral("contanti");
        else if (d.modalita == QLatin1String("MP08"))
            nomeModalita = QStringLiteral("carta di pagamento");
        else if (d.modalita == QLatin1String("MP05") || d.modalita.isEmpty())
            nomeModalita = QStringLiteral("bonifico bancario");
        // The heading and the method are there whenever the box is; the rows that follow appear
        // only if their value is present.
        std::vector<PdfNodo> righe{etichetta(QStringLiteral("Come pagare"), s), pdfSpazio(7),
                                   voce(QStringLiteral("Modalità"), S::_capitalizza(nomeModalita), s)};
        if (!d.iban.isEmpty())
            righe.push_back(voce(QStringLiteral("IBAN"), S::ibanLeggibile(d.iban), s, true));
        if (!d.beneficiario.isEmpty())
            righe.push_back(voce(QStringLiteral("Intestato a"), d.beneficiario, s));
        if (!d.numero.isEmpty())
            righe.push_back(
                voce(QStringLiteral("Causale"), S::_nomeDocumento(d.titolo) + QStringLiteral(" n. ") + d.numero, s));
        if (!d.scadenza.isEmpty())
            righe.push_back(voce(QStringLiteral("Scadenza"), d.scadenza, s));
        // Instalments are listed from two upwards; a single one adds nothing here.
        if (d.rate.size() >= 2) {
            righe.push_back(pdfSpazio(4));
            righe.push_back(testoFatturaPdfBlocchi(QStringLiteral("Pagamento in %1 rate").arg(d.rate.size()),
                                                   s.st(8.5, colori::ink(), true)));
            righe.push_back(pdfSpazio(3));
            for (qsizetype i = 0; i < d.rate.size(); ++i) {
                const QVariantMap &rata = d.rate[i];
                // An instalment without an amount is printed as zero instead of being skipped, so
                // the numbering and the count in the heading stay in agreement.
                const double importo = valori::doubleOpt(rata, QStringLiteral("importo")).value_or(0);
                righe.push_back(voce(
                    QStringLiteral("Rata %1").arg(i + 1),
                    S::_fmtData(rata.value(QStringLiteral("scadenza"))) + QStringLiteral(" — ") + euro2(importo), s));
            }
        }
        // Two boxes are nested so that the padding applies only to the rows: the coloured bar sits
        // in the outer, unpadded box and runs its full width.
        PdfStileRiquadro dentro;
        dentro.interno = QMarginsF(14, 11, 14, 11);
        PdfStileRiquadro fuori;
        fuori.riempimento = pdfTinta(colori::tint());
        out.push_back(PdfElemento::blocco(
            pdfRiquadro(colonnaFatturaPdfBlocchi({pdfBarra(3, colori::spettro()),
                                                  pdfRiquadro(colonnaFatturaPdfBlocchi(std::move(righe)), dentro)}),
                        fuori)));
    }

    // 9. Notes.
    if (!d.note.isEmpty()) {
        sezione(out, QStringLiteral("Note"), s);
        // righeNote appends its elements directly to out, so it must be called after the heading
        // and before the disclaimer is added.
        righeNote(d, s, out);
    }

    // 10. Disclaimer, close to what precedes it: a short invoice keeps it on its one page.
    if (!d.disclaimer.isEmpty()) {
        out.push_back(PdfElemento::spazio(8));
        PdfStileRiquadro box;
        box.riempimento = pdfTinta(colori::tint());
        box.raggio = 6;
        box.interno = QMarginsF(10, 5, 10, 5);
        out.push_back(PdfElemento::blocco(
            pdfRiquadro(testoFatturaPdfBlocchi(d.disclaimer, s.st(7.3, colori::grey(), false, 0, 1.25)), box)));
    }
    return out;
}

// Assembles the document from callbacks and renders it. The callbacks capture d, r and b by
// reference, which holds because they run within doc.scrivi(), before this function returns; doc
// must not outlive the call.
QByteArray scrivi(const Dati &d, const Risorse &r, const BrandingPdf &b)
{
    PdfDocumento doc;
    // The top margin is zero because the header supplies the room itself: at least 175 points on
    // page 1 and 36 on the others. The dark band can then start at the sheet's edge.
    doc.margini = QMarginsF(40, 0, 40, 26);
    // The document title uses the number uncut, and leaves out " N. " altogether when there is
    // none.
    doc.titolo = d.titolo.toUpper() + (d.numero.isEmpty() ? QString() : QStringLiteral(" N. ") + d.numero);
    doc.fontBase = QFont(r.famiglia);
    doc.sfondo = [](QPainter &p, int pagina, const QRectF &foglio) {
        if (pagina == 0)
            sfondoPrimaPagina(p, foglio);
    };
    // Pages after the first get only empty space as a header, standing in for the missing top
    // margin.
    doc.testata = [&](int pagina, const PdfMisure &m) -> PdfNodo {
        if (pagina > 0)
            return pdfSpazio(36);
        return testataPrimaPagina(d, r, Stili(m, r), b);
    };
    doc.piede = [&](int pagina, int totale, const PdfMisure &m) { return piede(d, r, Stili(m, r), b, pagina, totale); };
    // The body is built inside the callback because its styles need the measure that is handed
    // over only then.
    doc.corpo = [&](const PdfMisure &m) { return corpo(d, Stili(m, r), b); };
    return doc.scrivi();
}

} // namespace fattura_pdf
