#pragma once
// App's entry. The host registers the platform engines, creates the
// QApplication and then calls vantoro::main, which runs the start-up
// sequence and shows the root window.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QString>

#include <functional>

namespace vantoro {

VT_APP_EXPORT int main(int argc, char **argv);

// The start-up sequence, each step awaited before the next:
// "binding", "formati", "backend", "parametri", "versione", "indietro",
// "vista". trace (tests) hears each step's name as it starts. The tax
// parameters and the version catch their own errors; a failure of any other
// step ends the sequence before the window, and is thrown.
VT_APP_EXPORT QCoro::Task<void> avvio(std::function<void(QString)> trace = {});

// What the user sees when start-up fails: a plain dialog; the process
// quits when it closes.
VT_APP_EXPORT void mostraErroreFatale(const QString &dettaglio);

// The root window: title "Vantoro", the dark theme, the Italian locale
// whatever the system language, and the focus release (a press outside a
// text field takes the keyboard focus away from it; the press still reaches
// its target). Its content is a VtNavigator whose root is the home (the
// start-up gate).
class VT_APP_EXPORT VantoroApp : public QMainWindow {
public:
    explicit VantoroApp(QWidget *home = nullptr);
    ~VantoroApp() override;

    // The one root window, while it exists.
    static VantoroApp *instance();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace vantoro
