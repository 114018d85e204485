/*
 * Shows an item's name and, for a received invoice, makes it a link to the invoice's detail. A
 * left click goes from the mouse handler to _apri, which awaits apriFatturaDiVoce: that reads the
 * record, turns it into a ScadenzaFattura and pushes the detail. apribile() decides the icon, the
 * cursor, the underline and the click alike, so the look and the behaviour agree. The widget can
 * be destroyed while a coroutine is suspended, so what is used after a wait is held by QPointer.
 */
#include "screens/cassa/nome_voce_apribile.h"

#include "models/scadenza_fattura.h"
#include "screens/schermate.h"
#include "utils/log_categorie.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"

#include "platform/error.h"
#include "platform/spawn.h"

#include <QDebug>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

QCoro::Task<bool> apriFatturaDiVoce(QPointer<QWidget> contesto, VoceDaClassificare voce)
{
    if (voce.tipo != TipoVoce::fatturaPassiva || !contesto)
        co_return false;
    // Both are looked up before the first wait, while contesto is known to exist; if either is
    // destroyed during the read, its QPointer turns null and is tested below.
    QPointer<VtMessenger> messaggi = VtMessenger::of(contesto);
    QPointer<VtNavigator> nav = VtNavigator::of(contesto);
    std::optional<QVariantMap> dati;
    // A failed read is logged and leaves dati empty, so it ends in the same message as a record
    // that does not exist.
    try {
        dati = co_await CentriCostoService::instance().documentoDiVoce(voce);
    } catch (const std::exception &e) {
        qCWarning(lcCassa).noquote() << QStringLiteral("[centri] fattura %1 non letta: %2").arg(voce.id, errorText(e));
    }
    // A record of the wrong shape cannot be shown either.
    std::optional<ScadenzaFattura> fattura;
    if (dati) {
        try {
            // Only a real boolean true selects the issued-invoice reader: a missing key, the
            // number 1 or the text "true" all go to fromPassiva.
            const QVariant emessa = dati->value(QStringLiteral("emessa"));
            const bool daCliente = emessa.typeId() == QMetaType::Bool && emessa.toBool();
            fattura = daCliente ? ScadenzaFattura::fromEmessaImportata(voce.id, *dati)
                                : ScadenzaFattura::fromPassiva(voce.id, *dati);
        } catch (const std::exception &e) {
            qCWarning(lcCassa).noquote()
                << QStringLiteral("[centri] fattura %1 illeggibile: %2").arg(voce.id, errorText(e));
        }
    }
    if (!fattura) {
        if (messaggi)
            messaggi->showSnackBar(QStringLiteral("Non riesco a leggere questa fattura in archivio."), 4000);
        co_return false;
    }
    if (!nav)
        co_return false;
    co_await nav->push(Schermate::fatturaDettaglio(fattura->toDettaglioMap(), false));
    co_return true;
}

NomeVoceApribile::NomeVoceApribile(VoceDaClassificare voce, const QString &testo, const QFont &stile,
                                   const QColor &colore, std::function<QCoro::Task<void>()> onChanged, QWidget *parent)
    : QWidget(parent), m_voce(std::move(voce)), m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("nomeVoceApribile"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    m_nome = new EtichettaElisa(testo, stile, colore);
    m_nome->setObjectName(QStringLiteral("nomeVoce"));
    l->addWidget(m_nome, 1);
    if (apribile()) {
        auto *icona = new QLabel;
        icona->setObjectName(QStringLiteral("nomeVoceIcona"));
        icona->setPixmap(vtIcon(QStringLiteral("open_in_new"), colore).pixmap(12, 12));
        l->addWidget(icona, 0, Qt::AlignVCenter);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Apri la fattura: vedi l'originale, segna se è pagata e torna qui"));
    } else {
        setToolTip(QStringLiteral("Questa voce non è una fattura: non c'è un documento da aprire."));
    }
    // The name's own tooltip (the whole name when cut) gives way to the link's.
    m_nome->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NomeVoceApribile::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // m_aperta drops further clicks while one opening is in progress, and a release outside the
    // widget cancels the click.
    if (!apribile() || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || m_aperta)
        return;
    spawn(_apri(), lcCassa(), QStringLiteral("[centri]"));
}

void NomeVoceApribile::paintEvent(QPaintEvent *)
{
    if (!apribile())
        return;
    // The dotted underline under the name as drawn.
    QPainter p(this);
    QPen penna(QColor(255, 255, 255, 140));
    penna.setStyle(Qt::DotLine);
    penna.setWidthF(1);
    p.setPen(penna);
    const QFontMetrics fm(m_nome->font());
    // A name cut short is underlined only as far as the label goes: 150 px of text in a 100 px
    // label gives a 100 px line.
    const int larghezza = std::min(fm.horizontalAdvance(m_nome->text()), m_nome->width());
    const QRect r = m_nome->geometry();
    // Two pixels below the baseline of vertically centred text. With top 0, label height 24, font
    // height 16 and descent 4: (24 + 16) / 2 - 4 + 2 = 18, the baseline being at 16.
    const int y = r.top() + (r.height() + fm.height()) / 2 - fm.descent() + 2;
    p.drawLine(r.left(), y, r.left() + larghezza, y);
}

QCoro::Task<void> NomeVoceApribile::_apri()
{
    // Must be tested after the wait and before any member is touched, since the widget may be gone
    // by then.
    QPointer<NomeVoceApribile> self(this);
    m_aperta = true;
    const bool aperta = co_await apriFatturaDiVoce(this, m_voce);
    if (!self)
        co_return;
    // Cleared before the callback, so the link answers again while the caller's reload is still
    // running.
    m_aperta = false;
    if (aperta && m_onChanged)
        co_await m_onChanged();
}
