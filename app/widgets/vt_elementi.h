#pragma once
// Small building blocks the screens share: the wrapping label, the icon
// label, the icon button of a heading and the search field over a list.
#include "app_export.h"

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

// A plain-text label (as vtEtichetta) wrapping its text over as many lines
// as it needs.
VT_APP_EXPORT QLabel *vtTesto(const QString &testo, const QFont &font, const QColor &colore, QWidget *parent = nullptr);
// A lato x lato label showing the named icon tinted in colore.
VT_APP_EXPORT QLabel *vtEtichettaIcona(const QString &nome, int lato, const QColor &colore, QWidget *parent = nullptr);
// An icon button (a page heading's action): the icon lato px wide, the
// tooltip also its accessible name.
VT_APP_EXPORT QToolButton *vtBottoneIcona(const QString &nome, const QString &icona, const QString &suggerimento,
                                          const QColor &colore = Qt::white, int lato = 24);
// The search field over a list: a magnifier in front, a clear button.
VT_APP_EXPORT QLineEdit *vtCampoCerca(const QString &nome, const QString &suggerimento, QWidget *parent = nullptr);
