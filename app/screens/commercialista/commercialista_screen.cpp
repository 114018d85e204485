#include "screens/commercialista/commercialista_screen.h"

#include "screens/commercialista/commercialista_chat_screen.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/documento_utente.h"
#include "theme/vantoro_theme.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_page.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "device/clipboard.h"
#include "device/share.h"
#include "error.h"
#include "platform.h"
#include "spawn.h"
#include "store/document_store.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kMargineCommercialista = VtTestataPagina::kMargineLato;

using ClienteAbbinato = CommercialistaScreen::ClienteAbbinato;
using ChatArchiviata = CommercialistaScreen::ChatArchiviata;

QString testoOVuotoCommercialista(const QVariant &v)
{
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QLabel *rigaErroreCommercialista(const QString &nome)
{
    auto *l = vtEtichetta(QString(), vtFont(12.5, 600), VtColors::error());
    l->setObjectName(nome);
    l->setWordWrap(true);
    l->hide();
    return l;
}

void mostraErroreCommercialista(QLabel *riga, const QString &testo)
{
    riga->setText(testo);
    riga->setVisible(!testo.isEmpty());
}

QWidget *intestazioneCommercialista(const QString &occhiello, const QString &titolo, const QString &riga)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(new VtOcchiello(occhiello));
    l->addWidget(vtEtichetta(titolo, vtFont(20, 800), Qt::white));
    auto *r = vtEtichetta(riga, vtFont(13), VtColors::textDim());
    r->setWordWrap(true);
    l->addWidget(r);
    return w;
}

// A round initial, as in the chat's header.
class AvatarCliente : public QWidget {
public:
    explicit AvatarCliente(const QString &nome, QWidget *parent = nullptr) : QWidget(parent)
    {
        const QString t = nome.trimmed();
        m_iniziale = t.isEmpty() ? QStringLiteral("?") : t.left(1).toUpper();
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(VtColors::white(0.12));
        p.drawEllipse(rect());
        p.setPen(Qt::white);
        p.setFont(vtFont(15, 800));
        p.drawText(rect(), Qt::AlignCenter, m_iniziale);
    }

private:
    QString m_iniziale;
};

QCoro::Task<void> apriChatCommercialista(QPointer<QWidget> contesto, QString dmId, QString uid, QString nome,
                                         bool soloLettura)
{
    if (!contesto)
        co_return;
    // Read-only threads are the client's past accountants; the others open
    // on the accountant's side, with a client.
    const auto interlocutore = soloLettura ? CommercialistaChatScreen::Interlocutore::commercialista
                                           : CommercialistaChatScreen::Interlocutore::cliente;
    co_await openVtPage(contesto, nome, new CommercialistaChatScreen(dmId, uid, nome, interlocutore, soloLettura));
}

// ---- the chat with its removal bar ----------------------------------------

class ChatConRevoca : public QWidget {
public:
    ChatConRevoca(QString dmId, QString partnerUid, QString partnerName, bool iAmClient, QWidget *parent = nullptr)
        : QWidget(parent), m_partnerUid(std::move(partnerUid)), m_partnerName(std::move(partnerName)),
          m_iAmClient(iAmClient)
    {
        setObjectName(QStringLiteral("commercialistaChatConRevoca"));
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        m_chat = new CommercialistaChatScreen(dmId, m_partnerUid, m_partnerName,
                                              iAmClient ? CommercialistaChatScreen::Interlocutore::commercialista
                                                        : CommercialistaChatScreen::Interlocutore::cliente);
        l->addWidget(m_chat, 1);
        auto *linea = new QFrame;
        linea->setFixedHeight(1);
        linea->setContentsMargins(kMargineCommercialista, 0, kMargineCommercialista, 0);
        linea->setStyleSheet(QStringLiteral("background: %1;").arg(VtColors::css(VtColors::white(0.12))));
        l->addWidget(linea);
        auto *barra = new QHBoxLayout;
        barra->setContentsMargins(kMargineCommercialista, 0, kMargineCommercialista, 12);
        auto *domanda = vtEtichetta(iAmClient ? QStringLiteral("Cambi commercialista?")
                                              : QStringLiteral("Non segui più questo cliente?"),
                                    vtFont(12.5), VtColors::textMut());
        barra->addWidget(domanda, 1);
        m_bottone =
            vtBottone(iAmClient ? QStringLiteral("Rimuovi il commercialista") : QStringLiteral("Rimuovi il cliente"),
                      VtStileBottone::testo);
        m_bottone->setObjectName(QStringLiteral("commercialistaRimuovi"));
        barra->addWidget(m_bottone);
        m_attesa = new VtSpinner(18, VtColors::primary());
        m_attesa->setObjectName(QStringLiteral("commercialistaRimozioneInCorso"));
        m_attesa->hide();
        barra->addWidget(m_attesa);
        l->addLayout(barra);
        QPointer<ChatConRevoca> self(this);
        QObject::connect(m_bottone, &QPushButton::clicked, this, [self] {
            if (self)
                spawn(ChatConRevoca::_rimuovi(self), lcCommercialista());
        });
    }

