// The one Windows-1252 reader of bank statements and e-invoices: the
// characters of 0x80-0x9F, the five bytes the encoding leaves undefined kept
// as their control codes, the rest read as Latin-1.
#include "test_registry.h"
#include "utils/windows_1252.h"

#include <QTest>

class Windows1252Test : public QObject {
    Q_OBJECT

private slots:
    void decodifica_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("testo");
        QTest::newRow("euro, quotes and dashes") << QByteArray("\x80 \x93x\x94 \x96") << QStringLiteral("€ “x” –");
        QTest::newRow("last of the range") << QByteArray("\x9f\x9e") << QStringLiteral("Ÿž");
        QTest::newRow("undefined bytes kept as control codes")
            << QByteArray("\x81\x8d\x8f\x90\x9d") << QStringLiteral("\u0081\u008d\u008f\u0090\u009d");
        QTest::newRow("latin-1 above the range")
            << QByteArray("Caff\xe8 Citt\xe0 \xa0") << QStringLiteral("Caffè Città \u00a0");
        QTest::newRow("ascii and a zero byte")
            << QByteArray("a\0b", 3) << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void decodifica()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, testo);
        QCOMPARE(Windows1252::decodifica(bytes), testo);
    }
};

VT_TEST(Windows1252Test)
#include "tst_windows_1252.moc"
