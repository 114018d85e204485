#include "screens/commercialista/commercialista_chat_screen.h"

#include "screens/commercialista/chat_composer.h"
#include "services/accesso/auth_service.h"
#include "services/commercialista/dm_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ui.h"

#include "error.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kTagChat = QStringLiteral("[chat]");

// The other party's initial in a circle.
class AvatarChat : public QWidget {
public:
    AvatarChat(const QString &nome, int lato, QWidget *parent = nullptr) : QWidget(parent)
    {
        const QString t = nome.trimmed();
        m_iniziale = t.isEmpty() ? QStringLiteral("?") : t.left(1).toUpper();
        setFixedSize(lato, lato);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, VtColors::purple());
        g.setColorAt(1, VtColors::primary());
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(rect());
        p.setPen(Qt::white);
        p.setFont(vtFont(height() * 0.42, 800));
        p.drawText(rect(), Qt::AlignCenter, m_iniziale);
    }

private:
    QString m_iniziale;
};

QString erroreInvio(const std::exception &e)
{
    if (const auto *p = dynamic_cast<const PlatformException *>(&e)) {
        if (p->code() == QLatin1String("permission-denied"))
            return QStringLiteral("Messaggio non inviato: questa conversazione non è più attiva.");
        if (p->code() == QLatin1String("invalid-argument") && !p->message().isEmpty())
            return QStringLiteral("Messaggio non inviato. ") + p->message();
    }
    return QStringLiteral("Messaggio non inviato. Riprova tra un momento. Dettaglio: ") + userErrorText(e);
}

} // namespace

QString CommercialistaChatScreen::ruoloDi(Interlocutore interlocutore)
{
    return interlocutore == Interlocutore::cliente ? QStringLiteral("il tuo cliente")
                                                   : QStringLiteral("il tuo commercialista");
}

CommercialistaChatScreen::CommercialistaChatScreen(QString dmId, QString partnerUid, QString partnerName,
                                                   Interlocutore interlocutore, bool soloLettura, QWidget *parent)
    : QWidget(parent), m_dmId(std::move(dmId)), m_partnerUid(std::move(partnerUid)),
      m_partnerName(std::move(partnerName))
{
    setObjectName(QStringLiteral("commercialistaChatScreen"));
    auto *l = new QVBoxLayout(this);
    // The page's side margins, as under every page heading.
    l->setContentsMargins(28, 4, 28, 16);
    l->setSpacing(10);

    // Header: the other party's name and role as seen from this side.
    auto *testata = new QWidget;
    testata->setObjectName(QStringLiteral("chatTestata"));
    auto *tl = new QHBoxLayout(testata);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(12);
    tl->addWidget(new AvatarChat(m_partnerName, 40));
    auto *nomi = new QVBoxLayout;
    nomi->setSpacing(0);
    auto *nome = vtEtichetta(m_partnerName, vtFont(15, 800), Qt::white);
    nome->setObjectName(QStringLiteral("chatNome"));
    nomi->addWidget(nome);
    auto *ruolo = vtEtichetta(ruoloDi(interlocutore), vtFont(12), VtColors::textMut());
    ruolo->setObjectName(QStringLiteral("chatRuolo"));
    nomi->addWidget(ruolo);
    tl->addLayout(nomi, 1);
    l->addWidget(testata);

    m_area = new QStackedWidget;
    m_inizio =
        vtEtichetta(QStringLiteral("Inizia la conversazione con ") + m_partnerName, vtFont(13.5), VtColors::textDim());
    m_inizio->setObjectName(QStringLiteral("chatInizio"));
    m_inizio->setAlignment(Qt::AlignCenter);
    m_inizio->setWordWrap(true);
    m_area->addWidget(m_inizio);
    auto *contenuto = new QWidget;
    m_lista = new QVBoxLayout(contenuto);
    m_lista->setContentsMargins(0, 4, 4, 4);
    m_lista->setSpacing(8);
    m_scorri = vtScorrevole(contenuto);
    m_scorri->setObjectName(QStringLiteral("chatMessaggi"));
    m_area->addWidget(m_scorri);
    m_area->setMinimumHeight(160);
    l->addWidget(m_area, 1);

    if (soloLettura) {
        auto *nota = new VtFascia(vtIcon(QStringLiteral("lock"), VtColors::textDim()),
                                  QStringLiteral("Collaborazione chiusa: la conversazione resta qui in sola lettura."),
                                  VtColors::textMut());
        nota->setObjectName(QStringLiteral("chatSoloLettura"));
        l->addWidget(nota);
    } else {
        auto *composer = new QWidget;
        auto *cl = new QHBoxLayout(composer);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->setSpacing(10);
        m_campo = new CampoComposizione(QStringLiteral("Scrivi un messaggio…"));
        m_campo->setObjectName(QStringLiteral("chatCampo"));
        cl->addWidget(m_campo, 1, Qt::AlignBottom);
        m_invia = new BottoneInvio(46);
        m_invia->setObjectName(QStringLiteral("chatInvia"));
        cl->addWidget(m_invia, 0, Qt::AlignBottom);
        l->addWidget(composer);
        QPointer<CommercialistaChatScreen> self(this);
        const auto azione = [self] {
            if (self)
                spawn(self->invia(), lcCommercialista(), kTagChat);
        };
        connect(m_campo, &CampoComposizione::invio, this, azione);
        connect(m_invia, &QAbstractButton::clicked, this, azione);
    }

    DmService::instance().watchMessages(m_dmId).listen(
        this,
        [this](QList<DmMessage> messaggi) {
            m_messaggi = std::move(messaggi);
            mostraMessaggi();
        },
        [this](std::exception_ptr) {
            m_messaggi.clear();
            mostraMessaggi();
        });
    // Marked once when the view opens; a failure changes nothing on screen.
    spawn(DmService::instance().markAllAsRead(m_dmId), lcCommercialista(), kTagChat);
}

