#pragma once
// The cash journal's table rows as a list drawn from a model: the view paints
// only the rows on screen, each as a small card with a colour bar (the look
// of the kit's table rows), so a year of tens of thousands of rows costs the
// page no more than a short one. The view takes its whole height and leaves
// the scrolling to the page's scroller, so the heading, the filters and the
// strip above scroll away with the rows as before.
#include "app_export.h"

#include "models/movimento_prima_nota.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

class QScrollArea;

class VT_APP_EXPORT PrimaNotaModello : public QAbstractListModel {
    Q_OBJECT
public:
    // The texts of a row's cells, as the row shows them.
    enum Ruolo {
        RuoloId = Qt::UserRole + 1,
        RuoloData,
        RuoloDescrizione,
        RuoloOrigine, // empty when the row has no second line
        RuoloConto,
        RuoloEntrata,
        RuoloUscita,
        RuoloSaldo,
        RuoloModificabile,
    };

    explicit PrimaNotaModello(std::function<QString(const QString &)> nomeConto, QObject *parent = nullptr);

    // The rows shown and the running balance after each (shared, not copied).
    void setRighe(QList<MovimentoPrimaNota> movimenti, QList<double> saldi);
    const MovimentoPrimaNota &movimento(int i) const { return m_movimenti[i]; }
    double saldo(int i) const { return m_saldi[i]; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Rows with a second line (origin, reference) are taller.
    static bool dueRighe(const MovimentoPrimaNota &m) { return m.riferimento.has_value() || !m.modificabile(); }
    QString nomeConto(const QString &chiave) const { return m_nomeConto(chiave); }

private:
    QList<MovimentoPrimaNota> m_movimenti;
    QList<double> m_saldi;
    std::function<QString(const QString &)> m_nomeConto;
};

// Paints a row: the card, its colour bar, the cells at the header's widths,
// the edit or lock icon; hover, press and focus as the kit's rows show them.
class VT_APP_EXPORT PrimaNotaDelegato : public QStyledItemDelegate {
    Q_OBJECT
public:
    PrimaNotaDelegato(QPixmap iconaModifica, QPixmap iconaBlocco, QObject *parent = nullptr);

    // The heights of a row of one line and of two.
    static int altezza(bool dueRighe);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // One past the furthest row painted so far.
    int fine() const { return m_fine; }

private:
    QPixmap m_iconaModifica;
    QPixmap m_iconaBlocco;
    mutable int m_fine = 0;
};

// The list: as tall as its rows, with no scroller of its own. A click, Enter
// or Space on a hand-entered row asks to open it (apri).
class VT_APP_EXPORT PrimaNotaVista : public QListView {
    Q_OBJECT
public:
    PrimaNotaVista(PrimaNotaModello *modello, PrimaNotaDelegato *delegato, QWidget *parent = nullptr);

    PrimaNotaModello *modello() const { return m_modello; }
    PrimaNotaDelegato *delegato() const { return m_delegato; }
    // The row held down by the mouse, if any.
    QModelIndex premuta() const { return m_premuta; }

signals:
    void apri(int riga);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void adattaAltezza();
    QScrollArea *scorrimentoPagina() const;
    void apriSePuoi(const QModelIndex &index);

    PrimaNotaModello *m_modello;
    PrimaNotaDelegato *m_delegato;
    QPersistentModelIndex m_premuta;
};