    CommercialistaChatScreen *chat() const { return m_chat; }

    static QCoro::Task<void> _rimuovi(QPointer<ChatConRevoca> self)
    {
        if (!self || self->m_rimozione)
            co_return;
        const bool cliente = self->m_iAmClient;
        const QString nome = self->m_partnerName;
        const bool ok = co_await CommercialistaScreen::_confermaRimozione(self.data(), cliente, nome);
        if (!ok || !self)
            co_return;
        QPointer<VtMessenger> messaggi = VtMessenger::of(self);
        self->imposta(true);
        const std::optional<QString> uid = cliente ? std::nullopt : std::optional<QString>(self->m_partnerUid);
        QString esito;
        try {
            const bool rimosso = co_await InviteService::instance().rimuoviCommercialista(uid);
            if (!rimosso)
                esito = InviteService::messaggioRevoca(QString(),
                                                       QStringLiteral("il servizio non ha confermato la rimozione."));
            else
                esito = cliente ? QStringLiteral("Collegamento rimosso. Puoi invitare un altro commercialista.")
                                : QStringLiteral("Cliente rimosso.");
        } catch (const InviteException &e) {
            esito = e.messaggio();
        }
        if (messaggi)
            messaggi->showSnackBar(esito);
        if (self)
            self->imposta(false);
    }

private:
    void imposta(bool rimozione)
    {
        m_rimozione = rimozione;
        m_bottone->setVisible(!rimozione);
        m_attesa->setVisible(rimozione);
    }

    QString m_partnerUid;
    QString m_partnerName;
    bool m_iAmClient;
    bool m_rimozione = false;
    CommercialistaChatScreen *m_chat = nullptr;
    QPushButton *m_bottone = nullptr;
    VtSpinner *m_attesa = nullptr;
};

// ---- the accountant's clients ----------------------------------------------

class ElencoClienti : public QWidget {
public:
    explicit ElencoClienti(QList<ClienteAbbinato> clienti, QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("commercialistaElencoClienti"));
        auto *primario = new QWidget;
        auto *pl = new QVBoxLayout(primario);
        pl->setContentsMargins(0, 0, 0, 0);
        pl->setSpacing(14);
        pl->addWidget(intestazioneCommercialista(QStringLiteral("Collaborazione"), QStringLiteral("I tuoi clienti"),
                                                 QStringLiteral("Tocca un cliente per aprire la vostra chat.")));
        auto *schede = new QWidget;
        m_schede = new QVBoxLayout(schede);
        m_schede->setContentsMargins(0, 0, 0, 0);
        m_schede->setSpacing(8);
        pl->addWidget(schede);
        pl->addStretch(1);
        auto *segnaposto = vtEtichetta(QStringLiteral("Scegli un cliente per aprire qui la vostra chat."), vtFont(13.5),
                                       VtColors::textDim());
        segnaposto->setObjectName(QStringLiteral("commercialistaSceltaCliente"));
        segnaposto->setAlignment(Qt::AlignCenter);
        segnaposto->setWordWrap(true);
        m_pannelli = new AdaptiveTwoPane(vtScorrevole(primario), nullptr, segnaposto, 840);
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(kMargineCommercialista, 0, kMargineCommercialista, 16);
        l->addWidget(m_pannelli);
        setClienti(std::move(clienti));
    }

    void setClienti(QList<ClienteAbbinato> clienti)
    {
        m_clienti = std::move(clienti);
        const bool ancora = std::any_of(m_clienti.cbegin(), m_clienti.cend(),
                                        [this](const ClienteAbbinato &c) { return c == m_scelto; });
        if (!m_scelto.uid.isEmpty() && !ancora) {
            m_scelto = {};
            m_pannelli->setDetail(nullptr);
        }
        ridisegna();
    }

    static QCoro::Task<void> _rimuovi(QPointer<ElencoClienti> self, ClienteAbbinato cliente)
    {
        if (!self || !self->m_inRimozione.isEmpty())
            co_return;
        const bool ok = co_await CommercialistaScreen::_confermaRimozione(self.data(), false, cliente.name);
        if (!ok || !self)
            co_return;
        QPointer<VtMessenger> messaggi = VtMessenger::of(self);
        self->m_inRimozione = cliente.uid;
        self->ridisegna();
        QString esito;
        try {
            const bool rimosso = co_await InviteService::instance().rimuoviCommercialista(cliente.uid);
            esito = rimosso ? cliente.name + QStringLiteral(": cliente rimosso.")
                            : InviteService::messaggioRevoca(
                                  QString(), QStringLiteral("il servizio non ha confermato la rimozione."));
        } catch (const InviteException &e) {
            esito = e.messaggio();
        }
        if (messaggi)
            messaggi->showSnackBar(esito);
        if (self) {
            self->m_inRimozione.clear();
            self->ridisegna();
        }
    }

