// Start-up: the order of the steps, the stop before the window when the
// backend is missing, the Italian locale and texts, the focus release.
#include "auth/desktop_google_sign_in.h"
#include "clock.h"
#include "error.h"
#include "main.h"
#include "platform.h"
#include "platform_fixture.h"
#include "settings.h"
#include "test_await.h"
#include "test_registry.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {
QString errorOf(QCoro::Task<void> task)
{
    try {
        vt_test::await(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("ok");
}
} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        Platform::reset();
        QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    }

    void withoutBackendTheWindowNeverShows()
    {
        QStringList steps;
        const QString error = errorOf(vantoro::avvio([&](const QString &s) { steps << s; }));
        QVERIFY2(error.contains(QStringLiteral("failed-precondition")), qPrintable(error));
        QCOMPARE(steps, (QStringList{QStringLiteral("binding"), QStringLiteral("formati"), QStringLiteral("backend")}));
        QVERIFY(!vantoro::VantoroApp::instance());
    }

    void buildSettingsHaveSafeDefaults()
    {
        // Neither the tests nor a default build touch the network.
        QVERIFY(BuildSettings::versionFileUrl().isEmpty());
        QVERIFY(BuildSettings::googleClientId().isEmpty());
        DesktopGoogleSignIn google;
        try {
            vt_test::await(google.signIn());
            QFAIL("Google sign-in without a client identity");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
        }
        QCOMPARE(BuildSettings::splitList(QStringLiteral(" a@b.it ,, C@d.it ,")),
                 (QStringList{QStringLiteral("a@b.it"), QStringLiteral("C@d.it")}));
        QCOMPARE(BuildSettings::pecDomains().size(), 8);
        QVERIFY(BuildSettings::taxAgencyPortal().startsWith(QStringLiteral("https://")));
        QVERIFY(!BuildSettings::supportEmail().isEmpty());
    }

    void fatalErrorIsAPlainDialog()
    {
        vantoro::mostraErroreFatale(QStringLiteral("[platform/failed-precondition] nessun servizio registrato: store"));
        QMessageBox *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("erroreFatale"))
                box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("Vantoro non è riuscito ad avviarsi."));
        QVERIFY(box->informativeText().contains(QStringLiteral("store")));
    }

    void italianWhateverTheSystemLanguage()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        errorOf(vantoro::avvio());
        QCOMPARE(QLocale().name(), QStringLiteral("it_IT"));
        QCOMPARE(QLocale().toString(QDate(2026, 3, 2), QStringLiteral("d MMMM yyyy")), QStringLiteral("2 marzo 2026"));
        QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annulla"));
        QCOMPARE(box.button(QDialogButtonBox::Save)->text(), QStringLiteral("Salva"));
    }

    void rootWindowReleasesTheFocus()
    {
        auto *home = new QWidget;
        auto *layout = new QVBoxLayout(home);
        auto *field = new QLineEdit;
        auto *other = new QLineEdit;
        auto *button = new QPushButton(QStringLiteral("Salva"));
        auto *blank = new QWidget;
        blank->setMinimumSize(200, 100);
        layout->addWidget(field);
        layout->addWidget(other);
        layout->addWidget(button);
        layout->addWidget(blank);
        vantoro::VantoroApp root(home);
        QCOMPARE(root.windowTitle(), QStringLiteral("Vantoro"));
        root.show();
        QVERIFY(QTest::qWaitForWindowActive(&root));
        QSignalSpy clicked(button, &QPushButton::clicked);

        field->setFocus();
        QVERIFY(field->hasFocus());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1); // the press still reaches the button
        QVERIFY(!field->hasFocus());

        field->setFocus();
        QTest::mouseClick(blank, Qt::LeftButton);
        QVERIFY(!field->hasFocus());

        // Another field takes the focus as usual.
        field->setFocus();
        QTest::mouseClick(other, Qt::LeftButton);
        QVERIFY(other->hasFocus());

        // A wheel step leaves the focus alone.
        QWheelEvent wheel(QPointF(5, 5), blank->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(blank, &wheel);
        QVERIFY(other->hasFocus());
    }
};

VT_TEST(StartupTest)
#include "tst_startup.moc"
