/*
 * Lays out a customer's statement and hands it to the save panel. condividiEstrattoClientePdf()
 * reads the saved logo, has estrattoClientePdf() turn the figures into PDF bytes, then names the
 * file through _slug() and delivers it. The layout sits in one callback that builds a list of
 * blocks, spacers and a single table, with each row's state word taken from _statoLabel(). The
 * totals owed and collected are printed as passed in; they are not added up from the rows.
 */
#include "services/fatture/estratto_cliente_pdf.h"
#include "utils/data_italiana.h"

#include "clock.h"
#include "error.h"
#include "services/pdf_layout.h"
#include "services/pdf_logo.h"
#include "services/pdf_output.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"

#include <QDebug>
#include <QFontDatabase>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>

namespace {

QColor ink()
{
    return QColor(0x1F, 0x15, 0x42);
}
// Colours one figure, the amount still owed; the other two summary values take ink().
QColor accento()
{
    return QColor(0xFF, 0x5E, 0x9C);
}
QColor fondoRiepilogo()
{
    return QColor(0xFB, 0xEA, 0xF1);
}
QColor fondoTesta()
{
    return QColor(0xEE, 0xEA, 0xF5);
}
QColor griglia()
{
    return QColor(0xBD, 0xBD, 0xBD);
}
QColor grigio()
{
    return QColor(0x75, 0x75, 0x75);
}
QColor grigioScuro()
{
    return QColor(0x61, 0x61, 0x61);
}

} // namespace

// The first test that holds wins, so the order is the rule: a settled row is never overdue, and an
// unpaid row 3 days late with an advance (giorni -3, parziale true) reads "Scaduta", not
// "Acconto". A row due today has giorni 0 and is not overdue yet.
QString _statoLabel(const RigaEstratto &riga)
{
    if (riga.saldata)
        return QStringLiteral("Incassata");
    if (riga.giorni < 0)
        return QStringLiteral("Scaduta");
    if (riga.parziale)
        return QStringLiteral("Acconto");
    return QStringLiteral("Da incassare");
}

// "Bar Sole & C." becomes "Bar_Sole_C_" and then "Bar_Sole_C"; accented letters count as outside
// too, and a name with no plain letter or digit gives an empty string.
QString _slug(const QString &nome)
{
    static const QRegularExpression fuori(QStringLiteral("[^A-Za-z0-9]+"));
    QString s = nome;
    s.replace(fuori, QStringLiteral("_"));
    if (s.startsWith(QLatin1Char('_')))
        s.remove(0, 1);
    // A file name holds 255 bytes: a long customer name is cut.
    s.truncate(100);
    // Comes after the cut, which may itself leave a "_" as the last character.
    if (s.endsWith(QLatin1Char('_')))
        s.chop(1);
    return s;
}