private:
    void ridisegna()
    {
        while (QLayoutItem *item = m_schede->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        for (const ClienteAbbinato &c : std::as_const(m_clienti))
            m_schede->addWidget(scheda(c));
    }

    QWidget *scheda(const ClienteAbbinato &c)
    {
        auto *contenuto = new QWidget;
        auto *l = new QHBoxLayout(contenuto);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(12);
        l->addWidget(new AvatarCliente(c.name));
        auto *nome = vtEtichetta(c.name, vtFont(14.5, 700), Qt::white);
        nome->setObjectName(QStringLiteral("commercialistaClienteNome"));
        l->addWidget(nome, 1);
        QPointer<ElencoClienti> self(this);
        if (m_inRimozione == c.uid) {
            l->addWidget(new VtSpinner(18, VtColors::primary()));
        } else {
            auto *menu = new QToolButton;
            menu->setObjectName(QStringLiteral("commercialistaClienteMenu"));
            menu->setIcon(vtIcon(QStringLiteral("more_vert"), VtColors::textDim()));
            menu->setIconSize(QSize(20, 20));
            menu->setAutoRaise(true);
            menu->setToolTip(QStringLiteral("Altre azioni"));
            menu->setAccessibleName(QStringLiteral("Altre azioni"));
            menu->setCursor(Qt::PointingHandCursor);
            const ClienteAbbinato cliente = c;
            QObject::connect(menu, &QToolButton::clicked, menu, [self, menu, cliente] {
                if (!self)
                    return;
                // popup(), not exec(): no nested event loop under running coroutines.
                auto *m = new QMenu(menu);
                m->setObjectName(QStringLiteral("commercialistaClienteMenuVoci"));
                m->setAttribute(Qt::WA_DeleteOnClose);
                QAction *rimuovi = m->addAction(QStringLiteral("Rimuovi il cliente"));
                rimuovi->setObjectName(QStringLiteral("commercialistaRimuoviCliente"));
                QObject::connect(rimuovi, &QAction::triggered, self, [self, cliente] {
                    if (self)
                        spawn(ElencoClienti::_rimuovi(self, cliente), lcCommercialista());
                });
                m->popup(menu->mapToGlobal(QPoint(0, menu->height())));
            });
            l->addWidget(menu);
        }
        const bool scelto = c == m_scelto && m_pannelli->duePannelli();
        const ClienteAbbinato cliente = c;
        auto *card = new VtSchedaTocco(
            contenuto, QMargins(14, 10, 8, 10),
            scelto ? std::optional<QColor>(VtColors::alpha(VtColors::primary(), 0.35)) : std::nullopt, [self, cliente] {
                if (self)
                    self->apri(cliente);
            });
        card->setObjectName(QStringLiteral("commercialistaCliente"));
        card->setProperty("clienteUid", c.uid);
        return card;
    }

    void apri(const ClienteAbbinato &c)
    {
        if (m_pannelli->duePannelli()) {
            m_scelto = c;
            // A new view for every pick: each marks its thread read.
            m_pannelli->setDetail(new ChatConRevoca(c.dmId, c.uid, c.name, false));
            ridisegna();
            return;
        }
        spawn(apriChatCommercialista(this, c.dmId, c.uid, c.name, false), lcCommercialista());
    }

    QList<ClienteAbbinato> m_clienti;
    ClienteAbbinato m_scelto;
    QString m_inRimozione;
    QVBoxLayout *m_schede = nullptr;
    AdaptiveTwoPane *m_pannelli = nullptr;
};

// ---- invite an accountant, accept an invitation, closed collaborations ---

