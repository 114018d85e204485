#include "screens/accesso/login_screen.h"

#include "screens/profilo/server_condiviso_screen.h"

#include "auth/auth_client.h"
#include "error.h"
#include "platform.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/biometric_service.h"
#include "spawn.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/glass.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_page.h"
#include "widgets/vt_ui.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <utility>

namespace {

const QString kGenerico = QStringLiteral("Accesso non riuscito. Riprova.");
const QString kGoogleAssente = QStringLiteral("L'accesso con Google non è disponibile in questa versione.");
constexpr int kMargine = 24;
constexpr int kPaddingCard = 20;

// An icon drawn at 18 logical pixels in both resolutions the screens use.
template <typename Disegno>
QIcon iconaDisegnata(Disegno disegna)
{
    QIcon icona;
    for (const qreal dpr : {1.0, 2.0}) {
        QPixmap pm(QSize(18, 18) * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        disegna(p, QRectF(0, 0, 18, 18));
        p.end();
        icona.addPixmap(pm);
    }
    return icona;
}

// The "G" of the Google button, in the outlined buttons' pink.
QIcon iconaGoogle()
{
    return iconaDisegnata([](QPainter &p, const QRectF &r) {
        p.setPen(VtColors::primary());
        p.setFont(vtFont(17, 800));
        p.drawText(r, Qt::AlignCenter, QStringLiteral("G"));
    });
}

// A fingerprint: nested open arcs around a short centre stroke.
QIcon iconaImpronta()
{
    return iconaDisegnata([](QPainter &p, const QRectF &r) {
        QPen penna(VtColors::primary(), 1.4, Qt::SolidLine, Qt::RoundCap);
        p.setPen(penna);
        p.setBrush(Qt::NoBrush);
        const QPointF c(r.center().x(), r.center().y() + 1);
        for (int i = 0; i < 4; ++i) {
            const qreal raggio = 2.2 + i * 2.2;
            const QRectF arco(c.x() - raggio, c.y() - raggio, 2 * raggio, 2 * raggio);
            // Each ring opens at the bottom, a little more on one side.
            p.drawArc(arco, (-50 + i * 8) * 16, (280 - i * 14) * 16);
        }
        p.drawLine(QPointF(c.x(), c.y() - 0.5), QPointF(c.x(), c.y() + 4));
    });
}

QLineEdit *campoLogin(const QString &nomeOggetto, const QString &suggerimento)
{
    auto *e = new QLineEdit;
    e->setObjectName(nomeOggetto);
    e->setPlaceholderText(suggerimento);
    return e;
}

// A thin line for the "oppure" divider.
QWidget *linea()
{
    auto *l = new QWidget;
    l->setFixedHeight(1);
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, VtColors::glassBorder());
    l->setPalette(pal);
    return l;
}

} // namespace