QByteArray estrattoClientePdf(const QString &nome, const QList<RigaEstratto> &fatture,
                              const std::optional<QString> &piva, double deve, double incassato, const QDate &oggi,
                              const std::optional<LogoAziendale> &logo)
{
    PdfDocumento doc;
    const qreal margine = 56.69;
    doc.margini = QMarginsF(margine, margine, margine, margine);
    doc.titolo = QStringLiteral("Estratto conto ") + nome;
    // No font of our own: the builder's default one.
    const QFont base = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    doc.fontBase = base;

    // The callback holds the parameters and base by reference, which works because doc is local
    // and scrivi() is called before they go out of scope.
    doc.corpo = [&](const PdfMisure &m) {
        const auto st = [&](qreal punti, QColor colore, bool grassetto = false) {
            PdfStile s;
            s.font = m.font(base, punti, grassetto ? QFont::Bold : QFont::Normal);
            s.colore = colore;
            s.punti = punti;
            return s;
        };
        const auto kv = [&](const QString &etichetta, const QString &valore, QColor colore) {
            return pdfColonna(
                {pdfTesto(etichetta, st(8, grigioScuro())), pdfSpazio(2), pdfTesto(valore, st(14, colore, true))},
                Qt::AlignLeft);
        };
        const auto _cell = [&](const QString &testo, bool bold = false, Qt::Alignment align = Qt::AlignLeft) {
            PdfStileRiquadro box;
            box.interno = QMarginsF(6, 5, 6, 5);
            return pdfRiquadro(pdfTesto(testo, st(10, Qt::black, bold), align), box);
        };
        // Shared by the header and the rows, so the columns line up; one weight per cell, to be
        // changed together with the cells.
        const std::vector<qreal> flex{1.4, 1.4, 1.4, 1.6};

        std::vector<PdfElemento> out;
        const auto blocco = [&](PdfNodo n) { out.push_back(PdfElemento::blocco(std::move(n))); };
        // The gap below is added only with the logo: an image that pdfLogoUtente() turns down
        // leaves no empty band.
        if (logo)
            if (std::optional<PdfNodo> n = pdfLogoUtente(logo->png, logo->chiaro)) {
                blocco(std::move(*n));
                out.push_back(PdfElemento::spazio(12));
            }
        blocco(pdfTesto(QStringLiteral("Estratto conto"), st(22, ink(), true)));
        out.push_back(PdfElemento::spazio(4));
        blocco(pdfTesto(nome, st(14, Qt::black, true)));
        if (piva && !piva->isEmpty())
            blocco(pdfTesto(QStringLiteral("P.IVA ") + *piva, st(10, Qt::black)));
        blocco(pdfTesto(QStringLiteral("Generato il ") + DataItaliana::testo(oggi), st(9, grigio())));
        out.push_back(PdfElemento::spazio(16));

        PdfStileRiquadro riepilogo;
        riepilogo.riempimento = pdfTinta(fondoRiepilogo());
        riepilogo.raggio = 8;
        riepilogo.interno = QMarginsF(12, 12, 12, 12);
        // The empty flexible spacers between the three natural-width columns take up the spare
        // width and push the columns apart.
        blocco(pdfRiquadro(
            pdfRiga({pdfNaturale(kv(QStringLiteral("Ti deve ancora"), euro2(deve), accento())), pdfFlex(pdfSpazio(0)),
                     pdfNaturale(kv(QStringLiteral("Già incassato"), euro2(incassato), ink())), pdfFlex(pdfSpazio(0)),
                     pdfNaturale(kv(QStringLiteral("Fatture"), QString::number(fatture.size()), ink()))},
                    Qt::AlignVCenter),
            riepilogo));
        out.push_back(PdfElemento::spazio(18));

        const PdfNodo testa =
            pdfRigaGriglia(std::vector<PdfNodo>{_cell(QStringLiteral("N."), true), _cell(QStringLiteral("Data"), true),
                                                _cell(QStringLiteral("Importo"), true, Qt::AlignRight),
                                                _cell(QStringLiteral("Stato"), true)},
                           flex, fondoTesta(), griglia());
        std::vector<PdfNodo> righe;
        for (const RigaEstratto &f : fatture) {
            // A missing and an empty number both print as a dash, so the cell is not left blank.
            const QString numero = f.numero && !f.numero->isEmpty() ? *f.numero : QStringLiteral("—");
            righe.push_back(pdfRigaGriglia(
                std::vector<PdfNodo>{_cell(numero), _cell(DataItaliana::testo(f.data.date())),
                                     _cell(euro2(f.importo), false, Qt::AlignRight), _cell(_statoLabel(f))},
                flex, QColor(), griglia()));
        }
        out.push_back(PdfElemento::tabella(testa, std::move(righe)));
        out.push_back(PdfElemento::spazio(20));
        blocco(pdfTesto(QStringLiteral("Documento informativo generato da Vantoro. Non è una fattura né un sollecito "
                                       "formale."),
                        st(8, grigio())));
        return out;
    };
    return doc.scrivi();
}

// Parameters are taken by value since the coroutine still reads them after its suspensions, when
// the caller's own may be gone.
QCoro::Task<void> condividiEstrattoClientePdf(QString nome, QList<RigaEstratto> fatture, std::optional<QString> piva,
                                              double deve, double incassato)
{
    std::optional<LogoAziendale> logo;
    try {
        logo = co_await LogoService::instance().leggi();
    } catch (const std::exception &e) {
        // The statement goes out without the logo rather than not at all.
        qCWarning(lcFatture).noquote() << "[estratto] logo non letto:" << errorText(e);
    }
    const QByteArray pdf = estrattoClientePdf(nome, fatture, piva, deve, incassato, Clock::instance().today(), logo);
    const QString titolo = QStringLiteral("Salva l'estratto di ") + nome;
    // Only the file name goes through _slug(); the panel title above keeps the name as written.
    const QString file = QStringLiteral("Estratto_") + _slug(nome) + QStringLiteral(".pdf");
    co_await consegnaPdf(pdf, titolo, file);
}
