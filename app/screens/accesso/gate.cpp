#include "screens/accesso/gate.h"

#include "screens/accesso/aggiornamento_obbligatorio.h"
#include "screens/accesso/home_shell_desktop.h"
#include "screens/comuni/intro_slides_screen.h"
#include "screens/schermate.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/onboarding_service.h"
#include "services/fisco/profilo_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/errore_caricamento.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "error.h"
#include "spawn.h"

#include <QDebug>
#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

QWidget *vistaCaricamento()
{
    auto *centro = new QWidget;
    auto *l = new QVBoxLayout(centro);
    l->addStretch(1);
    l->addWidget(new VtSpinner(40, VtColors::primary()), 0, Qt::AlignCenter);
    l->addStretch(1);
    auto *v = new GlassBackground(centro);
    v->setObjectName(QStringLiteral("vistaCaricamento"));
    return v;
}

namespace {

// Replaces what a gate shows; the old view goes once the event that
// replaced it has finished with it.
void sostituisci(QVBoxLayout *layout, QWidget *&corrente, QWidget *nuovo)
{
    if (corrente) {
        layout->removeWidget(corrente);
        corrente->hide();
        corrente->deleteLater();
    }
    corrente = nuovo;
    layout->addWidget(nuovo);
    nuovo->show();
}

// Pages pushed over the gate belong to what it showed before: a sign-in
// change or a blocking update takes them away with it.
void chiudiPagine(QWidget *gate)
{
    if (auto *nav = VtNavigator::of(gate); nav && nav->paginaDi(gate) == nav->widget(0))
        nav->popToRoot();
}

} // namespace

// ---------------------------------------------------------------- AuthedGate

AuthedGate::AuthedGate(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("authedGate"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    mostra(Vista::caricamento, vistaCaricamento());
    // Both start once the gate is in place; neither waits for the other.
    QPointer<AuthedGate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            spawn(self->_controllaVersione(), lcAccesso(), QStringLiteral("[aggiornamenti]"));
            spawn(self->_carica(), lcAccesso(), QStringLiteral("[gate]"));
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> AuthedGate::_controllaVersione()
{
    QPointer<AuthedGate> self(this);
    const std::optional<Aggiornamento> a = co_await Aggiornamenti::disponibile();
    if (!self || !a || !a->bloccoAttivo)
        co_return;
    m_mandatoryUpdate = a;
    rebuild();
}

QCoro::Task<void> AuthedGate::_carica()
{
    if (m_caricando)
        co_return;
    QPointer<AuthedGate> self(this);
    m_caricando = true;
    m_error.reset();
    rebuild();

    bool haProfilo = false;
    std::optional<QString> errore;
    for (int i = 0; i < kTentativi; ++i) {
        bool fallito = false;
        try {
            const auto profilo = co_await ProfiloService::instance().loadOrThrow();
            haProfilo = profilo.has_value();
            errore.reset();
        } catch (const std::exception &e) {
            errore = ErroreCaricamento::dettaglio(e);
            fallito = true;
            qCWarning(lcAccesso).noquote() << "[gate] profilo non letto, tentativo" << (i + 1) << ":" << errorText(e);
        }
        if (!self)
            co_return;
        if (!fallito)
            break;
        co_await Clock::delay(qint64(i + 1) * 2000);
        if (!self)
            co_return; // signed out meanwhile: nothing more to load
    }

    bool guidataVista = true; // an unreadable flag counts as shown
    try {
        const bool vista = co_await OnboardingService::instance().fatturazioneGuidataVista();
        guidataVista = vista;
    } catch (const std::exception &e) {
        qCWarning(lcAccesso).noquote() << "[gate] stato del profilo di fatturazione guidato non letto:" << errorText(e);
    }
    if (!self)
        co_return;

    m_error = errore;
    m_needsSetup = !errore && !haProfilo;
    m_showGuidedBilling = haProfilo && !guidataVista;
    m_caricando = false;
    rebuild();
}

QCoro::Task<void> AuthedGate::_fineFatturazioneGuidata()
{
    QPointer<AuthedGate> self(this);
    co_await OnboardingService::instance().segnaFatturazioneGuidata();
    if (!self)
        co_return;
    m_showGuidedBilling = false;
    rebuild();
}

void AuthedGate::rebuild()
{
    QPointer<AuthedGate> self(this);
    if (m_mandatoryUpdate) {
        if (m_vista != Vista::aggiornamento) {
            chiudiPagine(this);
            mostra(Vista::aggiornamento, new AggiornamentoObbligatorio(*m_mandatoryUpdate));
        }
    } else if (m_error) {
        mostra(Vista::errore, _erroreProfilo(*m_error));
    } else if (!m_needsSetup || m_caricando) {
        if (m_vista != Vista::caricamento)
            mostra(Vista::caricamento, vistaCaricamento());
    } else if (*m_needsSetup) {
        if (m_vista != Vista::setup)
            mostra(Vista::setup, Schermate::profiloSetup([self] {
                       if (self)
                           spawn(self->_carica(), lcAccesso(), QStringLiteral("[gate]"));
                   }));
    } else if (!m_showGuidedBilling) {
        if (m_vista != Vista::shell)
            mostra(Vista::shell, new HomeShellDesktop);
    } else if (m_vista != Vista::fatturazioneGuidata) {
        mostra(Vista::fatturazioneGuidata, Schermate::profiloFatturazione([self] {
                   if (self)
                       spawn(self->_fineFatturazioneGuidata(), lcAccesso(), QStringLiteral("[gate]"));
               }));
    }
}

void AuthedGate::mostra(Vista vista, QWidget *w)
{
    sostituisci(m_layout, m_corrente, w);
    m_vista = vista;
    emit vistaCambiata(vista);
}

QWidget *AuthedGate::_erroreProfilo(const QString &dettaglio)
{
    auto *colonna = new QWidget;
    auto *l = new QVBoxLayout(colonna);
    l->setContentsMargins(24, 32, 24, 32);
    l->setSpacing(14);
    l->addStretch(1);
    auto *icona = new QLabel(colonna);
    icona->setFixedSize(64, 64);
    icona->setPixmap(
        vtTinta(vtIcon(QStringLiteral("cloud_off")), QSize(64, 64), VtColors::textDim(), colonna->devicePixelRatioF()));
    l->addWidget(icona, 0, Qt::AlignHCenter);
    auto *titolo =
        vtEtichetta(QStringLiteral("Non riesco a leggere il tuo profilo"), vtFont(22, 800), Qt::white, colonna);
    titolo->setObjectName(QStringLiteral("erroreProfiloTitolo"));
    titolo->setAlignment(Qt::AlignCenter);
    titolo->setWordWrap(true);
    l->addWidget(titolo);
    auto *testo = vtEtichetta(QStringLiteral("Problema di connessione al database. Il tuo profilo è al sicuro: non ne "
                                             "verrà creato uno nuovo. Controlla la connessione e riprova."),
                              vtFont(14), VtColors::textDim(), colonna);
    testo->setAlignment(Qt::AlignCenter);
    testo->setWordWrap(true);
    l->addWidget(testo);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    auto *det = vtEtichetta(QStringLiteral("Dettaglio: ") + dettaglio, mono, VtColors::textMut(), colonna);
    det->setObjectName(QStringLiteral("erroreProfiloDettaglio"));
    det->setAlignment(Qt::AlignCenter);
    det->setWordWrap(true);
    det->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(det);
    l->addSpacing(8);

    QPointer<AuthedGate> self(this);
    auto *riprova = vtBottone(QStringLiteral("RIPROVA"), VtStileBottone::principale, colonna);
    riprova->setObjectName(QStringLiteral("erroreProfiloRiprova"));
    connect(riprova, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_carica(), lcAccesso(), QStringLiteral("[gate]"));
    });
    l->addWidget(riprova, 0, Qt::AlignHCenter);
    auto *esci = vtBottone(QStringLiteral("Esci"), VtStileBottone::testo, colonna);
    esci->setObjectName(QStringLiteral("erroreProfiloEsci"));
    connect(esci, &QPushButton::clicked, this,
            [] { spawn(AuthService::instance().signOut(), lcAccesso(), QStringLiteral("[gate]")); });
    l->addWidget(esci, 0, Qt::AlignHCenter);
    l->addStretch(1);

    auto *pagina = new GlassBackground(vtScorrevole(new ReadableWidth(colonna, 480)));
    pagina->setObjectName(QStringLiteral("erroreProfilo"));
    return pagina;
}

