/*
 * Offers two places for money set aside: an account opened through a fixed link, and robo-advisors
 * whose button depends on a partner list loaded in the background. The card is usable at once with
 * an empty list; when _carica returns, _aggiornaRobo recomputes the button's text and enabled
 * state. A click opens a link directly or first asks which partner to use, and every route to a
 * link ends in _apri. OpzioneBox only lays out and paints the frame around each choice.
 */
#include "screens/tasse/dove_mettere_card.h"

#include "config/partner_links.h"
#include "theme/vantoro_theme.h"
#include "widgets/apri_link_partner.h"
#include "widgets/glass.h"
#include "widgets/riga_partner.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_ui.h"

#include "platform/device/url_opener.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "utils/log_categorie.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

// Availability is tested first, so the count matters only for an enabled button. Three partners
// give "Scopri i 3 partner"; a single one, or none with roboAttivo set, gives the general wording.
QString DoveMettereCard::etichettaRobo(int partner, bool roboAttivo)
{
    if (!roboAbilitato(partner, roboAttivo))
        return QStringLiteral("In arrivo");
    if (partner >= 2)
        return QStringLiteral("Scopri i %1 partner").arg(partner);
    return QStringLiteral("Scopri i robo-advisor");
}

// One loaded partner is enough even when the general link is off. The label uses this same test,
// so a button reading "In arrivo" is also disabled.
bool DoveMettereCard::roboAbilitato(int partner, bool roboAttivo)
{
    return partner > 0 || roboAttivo;
}

DoveMettereCard::DoveMettereCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("doveMettereCard"));
    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);

    auto *testa = new QHBoxLayout;
    testa->setSpacing(10);
    testa->addWidget(vtEtichettaIcona(QStringLiteral("account_balance_wallet"), 22, VtColors::primary()), 0,
                     Qt::AlignVCenter);
    testa->addWidget(vtTesto(QStringLiteral("Dove metti i soldi accantonati?"), vtFont(15, 700), Qt::white), 1,
                     Qt::AlignVCenter);
    l->addLayout(testa);
    l->addWidget(vtTesto(QStringLiteral("Vantoro ti indirizza, non muove i tuoi soldi. Il trasferimento lo fai tu dal "
                                        "tuo conto."),
                         vtFont(12.5), VtColors::textDim()));

    QPointer<DoveMettereCard> self(this);
    auto *mypos = vtBottone(QStringLiteral("Apri conto myPOS gratis"), VtStileBottone::pieno);
    mypos->setObjectName(QStringLiteral("doveMettereMypos"));
    // Read once while the card is built; _aggiornaRobo refreshes only the other button.
    mypos->setEnabled(PartnerLinks::myposAttivo());
    connect(mypos, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_apri(PartnerLinks::mypos()), lcPartner());
    });
    auto *primo = new OpzioneBox(QStringLiteral("Consigliato per il fondo tasse"), QStringLiteral("savings"),
                                 QStringLiteral("Tienili al sicuro · conto myPOS"),
                                 QStringLiteral("Un conto dedicato, gratis per P.IVA. I soldi delle tasse restano "
                                                "separati dall'operativo, così non li tocchi."),
                                 mypos, true);
    primo->setObjectName(QStringLiteral("doveMettereConto"));
    l->addWidget(primo);

    // Created without text because _aggiornaRobo supplies it. It is kept as a member since its
    // state changes again after the partner list arrives.
    m_robo = vtBottone(QString(), VtStileBottone::contorno);
    m_robo->setObjectName(QStringLiteral("doveMettereRobo"));
    connect(m_robo, &QPushButton::clicked, this, [self] {
        if (self)
            self->_premiRobo();
    });
    auto *secondo = new OpzioneBox(QString(), QStringLiteral("insights"), QStringLiteral("Fai crescere il surplus"),
                                   QStringLiteral("Hai un extra oltre le tasse? Investilo con un robo-advisor "
                                                  "selezionato: in automatico, rischio moderato."),
                                   m_robo, false);
    secondo->setObjectName(QStringLiteral("doveMettereSurplus"));
    l->addWidget(secondo);

    l->addWidget(
        vtTesto(QStringLiteral("Informativo, non è consulenza finanziaria. Investire comporta rischi. Talvorin "
                               "è consulente myPOS e segnalatore/affiliato di robo-advisor terzi."),
                vtFont(11), VtColors::textMut()));

    auto *esterno = new QVBoxLayout(this);
    esterno->setContentsMargins(0, 0, 0, 0);
    esterno->addWidget(new GlassCard(contenuto));
    // Gives the button its text and state before the list arrives; otherwise it would start blank
    // and clickable.
    _aggiornaRobo();
    spawn(_carica(), lcPartner());
}

QCoro::Task<void> DoveMettereCard::_carica()
{
    QPointer<DoveMettereCard> self(this);
    const QList<PartnerInvestimento> lista = co_await PartnerService::instance().carica();
    // The card may have been destroyed during the wait, so m_partner is written only after this
    // check.
    if (!self)
        co_return;
    m_partner = lista;
    _aggiornaRobo();
}

// Label and enabled state come from the same two values, which keeps them in step. With no
// partners and the general link off the button is disabled; once two partners load it reads
// "Scopri i 2 partner" and can be clicked.
void DoveMettereCard::_aggiornaRobo()
{
    const int n = int(m_partner.size());
    const bool robo = PartnerLinks::roboAttivo();
    m_robo->setText(etichettaRobo(n, robo));
    m_robo->setEnabled(roboAbilitato(n, robo));
}

