#include "screens/commercialista/assistente_screen.h"

#include "screens/commercialista/chat_composer.h"
#include "services/commercialista/assistente_service.h"
#include "services/profilo/ai_consent_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_animazione.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "error.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString kTagAssistente = QStringLiteral("[assistente]");
} // namespace

const QString AssistenteScreen::kSaluto = QStringLiteral(
    "Ciao! Sono il tuo assistente fiscale. Chiedimi quello che vuoi sul tuo fisco — userò i tuoi dati per "
    "risponderti. Per le decisioni importanti, verifica sempre col commercialista.");

const QStringList AssistenteScreen::kSuggerimenti{
    QStringLiteral("Quanto devo mettere da parte per le tasse?"), QStringLiteral("Posso dedurre il telefono?"),
    QStringLiteral("Quando pago i contributi?"), QStringLiteral("Come funziona il regime forfettario?")};

AssistenteScreen::AssistenteScreen(QVariantMap contesto, QWidget *parent)
    : QWidget(parent), m_contesto(std::move(contesto)), m_animazione(new VtAnimazione(0, this))
{
    setObjectName(QStringLiteral("assistenteScreen"));
    m_msgs.append(Msg{kSaluto, false});

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto *testata = new VtTestataPagina(QStringLiteral("Assistente fiscale"));
    testata->setObjectName(QStringLiteral("assistenteTestata"));
    l->addWidget(testata);

    auto *contenuto = new QWidget;
    contenuto->setObjectName(QStringLiteral("assistenteConversazione"));
    m_lista = new QVBoxLayout(contenuto);
    m_lista->setContentsMargins(VtTestataPagina::kMargineLato, 4, VtTestataPagina::kMargineLato, 12);
    m_lista->setSpacing(10);
    m_scorri = vtScorrevole(contenuto);
    m_scorri->setObjectName(QStringLiteral("assistenteScorri"));
    l->addWidget(m_scorri, 1);

    // The suggested questions: a row of chips that scrolls sideways.
    auto *chips = new QWidget;
    auto *cl = new QHBoxLayout(chips);
    cl->setContentsMargins(VtTestataPagina::kMargineLato, 0, VtTestataPagina::kMargineLato, 0);
    cl->setSpacing(8);
    QPointer<AssistenteScreen> self(this);
    for (int i = 0; i < kSuggerimenti.size(); ++i) {
        auto *chip = vtBottone(kSuggerimenti.at(i), VtStileBottone::contorno);
        chip->setObjectName(QStringLiteral("assistenteSuggerimento%1").arg(i));
        chip->setFixedHeight(36);
        const QString domanda = kSuggerimenti.at(i);
        connect(chip, &QPushButton::clicked, this, [self, domanda] {
            if (self)
                spawn(self->_invia(domanda), lcCommercialista(), kTagAssistente);
        });
        cl->addWidget(chip);
    }
    cl->addStretch(1);
    auto *riga = new QScrollArea;
    riga->setObjectName(QStringLiteral("assistenteSuggerimenti"));
    riga->setWidget(chips);
    riga->setWidgetResizable(true);
    riga->setFrameShape(QFrame::NoFrame);
    riga->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    riga->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    riga->setFixedHeight(40 + 12);
    riga->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    riga->viewport()->setAutoFillBackground(false);
    chips->setAutoFillBackground(false);
    m_suggerimenti = riga;
    l->addWidget(riga);

    auto *composer = new QWidget;
    auto *hl = new QHBoxLayout(composer);
    hl->setContentsMargins(VtTestataPagina::kMargineLato, 8, VtTestataPagina::kMargineLato, 18);
    hl->setSpacing(10);
    m_campo = new CampoComposizione(QStringLiteral("Scrivi una domanda…"));
    m_campo->setObjectName(QStringLiteral("assistenteCampo"));
    hl->addWidget(m_campo, 1, Qt::AlignBottom);
    m_invia = new BottoneInvio(46);
    m_invia->setObjectName(QStringLiteral("assistenteInvia"));
    hl->addWidget(m_invia, 0, Qt::AlignBottom);
    l->addWidget(composer);

    const auto invia = [self] {
        if (self)
            spawn(self->_invia(self->m_campo->testo()), lcCommercialista(), kTagAssistente);
    };
    connect(m_campo, &CampoComposizione::invio, this, invia);
    connect(m_invia, &QAbstractButton::clicked, this, invia);
    connect(m_animazione, &VtAnimazione::tick, this,
            [this](double v) { m_scorri->verticalScrollBar()->setValue(int(v)); });

    aggiorna();
}

