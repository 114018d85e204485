// The shapes of co_await that GCC 12 compiles wrongly, kept out of the
// sources. Inside a co_await statement it destroys twice a temporary made by
// ?:, a lambda's closure and a braced (aggregate) temporary, so a QString in
// it loses a reference and its text is later freed while still in use; and a
// co_await in the condition of if/while/switch/for crashes. Build values
// before the statement and await as a statement or an initializer.
#include "test_registry.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// Comments, string and character literals become blanks: only code is checked,
// and line numbers stay where they were.
QString soloCodiceCoAwait(const QString &s)
{
    QString out = s;
    const qsizetype n = s.size();
    qsizetype i = 0;
    const auto blank = [&out](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to; ++k)
            if (out[k] != QLatin1Char('\n'))
                out[k] = QLatin1Char(' ');
    };
    while (i < n) {
        const QChar c = s[i];
        if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('/')) {
            qsizetype e = s.indexOf(QLatin1Char('\n'), i);
            if (e < 0)
                e = n;
            blank(i, e);
            i = e;
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            qsizetype e = s.indexOf(QStringLiteral("*/"), i + 2);
            e = e < 0 ? n : e + 2;
            blank(i, e);
            i = e;
        } else if (c == QLatin1Char('R') && i + 2 < n && s[i + 1] == QLatin1Char('"')) {
            // Raw string: R"delim( ... )delim"
            const qsizetype open = s.indexOf(QLatin1Char('('), i + 2);
            const QString delim = s.mid(i + 2, open - i - 2);
            qsizetype e = s.indexOf(QLatin1Char(')') + delim + QLatin1Char('"'), open);
            e = e < 0 ? n : e + delim.size() + 2;
            blank(i + 1, e);
            i = e;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A digit separator (1'000) is not a character literal.
            if (c == QLatin1Char('\'') && i > 0 && s[i - 1].isLetterOrNumber()) {
                ++i;
                continue;
            }
            qsizetype e = i + 1;
            while (e < n && s[e] != c && s[e] != QLatin1Char('\n')) {
                if (s[e] == QLatin1Char('\\'))
                    ++e;
                ++e;
            }
            blank(i + 1, qMin(e, n));
            i = e + 1;
        } else {
            ++i;
        }
    }
    return out;
}

bool isIdentCoAwait(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

QString parolaPrimaCoAwait(const QString &s, qsizetype pos)
{
    qsizetype e = pos;
    while (e > 0 && s[e - 1].isSpace())
        --e;
    qsizetype b = e;
    while (b > 0 && isIdentCoAwait(s[b - 1]))
        --b;
    return s.mid(b, e - b);
}

bool isControlloCoAwait(const QString &w)
{
    return w == QLatin1String("if") || w == QLatin1String("while") || w == QLatin1String("switch") ||
           w == QLatin1String("for");
}

// Whether the ')' at chiusa closes the condition of if, while, switch or for.
bool chiudeCondizioneCoAwait(const QString &s, qsizetype chiusa)
{
    int profondita = 0;
    for (qsizetype k = chiusa; k >= 0; --k) {
        if (s[k] == QLatin1Char(')'))
            ++profondita;
        else if (s[k] == QLatin1Char('(') && --profondita == 0)
            return isControlloCoAwait(parolaPrimaCoAwait(s, k));
    }
    return false;
}

// The faults found in one file's code, one line each ("riga N: ...").
QStringList difettiCoAwait(const QString &sorgente)
{
    const QString s = soloCodiceCoAwait(sorgente);
    static const QRegularExpression reCoAwait(QStringLiteral("\\bco_await\\b"));
    static const QRegularExpression reLambda(
        QStringLiteral("\\[[^\\[\\]]*\\]\\s*(\\([^()]*\\))?\\s*(mutable\\s*)?(->[^{;]*)?\\{"));
    static const QRegularExpression reGraffa(
        QStringLiteral("(\\b(?!else\\b|do\\b|try\\b)[A-Za-z_]\\w*|>)\\s*\\{|[(,=]\\s*\\{"));
    QStringList out;
    auto it = reCoAwait.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        const qsizetype pos = m.capturedStart();
        const int riga = int(s.left(pos).count(QLatin1Char('\n'))) + 1;

        // Back to the start of the statement; an unmatched '(' of if, while,
        // switch or for means the co_await sits in a condition.
        qsizetype inizio = pos - 1;
        int profondita = 0;
        bool inCondizione = false;
        for (; inizio >= 0; --inizio) {
            const QChar c = s[inizio];
            if (c == QLatin1Char(')') && profondita == 0 && chiudeCondizioneCoAwait(s, inizio)) {
                break; // "if (...) co_await ...": the statement starts after the condition
            } else if (c == QLatin1Char(')') || c == QLatin1Char(']')) {
                ++profondita;
            } else if (c == QLatin1Char('(') || c == QLatin1Char('[')) {
                if (profondita > 0) {
                    --profondita;
                } else if (c == QLatin1Char('(')) {
                    if (isControlloCoAwait(parolaPrimaCoAwait(s, inizio)))
                        inCondizione = true;
                }
            } else if (profondita == 0 && (c == QLatin1Char(';') || c == QLatin1Char('{') || c == QLatin1Char('}'))) {
                break;
            }
        }
        // On to its end.
        qsizetype fine = m.capturedEnd();
        profondita = 0;
        for (; fine < s.size(); ++fine) {
            const QChar c = s[fine];
            if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
                ++profondita;
            } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
                if (profondita == 0)
                    break;
                --profondita;
            } else if (c == QLatin1Char(';') && profondita == 0) {
                break;
            }
        }
        const QString istruzione = s.mid(inizio + 1, fine - inizio - 1);
        QStringList motivi;
        if (inCondizione)
            motivi << QStringLiteral("co_await in una condizione");
        if (istruzione.contains(QLatin1Char('?')))
            motivi << QStringLiteral("?: nella stessa istruzione");
        if (reLambda.match(istruzione).hasMatch())
            motivi << QStringLiteral("lambda nella stessa istruzione");
        else if (reGraffa.match(istruzione).hasMatch())
            motivi << QStringLiteral("temporaneo tra graffe nella stessa istruzione");
        if (!motivi.isEmpty())
            out << QStringLiteral("riga %1: %2: %3")
                       .arg(riga)
                       .arg(motivi.join(QStringLiteral(", ")), istruzione.simplified().left(160));
    }
    return out;
}

