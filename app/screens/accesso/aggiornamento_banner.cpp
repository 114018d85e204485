#include "screens/accesso/aggiornamento_banner.h"

#include "theme/vantoro_theme.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ui.h"

#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QColor kBluViolaAggiornamentoBanner(0x8C, 0x9E, 0xFF);
}

AggiornamentoBanner::AggiornamentoBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("aggiornamentoBanner"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setVisible(false);
    _controlla();
}

QColor AggiornamentoBanner::colore() const
{
    return m_aggiornamento && m_aggiornamento->importante ? VtColors::amber() : kBluViolaAggiornamentoBanner;
}

QCoro::Task<void> AggiornamentoBanner::_controlla()
{
    QPointer<AggiornamentoBanner> self(this);
    const std::optional<Aggiornamento> a = co_await Aggiornamenti::disponibile();
    if (!self)
        co_return;
    if (a && !a->importante) {
        bool ignorata = false;
        try {
            const bool gia = co_await Aggiornamenti::giaIgnorata(a->versione);
            ignorata = gia;
        } catch (const std::exception &e) {
            logDetachedFailure(lcAccesso(), errorText(e), QStringLiteral("[aggiornamenti]"));
        }
        if (!self)
            co_return;
        if (!ignorata)
            m_aggiornamento = a;
    } else if (a) {
        m_aggiornamento = a;
    }
    m_controllato = true;
    ricostruisci();
}

QCoro::Task<void> AggiornamentoBanner::_ignora()
{
    if (!m_aggiornamento)
        co_return;
    QPointer<AggiornamentoBanner> self(this);
    co_await Aggiornamenti::ignora(m_aggiornamento->versione);
    if (!self)
        co_return;
    m_aggiornamento.reset();
    ricostruisci();
}

void AggiornamentoBanner::ricostruisci()
{
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    delete layout();
    if (!m_aggiornamento) {
        setVisible(false);
        return;
    }
    const Aggiornamento a = *m_aggiornamento;
    const QColor c = colore();

    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(20, 12, 16, 13);
    l->setSpacing(14);
    l->addWidget(
        vtEtichettaIcona(a.importante ? QStringLiteral("priority_high") : QStringLiteral("system_update"), 22, c, this),
        0, Qt::AlignVCenter);

    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *titolo = vtTesto(a.importante ? QStringLiteral("Aggiornamento importante: Vantoro ") + a.versione
                                        : QStringLiteral("È disponibile Vantoro ") + a.versione,
                           vtFont(14, 800), Qt::white, this);
    titolo->setObjectName(QStringLiteral("aggiornamentoTitolo"));
    testi->addWidget(titolo);
    const QString note = a.note.trimmed();
    if (!note.isEmpty()) {
        auto *n = vtTesto(note, vtFont(12.5), VtColors::textDim(), this);
        n->setObjectName(QStringLiteral("aggiornamentoNote"));
        testi->addWidget(n);
    }
    auto *uso = vtEtichetta(QStringLiteral("Stai usando la ") + Aggiornamenti::versioneCorrente() + QStringLiteral("."),
                            vtFont(11.5), VtColors::textMut(), this);
    uso->setObjectName(QStringLiteral("aggiornamentoVersioneCorrente"));
    testi->addWidget(uso);
    l->addLayout(testi, 1);

    auto *scarica = vtBottone(QStringLiteral("Scarica"), VtStileBottone::pieno, this);
    scarica->setObjectName(QStringLiteral("aggiornamentoScarica"));
    scarica->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; }"
                       "QPushButton:hover { background-color: %3; }")
            .arg(VtColors::css(c), VtColors::css(VtColors::deepBackground()), VtColors::css(c.lighter(110))));
    connect(scarica, &QPushButton::clicked, this,
            [a] { spawn(Aggiornamenti::apriDownload(a), lcAccesso(), QStringLiteral("[aggiornamenti]")); });
    l->addWidget(scarica, 0, Qt::AlignVCenter);

    if (!a.importante) {
        auto *chiudi = new QToolButton(this);
        chiudi->setObjectName(QStringLiteral("aggiornamentoChiudi"));
        chiudi->setIcon(vtIcon(QStringLiteral("close"), VtColors::textDim()));
        chiudi->setIconSize(QSize(18, 18));
        chiudi->setFixedSize(34, 34);
        chiudi->setCursor(Qt::PointingHandCursor);
        chiudi->setToolTip(QStringLiteral("Ricordamelo alla prossima versione"));
        chiudi->setAccessibleName(QStringLiteral("Ricordamelo alla prossima versione"));
        connect(chiudi, &QToolButton::clicked, this,
                [this] { spawn(_ignora(), lcAccesso(), QStringLiteral("[aggiornamenti]")); });
        l->addWidget(chiudi, 0, Qt::AlignVCenter);
    }
    setVisible(true);
}

void AggiornamentoBanner::paintEvent(QPaintEvent *)
{
    if (!m_aggiornamento)
        return;
    QPainter p(this);
    const QColor c = colore();
    p.fillRect(rect(), VtColors::alpha(c, 0.14));
    p.fillRect(QRect(0, height() - 1, width(), 1), VtColors::alpha(c, 0.55));
}
