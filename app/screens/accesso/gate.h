#pragma once
// The start-up gate, home of the root window: it decides at every moment
// which full screen the user sees before and around the desktop shell.
//
// Gate waits for the intro flag and follows the authentication state:
// nobody signed in means the intro slides (until seen once on this
// machine) or the login screen; a signed-in user means AuthedGate. Signing
// out anywhere comes back here through the state stream.
//
// AuthedGate belongs to one sign-in: it checks for a blocking update and
// loads the fiscal profile (three attempts, waiting 2, 4 and 6 s of the
// injectable clock after each failure), then shows, the first that
// applies: the blocking update, the profile-error page, the loading view
// (first load, or a reload running), the first-run wizard (only when the
// read succeeded and found no profile: a failed read never leads to a new
// profile), the guided billing profile (once per machine), the shell.
#include "app_export.h"
#include "auth/auth_user.h"
#include "platform/testable.h"
#include "services/accesso/aggiornamenti.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QVBoxLayout;

// The shared loading view: a centred progress indicator over the glass.
VT_APP_EXPORT QWidget *vistaCaricamento();

class VT_APP_EXPORT AuthedGate : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTentativi = 3;

    enum class Vista { aggiornamento, errore, caricamento, setup, fatturazioneGuidata, shell };

    explicit AuthedGate(QWidget *parent = nullptr);

    Vista vista() const { return m_vista; }
    QWidget *corrente() const { return m_corrente; }

    // Loads the profile and the guided-billing flag and applies the
    // outcome. Also the wizard's finishing action and the error page's
    // "RIPROVA".
    QCoro::Task<void> _carica();
    // Keeps an available update when it is blocking.
    QCoro::Task<void> _controllaVersione();
    QWidget *_erroreProfilo(const QString &dettaglio);

    const std::optional<QString> &error() const { return m_error; }
    bool showGuidedBilling() const { return m_showGuidedBilling; }

signals:
    void vistaCambiata(AuthedGate::Vista vista);

private:
    VT_TESTABLE(GateTest);
    const std::optional<bool> &needsSetup() const { return m_needsSetup; }
    const std::optional<Aggiornamento> &mandatoryUpdate() const { return m_mandatoryUpdate; }
    void rebuild();
    void mostra(Vista vista, QWidget *w);
    QCoro::Task<void> _fineFatturazioneGuidata();

    std::optional<bool> m_needsSetup;
    std::optional<QString> m_error;
    bool m_showGuidedBilling = false;
    std::optional<Aggiornamento> m_mandatoryUpdate;
    bool m_caricando = false;

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_corrente = nullptr;
    Vista m_vista = Vista::caricamento;
};

class VT_APP_EXPORT Gate : public QWidget {
    Q_OBJECT
public:
    enum class Vista { caricamento, intro, login, autenticato };

    explicit Gate(QWidget *parent = nullptr);

    Vista vista() const { return m_vista; }
    QWidget *corrente() const { return m_corrente; }
    // The signed-in flow on screen, or nullptr.
    AuthedGate *authedGate() const;

signals:
    void vistaCambiata(Gate::Vista vista);

private:
    QCoro::Task<void> leggiIntro();
    void rebuild();
    void mostra(Vista vista, QWidget *w, const QString &uid = {});

    std::optional<bool> m_introVisto;
    bool m_statoRicevuto = false;
    std::optional<AuthUser> m_utente;

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_corrente = nullptr;
    Vista m_vista = Vista::caricamento;
    QString m_uid;
};