LoginScreen::LoginScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loginScreen"));

    auto *colonna = new QWidget;
    m_colonna = colonna;
    colonna->setObjectName(QStringLiteral("loginColonna"));
    colonna->setMaximumWidth(420);
    auto *lc = new QVBoxLayout(colonna);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(6);

    auto *titolo = vtEtichetta(QStringLiteral("Vantoro"), vtFont(34, 900), Qt::white);
    titolo->setObjectName(QStringLiteral("loginTitolo"));
    titolo->setAlignment(Qt::AlignCenter);
    lc->addWidget(titolo);
    auto *motto =
        vtEtichetta(QStringLiteral("il salvadanaio fiscale della tua partita IVA"), vtFont(14), VtColors::textMut());
    motto->setAlignment(Qt::AlignCenter);
    motto->setWordWrap(true);
    lc->addWidget(motto);
    lc->addSpacing(28);

    auto *modulo = new QWidget;
    auto *lm = new QVBoxLayout(modulo);
    lm->setContentsMargins(0, 0, 0, 0);
    lm->setSpacing(12);

    nome = campoLogin(QStringLiteral("loginNome"), QStringLiteral("Nome e cognome"));
    email = campoLogin(QStringLiteral("loginEmail"), QStringLiteral("Email"));
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    password = campoLogin(QStringLiteral("loginPassword"), QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    lm->addWidget(nome);
    lm->addWidget(email);
    lm->addWidget(password);

    m_errore = vtEtichetta(QString(), vtFont(13), VtColors::error());
    m_errore->setObjectName(QStringLiteral("loginErrore"));
    m_errore->setTextFormat(Qt::PlainText);
    m_errore->setWordWrap(true);
    m_errore->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lm->addWidget(m_errore);

    m_principale = new VtBusyButton(QStringLiteral("ACCEDI"));
    m_principale->setObjectName(QStringLiteral("loginAccedi"));
    lm->addWidget(m_principale);

    // A shared server signs in no Google account: not offered there.
    bool google = true;
    try {
        google = Platform::auth().signsInWithGoogle();
    } catch (const std::exception &e) {
        qCWarning(lcAccesso).noquote() << "Accesso: modo di accesso non letto, Google offerto:" << errorText(e);
    }
    QWidget *social = _socialBlock();
    social->setVisible(google);
    lm->addWidget(social);

    m_dimenticata = vtBottone(QStringLiteral("Password dimenticata?"), VtStileBottone::testo);
    m_dimenticata->setObjectName(QStringLiteral("loginPasswordDimenticata"));
    lm->addWidget(m_dimenticata, 0, Qt::AlignRight);

    m_modo = vtBottone(QString(), VtStileBottone::testo);
    m_modo->setObjectName(QStringLiteral("loginCambiaModo"));
    lm->addWidget(m_modo, 0, Qt::AlignHCenter);

    m_bio = vtBottone(QStringLiteral("Accedi con Face ID / impronta"), VtStileBottone::contorno);
    m_bio->setObjectName(QStringLiteral("loginBiometria"));
    m_bio->setIcon(iconaImpronta());
    lm->addWidget(m_bio);

    // Reached before any account exists: where the books are kept is chosen
    // before signing up on a shared server.
    auto *server = vtBottone(QStringLiteral("Server condiviso"), VtStileBottone::testo);
    server->setObjectName(QStringLiteral("loginServerCondiviso"));
    server->setToolTip(QStringLiteral("Gli stessi dati su più computer, o solo su questo."));
    lm->addWidget(server, 0, Qt::AlignHCenter);
    connect(server, &QPushButton::clicked, this, [this] {
        spawn(openVtPage(this, QStringLiteral("Server condiviso"), new ServerCondivisoScreen), lcAccesso(),
              QStringLiteral("[login]"));
    });

    auto *card = new GlassCard(modulo, QMargins(kPaddingCard, kPaddingCard, kPaddingCard, kPaddingCard));
    card->setObjectName(QStringLiteral("loginCard"));
    lc->addWidget(card);

    // Centred both ways (see _centra); the scroll area takes over when the
    // window is short.
    auto *pagina = new QWidget;
    m_pagina = new QVBoxLayout(pagina);
    m_pagina->setContentsMargins(kMargine, kMargine, kMargine, kMargine);
    m_sopra = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_pagina->addItem(m_sopra);
    auto *riga = new QHBoxLayout;
    riga->addStretch(1);
    riga->addWidget(colonna, 420);
    riga->addStretch(1);
    m_pagina->addLayout(riga);
    m_pagina->addStretch(1);

    m_scorri = vtScorrevole(pagina);
    m_scorri->viewport()->installEventFilter(this);
    auto *sfondo = new GlassBackground(new SchermoPieno(m_scorri));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(sfondo);

    connect(m_principale, &QPushButton::clicked, this,
            [this] { spawn(_submit(), lcAccesso(), QStringLiteral("[login]")); });
    connect(m_dimenticata, &QPushButton::clicked, this,
            [this] { spawn(_forgotPassword(), lcAccesso(), QStringLiteral("[login]")); });
    connect(m_modo, &QPushButton::clicked, this, [this] { _cambiaModo(); });
    connect(m_bio, &QPushButton::clicked, this, [this] { spawn(_bioLogin(), lcAccesso(), QStringLiteral("[login]")); });
    // Enter in any field is the main button.
    for (QLineEdit *e : {nome, email, password})
        connect(e, &QLineEdit::returnPressed, this, [this] {
            if (!busy)
                spawn(_submit(), lcAccesso(), QStringLiteral("[login]"));
        });

    // Signed out by the server rather than by the user: why, in the error line.
    const QString motivo = AuthService::instance().takeSignOutReason();
    if (!motivo.isEmpty())
        errore = motivo;
    _aggiorna();
    spawn(_leggiBio(), lcAccesso(), QStringLiteral("[login]"));
}

