#pragma once
// Inside the deadlines screen: small blocks its source files share.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace scadenze_ui {

// A wrapping plain-text label.
QLabel *testo(const QString &t, qreal punti, const QColor &colore, int peso = 400);
// An icon at the left of contenuto, with an optional block at the right.
QWidget *rigaIcona(const QString &icona, const QColor &coloreIcona, QWidget *contenuto, QWidget *destra);
// The caveat of the balance-and-first-advance row, in amber.
QLabel *avvertenza(const QString &t);

// The rows of the paid forms' card, added after the card: where they go
// (before the card's two buttons) and the icons they share, drawn once.
struct RigheF24 {
    QVBoxLayout *lista = nullptr;
    QPixmap spunta;
    QIcon chiudi;
};

} // namespace scadenze_ui
