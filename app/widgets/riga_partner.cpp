/*
 * Lays out one partner offer inside a button and paints the button's background. The constructor
 * puts the labels in an inner widget under the button's own layout, and the size methods answer
 * from that layout, so the button's size follows its content. The chosen form is used twice: in
 * the constructor for the margins and the note's style, and in paintEvent() for the fill and the
 * outline.
 */
#include "widgets/riga_partner.h"

#include "theme/vantoro_theme.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_ui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

RigaPartner::RigaPartner(const VoceRigaPartner &voce, const QString &nomeOggetto, FormaRigaPartner forma,
                         std::function<void()> onTap, QWidget *parent)
    : VtToccabile(parent), m_forma(forma)
{
    const bool riquadro = forma == FormaRigaPartner::riquadro;
    setObjectName(nomeOggetto);
    setAccessibleName(voce.nome);
    // Labels inside take their colours from WindowText, not from ButtonText.
    setBackgroundRole(QPalette::Window);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *contenuto = new QWidget;
    // Presses and hover pass through the labels to the button beneath; otherwise the inner widget
    // would take them.
    contenuto->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *riga = new QHBoxLayout(contenuto);
    riga->setContentsMargins(0, 0, 0, 0);
    riga->setSpacing(10);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(3);
    auto *testa = new QHBoxLayout;
    testa->setSpacing(8);
    auto *nome = vtEtichetta(voce.nome, vtFont(14.5, 700), Qt::white);
    nome->setObjectName(nomeOggetto + QStringLiteral("Nome"));
    testa->addWidget(nome, 0, Qt::AlignVCenter);
    if (!voce.tipo.isEmpty()) {
        auto *tipo = new VtPillola(voce.tipo, VtColors::purple());
        tipo->setObjectName(nomeOggetto + QStringLiteral("Tipo"));
        testa->addWidget(tipo, 0, Qt::AlignVCenter);
    }
    testa->addStretch(1);
    testi->addLayout(testa);
    if (!voce.descrizione.isEmpty()) {
        auto *d = vtTesto(voce.descrizione, vtFont(12.5), VtColors::textDim());
        d->setObjectName(nomeOggetto + QStringLiteral("Descrizione"));
        testi->addWidget(d);
    }
    // Unlike the kind and the description, the note is judged by its presence: an empty string
    // that is set still gets a label.
    if (voce.nota) {
        auto *n = riquadro ? vtTesto(*voce.nota, vtFont(12.5, 600), VtColors::primary())
                           : vtEtichetta(*voce.nota, vtFont(12.5, 700), VtColors::accent());
        n->setObjectName(nomeOggetto + QStringLiteral("Nota"));
        testi->addWidget(n);
    }
    riga->addLayout(testi, 1);
    riga->addWidget(vtEtichettaIcona(QStringLiteral("open_in_new"), 18, VtColors::textMut()), 0, Qt::AlignVCenter);

    auto *l = new QVBoxLayout(this);
    if (riquadro)
        l->setContentsMargins(14, 12, 14, 12);
    else
        l->setContentsMargins(12, 10, 12, 10);
    l->addWidget(contenuto);
    // Calling an empty std::function throws, so a row without an action just does nothing when
    // clicked.
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

QSize RigaPartner::sizeHint() const
{
    return layout()->sizeHint();
}

QSize RigaPartner::minimumSizeHint() const
{
    return layout()->minimumSize();
}

bool RigaPartner::hasHeightForWidth() const
{
    return layout()->hasHeightForWidth();
}

int RigaPartner::heightForWidth(int w) const
{
    // The margins count here: w is the width of the whole button, not of the text.
    return layout()->totalHeightForWidth(w);
}

void RigaPartner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    // Half a pixel inside, a pen 1 wide centred on the path stays within the widget: at width 200
    // the path runs from 0.5 to 199.5 and the stroke from 0 to 200.
    forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    if (m_forma == FormaRigaPartner::riquadro) {
        p.fillPath(forma, VtColors::white(underMouse() ? 0.11 : 0.06));
        p.setPen(QPen(VtColors::white(0.12), 1));
        p.drawPath(forma);
    } else {
        p.fillPath(forma, VtColors::white(underMouse() ? 0.10 : 0.05));
    }
}