LoginScreen::~LoginScreen() = default;

QWidget *LoginScreen::_socialBlock()
{
    auto *blocco = new QWidget;
    blocco->setObjectName(QStringLiteral("loginSocial"));
    auto *l = new QVBoxLayout(blocco);
    l->setContentsMargins(0, 4, 0, 0);
    l->setSpacing(12);

    auto *divisore = new QHBoxLayout;
    divisore->setSpacing(10);
    divisore->addWidget(linea(), 1, Qt::AlignVCenter);
    divisore->addWidget(vtEtichetta(QStringLiteral("oppure"), vtFont(12), VtColors::textMut()));
    divisore->addWidget(linea(), 1, Qt::AlignVCenter);
    l->addLayout(divisore);

    m_google = vtBottone(QStringLiteral("Continua con Google"), VtStileBottone::contorno);
    m_google->setObjectName(QStringLiteral("loginGoogle"));
    m_google->setIcon(iconaGoogle());
    connect(m_google, &QPushButton::clicked, this, [this] {
        spawn(_social([] { return AuthService::instance().signInWithGoogle(); }), lcAccesso(),
              QStringLiteral("[login]"));
    });
    l->addWidget(m_google);
    return blocco;
}

void LoginScreen::_aggiorna()
{
    nome->setVisible(registrazione);
    m_errore->setVisible(errore.has_value());
    m_errore->setText(errore.value_or(QString()));

    m_principale->setBusy(busy);
    // While busy the button shows the spinner; the right text comes back with it.
    if (!busy)
        m_principale->setText(registrazione ? QStringLiteral("CREA ACCOUNT") : QStringLiteral("ACCEDI"));
    m_google->setEnabled(!busy);
    m_dimenticata->setVisible(!registrazione);
    m_dimenticata->setEnabled(!busy);
    m_modo->setText(registrazione ? QStringLiteral("Hai già un account? Accedi")
                                  : QStringLiteral("Non hai un account? Registrati"));
    m_bio->setVisible(!registrazione && bioAttivo);
    m_bio->setEnabled(!busy);
    _centra();
}

void LoginScreen::_centra()
{
    // The column is centred as if the error line were not there, so that the
    // line, when it comes, grows the card downwards instead of moving it.
    const int larghezza = m_colonna->width() > 0 ? m_colonna->width() : m_colonna->maximumWidth();
    int altezza =
        m_colonna->hasHeightForWidth() ? m_colonna->heightForWidth(larghezza) : m_colonna->sizeHint().height();
    if (!m_errore->isHidden()) {
        const int testo = m_errore->width() > 0 ? m_errore->width() : larghezza - 2 * kPaddingCard;
        altezza -= m_errore->heightForWidth(testo) + m_errore->parentWidget()->layout()->spacing();
    }
    const int libero = m_scorri->viewport()->height() - 2 * kMargine;
    const int sopra = std::max(0, (libero - altezza) / 2);
    if (m_sopra->sizeHint().height() == sopra)
        return;
    m_sopra->changeSize(0, sopra, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_pagina->invalidate();
}

bool LoginScreen::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_scorri->viewport() && e->type() == QEvent::Resize)
        _centra();
    return QWidget::eventFilter(o, e);
}

void LoginScreen::_cambiaModo()
{
    // The typed texts and any error stay as they are.
    registrazione = !registrazione;
    _aggiorna();
}

QCoro::Task<void> LoginScreen::_leggiBio()
{
    QPointer self(this);
    const bool attiva = co_await BiometricService::instance().attiva();
    if (!self)
        co_return;
    bioAttivo = attiva;
    _aggiorna();
}

