#include "main.h"

#include "screens/accesso/aggiornamento_dati.h"
#include "screens/accesso/gate.h"
#include "services/accesso/aggiornamenti.h"
#include "services/fatture/ricostruzione_viste.h"
#include "services/fisco/rates_config.h"
#include "utils/log_categorie.h"

#include "error.h"
#include "platform.h"
#include "settings.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_navigator.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTranslator>

namespace vantoro {

namespace {

QPointer<VantoroApp> g_root;

bool isTextInput(const QWidget *w)
{
    if (!w)
        return false;
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w))
        return true;
    if (const auto *t = qobject_cast<const QTextEdit *>(w))
        return !t->isReadOnly();
    if (const auto *p = qobject_cast<const QPlainTextEdit *>(w))
        return !p->isReadOnly();
    if (const auto *c = qobject_cast<const QComboBox *>(w))
        return c->isEditable();
    return false;
}

// A press on a text field's own parts (a spin box's arrows, a combo's
// line edit) stays inside that field.
bool insideTextInput(QWidget *w)
{
    for (; w; w = w->parentWidget())
        if (isTextInput(w))
            return true;
    return false;
}

// Step 2: Italian month and day names come with Qt's own locale data; what
// is loaded here is Qt's Italian texts (dialog buttons, pickers) and the
// it_IT default, whatever the system language.
void caricaFormatiItaliani()
{
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    static QTranslator *qtbase = nullptr;
    if (qtbase)
        return;
    qtbase = new QTranslator(qApp);
    if (qtbase->load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtbase);
    else
        qCWarning(lcAvvio).noquote() << "testi italiani di Qt non trovati";
}

// Step 4: the tax parameters; the built-in defaults stand when the stored
// ones cannot be read, so start-up never fails here.
QCoro::Task<void> caricaParametriFiscali()
{
    co_await RatesService::instance().load();
}

// Step 5: the packaged version; Aggiornamenti::inizializza reads it and
// catches its own errors.
QCoro::Task<void> leggiVersione()
{
    co_await Aggiornamenti::inizializza();
}

} // namespace

VantoroApp::VantoroApp(QWidget *home)
{
    // The one dark theme; there is no other and no switch.
    VtTheme::installa();
    setObjectName(QStringLiteral("vantoroApp"));
    setWindowTitle(QStringLiteral("Vantoro"));
    setLocale(QLocale(QLocale::Italian, QLocale::Italy));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1280, 820);
    // Pages are pushed on this navigator, above the home.
    auto *navigator = new VtNavigator(this);
    navigator->setObjectName(QStringLiteral("navigatore"));
    navigator->setRoot(home ? home : new Gate);
    setCentralWidget(navigator);
    qApp->installEventFilter(this);
    // A screen waiting for a view being rebuilt says so over the window.
    new AggiornamentoDati(this);
    g_root = this;
}

VantoroApp::~VantoroApp()
{
    qApp->removeEventFilter(this);
}

VantoroApp *VantoroApp::instance()
{
    return g_root.data();
}

bool VantoroApp::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *target = static_cast<QWidget *>(watched);
        QWidget *focus = QApplication::focusWidget();
        if (focus && target->window() == this && focus->window() == this && insideTextInput(focus) &&
            !insideTextInput(target))
            focus->clearFocus();
    }
    return false; // the press always goes on to its target
}

QCoro::Task<void> avvio(std::function<void(QString)> trace)
{
    const std::function<void(const char *)> passo = [&trace](const char *nome) {
        if (trace)
            trace(QString::fromLatin1(nome));
    };

    passo("binding");
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw PlatformException(QStringLiteral("avvio"), QStringLiteral("failed-precondition"),
                                QStringLiteral("applicazione grafica non inizializzata"));

    passo("formati");
    caricaFormatiItaliani();

    passo("backend");
    Platform::initializeApp(BuildSettings::deploymentOptions());
    // Closing stops a view's rebuild after its batch in hand, before the
    // store closes; the next start goes on from there.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { ricostruzione_viste::ferma(); });

    passo("parametri");
    co_await caricaParametriFiscali();

    passo("versione");
    co_await leggiVersione();

    passo("indietro"); // the system Back action does not exist on the desktop

    passo("vista");
    auto *root = new VantoroApp;
    root->show();
}

void mostraErroreFatale(const QString &dettaglio)
{
    qCWarning(lcAvvio).noquote() << "avvio non riuscito:" << dettaglio;
    auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Vantoro"),
                                QStringLiteral("Vantoro non è riuscito ad avviarsi."), QMessageBox::Close);
    box->setObjectName(QStringLiteral("erroreFatale"));
    box->setInformativeText(dettaglio);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
    box->open();
}

namespace {
QCoro::Task<void> avvia()
{
    try {
        co_await avvio();
    } catch (const std::exception &e) {
        mostraErroreFatale(errorText(e));
    }
}
} // namespace

int main(int argc, char **argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    avvia();
    return QApplication::exec();
}

} // namespace vantoro