class TestRegoleCoAwait : public QObject {
    Q_OBJECT
private slots:
    void riconosceLeFormeRotte_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::addColumn<bool>("difetto");
        QTest::newRow("ternario-in-argomento") << "co_await f(a ? std::optional<QString>(x) : std::nullopt);" << true;
        QTest::newRow("ternario-in-inizializzazione") << "QString r = c ? co_await f() : QString();" << true;
        QTest::newRow("lambda-in-argomento") << "co_await g([a] { return a; });" << true;
        QTest::newRow("aggregato-tra-graffe") << "co_await h(P{id, 1});" << true;
        QTest::newRow("graffe-senza-nome") << "co_await h({id, 1});" << true;
        QTest::newRow("in-if") << "if (co_await ok()) fai();" << true;
        QTest::newRow("in-while-negato") << "while (!(co_await ok())) {}" << true;
        QTest::newRow("istruzione") << "co_await f(std::move(x));" << false;
        QTest::newRow("inizializzazione") << "const QVariantMap r = co_await f(a, b);" << false;
        QTest::newRow("co_return") << "co_return co_await f(QString(x));" << false;
        QTest::newRow("if-poi-istruzione") << "if (a ? b : c) co_await f(x);" << false;
        QTest::newRow("ternario-in-commento") << "co_await f(x); // a ? b : c" << false;
        QTest::newRow("ternario-in-stringa") << "co_await f(QStringLiteral(\"a ? b\"));" << false;
        QTest::newRow("corpo-di-lambda") << "auto t = [](int *o) -> QCoro::Task<void> { *o = co_await f(); };" << false;
    }
    void riconosceLeFormeRotte()
    {
        QFETCH(QString, codice);
        QFETCH(bool, difetto);
        QCOMPARE(!difettiCoAwait(codice).isEmpty(), difetto);
    }

    // Every source of the app, the platform, the host and the tests.
    void nessunaFormaRottaNeiSorgenti()
    {
        const QString radice = QStringLiteral(VT_FIXTURES_DIR "/../..");
        QStringList trovati;
        int file = 0;
        for (const char *cartella : {"app", "platform", "host", "tests"}) {
            QDirIterator it(radice + QLatin1Char('/') + QLatin1String(cartella),
                            {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString percorso = it.next();
                if (percorso.endsWith(QLatin1String("/tst_regole_co_await.cpp")))
                    continue;
                QFile f(percorso);
                QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(percorso));
                ++file;
                for (const QString &d : difettiCoAwait(QString::fromUtf8(f.readAll())))
                    trovati << percorso.mid(radice.size() + 1) + QLatin1Char(':') + d;
            }
        }
        QVERIFY(file > 100);
        QVERIFY2(trovati.isEmpty(), qPrintable(trovati.join(QLatin1Char('\n'))));
    }
};

} // namespace

VT_TEST(TestRegoleCoAwait)
#include "tst_regole_co_await.moc"
