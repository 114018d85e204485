/*
 * Builds a card of partner offers that stays hidden until there is something to show. The
 * constructor lays out the fixed texts and starts the load; when the list arrives it is stored and
 * turned into rows, and the card appears only if the list is not empty. A tap on a row passes its
 * link through a check before the partner's page opens. Work that follows a wait goes on only
 * while the card still exists.
 */
#include "screens/cassa/conti_incassi_card.h"

#include "theme/vantoro_theme.h"
#include "utils/link_https.h"
#include "utils/log_categorie.h"
#include "widgets/apri_link_partner.h"
#include "widgets/glass.h"
#include "widgets/riga_partner.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ui.h"

#include "platform/device/url_opener.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/spawn.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

ContoRow::ContoRow(const PartnerConto &conto, std::function<void()> onTap, QWidget *parent) : QWidget(parent)
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    const VoceRigaPartner voce{conto.nome, conto.tipo, conto.descrizione, conto.nota};
    l->addWidget(new RigaPartner(voce, QStringLiteral("contoPartner"), FormaRigaPartner::riga, std::move(onTap)));
}

ContiIncassiCard::ContiIncassiCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("contiIncassiCard"));
    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    auto *testa = new QHBoxLayout;
    testa->setSpacing(10);
    testa->addWidget(vtEtichettaIcona(QStringLiteral("account_balance"), 22, VtColors::primary()), 0, Qt::AlignVCenter);
    testa->addWidget(vtEtichetta(QStringLiteral("Conto e incassi per la tua P.IVA"), vtFont(15, 700), Qt::white), 1,
                     Qt::AlignVCenter);
    l->addLayout(testa);
    l->addWidget(vtTesto(QStringLiteral("Conti business e POS selezionati per chi ha partita IVA. Vantoro ti indirizza "
                                        "soltanto."),
                         vtFont(12.5), VtColors::textDim()));
    m_righe = new QVBoxLayout;
    m_righe->setSpacing(6);
    l->addLayout(m_righe);
    l->addWidget(
        vtTesto(QStringLiteral("Servizi erogati da società terze regolamentate. Talvorin è segnalatore/affiliato "
                               "e può ricevere una commissione. Non è consulenza finanziaria."),
                vtFont(11), VtColors::textMut()));

    auto *esterno = new QVBoxLayout(this);
    esterno->setContentsMargins(0, 0, 0, 0);
    esterno->addWidget(new GlassCard(contenuto, QMargins(16, 16, 16, 14)));
    // Hidden before the load starts, so the card takes no room while it waits. Only _mostra makes
    // it visible.
    setVisible(false);
    spawn(_carica(), lcPartner());
}

QCoro::Task<void> ContiIncassiCard::_carica()
{
    QPointer<ContiIncassiCard> self(this);
    const QList<PartnerConto> lista = co_await PartnerContiService::instance().carica();
    // The card can be destroyed during the wait, and the coroutine must not touch its members
    // after that.
    if (!self)
        co_return;
    m_offerte = lista;
    _mostra();
}

// Rows are appended and the layout is not cleared first, so a second call would draw the offers
// again. _carica calls it once, from the constructor.
void ContiIncassiCard::_mostra()
{
    QPointer<ContiIncassiCard> self(this);
    for (const PartnerConto &c : std::as_const(m_offerte)) {
        const QString url = c.url;
        m_righe->addWidget(new ContoRow(c, [self, url] {
            if (self)
                spawn(self->_apri(url), lcPartner());
        }));
    }
    setVisible(!m_offerte.isEmpty());
}

QCoro::Task<void> ContiIncassiCard::_apri(QString link)
{
    const QString t = link.trimmed();
    if (t.isEmpty())
        co_return;
    // Strict parsing rejects a malformed address, where the default mode would try to correct it
    // and might open something else.
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || !linkHttps(url, lcPartner()))
        co_return;
    QPointer<ContiIncassiCard> self(this);
    const bool aperto = co_await apriLinkPartner(url);
    // The snack bar is for a failed opening only, and it needs the card to find its messenger.
    if (aperto || !self)
        co_return;
    if (auto *msg = VtMessenger::of(this))
        msg->showSnackBar(QStringLiteral("Impossibile aprire il link, riprova."), 4000);
}
