#include "screens/accesso/notifiche_screen.h"
#include "utils/data_italiana.h"

#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

const QColor kBluViolaNotifiche(0x8C, 0x9E, 0xFF);

// A card that reports a click (an unread message marks itself read).
class Scheda : public GlassCard {
public:
    Scheda(QWidget *child, std::optional<QColor> tinta, std::function<void()> onClick)
        : GlassCard(child, QMargins(14, 12, 14, 12), tinta), m_onClick(std::move(onClick))
    {
        if (m_onClick)
            setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onClick)
            m_onClick();
        GlassCard::mouseReleaseEvent(e);
    }

private:
    std::function<void()> m_onClick;
};

// A small filled circle, optionally holding an icon.
class DiscoNotifiche : public QWidget {
public:
    DiscoNotifiche(int lato, QColor fondo, QIcon icona = {}, int latoIcona = 0, QWidget *parent = nullptr)
        : QWidget(parent), m_fondo(fondo), m_icona(std::move(icona)), m_latoIcona(latoIcona)
    {
        setFixedSize(lato, lato);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fondo);
        p.drawEllipse(rect());
        if (!m_icona.isNull()) {
            const QRect r((width() - m_latoIcona) / 2, (height() - m_latoIcona) / 2, m_latoIcona, m_latoIcona);
            m_icona.paint(&p, r);
        }
    }

private:
    QColor m_fondo;
    QIcon m_icona;
    int m_latoIcona;
};

} // namespace

NotificheScreen::NotificheScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("notificheScreen"));

    auto *tutte = new VtBottoneTenue(vtIcon(QStringLiteral("done_all")), QStringLiteral("Segna tutte lette"), [] {
        spawn(NotificheService::instance().segnaTutteLette(), lcAccesso(), QStringLiteral("[notifiche]"));
    });
    tutte->setObjectName(QStringLiteral("notificheSegnaTutte"));
    // The same heading as every other page; its back arrow shows only when
    // the page was pushed (from the bell).
    auto *testata = new VtTestataPagina(QStringLiteral("Notifiche"), QString(), {tutte});
    testata->setObjectName(QStringLiteral("notificheTestata"));

    // The body: the list (or its waiting and empty states), then the note.
    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("notificheCorpo"));
    auto *cl = new QVBoxLayout(corpo);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(16);
    auto *lista = new QWidget(corpo);
    m_lista = new QVBoxLayout(lista);
    m_lista->setContentsMargins(0, 0, 0, 0);
    m_lista->setSpacing(8);
    cl->addWidget(lista);
    auto *nota = new VtFascia(vtIcon(QStringLiteral("info"), kBluViolaNotifiche),
                              QStringLiteral("Su computer gli avvisi compaiono qui nella campanella. Le notifiche di "
                                             "sistema arrivano su iPhone e Android."),
                              kBluViolaNotifiche, nullptr, corpo);
    nota->setObjectName(QStringLiteral("notificheNota"));
    cl->addWidget(nota);
    cl->addStretch(1);
    vtCorniceSchermata(this, testata, corpo);

    mostra(Stato::attesa);
    auto ricevuto = std::make_shared<bool>(false);
    NotificheService::instance().watch().listen(
        this,
        [this, ricevuto](QList<NotificaItem> voci) {
            *ricevuto = true;
            m_voci = std::move(voci);
            mostra(m_voci.isEmpty() ? Stato::vuoto : Stato::lista);
        },
        [this](std::exception_ptr) {
            m_voci.clear();
            mostra(Stato::vuoto);
        },
        [this, ricevuto] {
            if (!*ricevuto)
                mostra(Stato::vuoto);
        });
}

void NotificheScreen::mostra(Stato stato)
{
    while (QLayoutItem *item = m_lista->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    switch (stato) {
    case Stato::attesa: {
        auto *s = new VtSpinner(32, VtColors::primary());
        s->setObjectName(QStringLiteral("notificheAttesa"));
        m_lista->addWidget(s, 0, Qt::AlignHCenter);
        break;
    }
    case Stato::vuoto: {
        auto *v = new VtVuoto(vtIcon(QStringLiteral("notifications_none")), QStringLiteral("Nessuna notifica"),
                              QStringLiteral("Qui arrivano gli avvisi su di te e sulla tua attività, come una "
                                             "fattura emessa o una scadenza vicina. Non devi fare nulla per "
                                             "riceverli."));
        v->setObjectName(QStringLiteral("notificheVuoto"));
        m_lista->addWidget(v);
        break;
    }
    case Stato::lista:
        for (const NotificaItem &n : std::as_const(m_voci))
            m_lista->addWidget(_tile(n));
        break;
    }
}

QWidget *NotificheScreen::_tile(const NotificaItem &n)
{
    auto *contenuto = new QWidget;
    auto *l = new QHBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(
        new DiscoNotifiche(36, VtColors::white(0.08), vtIcon(QStringLiteral("notifications"), VtColors::textDim()), 18),
        0, Qt::AlignTop);

    auto *testi = new QVBoxLayout;
    testi->setSpacing(3);
    auto *rigaTitolo = new QHBoxLayout;
    rigaTitolo->setSpacing(8);
    auto *titolo = vtEtichetta(n.titolo, vtFont(14.5, n.letta ? 600 : 800), Qt::white);
    titolo->setObjectName(QStringLiteral("notificaTitolo"));
    titolo->setWordWrap(true);
    rigaTitolo->addWidget(titolo, 0);
    if (!n.letta) {
        auto *punto = new DiscoNotifiche(8, VtColors::primary());
        punto->setObjectName(QStringLiteral("notificaPunto"));
        rigaTitolo->addWidget(punto, 0, Qt::AlignVCenter);
    }
    rigaTitolo->addStretch(1);
    testi->addLayout(rigaTitolo);
    if (!n.corpo.isEmpty()) {
        auto *corpo = vtEtichetta(n.corpo, vtFont(13), VtColors::textDim());
        corpo->setObjectName(QStringLiteral("notificaCorpo"));
        corpo->setWordWrap(true);
        testi->addWidget(corpo);
    }
    if (n.createdAt) {
        auto *data = vtEtichetta(DataItaliana::testoConOra(*n.createdAt), vtFont(11.5), VtColors::textMut());
        data->setObjectName(QStringLiteral("notificaData"));
        testi->addWidget(data);
    }
    l->addLayout(testi, 1);

    std::function<void()> onClick;
    if (!n.letta) {
        const QString id = n.id;
        onClick = [id] {
            spawn(NotificheService::instance().segnaLetta(id), lcAccesso(), QStringLiteral("[notifiche]"));
        };
    }
    auto *scheda = new Scheda(
        contenuto, n.letta ? std::nullopt : std::optional<QColor>(VtColors::alpha(VtColors::primary(), 0.14)),
        std::move(onClick));
    scheda->setObjectName(n.letta ? QStringLiteral("notificaLetta") : QStringLiteral("notificaNonLetta"));
    scheda->setProperty("notificaId", n.id);
    return scheda;
}

void NotificheScreen::paintEvent(QPaintEvent *)
{
    // Inside the shell the shell's background shows through; a pushed page
    // brings its own.
    if (!m_pagina)
        return;
    QPainter p(this);
    GlassBackground::dipingi(p, rect());
}

void NotificheScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const auto *nav = VtNavigator::of(this);
    QWidget *pagina = nav ? nav->paginaDi(this) : nullptr;
    m_pagina = pagina == this && nav->widget(0) != this;
}