QString LoginScreen::_msg(const QString &testoErrore)
{
    static const QString connessione = QStringLiteral("Nessuna connessione: controlla la rete e riprova.");
    static const QString credenziali = QStringLiteral("Email o password non corretti.");
    // Searched in this order: the first key found gives the message.
    static const std::pair<QString, QString> tabella[] = {
        {QStringLiteral("wrong-password"), credenziali},
        {QStringLiteral("invalid-credential"), credenziali},
        {QStringLiteral("email-already-in-use"), QStringLiteral("Email già registrata.")},
        {QStringLiteral("weak-password"), QStringLiteral("Password troppo debole (min 6).")},
        {QStringLiteral("email-not-verified"),
         QStringLiteral("Conferma la tua email prima di accedere (controlla la posta, anche lo spam).")},
        {QStringLiteral("network-request-failed"), connessione},
        {QStringLiteral("SocketException"), connessione},
        {QStringLiteral("Failed host lookup"), connessione},
        {QStringLiteral("too-many-requests"), QStringLiteral("Troppi tentativi. Attendi qualche minuto e riprova.")},
        // The shared server's own refusal, said as it is.
        {QStringLiteral("Troppi collegamenti aperti per questo account: riprova fra poco"),
         QStringLiteral("Troppi collegamenti aperti per questo account: riprova fra poco")},
        {QStringLiteral("user-disabled"), QStringLiteral("Questo account è disattivato.")},
        // The shared server admits no connection from this computer.
        {QStringLiteral("chiedi all'amministratore del server"),
         QStringLiteral(
             "Il server condiviso non accetta collegamenti da questo computer: chiedi all'amministratore del "
             "server di abilitarlo.")},
        {QStringLiteral("user-not-found"), QStringLiteral("Nessun account con questa email.")},
    };
    for (const auto &[chiave, messaggio] : tabella)
        if (testoErrore.contains(chiave, Qt::CaseSensitive))
            return messaggio;
    return kGenerico + QStringLiteral("\n(") + userErrorText(testoErrore) + QLatin1Char(')');
}

QCoro::Task<void> LoginScreen::_ricordaCredenziali(QString email, QString password)
{
    // The user is signed in whatever happens here: a keychain that refuses
    // the write only leaves the quick login unset, it is no failed sign-in.
    try {
        const bool disponibile = co_await BiometricService::instance().disponibile();
        if (disponibile)
            co_await BiometricService::instance().abilita(email, password);
    } catch (...) {
        qCWarning(lcAccesso).noquote() << "accesso rapido non configurato:" << errorText(std::current_exception());
    }
}