int AssistenteScreen::larghezzaBolla() const
{
    const QWidget *finestra = window();
    const int w = finestra ? finestra->width() : width();
    return std::clamp(int(w * 0.78), 0, 560);
}

void AssistenteScreen::aggiorna()
{
    while (QLayoutItem *item = m_lista->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int massimo = larghezzaBolla();
    const auto aggiungi = [this, massimo](BollaMessaggio *b, bool mio) {
        b->setLarghezzaMassima(massimo);
        auto *riga = new QHBoxLayout;
        riga->setContentsMargins(0, 0, 0, 0);
        if (mio)
            riga->addStretch(1);
        riga->addWidget(b);
        if (!mio)
            riga->addStretch(1);
        auto *contenitore = new QWidget;
        contenitore->setLayout(riga);
        m_lista->addWidget(contenitore);
    };
    BollaMessaggio::Stile utente;
    utente.mio = true;
    utente.riempimento = VtColors::alpha(VtColors::primary(), 0.85);
    utente.bordo = VtColors::white(0.16);
    BollaMessaggio::Stile altro;
    altro.riempimento = VtColors::white(0.07);
    altro.bordo = VtColors::white(0.16);
    for (const Msg &m : std::as_const(m_msgs)) {
        auto *b = new BollaMessaggio(m.testo, QString(), m.fromUser ? utente : altro);
        b->setObjectName(m.fromUser ? QStringLiteral("assistenteDomanda") : QStringLiteral("assistenteRisposta"));
        aggiungi(b, m.fromUser);
    }
    if (m_attesa) {
        auto *b = new BollaMessaggio(QString(), QString(), altro, new VtSpinner(18, Qt::white));
        b->setObjectName(QStringLiteral("assistenteInAttesa"));
        aggiungi(b, false);
    }
    m_lista->addStretch(1);
    m_suggerimenti->setVisible(m_msgs.size() <= 1);
    m_invia->setEnabled(!m_attesa);
}

void AssistenteScreen::scorriInFondo()
{
    // After the next frame, once the new bubbles have their size.
    QPointer<AssistenteScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_scorri->isVisible())
            return;
        QScrollBar *barra = self->m_scorri->verticalScrollBar();
        self->m_animazione->avvia(barra->value(), barra->maximum(), 250, QEasingCurve::OutCubic);
    });
}

QCoro::Task<void> AssistenteScreen::_invia(QString testo)
{
    const QString domanda = testo.trimmed();
    if (domanda.isEmpty() || m_attesa)
        co_return;
    QPointer<AssistenteScreen> self(this);
    if (domanda.size() > AssistenteService::kDomandaMax) {
        VtMessenger::of(this)->showSnackBar(
            QStringLiteral("Domanda troppo lunga: al massimo %1 caratteri.").arg(AssistenteService::kDomandaMax));
        co_return;
    }
    // Without a service set nothing leaves the computer: no consent to ask,
    // and the answer says the assistant is not configured.
    const std::optional<QString> servizio = co_await AiConsentService::instance().servizioConfigurato();
    if (!self || self->m_attesa)
        co_return;
    if (servizio) {
        const bool consenso = co_await AiConsentService::instance().assicuraConsenso(this);
        if (!consenso || !self || self->m_attesa)
            co_return;
    }

    m_msgs.append(Msg{domanda, true});
    m_attesa = true;
    m_campo->clear();
    aggiorna();
    scorriInFondo();

    QList<std::pair<bool, QString>> conversazione;
    for (const Msg &m : std::as_const(m_msgs))
        conversazione.append({m.fromUser, m.testo});
    const QVariantList storico = AssistenteService::storicoDa(conversazione);

    QString risposta;
    try {
        risposta = co_await AssistenteService::instance().chiedi(m_contesto, domanda, storico);
    } catch (const std::exception &e) {
        risposta = AssistenteService::kPrefissoErrore + userErrorText(e);
    }
    if (!self)
        co_return;
    m_msgs.append(Msg{risposta, false});
    m_attesa = false;
    aggiorna();
    scorriInFondo();
}

void AssistenteScreen::paintEvent(QPaintEvent *event)
{
    vtSfondoPagina(this);
    QWidget::paintEvent(event);
}

void AssistenteScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int massimo = larghezzaBolla();
    for (auto *b : findChildren<BollaMessaggio *>())
        b->setLarghezzaMassima(massimo);
}
