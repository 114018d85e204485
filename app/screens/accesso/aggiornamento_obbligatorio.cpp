#include "screens/accesso/aggiornamento_obbligatorio.h"

#include "theme/vantoro_theme.h"
#include "widgets/foldable.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ui.h"

#include "spawn.h"
#include "utils/log_categorie.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The tinted rounded box of the release note.
class RiquadroAggiornamentoObbligatorio : public QWidget {
public:
    explicit RiquadroAggiornamentoObbligatorio(QWidget *child)
    {
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(16, 12, 16, 12);
        l->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.fillPath(forma, VtColors::white(0.06));
        p.setPen(QPen(VtColors::glassBorder(), 1));
        p.drawPath(forma);
    }
};

} // namespace

AggiornamentoObbligatorio::AggiornamentoObbligatorio(Aggiornamento aggiornamento, QWidget *parent)
    : QWidget(parent), m_aggiornamento(std::move(aggiornamento))
{
    setObjectName(QStringLiteral("aggiornamentoObbligatorio"));

    auto *colonna = new QWidget;
    auto *l = new QVBoxLayout(colonna);
    l->setContentsMargins(24, 48, 24, 48);
    l->setSpacing(14);
    l->addStretch(1);
    auto *icona = new QLabel(colonna);
    icona->setFixedSize(64, 64);
    icona->setPixmap(
        vtTinta(vtIcon(QStringLiteral("system_update")), QSize(64, 64), VtColors::primary(), devicePixelRatioF()));
    l->addWidget(icona, 0, Qt::AlignHCenter);
    auto *titolo = vtEtichetta(QStringLiteral("C'è una versione nuova"), vtFont(24, 800), Qt::white, colonna);
    titolo->setObjectName(QStringLiteral("aggiornamentoObbligatorioTitolo"));
    titolo->setAlignment(Qt::AlignCenter);
    titolo->setWordWrap(true);
    l->addWidget(titolo);
    auto *testo =
        vtEtichetta(QStringLiteral("Per continuare aggiorna Vantoro alla versione ") + m_aggiornamento.versione +
                        QStringLiteral(". È un momento, e ti eviti di lavorare con una copia superata."),
                    vtFont(14), VtColors::textDim(), colonna);
    testo->setObjectName(QStringLiteral("aggiornamentoObbligatorioTesto"));
    testo->setAlignment(Qt::AlignCenter);
    testo->setWordWrap(true);
    l->addWidget(testo);
    const QString note = m_aggiornamento.note.trimmed();
    if (!note.isEmpty()) {
        auto *n = vtEtichetta(note, vtFont(13), Qt::white);
        n->setObjectName(QStringLiteral("aggiornamentoObbligatorioNote"));
        n->setWordWrap(true);
        l->addWidget(new RiquadroAggiornamentoObbligatorio(n));
    }
    l->addSpacing(6);
    auto *aggiorna = vtBottone(QStringLiteral("Aggiorna adesso"), VtStileBottone::principale, colonna);
    aggiorna->setObjectName(QStringLiteral("aggiornamentoObbligatorioApri"));
    aggiorna->setIcon(vtIcon(QStringLiteral("open_in_new")));
    aggiorna->setIconSize(QSize(20, 20));
    connect(aggiorna, &QPushButton::clicked, this,
            [this] { spawn(_apri(), lcAccesso(), QStringLiteral("[aggiornamenti]")); });
    l->addWidget(aggiorna);
    auto *nota = vtEtichetta(QStringLiteral("Se hai appena aggiornato, chiudi e riapri l'app."), vtFont(12),
                             VtColors::textMut(), colonna);
    nota->setAlignment(Qt::AlignCenter);
    nota->setWordWrap(true);
    l->addWidget(nota);
    l->addStretch(1);

    auto *scorri = vtScorrevole(new ReadableWidth(colonna, 440));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(scorri);
}

QCoro::Task<void> AggiornamentoObbligatorio::_apri()
{
    co_await Aggiornamenti::apriDownload(m_aggiornamento);
}

void AggiornamentoObbligatorio::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), VtColors::background());
}
