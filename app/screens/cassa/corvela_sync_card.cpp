/*
 * Shows the state of the CORVELA import and lets the user switch it on or off or start an import
 * at once. A listener on the service's configuration stores each value in m_config, and the switch
 * and the state line are drawn from that map alone. A tap sends the wanted value to the service
 * and does not change m_config, so the switch moves when the listener delivers the new
 * configuration. Two flags, one for a switch change and one for an import, replace the matching
 * control with a spinner while the work runs.
 */
#include "screens/cassa/corvela_sync_card.h"

#include "services/cassa/corvela_sync_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_toccabile.h"
#include "widgets/vt_ui.h"

#include "platform/error.h"
#include "platform/spawn.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// The switch: shows a value and reports a tap; it never moves by itself.
class InterruttoreCorvela : public VtToccabile {
public:
    explicit InterruttoreCorvela(std::function<void(bool)> onCambio) : m_onCambio(std::move(onCambio))
    {
        setObjectName(QStringLiteral("corvelaInterruttore"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Sincronizzazione CORVELA"));
        setFixedSize(46, 26);
        // The callback receives the opposite of the value shown, while m_valore stays as it is
        // until setValore is called. A refused change therefore leaves the switch where it was.
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (m_onCambio)
                m_onCambio(!m_valore);
        });
    }
    bool valore() const { return m_valore; }
    // The accessible description is updated together with the value, so a screen reader hears the
    // same state that is painted.
    void setValore(bool v)
    {
        m_valore = v;
        setAccessibleDescription(v ? QStringLiteral("attiva") : QStringLiteral("disattivata"));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(m_valore ? VtColors::accent() : VtColors::white(underMouse() ? 0.30 : 0.22));
        p.drawPath(vtStadio(r));
        // The knob keeps 3 pixels from the edge of the track. At the fixed size of 46 by 26, r is
        // 44 by 24 and starts at 1, so d is 18 and x is 4 when off and 45 - 3 - 18 = 24 when on.
        const qreal d = r.height() - 6;
        const qreal x = m_valore ? r.right() - 3 - d : r.left() + 3;
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, r.top() + 3, d, d));
    }

private:
    std::function<void(bool)> m_onCambio;
    bool m_valore = false;
};

