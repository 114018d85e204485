#pragma once
// Pieces the two profile pages share (the first-run wizard and the profile
// screen): texts, captions and fields as both draw them, the tiles of the
// regime and VAT-period selectors, the switch rows and the tappable rows.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QWidget;

namespace profilo_ui {

// A wrapping plain-text label.
QLabel *testo(const QString &t, const QFont &font, const QColor &colore, QWidget *parent = nullptr);
QLabel *icona(const QString &nome, int lato, const QColor &colore, QWidget *parent = nullptr);
// The small caption over each block.
QLabel *didascalia(const QString &t);
// A line edit; with maiuscole what is typed is turned to capitals.
QLineEdit *campoTesto(const QString &nome, const QString &suggerimento, bool maiuscole = false);
QString soloCifre(const QString &s);

// One choice of a row of tiles: an icon over a label; the chosen one is
// drawn in the primary colour with bold text.
class Tessera : public QAbstractButton {
public:
    Tessera(const QString &nomeIcona, const QString &etichetta, QWidget *parent = nullptr);
    void setScelta(bool si);
    bool scelta() const { return m_scelta; }
    QSize sizeHint() const override { return {110, height()}; }
    QSize minimumSizeHint() const override { return {70, height()}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    QString m_icona;
    bool m_scelta = false;
};

// A switch row: title and subtitle on the left, the switch on the right;
// a tap anywhere on the row runs the action (the row reflects the state
// it is given, it does not flip by itself).
class Interruttore : public QAbstractButton {
public:
    Interruttore(const QString &titolo, const QString &sottotitolo, std::function<void()> onTap,
                 QWidget *parent = nullptr);
    void setAcceso(bool si);
    bool acceso() const { return m_acceso; }
    void setTitolo(const QString &t);
    QString titolo() const;
    // An empty text hides the subtitle.
    void setSottotitolo(const QString &t, const QColor &colore);
    QString sottotitolo() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int w) const override;
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::function<void()> m_onTap;
    QLabel *m_titolo = nullptr;
    QLabel *m_sottotitolo = nullptr;
    bool m_acceso = false;
};

// A tappable row that holds other widgets (a card's header, a search result).
class RigaTocco : public QAbstractButton {
public:
    explicit RigaTocco(QWidget *parent = nullptr);
    void rendiTrasparenti();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int w) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
};

} // namespace profilo_ui