// ---------------------------------------------------------------------- Gate

Gate::Gate(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("gate"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    mostra(Vista::caricamento, vistaCaricamento());

    AuthService::instance().authState().listen(
        this,
        [this](std::optional<AuthUser> utente) {
            m_statoRicevuto = true;
            m_utente = std::move(utente);
            rebuild();
        },
        [](std::exception_ptr e) { logDetachedFailure(lcAccesso(), errorText(e), QStringLiteral("[gate]")); });
    spawn(leggiIntro(), lcAccesso(), QStringLiteral("[gate]"));
}

AuthedGate *Gate::authedGate() const
{
    return m_vista == Vista::autenticato ? qobject_cast<AuthedGate *>(m_corrente) : nullptr;
}

QCoro::Task<void> Gate::leggiIntro()
{
    QPointer<Gate> self(this);
    // Unreadable preferences leave the gate on the loading view.
    const bool visto = co_await OnboardingService::instance().introVisto();
    if (!self)
        co_return;
    m_introVisto = visto;
    rebuild();
}

void Gate::rebuild()
{
    if (!m_introVisto || !m_statoRicevuto) {
        if (m_vista != Vista::caricamento)
            mostra(Vista::caricamento, vistaCaricamento());
        return;
    }
    if (m_utente) {
        // One signed-in flow per account: other events of the same sign-in keep it.
        if (m_vista != Vista::autenticato || m_uid != m_utente->uid)
            mostra(Vista::autenticato, new AuthedGate, m_utente->uid);
        return;
    }
    if (*m_introVisto) {
        if (m_vista != Vista::login)
            mostra(Vista::login, Schermate::login());
        return;
    }
    if (m_vista != Vista::intro) {
        QPointer<Gate> self(this);
        mostra(Vista::intro, new IntroSlidesScreen([self] {
                   if (!self)
                       return;
                   self->m_introVisto = true;
                   self->rebuild();
               }));
    }
}

void Gate::mostra(Vista vista, QWidget *w, const QString &uid)
{
    if (vista != Vista::caricamento)
        chiudiPagine(this);
    sostituisci(m_layout, m_corrente, w);
    m_vista = vista;
    m_uid = uid;
    emit vistaCambiata(vista);
}
