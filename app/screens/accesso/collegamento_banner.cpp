#include "screens/accesso/collegamento_banner.h"

#include "theme/vantoro_theme.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"

#include "clock.h"
#include "error.h"
#include "platform.h"
#include "store/document_store.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>

CollegamentoBanner::CollegamentoBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("collegamentoBanner"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(20, 10, 16, 11);
    l->setSpacing(12);
    l->addWidget(vtEtichettaIcona(QStringLiteral("cloud_off"), 20, VtColors::amber(), this), 0, Qt::AlignVCenter);
    m_testo = vtEtichetta(QString(), vtFont(13, 600), Qt::white, this);
    m_testo->setObjectName(QStringLiteral("collegamentoTesto"));
    m_testo->setTextFormat(Qt::PlainText);
    m_testo->setWordWrap(true);
    l->addWidget(m_testo, 1);
    setVisible(false);
    try {
        Platform::store().linkChanges().listen(this, [this](StoreLink link) { mostra(link); });
    } catch (const PlatformException &e) {
        qDebug().noquote() << QStringLiteral("[shell] collegamento non seguito: ") + e.toString();
    }
}

QString CollegamentoBanner::testo(const StoreLink &link, const QDateTime &ora)
{
    if (link.connected)
        return {};
    // The server's own reason when it gave one.
    QString t = link.cause.isEmpty() ? QStringLiteral("Server condiviso non raggiungibile: riprovo…")
                                     : QStringLiteral("Server condiviso: %1 Riprovo…").arg(link.cause.trimmed());
    if (link.lastContact.isValid()) {
        const QDateTime quando = link.lastContact.toLocalTime();
        const QString orario = QLocale().toString(quando.time(), QStringLiteral("HH:mm"));
        t += quando.date() == ora.toLocalTime().date()
                 ? QStringLiteral(" Ultimo contatto alle %1.").arg(orario)
                 : QStringLiteral(" Ultimo contatto il %1 alle %2.")
                       .arg(QLocale().toString(quando.date(), QStringLiteral("dd/MM/yyyy")), orario);
    }
    return t;
}

void CollegamentoBanner::mostra(const StoreLink &link)
{
    m_testo->setText(testo(link, Clock::instance().now()));
    setVisible(!link.connected);
}

void CollegamentoBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor c = VtColors::amber();
    p.fillRect(rect(), VtColors::alpha(c, 0.16));
    p.fillRect(QRect(0, height() - 1, width(), 1), VtColors::alpha(c, 0.6));
}