class InvitaCommercialista : public QWidget {
public:
    InvitaCommercialista(QList<ChatArchiviata> archivio, QPointer<QWidget> pagina, QWidget *parent = nullptr)
        : QWidget(parent), m_pagina(std::move(pagina))
    {
        setObjectName(QStringLiteral("commercialistaInvito"));
        auto *corpo = new QWidget;
        auto *l = new QVBoxLayout(corpo);
        l->setContentsMargins(0, 0, 0, 16);
        l->setSpacing(16);
        l->addWidget(intestazioneCommercialista(QStringLiteral("Collaborazione"),
                                                QStringLiteral("Il tuo commercialista"),
                                                QStringLiteral("Invitalo: avrete una chat diretta in Vantoro.")));
        m_postoInvito = new QVBoxLayout;
        m_postoInvito->setContentsMargins(0, 0, 0, 0);
        l->addLayout(m_postoInvito);
        l->addWidget(schedaAccetta());
        m_postoArchivio = new QVBoxLayout;
        m_postoArchivio->setContentsMargins(0, 0, 0, 0);
        l->addLayout(m_postoArchivio);
        l->addStretch(1);
        auto *ml = new QVBoxLayout(this);
        ml->setContentsMargins(0, 0, 0, 0);
        corpo->setContentsMargins(kMargineCommercialista, 0, kMargineCommercialista, 0);
        ml->addWidget(vtScorrevole(corpo));
        mostraInvito();
        setArchivio(std::move(archivio));
    }

