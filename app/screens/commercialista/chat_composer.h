#pragma once
// The blocks the two chats of this area share: the text field that grows
// from one to four lines and sends on Enter (Shift+Enter starts a new
// line), the round send button that shows a progress ring while busy, and
// the bubble of one message.
#include "app_export.h"

#include <QAbstractButton>
#include <QColor>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

class QLabel;
class VtSpinner;

class VT_APP_EXPORT CampoComposizione : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CampoComposizione(const QString &suggerimento, QWidget *parent = nullptr);

    QString testo() const { return toPlainText(); }
    void setTesto(const QString &testo);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void invio();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void adatta();
    int altezzaPer(int righe) const;
};

class VT_APP_EXPORT BottoneInvio : public QAbstractButton {
    Q_OBJECT
public:
    explicit BottoneInvio(int lato = 46, QWidget *parent = nullptr);

    // Busy: a small white ring in place of the icon, taps ignored.
    void setOccupato(bool occupato);
    bool occupato() const { return m_occupato; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_lato;
    bool m_occupato = false;
    VtSpinner *m_spinner;
};

// One message: plain text on a rounded fill, the corner on the author's side
// at angolo (the others at 16), an optional small line under it (the time).
class VT_APP_EXPORT BollaMessaggio : public QWidget {
    Q_OBJECT
public:
    struct Stile {
        bool mio = false;
        // Filled with riempimento, or with the gradient da -> a when set.
        QColor riempimento;
        QColor gradienteDa;
        QColor gradienteA;
        QColor bordo = Qt::transparent;
        qreal angoloAutore = 16;
    };
    // testo shown as plain text; corpo replaces it when given (a spinner).
    BollaMessaggio(const QString &testo, const QString &sotto, const Stile &stile, QWidget *corpo = nullptr,
                   QWidget *parent = nullptr);

    QString testo() const;
    QLabel *etichetta() const { return m_testo; }
    // At most this wide; the text takes the width it needs up to there.
    void setLarghezzaMassima(int larghezza);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Stile m_stile;
    QLabel *m_testo = nullptr;
};
