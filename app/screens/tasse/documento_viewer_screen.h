#pragma once
// A stored F24 file shown full screen: a PDF on the PDF preview (print,
// save and share as "F24.pdf"), any other file decoded as an image, with a
// size limit, in a view that zooms from 1x to 6x. A download that fails
// shows its message with "Riprova".
#include "app_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;

// The zoomable image: 1x fits the image in the view, up to 6x.
class VT_APP_EXPORT ImmagineZoomabile : public QWidget {
    Q_OBJECT
public:
    static constexpr double kZoomMin = 1.0;
    static constexpr double kZoomMax = 6.0;

    explicit ImmagineZoomabile(QImage immagine, QWidget *parent = nullptr);
    double zoom() const { return m_zoom; }
    // Clamped to 1x..6x.
    void setZoom(double zoom);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void aggiorna();

    QImage m_immagine;
    double m_zoom = 1.0;
    QScrollArea *m_scorri = nullptr;
    QLabel *m_vista = nullptr;
    QLabel *m_percento = nullptr;
};

class VT_APP_EXPORT DocumentoViewerScreen : public QWidget {
    Q_OBJECT
public:
    // Larger images are not decoded.
    static constexpr qint64 kMaxPixel = 50LL * 1000 * 1000;

    DocumentoViewerScreen(QString percorso, QString titolo, QWidget *parent = nullptr);

    QString percorso() const { return m_percorso; }
    QString titolo() const { return m_titolo; }
    // The message shown, empty when none.
    QString errore() const { return m_errore; }
    bool caricato() const { return m_bytes.has_value(); }

    // A path ending in ".pdf", in any case.
    static bool ePdf(const QString &percorso);
    // The image in the bytes, or the message when they hold none or one too large.
    static QImage decodifica(const QByteArray &bytes, QString *errore);

signals:
    // The download ended (shown, or with its message).
    void esito();

private:
    QCoro::Task<void> _carica();
    void _mostra();

    QString m_percorso;
    QString m_titolo;
    std::optional<QByteArray> m_bytes;
    QString m_errore;
    QStackedWidget *m_pila = nullptr;
    QWidget *m_attesa = nullptr;
    QWidget *m_erroreVista = nullptr;
    QLabel *m_messaggio = nullptr;
    QWidget *m_contenuto = nullptr;
};