    void setArchivio(QList<ChatArchiviata> archivio)
    {
        if (archivio == m_archivio && m_archivioMostrato)
            return;
        m_archivio = std::move(archivio);
        m_archivioMostrato = true;
        while (QLayoutItem *item = m_postoArchivio->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        if (m_archivio.isEmpty())
            return;
        auto *sezione = new QWidget;
        sezione->setObjectName(QStringLiteral("commercialistaArchivio"));
        auto *l = new QVBoxLayout(sezione);
        l->setContentsMargins(0, 8, 0, 0);
        l->setSpacing(8);
        l->addWidget(intestazioneCommercialista(
            QStringLiteral("Archivio"), QStringLiteral("Conversazioni precedenti"),
            QStringLiteral("Collaborazioni chiuse. Le vedi solo tu: il commercialista non ne fa "
                           "più parte.")));
        QPointer<InvitaCommercialista> self(this);
        for (const ChatArchiviata &c : std::as_const(m_archivio)) {
            auto *contenuto = new QWidget;
            auto *rl = new QHBoxLayout(contenuto);
            rl->setContentsMargins(0, 0, 0, 0);
            rl->setSpacing(12);
            rl->addWidget(vtEtichettaIcona(QStringLiteral("history"), 22, VtColors::textDim()));
            auto *testi = new QVBoxLayout;
            testi->setSpacing(1);
            auto *nome = vtEtichetta(c.name, vtFont(14, 700), Qt::white);
            nome->setObjectName(QStringLiteral("commercialistaArchivioNome"));
            testi->addWidget(nome);
            testi->addWidget(vtEtichetta(QStringLiteral("collaborazione chiusa"), vtFont(12), VtColors::textMut()));
            rl->addLayout(testi, 1);
            rl->addWidget(vtEtichettaIcona(QStringLiteral("chevron_right"), 20, VtColors::textMut()));
            const ChatArchiviata chat = c;
            auto *card = new VtSchedaTocco(contenuto, QMargins(14, 10, 14, 10), std::nullopt, [self, chat] {
                if (self)
                    spawn(apriChatCommercialista(self.data(), chat.dmId, chat.uid, chat.name, true),
                          lcCommercialista());
            });
            card->setObjectName(QStringLiteral("commercialistaChatArchiviata"));
            l->addWidget(card);
        }
        m_postoArchivio->addWidget(sezione);
    }

    static QCoro::Task<void> _genera(QPointer<InvitaCommercialista> self)
    {
        if (!self || self->m_generazione)
            co_return;
        const QString nome = self->m_nome->text().trimmed();
        const QString email = self->m_email->text().trimmed();
        const QString tel = self->m_telefono->text().trimmed();
        if (nome.isEmpty() || email.isEmpty()) {
            mostraErroreCommercialista(self->m_erroreInvito,
                                       QStringLiteral("Inserisci nome ed email del commercialista."));
            co_return;
        }
        self->m_generazione = true;
        self->m_genera->setBusy(true);
        mostraErroreCommercialista(self->m_erroreInvito, QString());
        std::optional<InviteResult> invito;
        QString errore;
        // Built before the call: a ?: temporary inside co_await is destroyed
        // twice by GCC 12 (the phone text would lose a reference).
        std::optional<QString> telefono;
        if (!tel.isEmpty())
            telefono = tel;
        try {
            const InviteResult r = co_await InviteService::instance().mintInvite(email, nome, std::move(telefono));
            invito = r;
        } catch (const PlatformException &e) {
            // A refusal of what was typed is said as the service says it.
            errore = e.code() == QLatin1String("invalid-argument") && !e.message().isEmpty()
                         ? e.message()
                         : QStringLiteral("Servizio invito non ancora attivo (richiede le Cloud Functions). "
                                          "Dettaglio: ") +
                               userErrorText(e);
        } catch (const std::exception &e) {
            errore = QStringLiteral("Servizio invito non ancora attivo (richiede le Cloud Functions). Dettaglio: ") +
                     userErrorText(e);
        }
        if (!self)
            co_return;
        self->m_generazione = false;
        if (invito) {
            self->m_invito = invito;
            self->mostraInvito();
        } else {
            self->m_genera->setBusy(false);
            mostraErroreCommercialista(self->m_erroreInvito, errore);
        }
    }

    static QCoro::Task<void> _accetta(QPointer<InvitaCommercialista> self)
    {
        if (!self || self->m_accettazione)
            co_return;
        const QString token = InviteService::estraiToken(self->m_codice->text());
        if (token.isEmpty()) {
            mostraErroreCommercialista(
                self->m_erroreAccetta,
                QStringLiteral("Incolla il codice (o il link) che ti ha mandato il tuo cliente."));
            co_return;
        }
        // The page stays when this view gives way to the new chat.
        QPointer<QWidget> pagina = self->m_pagina;
        self->m_accettazione = true;
        self->m_accetta->setBusy(true);
        mostraErroreCommercialista(self->m_erroreAccetta, QString());
        std::optional<ClaimResult> esito;
        QString errore;
        try {
            const ClaimResult r = co_await InviteService::instance().claimInvite(token);
            esito = r;
        } catch (const InviteException &e) {
            errore = e.messaggio();
        }
        if (self) {
            self->m_accettazione = false;
            self->m_accetta->setBusy(false);
            if (esito)
                self->m_codice->clear();
            else
                mostraErroreCommercialista(self->m_erroreAccetta, errore);
        }
        if (esito && pagina)
            spawn(apriChatCommercialista(pagina, esito->dmId, esito->partnerUid, esito->partnerName, false),
                  lcCommercialista());
    }

    static QCoro::Task<void> _copia(QPointer<InvitaCommercialista> self, QString testo, QString messaggio)
    {
        Platform::clipboard().setText(testo);
        if (self)
            VtMessenger::of(self)->showSnackBar(messaggio);
        co_return;
    }

    static QCoro::Task<void> _condividi(QPointer<InvitaCommercialista> self)
    {
        if (!self || !self->m_invito)
            co_return;
        const QString testo = CommercialistaScreen::testoInvito(*self->m_invito);
        QPointer<VtMessenger> messaggi = VtMessenger::of(self);
        std::optional<ShareResult> esito;
        try {
            const ShareResult r = co_await Platform::share().shareText(testo, QStringLiteral("Invito Vantoro"));
            esito = r;
        } catch (const std::exception &e) {
            // The invitation is copied to the clipboard instead (below).
            qCWarning(lcCommercialista).noquote() << "Invito: condivisione non riuscita:" << errorText(e);
        }
        QString avviso;
        if (!esito) {
            Platform::clipboard().setText(testo);
            avviso = QStringLiteral("Condivisione non riuscita: invito copiato negli appunti.");
        } else if (*esito == ShareResult::Copied) {
            // The desktop has no share sheet: its stand-in copied the text.
            avviso = QStringLiteral("Condivisione non disponibile: invito copiato negli appunti.");
        }
        if (messaggi && !avviso.isEmpty())
            messaggi->showSnackBar(avviso);
    }

private:
    void mostraInvito()
    {
        while (QLayoutItem *item = m_postoInvito->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        m_postoInvito->addWidget(m_invito ? schedaPronta(*m_invito) : schedaForm());
    }

    QWidget *schedaForm()
    {
        auto *w = new QWidget;
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        m_nome = new QLineEdit;
        m_nome->setObjectName(QStringLiteral("commercialistaInvitoNome"));
        m_nome->setPlaceholderText(QStringLiteral("Nome del commercialista"));
        m_nome->setMaxLength(120);
        m_email = new QLineEdit;
        m_email->setObjectName(QStringLiteral("commercialistaInvitoEmail"));
        m_email->setPlaceholderText(QStringLiteral("Email"));
        m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
        m_email->setMaxLength(254);
        m_telefono = new QLineEdit;
        m_telefono->setObjectName(QStringLiteral("commercialistaInvitoTelefono"));
        m_telefono->setPlaceholderText(QStringLiteral("Telefono (facoltativo)"));
        m_telefono->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        m_telefono->setMaxLength(40);
        l->addWidget(m_nome);
        l->addWidget(m_email);
        l->addWidget(m_telefono);
        m_erroreInvito = rigaErroreCommercialista(QStringLiteral("commercialistaInvitoErrore"));
        l->addWidget(m_erroreInvito);
        m_genera = new VtBusyButton(QStringLiteral("GENERA INVITO"));
        m_genera->setObjectName(QStringLiteral("commercialistaGenera"));
        m_genera->setIcon(vtIcon(QStringLiteral("link")));
        l->addWidget(m_genera);
        QPointer<InvitaCommercialista> self(this);
        QObject::connect(m_genera, &QPushButton::clicked, this, [self] {
            if (self)
                spawn(InvitaCommercialista::_genera(self), lcCommercialista());
        });
        return new GlassCard(w, QMargins(16, 16, 16, 16));
    }

    QWidget *riquadroMono(const QString &testo, const QString &nome)
    {
        auto *l = vtEtichetta(testo, QFont(QStringLiteral("DejaVu Sans Mono"), 13), Qt::white);
        l->setObjectName(nome);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
        return new GlassCard(l, QMargins(12, 10, 12, 10), VtColors::white(0.04));
    }

    QWidget *schedaPronta(const InviteResult &invito)
    {
        auto *w = new QWidget;
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        auto *testa = new QHBoxLayout;
        testa->setSpacing(8);
        testa->addWidget(vtEtichettaIcona(QStringLiteral("check_circle"), 24, VtColors::accent()));
        testa->addWidget(vtEtichetta(QStringLiteral("Invito pronto!"), vtFont(17, 800), Qt::white), 1);
        l->addLayout(testa);
        auto *spiega =
            vtEtichetta(QStringLiteral("Manda al commercialista il codice qui sotto: lo inserisce in Vantoro "
                                       "(Profilo, Commercialista) e partirà la vostra chat."),
                        vtFont(13), VtColors::textDim());
        spiega->setWordWrap(true);
        l->addWidget(spiega);
        l->addWidget(new VtOcchiello(QStringLiteral("Codice invito")));
        l->addWidget(riquadroMono(invito.token, QStringLiteral("commercialistaCodice")));
        auto *copia = vtBottone(QStringLiteral("COPIA CODICE"), VtStileBottone::contorno);
        copia->setObjectName(QStringLiteral("commercialistaCopiaCodice"));
        copia->setIcon(vtIcon(QStringLiteral("content_copy")));
        l->addWidget(copia);
        l->addWidget(
            vtEtichetta(QStringLiteral("Link (la pagina web non è ancora attiva)"), vtFont(11.5), VtColors::textMut()));
        l->addWidget(riquadroMono(invito.universalLink, QStringLiteral("commercialistaLink")));
        auto *condividi = vtBottone(QStringLiteral("CONDIVIDI INVITO"));
        condividi->setObjectName(QStringLiteral("commercialistaCondividi"));
        condividi->setIcon(vtIcon(QStringLiteral("share")));
        l->addWidget(condividi);
        QPointer<InvitaCommercialista> self(this);
        const QString codice = invito.token;
        QObject::connect(copia, &QPushButton::clicked, this, [self, codice] {
            spawn(InvitaCommercialista::_copia(self, codice,
                                               QStringLiteral("Codice copiato: incollalo al commercialista.")),
                  lcCommercialista());
        });
        QObject::connect(condividi, &QPushButton::clicked, this,
                         [self] { spawn(InvitaCommercialista::_condividi(self), lcCommercialista()); });
        auto *card = new GlassCard(w, QMargins(16, 16, 16, 16), VtColors::alpha(VtColors::accent(), 0.22));
        card->setObjectName(QStringLiteral("commercialistaInvitoPronto"));
        return card;
    }

    QWidget *schedaAccetta()
    {
        auto *w = new QWidget;
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        l->addWidget(intestazioneCommercialista(
            QStringLiteral("Hai ricevuto un codice?"), QStringLiteral("Sei un commercialista?"),
            QStringLiteral("Inserisci il codice invito che ti ha mandato il tuo cliente: si "
                           "aprirà la vostra chat.")));
        m_codice = new QLineEdit;
        m_codice->setObjectName(QStringLiteral("commercialistaCodiceRicevuto"));
        m_codice->setPlaceholderText(QStringLiteral("Codice invito o link ricevuto"));
        m_codice->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        m_codice->setMaxLength(500);
        l->addWidget(m_codice);
        m_erroreAccetta = rigaErroreCommercialista(QStringLiteral("commercialistaAccettaErrore"));
        l->addWidget(m_erroreAccetta);
        m_accetta = new VtBusyButton(QStringLiteral("ACCETTA INVITO"));
        m_accetta->setObjectName(QStringLiteral("commercialistaAccetta"));
        l->addWidget(m_accetta);
        QPointer<InvitaCommercialista> self(this);
        const auto accetta = [self] {
            if (self && !self->m_accettazione)
                spawn(InvitaCommercialista::_accetta(self), lcCommercialista());
        };
        QObject::connect(m_accetta, &QPushButton::clicked, this, accetta);
        QObject::connect(m_codice, &QLineEdit::returnPressed, this, accetta);
        return new GlassCard(w, QMargins(16, 16, 16, 16));
    }

    QPointer<QWidget> m_pagina;
    QList<ChatArchiviata> m_archivio;
    bool m_archivioMostrato = false;
    std::optional<InviteResult> m_invito;
    bool m_generazione = false;
    bool m_accettazione = false;
    QVBoxLayout *m_postoInvito = nullptr;
    QVBoxLayout *m_postoArchivio = nullptr;
    QLineEdit *m_nome = nullptr;
    QLineEdit *m_email = nullptr;
    QLineEdit *m_telefono = nullptr;
    QLineEdit *m_codice = nullptr;
    QLabel *m_erroreInvito = nullptr;
    QLabel *m_erroreAccetta = nullptr;
    VtBusyButton *m_genera = nullptr;
    VtBusyButton *m_accetta = nullptr;
};

} // namespace

// ---- CommercialistaScreen --------------------------------------------------

QList<CommercialistaScreen::ClienteAbbinato> CommercialistaScreen::_clientiAbbinati(const QVariantMap &doc)
{
    QList<ClienteAbbinato> out;
    const QVariant clienti = doc.value(QStringLiteral("clienti"));
    if (clienti.typeId() != QMetaType::QVariantMap)
        return out;
    const QVariantMap m = clienti.toMap();
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap voce = it.value().toMap();
        const QString dmId = testoOVuotoCommercialista(voce.value(QStringLiteral("dmId")));
        if (dmId.isEmpty())
            continue;
        const QVariant nome = voce.value(QStringLiteral("name"));
        out.append({it.key(), nome.isValid() && !nome.isNull() ? nome.toString() : QStringLiteral("Cliente"), dmId});
    }
    std::stable_sort(out.begin(), out.end(), [](const ClienteAbbinato &a, const ClienteAbbinato &b) {
        // By character codes, not by locale.
        return a.name.toLower() < b.name.toLower();
    });
    return out;
}

