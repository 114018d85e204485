/*
 * The helpers turn rendered PDF bytes into plain strings that a test can search. analizza chains
 * the tool runs: pdfinfo gives the page count, that count drives one pdftotext run per page, and
 * pdffonts comes last. A failure in the first two tools returns early with ok still false. The
 * payload builders nest string-keyed maps into one invoice map, which a test may copy and alter
 * before rendering it.
 */
#pragma once
// What the PDF tests share: the poppler tools run on rendered bytes (text,
// page count and size, fonts, images), and invoice payloads to render.
#include "test_await.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QTest>
#include <QVariantMap>

#include <optional>

namespace pdf_test {

inline QString s(const char *t)
{
    return QString::fromUtf8(t);
}

// Runs a poppler tool on the PDF ("%f" in the arguments stands for its
// file); its standard output, or none when it failed.
inline std::optional<QString> strumento(const QString &programma, const QByteArray &pdf, QStringList argomenti)
{
    // The XXXXXX part is replaced with a unique name, and the file is deleted when this object
    // goes out of scope. The process object is declared later, so it is destroyed first and the
    // tool is gone before its input.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/vantoro-pdf-XXXXXX.pdf"));
    if (!file.open())
        return std::nullopt;
    file.write(pdf);
    // Another process reads the file by name, so bytes still sitting in this object's buffer would
    // be missing from what it sees.
    file.flush();
    // Just an argument equal to "%f" as a whole is replaced, not one containing it. The list is a
    // by-value copy, so the caller's list keeps its placeholder.
    for (QString &a : argomenti)
        if (a == QLatin1String("%f"))
            a = file.fileName();
    QProcess p;
    p.start(programma, argomenti);
    // A program that cannot start, one still running after 30 seconds, a crash and a non-zero exit
    // code all give the same empty result.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Spaces of any kind (the no-break one of amounts included) become one space.
inline QString normalizza(QString t)
{
    t.replace(QChar(0x00A0), QLatin1Char(' '));
    // Line breaks are left out of the class, so the text keeps its lines. An amount such as
    // "500,00", no-break space, "€" ends up with one plain space and matches a literal typed in a
    // test.
    static const QRegularExpression spazi(QStringLiteral("[ \\t]+"));
    t.replace(spazi, QStringLiteral(" "));
    return t;
}

// When ok is false the other fields may be partly filled: if pdftotext fails on page 3, pagine and
// info are set, pagina holds two entries and testo is empty.
struct Analisi {
    bool ok = false;
    int pagine = 0;
    QString info;
    QString testo;      // the whole document, normalised
    QStringList pagina; // each page's text, normalised
    QString fonts;

    // t in the text, or, where a line wrapped inside it, in the text without any white space.
    bool contiene(const QString &t) const { return testo.contains(t) || compatto(testo).contains(compatto(t)); }

    // Line breaks go too, so "Da incassare" split over two lines becomes "Daincassare" on both
    // sides of the comparison. A match found this way proves the characters and their order, not
    // the spacing.
    static QString compatto(QString t)
    {
        t.remove(QRegularExpression(QStringLiteral("\\s+")));
        return t;
    }
};

inline Analisi analizza(const QByteArray &pdf)
{
    Analisi a;
    const std::optional<QString> info = strumento(QStringLiteral("pdfinfo"), pdf, {QStringLiteral("%f")});
    if (!info)
        return a;
    a.info = *info;
    const QRegularExpression re(QStringLiteral("Pages:\\s+(\\d+)"));
    // Without a "Pages:" line the capture is empty, toInt gives 0 and the loop below does not run.
    a.pagine = re.match(*info).captured(1).toInt();
    // The tool counts pages from 1 and the list from 0, so page i lands in pagina[i - 1]. Equal -f
    // and -l values limit a run to one page, and the final "-" sends the text to standard output.
    for (int i = 1; i <= a.pagine; ++i) {
        const std::optional<QString> t =
            strumento(QStringLiteral("pdftotext"), pdf,
                      {QStringLiteral("-f"), QString::number(i), QStringLiteral("-l"), QString::number(i),
                       QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("%f"), QStringLiteral("-")});
        if (!t)
            return a;
        a.pagina << normalizza(*t);
    }
    a.testo = a.pagina.join(QLatin1Char('\n'));
    // A failed pdffonts run leaves fonts empty and does not stop ok from becoming true.
    a.fonts = strumento(QStringLiteral("pdffonts"), pdf, {QStringLiteral("%f")}).value_or(QString());
    a.ok = true;
    return a;
}

// strumento gives the same empty result for a missing program and for a failed run, so a test that
// wants to skip has to ask here first.
inline bool popplerPresente()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pdffonts")).isEmpty();
}

// ---------------------------------------------------------------- payloads

inline QVariantMap cedente()
{
    return {{s("piva"), s("01234567890")},
            {s("codiceFiscale"), s("01234567890")},
            {s("denominazione"), s("Studio Prova S.r.l.")},
            {s("regimeFiscale"), s("RF01")},
            {s("indirizzo"), s("Via Roma 1")},
            {s("cap"), s("20100")},
            {s("comune"), s("Milano")},
            {s("provincia"), s("MI")},
            {s("nazione"), s("IT")}};
}

// RF19 is the flat-rate scheme in the FatturaPA codes. The tax code here is a person's and differs
// from the VAT number, while in cedente the two are equal.
inline QVariantMap cedenteForfettario()
{
    return {{s("piva"), s("12345678901")},
            {s("codiceFiscale"), s("RSSMRA80A01H501U")},
            {s("denominazione"), s("Mario Rossi")},
            {s("regimeFiscale"), s("RF19")},
            {s("indirizzo"), s("Via Verdi 3")},
            {s("cap"), s("00100")},
            {s("comune"), s("Roma")},
            {s("provincia"), s("RM")},
            {s("nazione"), s("IT")}};
}

// There is no "pec" or e-mail key here; a test that needs one adds it to its own copy.
inline QVariantMap cessionario()
{
    return {{s("denominazione"), s("Cliente Esempio S.p.A.")},
            {s("piva"), s("09876543210")},
            {s("indirizzo"), s("Corso Italia 10")},
            {s("cap"), s("10100")},
            {s("comune"), s("Torino")},
            {s("provincia"), s("TO")},
            {s("nazione"), s("IT")},
            {s("codiceDestinatario"), s("ABC1234")}};
}

inline QVariantMap riga(const QString &descrizione, double quantita, double prezzo, double aliquota,
                        const QString &natura = {}, const QString &codice = {})
{
    QVariantMap r{{s("descrizione"), descrizione},
                  {s("quantita"), quantita},
                  {s("prezzoUnitario"), prezzo},
                  {s("aliquota"), aliquota}};
    // An empty natura or codice leaves its key out of the map rather than storing an empty string.
    if (!natura.isEmpty())
        r.insert(s("natura"), natura);
    if (!codice.isEmpty())
        r.insert(s("codice"), codice);
    return r;
}

inline QVariantMap payload(QVariantList righe, QVariantMap pagamento = {}, QVariantMap cedenteUsato = cedente())
{
    // An empty payment map means "use the default", a bank transfer paid in full (MP05, TP02). To
    // render without payment data, a test has to remove the key from the result.
    if (pagamento.isEmpty())
        pagamento = {{s("modalita"), s("MP05")},
                     {s("condizioni"), s("TP02")},
                     {s("iban"), s("IT60X0542811101000000123456")},
                     {s("beneficiario"), s("Studio Prova S.r.l.")}};
    return {{s("progressivo"), 7},
            {s("numero"), s("7")},
            {s("data"), s("2024-03-05")},
            {s("tipoDocumento"), s("TD01")},
            {s("divisa"), s("EUR")},
            {s("cedente"), cedenteUsato},
            {s("cessionario"), cessionario()},
            {s("righe"), righe},
            {s("pagamento"), pagamento}};
}

} // namespace pdf_test