int CommercialistaChatScreen::larghezzaBolla() const
{
    const QWidget *finestra = window();
    return std::clamp(int((finestra ? finestra->width() : width()) * 0.72), 0, 520);
}

void CommercialistaChatScreen::mostraMessaggi()
{
    while (QLayoutItem *item = m_lista->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_messaggi.isEmpty()) {
        m_area->setCurrentWidget(m_inizio);
        return;
    }
    const QString io = AuthService::instance().uid().value_or(QString());
    BollaMessaggio::Stile mio;
    mio.mio = true;
    mio.gradienteDa = VtColors::purple();
    mio.gradienteA = VtColors::primary();
    mio.angoloAutore = 4;
    BollaMessaggio::Stile altro;
    altro.riempimento = VtColors::white(0.08);
    altro.angoloAutore = 4;
    const int massimo = larghezzaBolla();
    m_lista->addStretch(1); // few messages sit at the bottom
    for (qsizetype i = m_messaggi.size() - 1; i >= 0; --i) {
        const DmMessage &m = m_messaggi.at(i);
        const bool proprio = !io.isEmpty() && m.senderUid == io;
        auto *b =
            new BollaMessaggio(m.text, QLocale().toString(m.createdAt, QStringLiteral("HH:mm")), proprio ? mio : altro);
        b->setObjectName(proprio ? QStringLiteral("chatBollaMia") : QStringLiteral("chatBollaAltro"));
        b->setLarghezzaMassima(massimo);
        auto *riga = new QWidget;
        auto *rl = new QHBoxLayout(riga);
        rl->setContentsMargins(0, 0, 0, 0);
        if (proprio)
            rl->addStretch(1);
        rl->addWidget(b);
        if (!proprio)
            rl->addStretch(1);
        m_lista->addWidget(riga);
    }
    m_area->setCurrentWidget(m_scorri);
    scorriInFondo();
}

void CommercialistaChatScreen::scorriInFondo()
{
    QPointer<CommercialistaChatScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_scorri->verticalScrollBar()->setValue(self->m_scorri->verticalScrollBar()->maximum());
    });
}

QCoro::Task<void> CommercialistaChatScreen::invia()
{
    if (!m_campo || m_invio)
        co_return;
    const QString testo = m_campo->testo().trimmed();
    if (testo.isEmpty())
        co_return;
    QPointer<CommercialistaChatScreen> self(this);
    QPointer<VtMessenger> messaggi = VtMessenger::of(this);
    m_invio = true;
    m_invia->setOccupato(true);
    m_campo->clear();
    QString errore;
    try {
        co_await DmService::instance().sendMessage(m_dmId, testo);
    } catch (const std::exception &e) {
        errore = erroreInvio(e);
    }
    if (!self)
        co_return;
    m_invio = false;
    m_invia->setOccupato(false);
    if (!errore.isEmpty()) {
        // Nothing typed is lost: the text goes back into the field.
        const QString ora = m_campo->testo();
        m_campo->setTesto(ora.trimmed().isEmpty() ? testo : testo + QLatin1Char('\n') + ora);
        if (messaggi)
            messaggi->showSnackBar(errore);
    }
}

void CommercialistaChatScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int massimo = larghezzaBolla();
    for (auto *b : findChildren<BollaMessaggio *>())
        b->setLarghezzaMassima(massimo);
}