QList<CommercialistaScreen::ChatArchiviata> CommercialistaScreen::_chatArchiviate(const QVariantMap &doc)
{
    QList<ChatArchiviata> out;
    const QVariant passati = doc.value(QStringLiteral("commercialistiPassati"));
    if (passati.typeId() != QMetaType::QVariantList)
        return out;
    for (const QVariant &v : passati.toList()) {
        if (v.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap m = v.toMap();
        const QString dmId = testoOVuotoCommercialista(m.value(QStringLiteral("dmId")));
        const QString uid = testoOVuotoCommercialista(m.value(QStringLiteral("uid")));
        if (dmId.isEmpty() || uid.isEmpty())
            continue;
        const QVariant nome = m.value(QStringLiteral("name"));
        out.prepend({uid, nome.isValid() && !nome.isNull() ? nome.toString() : QStringLiteral("Commercialista"), dmId});
    }
    return out;
}

CommercialistaScreen::Scelta CommercialistaScreen::scegli(const QVariantMap &doc)
{
    Scelta s;
    const QString dmId = testoOVuotoCommercialista(doc.value(QStringLiteral("dmIdCommercialista")));
    const QString uid = testoOVuotoCommercialista(doc.value(QStringLiteral("commercialistaUid")));
    if (doc.contains(QStringLiteral("dmIdCommercialista")) && doc.contains(QStringLiteral("commercialistaUid")) &&
        !dmId.isEmpty() && !uid.isEmpty()) {
        s.vista = Vista::chatConCommercialista;
        s.dmId = dmId;
        s.partnerUid = uid;
        const QVariant nome = doc.value(QStringLiteral("commercialistaName"));
        s.partnerName = nome.isValid() && !nome.isNull() ? nome.toString() : QStringLiteral("Commercialista");
        return s;
    }
    s.clienti = _clientiAbbinati(doc);
    if (s.clienti.size() == 1) {
        s.vista = Vista::chatConCliente;
        s.dmId = s.clienti.first().dmId;
        s.partnerUid = s.clienti.first().uid;
        s.partnerName = s.clienti.first().name;
    } else if (s.clienti.size() > 1) {
        s.vista = Vista::elencoClienti;
    } else {
        s.vista = Vista::invito;
        s.archivio = _chatArchiviate(doc);
    }
    return s;
}

QCoro::Task<bool> CommercialistaScreen::_confermaRimozione(QPointer<QWidget> contesto, bool iAmClient, QString nome)
{
    if (!contesto)
        co_return false;
    QString titolo;
    QString testo;
    if (iAmClient) {
        titolo = QStringLiteral("Rimuovere il commercialista?");
        testo = nome + QStringLiteral(" non vedrà più i tuoi dati e non potrete più scrivervi.") +
                QStringLiteral("\n\nLa conversazione non viene cancellata: la ritrovi in questa schermata, sotto "
                               "\"Conversazioni precedenti\", e la vedi solo tu.") +
                QStringLiteral("\n\nSubito dopo puoi invitare un altro commercialista.");
    } else {
        titolo = QStringLiteral("Rimuovere questo cliente?");
        testo = QStringLiteral("Non vedrai più i dati di ") + nome +
                QStringLiteral(" e non potrete più scrivervi: la conversazione resta al cliente, tu non ci accedi "
                               "più.") +
                QStringLiteral("\n\nPer ricominciare serve un nuovo invito da parte sua.");
    }
    const bool ok = co_await vtConferma(contesto.data(), titolo, testo, QStringLiteral("Rimuovi"), true);
    co_return ok;
}

QString CommercialistaScreen::_testoInvito(const InviteResult &invito)
{
    return QStringLiteral("Ti invito su Vantoro come mio commercialista: avremo una chat diretta e potrai seguire i "
                          "miei numeri.") +
           QStringLiteral("\n\nCodice invito: ") + invito.token +
           QStringLiteral("\n\nCome si fa: scarica Vantoro, apri Profilo, tocca Commercialista e inserisci il codice "
                          "nel riquadro \"Sei un commercialista?\".") +
           QStringLiteral("\n\nLink (se l'app è già installata): ") + invito.universalLink;
}

CommercialistaScreen::CommercialistaScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("commercialistaScreen"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Before the first snapshot, and without a document: the invitation page.
    applica({});
    const auto uid = AuthService::instance().uid();
    if (!uid)
        return;
    documento_utente::osserva(*uid).listen(
        this, [this](DocumentSnapshot s) { applica(s.data()); },
        [](std::exception_ptr e) { logDetachedFailure(lcCommercialista(), errorText(e)); });
}

void CommercialistaScreen::applica(const QVariantMap &doc)
{
    Scelta nuova = scegli(doc);
    const bool stessaChat = !m_primaVolta && nuova.vista == m_scelta.vista && nuova.dmId == m_scelta.dmId &&
                            nuova.partnerUid == m_scelta.partnerUid && nuova.partnerName == m_scelta.partnerName;
    if (stessaChat && m_vista) {
        // Same view: update it in place, keeping what the user typed.
        if (nuova.vista == Vista::elencoClienti)
            static_cast<ElencoClienti *>(m_vista)->setClienti(nuova.clienti);
        else if (nuova.vista == Vista::invito)
            static_cast<InvitaCommercialista *>(m_vista)->setArchivio(nuova.archivio);
        m_scelta = std::move(nuova);
        return;
    }
    m_primaVolta = false;
    m_scelta = std::move(nuova);
    if (m_vista) {
        // Later: the old view may be inside one of its own operations.
        m_vista->hide();
        m_layout->removeWidget(m_vista);
        m_vista->deleteLater();
    }
    switch (m_scelta.vista) {
    case Vista::chatConCommercialista:
        m_vista = new ChatConRevoca(m_scelta.dmId, m_scelta.partnerUid, m_scelta.partnerName, true);
        break;
    case Vista::chatConCliente:
        m_vista = new ChatConRevoca(m_scelta.dmId, m_scelta.partnerUid, m_scelta.partnerName, false);
        break;
    case Vista::elencoClienti:
        m_vista = new ElencoClienti(m_scelta.clienti);
        break;
    case Vista::invito:
        m_vista = new InvitaCommercialista(m_scelta.archivio, this);
        break;
    }
    m_layout->addWidget(m_vista, 1);
}
