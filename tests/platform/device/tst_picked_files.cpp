// PickedDoc and consegnaPdf: the picked-file record and the PDF save.
#include "device_fakes.h"
#include "error.h"
#include "platform.h"
#include "platform/device/picked_doc.h"
#include "services/pdf_output.h"
#include "test_await.h"
#include "test_registry.h"

#include <QTemporaryDir>
#include <QTest>

// Checks the save path from the dialog's answer to the bytes on disk. Tests queue an answer in the
// fake dialog, run consegnaPdf, then compare the returned path, the file content and the recorded
// dialog call.
class PickedFilesTest : public QObject {
    Q_OBJECT

private:
    vt_test::DeviceFakes m_fakes;
    std::unique_ptr<QTemporaryDir> m_dir;

    // A file that can't be opened reads as empty, just like an empty one, so callers compare with
    // non-empty content to catch a missing file.
    QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // Runs before each test and data row. Assigning a new QTemporaryDir deletes the previous one
    // with its files, so every row starts with an empty directory and new fakes.
    void init()
    {
        m_fakes = vt_test::installDeviceFakes();
        m_dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup() { Platform::reset(); }

    void base64OfPickedDocs()
    {
        QCOMPARE(PickedDoc{}.base64(), QString());
        // The explicit length of 6 matters: the third byte is zero, and without it the array would
        // stop after two bytes. The first three bytes encode to "//4A" and "pdf" to "cGRm".
        const PickedDoc doc{QByteArray("\xff\xfe\x00pdf", 6), QStringLiteral("application/pdf"), QStringLiteral("pdf")};
        QCOMPARE(doc.base64(), QStringLiteral("//4AcGRm"));
        QCOMPARE(doc.toCallableData().value(QStringLiteral("mimeType")).toString(), QStringLiteral("application/pdf"));
        QCOMPARE(doc.toCallableData().value(QStringLiteral("dataBase64")).toString(), doc.base64());
    }

    void savePath_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("name without the extension gets it") << "fattura_12"
                                                            << "fattura_12.pdf";
        QTest::newRow("upper-case extension is kept") << "Fattura.PDF"
                                                      << "Fattura.PDF";
        QTest::newRow("mixed-case extension is kept") << "estratto.Pdf"
                                                      << "estratto.Pdf";
        // The extension is appended, not swapped, so the name the user typed stays readable in the
        // result.
        QTest::newRow("another extension gets .pdf after it") << "report.txt"
                                                              << "report.txt.pdf";
    }
    void savePath()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        // For the first row the dialog answers with fattura_12 in the temporary directory, and
        // both the returned path and the file on disk must end in fattura_12.pdf.
        m_fakes.fileDialogs->saves.push_back(m_dir->filePath(chosen));
        const auto path = vt_test::await(consegnaPdf(QByteArray("%PDF-1.7 uno"), QStringLiteral("Salva fattura"),
                                                     QStringLiteral("Fattura_12_2026.pdf")));
        // Must come before the dereference below: on a cancelled save this comparison fails and
        // returns, so an empty optional is not read.
        QCOMPARE(path, std::optional<QString>(m_dir->filePath(written)));
        QCOMPARE(read(*path), QByteArray("%PDF-1.7 uno"));
        const auto &call = m_fakes.fileDialogs->calls.constLast();
        QCOMPARE(call.title, QStringLiteral("Salva fattura"));
        QCOMPARE(call.suggestedName, QStringLiteral("Fattura_12_2026.pdf"));
        QCOMPARE(call.extensions, QStringList{QStringLiteral("pdf")});
    }

    void cancelWritesNothing()
    {
        // No answer is queued, which the fake dialog treats as a cancel; the call returns no path
        // and does not throw.
        QVERIFY(!vt_test::await(consegnaPdf(QByteArray("x"), QStringLiteral("Salva"), QStringLiteral("a.pdf"))));
        QVERIFY(QDir(m_dir->path()).isEmpty());
    }

    void savingOverAFileReplacesIt()
    {
        const QString target = m_dir->filePath(QStringLiteral("doc.pdf"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is far longer than the 10 new bytes, so a save that overwrote without
        // truncating would leave a tail of 'o' and fail the comparison.
        old.write(QByteArray(5000, 'o'));
        old.close();
        m_fakes.fileDialogs->saves.push_back(target);
        vt_test::await(consegnaPdf(QByteArray("%PDF nuovo"), QStringLiteral("Salva"), QStringLiteral("doc.pdf")));
        QCOMPARE(read(target), QByteArray("%PDF nuovo"));
    }

    void writeErrorReachesTheCaller()
    {
        // The parent directories don't exist, so the file can't be created. The error must arrive
        // as an exception, distinct from the empty result of a cancel.
        m_fakes.fileDialogs->saves.push_back(m_dir->filePath(QStringLiteral("cartella/che/non/esiste/doc.pdf")));
        QVERIFY_THROWS_EXCEPTION(PlatformException, vt_test::await(consegnaPdf(QByteArray("x"), QStringLiteral("Salva"),
                                                                               QStringLiteral("doc.pdf"))));
    }
};

VT_TEST(PickedFilesTest)
#include "tst_picked_files.moc"
