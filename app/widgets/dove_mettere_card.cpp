/*
 * Builds a widget that findChild() and style sheets can address by name.
 */
#include "widgets/dove_mettere_card.h"

#include <QPainter>

DoveMettereCard::DoveMettereCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("doveMettereCard"));
}
