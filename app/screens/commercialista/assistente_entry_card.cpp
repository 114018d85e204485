/*
 * A card that opens the assistant page by mouse or keyboard, both handlers ending in the same
 * method. The context map is taken once, at construction, and every opening passes it to a newly
 * built page.
 */
#include "screens/commercialista/assistente_entry_card.h"

#include "screens/commercialista/assistente_screen.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_navigator.h"

#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {
const QColor kViolaAssistente(0x8E, 0x5C, 0xF7);
} // namespace

AssistenteEntryCard::AssistenteEntryCard(QVariantMap contesto, QWidget *parent)
    : GlassCard(nullptr, QMargins(16, 14, 16, 14), VtColors::alpha(kViolaAssistente, 0.30), parent),
      m_contesto(std::move(contesto))
{
    setObjectName(QStringLiteral("assistenteEntryCard"));
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets Tab as well as a click reach the card; without focus, keyPressEvent would
    // get no keys.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Chiedi al fisco"));

    auto *contenuto = new QWidget;
    auto *l = new QHBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(vtEtichettaIcona(QStringLiteral("auto_awesome"), 26, QColor(0xD9, 0xC2, 0xFF)), 0, Qt::AlignVCenter);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *titolo = vtEtichetta(QStringLiteral("Chiedi al fisco"), vtFont(15, 800), Qt::white);
    titolo->setObjectName(QStringLiteral("assistenteEntryTitolo"));
    testi->addWidget(titolo);
    auto *riga = vtEtichetta(QStringLiteral("Domande sul tuo fisco, risposte sui tuoi dati."), vtFont(12.5),
                             VtColors::textDim());
    riga->setWordWrap(true);
    testi->addWidget(riga);
    // The stretch of 1 gives the texts all the spare width, which keeps the chevron at the right
    // edge.
    l->addLayout(testi, 1);
    l->addWidget(vtEtichettaIcona(QStringLiteral("chevron_right"), 22, VtColors::textMut()), 0, Qt::AlignVCenter);
    setChild(contenuto);
}

void AssistenteEntryCard::_apri()
{
    // The navigator is looked up on each opening; if there is none, no page is built and nothing
    // happens.
    if (auto *nav = VtNavigator::of(this))
        spawn(nav->push(new AssistenteScreen(m_contesto)), lcCommercialista(), QStringLiteral("[assistente]"));
}

void AssistenteEntryCard::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the card and released outside opens nothing, since the position is
    // relative to this widget, as rect() is.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        _apri();
    GlassCard::mouseReleaseEvent(event);
}

void AssistenteEntryCard::keyPressEvent(QKeyEvent *event)
{
    // Key_Enter is the keypad's key, distinct from Key_Return. Handled keys stop here; others go
    // on to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        _apri();
        return;
    }
    GlassCard::keyPressEvent(event);
}