QCoro::Task<void> LoginScreen::_submit()
{
    QPointer self(this);
    const bool registra = registrazione;
    const QString testoEmail = email->text();
    const QString testoPassword = password->text();
    const QString testoNome = nome->text().trimmed();
    busy = true;
    errore.reset();
    _aggiorna();

    std::optional<QString> fallito;
    try {
        if (registra) {
            const UserCredential c = co_await AuthService::instance().register_(testoEmail, testoPassword, testoNome);
            // The uid, never the address: no personal data in the log.
            qCDebug(lcAccesso).noquote() << "registrato" << c.user.uid << "→ schermata verifica email";
        } else {
            co_await AuthService::instance().signIn(testoEmail, testoPassword);
            co_await _ricordaCredenziali(testoEmail, testoPassword);
        }
    } catch (...) {
        fallito = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (fallito)
        errore = _msg(*fallito);
    busy = false;
    _aggiorna();
}

QCoro::Task<void> LoginScreen::_social(std::function<QCoro::Task<UserCredential>()> accesso)
{
    QPointer self(this);
    busy = true;
    errore.reset();
    _aggiorna();

    std::optional<QString> fallito;
    try {
        co_await accesso();
    } catch (...) {
        const QString testo = errorText(std::current_exception());
        const QString minuscolo = testo.toLower();
        // A closed sign-in dialog is the user's choice, not a failure.
        if (!minuscolo.contains(QLatin1String("cancel")) && !minuscolo.contains(QLatin1String("annull"))) {
            // A build without a Google client cannot offer the sign-in at all.
            fallito = testo.contains(QLatin1String("google_sign_in/unavailable")) ? kGoogleAssente : kGenerico;
            qCWarning(lcAccesso).noquote() << "accesso con Google non riuscito:" << testo;
        }
    }
    if (!self)
        co_return;
    if (fallito)
        errore = *fallito;
    busy = false;
    _aggiorna();
}

QCoro::Task<void> LoginScreen::_forgotPassword()
{
    QPointer self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);

    // A shared server sends no e-mail: say so before asking for an address.
    bool inviaEmail = true;
    try {
        inviaEmail = Platform::auth().sendsEmails();
    } catch (const std::exception &e) {
        qCWarning(lcAccesso).noquote() << "Accesso: invio di e-mail non letto, reimpostazione offerta:" << errorText(e);
    }
    if (!inviaEmail) {
        auto *avviso = new VtDialog(this, QStringLiteral("Reimposta password"));
        avviso->setObjectName(QStringLiteral("loginResetDialog"));
        avviso->setTesto(QStringLiteral("Il server condiviso non invia email: chiedi all'amministratore del server di "
                                        "reimpostare la password."));
        avviso->aggiungiAzione(QStringLiteral("OK"), QVariant(), VtStileBottone::pieno, QStringLiteral("loginResetOk"));
        co_await avviso->run();
        co_return;
    }

    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(14);
    auto *testo =
        vtEtichetta(QStringLiteral("Inserisci la tua email: ti invieremo un link per reimpostare la password."),
                    vtFont(13.5), VtColors::textDim());
    testo->setWordWrap(true);
    l->addWidget(testo);
    auto *indirizzo = new QLineEdit(email->text().trimmed());
    indirizzo->setObjectName(QStringLiteral("loginResetEmail"));
    indirizzo->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    l->addWidget(new VtCampo(QStringLiteral("Email"), indirizzo));

    auto *dialog = new VtDialog(this, QStringLiteral("Reimposta password"), corpo);
    dialog->setObjectName(QStringLiteral("loginResetDialog"));
    dialog->setChiudibileFuori(true);
    QPointer<VtDialog> d(dialog);
    const std::function<void()> invia = [d, indirizzo] {
        if (d)
            d->done(indirizzo->text().trimmed());
    };
    dialog->aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                           QStringLiteral("loginResetAnnulla"));
    dialog->aggiungiAzione(QStringLiteral("Invia"), std::function<void()>(invia), VtStileBottone::pieno,
                           QStringLiteral("loginResetInvia"));
    connect(indirizzo, &QLineEdit::returnPressed, dialog, invia);

    const QVariant scelta = co_await dialog->run();
    const QString destinatario = scelta.toString();
    if (!scelta.isValid() || destinatario.isEmpty())
        co_return;

    bool inviata = false;
    // A server that sends no e-mail says what to do instead: the address is
    // not the problem there.
    QString nonDisponibile;
    try {
        co_await AuthService::instance().sendPasswordReset(destinatario);
        inviata = true;
    } catch (const PlatformException &e) {
        if (e.code() == QLatin1String("unavailable"))
            nonDisponibile = e.message();
    } catch (...) {
        // Any other failure: the generic message below says the e-mail was not sent.
    }
    if (inviata) {
        if (self && messenger)
            messenger->showSnackBar(QStringLiteral("Email di reset inviata a ") + destinatario +
                                    QStringLiteral(" (controlla anche lo spam)."));
    } else if (messenger && !nonDisponibile.isEmpty()) {
        messenger->showSnackBar(nonDisponibile, 6000);
    } else if (messenger) {
        messenger->showSnackBar(QStringLiteral("Impossibile inviare l'email. Verifica l'indirizzo."), 4000);
    }
}

QCoro::Task<void> LoginScreen::_bioLogin()
{
    QPointer self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    // No busy state while the system prompt is up.
    const SbloccoBiometrico sblocco = co_await BiometricService::instance().sbloccaECredenziali();
    if (!self)
        co_return;
    if (sblocco.result != UnlockResult::ok || !sblocco.email || !sblocco.password) {
        if (messenger)
            messenger->showSnackBar(
                sblocco.result == UnlockResult::failed
                    ? QStringLiteral("Riconoscimento non riuscito. Riprova o accedi con email e password.")
                    : QStringLiteral(
                          "Accesso biometrico non disponibile su questo dispositivo. Accedi con email e password."));
        co_return;
    }

    busy = true;
    errore.reset();
    _aggiorna();
    std::optional<QString> fallito;
    try {
        // The stored credentials are not written again on this path.
        co_await AuthService::instance().signIn(*sblocco.email, *sblocco.password);
    } catch (...) {
        fallito = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (fallito)
        errore = _msg(*fallito);
    busy = false;
    _aggiorna();
}