bool CorvelaSyncCard::_attivo(const QVariantMap &config)
{
    // The type is checked first because toBool would also turn a number such as 1 or a text such
    // as "yes" into true. A missing key gives an invalid variant and counts as off.
    const QVariant v = config.value(QStringLiteral("attivo"));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

QString CorvelaSyncCard::_stato(const QVariantMap &config)
{
    if (!_attivo(config))
        return QStringLiteral("Disattivata (modalità test): nessun incasso importato");
    QString t = QStringLiteral("Attiva · importa ogni notte a mezzanotte");
    // The start date is optional: without a valid date and time the sentence ends after
    // "mezzanotte". The day is taken in local time, since a moment near midnight UTC can fall on
    // another day here.
    const QVariant da = config.value(QStringLiteral("daData"));
    if (da.typeId() == QMetaType::QDateTime && da.toDateTime().isValid())
        t += QStringLiteral(" · dal ") +
             QLocale().toString(da.toDateTime().toLocalTime().date(), QStringLiteral("d MMM yyyy"));
    return t;
}

QString CorvelaSyncCard::_esitoImport(const QVariantMap &risultato)
{
    // Tested before the count, so a disabled import is not reported as one that found nothing new.
    const QVariant disattivato = risultato.value(QStringLiteral("disattivato"));
    if (disattivato.typeId() == QMetaType::Bool && disattivato.toBool())
        return QStringLiteral("Attiva prima la sincronizzazione.");
    // Texts and booleans are excluded because both convert to a number: true would be announced as
    // one payment. They count as 0, like a missing key, and lead to the "Nessun nuovo incasso"
    // answer.
    const QVariant v = risultato.value(QStringLiteral("importati"));
    const qint64 n = (v.canConvert<qint64>() && v.typeId() != QMetaType::QString && v.typeId() != QMetaType::Bool)
                         ? v.toLongLong()
                         : 0;
    if (n <= 0)
        return QStringLiteral("Nessun nuovo incasso da importare.");
    // One letter makes both words agree with the number: 1 gives "1 incasso importato", 3 gives "3
    // incassi importati".
    const QString lettera = n == 1 ? QStringLiteral("o") : QStringLiteral("i");
    return QString::number(n) + QStringLiteral(" incass") + lettera + QStringLiteral(" importat") + lettera +
           QStringLiteral(" da CORVELA ✅");
}

CorvelaSyncCard::CorvelaSyncCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("corvelaSyncCard"));
    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);

    auto *testa = new QHBoxLayout;
    testa->setSpacing(10);
    auto *fiore = new QLabel;
    fiore->setPixmap(vtIcon(QStringLiteral("filter_vintage"), VtColors::primary()).pixmap(22, 22));
    testa->addWidget(fiore, 0, Qt::AlignVCenter);
    // It wraps rather than widen a narrow menu pane.
    testa->addWidget(vtTesto(QStringLiteral("Sincronizzazione CORVELA"), vtFont(15, 700), Qt::white), 1,
                     Qt::AlignVCenter);
    m_attesaInterruttore = new VtSpinner(18, Qt::white);
    m_attesaInterruttore->setObjectName(QStringLiteral("corvelaInterruttoreAttesa"));
    testa->addWidget(m_attesaInterruttore, 0, Qt::AlignVCenter);
    m_interruttore = new InterruttoreCorvela([this](bool v) { spawn(_toggle(v), lcCassa(), "[corvela]"); });
    testa->addWidget(m_interruttore, 0, Qt::AlignVCenter);
    l->addLayout(testa);

    m_stato = vtEtichetta(QString(), vtFont(12.5), VtColors::textDim());
    m_stato->setObjectName(QStringLiteral("corvelaStato"));
    m_stato->setWordWrap(true);
    l->addWidget(m_stato);

    m_importa = vtBottone(QStringLiteral("Importa ora"), VtStileBottone::contorno);
    m_importa->setObjectName(QStringLiteral("corvelaImportaOra"));
    m_importa->setIcon(vtIcon(QStringLiteral("download")));
    // _importaOra does not test the flag itself, so this check is what stops a second import while
    // one is running.
    connect(m_importa, &QPushButton::clicked, this, [this] {
        if (!m_importando)
            spawn(_importaOra(), lcCassa(), "[corvela]");
    });
    l->addWidget(m_importa);
    m_importoInCorso = new QWidget;
    m_importoInCorso->setObjectName(QStringLiteral("corvelaImportoInCorso"));
    auto *ic = new QHBoxLayout(m_importoInCorso);
    ic->setContentsMargins(0, 6, 0, 6);
    ic->setSpacing(8);
    ic->addStretch(1);
    ic->addWidget(new VtSpinner(16, Qt::white));
    ic->addWidget(vtEtichetta(QStringLiteral("Importo…"), vtFont(13, 600), Qt::white));
    ic->addStretch(1);
    l->addWidget(m_importoInCorso);

    auto *card = new GlassCard(contenuto, QMargins(16, 14, 16, 14));
    auto *esterno = new QVBoxLayout(this);
    esterno->setContentsMargins(0, 0, 0, 0);
    esterno->addWidget(card);

    // An absent configuration becomes an empty map, which reads as switched off. On an error only
    // a log line is written and the last known state stays on screen.
    m_ascolto = CorvelaSyncService::instance().watch().listen(
        this,
        [this](std::optional<QVariantMap> config) {
            m_config = config.value_or(QVariantMap());
            _aggiorna();
        },
        [](std::exception_ptr e) {
            qCWarning(lcCassa).noquote() << QStringLiteral("[corvela] configurazione non letta: ") + errorText(e);
        });
    // Draws the state before any configuration has arrived: switched off, with both spinners
    // hidden.
    _aggiorna();
}

void CorvelaSyncCard::_aggiorna()
{
    m_interruttore->setValore(_attivo(m_config));
    m_interruttore->setVisible(!m_cambiando);
    m_attesaInterruttore->setVisible(m_cambiando);
    m_stato->setText(_stato(m_config));
    m_importa->setVisible(!m_importando);
    m_importoInCorso->setVisible(m_importando);
}

void CorvelaSyncCard::_di(const QString &testo)
{
    if (auto *msg = VtMessenger::of(this))
        msg->showSnackBar(testo);
}

// A failure becomes a message just like a result, so both paths meet at the same check and the
// same reset of the flag.
QCoro::Task<void> CorvelaSyncCard::_importaOra()
{
    QPointer<CorvelaSyncCard> self(this);
    m_importando = true;
    _aggiorna();
    QString testo;
    try {
        const QVariantMap r = co_await CorvelaSyncService::instance().importaOra();
        testo = _esitoImport(r);
    } catch (const std::exception &e) {
        testo = QStringLiteral("Import non riuscito: ") + userErrorText(e);
    }
    if (!self)
        co_return;
    _di(testo);
    m_importando = false;
    _aggiorna();
}

QCoro::Task<void> CorvelaSyncCard::_toggle(bool valore)
{
    // The switch is hidden during a change, but _toggle is public and can be called directly, so
    // it refuses a second run itself.
    if (m_cambiando)
        co_return;
    QPointer<CorvelaSyncCard> self(this);
    m_cambiando = true;
    _aggiorna();
    std::optional<QString> errore;
    try {
        co_await CorvelaSyncService::instance().imposta(valore);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    // Only a failure is announced; a success shows through the switch and the state line once the
    // listener has the new configuration.
    if (errore)
        _di(QStringLiteral("Operazione non riuscita: ") + *errore);
    m_cambiando = false;
    _aggiorna();
}