// A lone partner needs no choice and opens directly. An empty list falls back to the general link,
// a case the button allows only when roboAttivo() was true at its last refresh. Two or more open
// the sheet.
void DoveMettereCard::_premiRobo()
{
    if (m_partner.size() == 1)
        spawn(_apri(m_partner.first().url), lcPartner());
    else if (m_partner.isEmpty())
        spawn(_apri(PartnerLinks::robo()), lcPartner());
    else
        spawn(_scegliPartner(m_partner), lcPartner());
}

// The link is taken by value so that the coroutine owns its text for its whole run, even if the
// partner list it came from is replaced during the wait.
QCoro::Task<void> DoveMettereCard::_apri(QString link)
{
    // No URL to open ends the call quietly, without a message.
    const std::optional<QUrl> url = PartnerLinks::daAprire(link);
    if (!url)
        co_return;
    QPointer<DoveMettereCard> self(this);
    // Looked up before the wait, while the card surely exists, and held weakly because the
    // messenger may disappear in the meantime.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const bool aperto = co_await apriLinkPartner(*url);
    // The message is only for a failed opening with the card still there.
    if (aperto || !self)
        co_return;
    if (msg)
        msg->showSnackBar(QStringLiteral("Impossibile aprire il link, riprova."), 4000);
}

// Shows one row per partner and waits for the sheet to close with the chosen row's index. With
// three partners, a click on the second row closes it with 1, and partner.at(1) supplies the link.
// The list is a copy owned by the coroutine, so the index still matches the rows if m_partner
// changes while the sheet is open.
QCoro::Task<void> DoveMettereCard::_scegliPartner(QList<PartnerInvestimento> partner)
{
    auto *foglio = new QWidget;
    foglio->setObjectName(QStringLiteral("partnerSheet"));
    auto *l = new QVBoxLayout(foglio);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(vtEtichetta(QStringLiteral("Operatori selezionati"), vtFont(18, 800), Qt::white));
    l->addWidget(vtTesto(QStringLiteral("Servizi erogati da società terze regolamentate. Talvorin è segnalatore e può "
                                        "ricevere una commissione."),
                         vtFont(12.5), VtColors::textDim()));
    for (int i = 0; i < partner.size(); ++i) {
        // The click comes long after this loop has ended, so the handler captures the weak pointer
        // and the index by value.
        QPointer<QWidget> f(foglio);
        const PartnerInvestimento &p = partner.at(i);
        l->addWidget(new RigaPartner({p.nome, QString(), p.descrizione, p.nota}, QStringLiteral("partnerInvestimento"),
                                     FormaRigaPartner::riquadro, [f, i] {
                                         if (f)
                                             VtModal::chiudiDa(f, i);
                                     }));
    }
    QPointer<DoveMettereCard> self(this);
    const QVariant scelto = co_await vtApriSheet(this, foglio);
    // An invalid result means the sheet closed without a choice. It must be caught before toInt(),
    // which would turn it into 0, the first partner.
    if (!self || !scelto.isValid())
        co_return;
    const int i = scelto.toInt();
    if (i < 0 || i >= partner.size())
        co_return;
    co_await _apri(partner.at(i).url);
}

// ---- an option box ----------------------------------------------------------------------------

OpzioneBox::OpzioneBox(const QString &badge, const QString &icona, const QString &titolo, const QString &testo,
                       QPushButton *bottone, bool evidenziato, QWidget *parent)
    : QWidget(parent), m_evidenziato(evidenziato)
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(14, 14, 14, 14);
    l->setSpacing(8);
    // An empty badge adds no row at all, so the title moves up to the top of the box.
    if (!badge.isEmpty()) {
        auto *b = new QHBoxLayout;
        auto *pill = new VtPillola(badge, VtColors::primary());
        pill->setObjectName(QStringLiteral("opzioneBadge"));
        b->addWidget(pill);
        b->addStretch(1);
        l->addLayout(b);
    }
    auto *testa = new QHBoxLayout;
    testa->setSpacing(8);
    testa->addWidget(vtEtichettaIcona(icona, 20, evidenziato ? VtColors::primary() : VtColors::textDim()), 0,
                     Qt::AlignVCenter);
    auto *t = vtTesto(titolo, vtFont(14.5, 700), Qt::white);
    t->setObjectName(QStringLiteral("opzioneTitolo"));
    testa->addWidget(t, 1, Qt::AlignVCenter);
    l->addLayout(testa);
    l->addWidget(vtTesto(testo, vtFont(12.5), VtColors::textDim()));
    // bottone must not be null. It stretches across the box but keeps its own height.
    bottone->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    l->addSpacing(2);
    // Adding the button to the layout makes the box its parent, so the box deletes it; the card's
    // m_robo is just a pointer to it.
    l->addWidget(bottone);
}

void OpzioneBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal bordo = m_evidenziato ? 1.6 : 1.0;
    QPainterPath forma;
    // A pen draws half its width on each side of the path. Insetting by half, 0.8 for the 1.6
    // border, keeps the whole stroke inside the widget instead of clipping its outer half.
    forma.addRoundedRect(QRectF(rect()).adjusted(bordo / 2, bordo / 2, -bordo / 2, -bordo / 2), 14, 14);
    // Filled before the outline is drawn, so the translucent background does not tint the inner
    // half of the border.
    p.fillPath(forma, m_evidenziato ? VtColors::alpha(VtColors::primary(), 0.08) : VtColors::white(0.04));
    p.setPen(QPen(m_evidenziato ? VtColors::primary() : VtColors::white(0.14), bordo));
    p.drawPath(forma);
}
