#include "screens/accesso/collegamento_banner.h"
#include "utils/data_italiana.h"

#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/foldable.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "error.h"
#include "platform.h"
#include "store/document_store.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

CollegamentoBanner *CollegamentoBanner::of(QWidget *context)
{
    QWidget *finestra = context->window();
    if (auto *b = finestra->findChild<CollegamentoBanner *>(QString(), Qt::FindDirectChildrenOnly))
        return b;
    return new CollegamentoBanner(finestra);
}

CollegamentoBanner::CollegamentoBanner(QWidget *finestra) : QWidget(finestra), m_finestra(finestra)
{
    setObjectName(QStringLiteral("collegamentoBanner"));
    // It only informs: clicks reach the page below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(16, 10, 16, 10);
    l->setSpacing(12);
    l->addWidget(vtEtichettaIcona(QStringLiteral("cloud_off"), 20, VtColors::amber(), this), 0, Qt::AlignVCenter);
    m_testo = vtEtichetta(QString(), vtFont(13, 600), Qt::white, this);
    m_testo->setObjectName(QStringLiteral("collegamentoTesto"));
    m_testo->setTextFormat(Qt::PlainText);
    m_testo->setWordWrap(true);
    l->addWidget(m_testo, 1);
    setVisible(false);
    finestra->installEventFilter(this);
    try {
        Platform::store().linkChanges().listen(this, [this](StoreLink link) { mostra(link); });
    } catch (const PlatformException &e) {
        qCWarning(lcAccesso).noquote() << QStringLiteral("[shell] collegamento non seguito: ") + e.toString();
    }
}

QString CollegamentoBanner::testo(const StoreLink &link, const QDateTime &ora)
{
    if (link.connected)
        return {};
    // The server's own reason when it gave one, named once.
    const QString causa = link.cause.trimmed();
    QString t;
    if (causa.isEmpty())
        t = QStringLiteral("Server condiviso non raggiungibile: riprovo…");
    else if (causa.contains(QStringLiteral("server condiviso"), Qt::CaseInsensitive))
        t = causa + QStringLiteral(" Riprovo…");
    else
        t = QStringLiteral("Server condiviso: %1 Riprovo…").arg(causa);
    if (link.lastContact.isValid()) {
        const QDateTime quando = link.lastContact.toLocalTime();
        const QString orario = QLocale().toString(quando.time(), QStringLiteral("HH:mm"));
        t += quando.date() == ora.toLocalTime().date()
                 ? QStringLiteral(" Ultimo contatto alle %1.").arg(orario)
                 : QStringLiteral(" Ultimo contatto il %1 alle %2.").arg(DataItaliana::testo(quando.date()), orario);
    }
    return t;
}

void CollegamentoBanner::mostra(const StoreLink &link)
{
    m_testo->setText(testo(link, Clock::instance().now()));
    if (link.connected) {
        hide();
        vtRiservaBasso(m_finestra, 0);
        return;
    }
    disponi();
    show();
    // Above the pages, below the open dialogs and sheets.
    raise();
    for (VtModal *m : VtModal::aperti(m_finestra))
        m->raise();
}

void CollegamentoBanner::disponi()
{
    const QMargins padding = FoldableContext::paddingVista(m_finestra);
    const int W = m_finestra->width();
    const int w = std::min(720, std::max(0, W - 2 * 16 - padding.left() - padding.right()));
    const int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : sizeHint().height();
    const int x = padding.left() + (W - padding.left() - padding.right() - w) / 2;
    QRect r(x, m_finestra->height() - padding.bottom() - kRiservaSnack - h, w, h);
    // Never over a page's action rail or the actions a page keeps clear of
    // snack bars: above them.
    QList<const QWidget *> libere;
    for (const DuoActionRail *rail : m_finestra->findChildren<DuoActionRail *>())
        libere << rail;
    for (const QWidget *c : m_finestra->findChildren<QWidget *>())
        if (c->property(VtMessenger::kSnackLibero).toBool())
            libere << c;
    for (const QWidget *libera : std::as_const(libere)) {
        if (!libera->isVisible())
            continue;
        const QRect zona = QRect(libera->mapTo(m_finestra, QPoint(0, 0)), libera->size()).adjusted(-8, -8, 8, 8);
        if (zona.intersects(r) && zona.top() - h > 0)
            r.moveBottom(zona.top() - 1);
    }
    setGeometry(r);
    // The pages' last rows (the editor's "Emetti", a form's last fields) can
    // scroll up clear of the strip.
    vtRiservaBasso(m_finestra, std::max(0, m_finestra->height() - r.top()));
}

bool CollegamentoBanner::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_finestra && e->type() == QEvent::Resize && isVisible())
        disponi();
    return false;
}

void CollegamentoBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = VtColors::amber();
    QPainterPath forma;
    forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    // Opaque: the page goes on under it.
    p.fillPath(forma, VtColors::dialog());
    p.fillPath(forma, VtColors::alpha(c, 0.16));
    p.setPen(QPen(VtColors::alpha(c, 0.6), 1));
    p.drawPath(forma);
}
