/*
 * Downloads a stored file and shows it on a stack that switches between a spinner, an error page
 * and the content. Loading starts in the constructor and again from the retry button: _carica
 * clears the old result, waits for the download and stores either bytes or a message, then _mostra
 * turns that state into the visible page. Images go into a zoomable view that keeps the original
 * picture and rescales from it at each zoom or resize, so repeated zooming does not add up losses.
 */
#include "screens/tasse/documento_viewer_screen.h"

#include "screens/fatture/pdf_anteprima_screen.h"
#include "services/tasse/archivio_file_service.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "spawn.h"
#include "utils/log_categorie.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// ------------------------------------------------------------------ image

ImmagineZoomabile::ImmagineZoomabile(QImage immagine, QWidget *parent)
    : QWidget(parent), m_immagine(std::move(immagine))
{
    setObjectName(QStringLiteral("documentoImmagine"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);

    auto *comandi = new QHBoxLayout;
    comandi->addStretch(1);
    auto *meno = vtBottone(QStringLiteral("−"), VtStileBottone::contorno);
    meno->setObjectName(QStringLiteral("documentoZoomMeno"));
    meno->setToolTip(QStringLiteral("Riduci"));
    m_percento = vtEtichetta(QString(), vtFont(13, 600), VtColors::textDim());
    m_percento->setObjectName(QStringLiteral("documentoZoom"));
    auto *piu = vtBottone(QStringLiteral("+"), VtStileBottone::contorno);
    piu->setObjectName(QStringLiteral("documentoZoomPiu"));
    piu->setToolTip(QStringLiteral("Ingrandisci"));
    comandi->addWidget(meno);
    comandi->addWidget(m_percento);
    comandi->addWidget(piu);
    l->addLayout(comandi);

    m_scorri = new QScrollArea;
    m_scorri->setFrameShape(QFrame::NoFrame);
    m_scorri->setAlignment(Qt::AlignCenter);
    // aggiorna sizes the label itself; a resizable widget would have its size managed by the
    // scroll area instead.
    m_scorri->setWidgetResizable(false);
    m_scorri->viewport()->setAutoFillBackground(false);
    m_scorri->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_vista = new QLabel;
    m_vista->setObjectName(QStringLiteral("documentoImmagineVista"));
    m_vista->setAlignment(Qt::AlignCenter);
    m_scorri->setWidget(m_vista);
    // Wheel events arrive at the viewport, so the filter sits there and sees them before the
    // scroll area scrolls.
    m_scorri->viewport()->installEventFilter(this);
    l->addWidget(m_scorri, 1);

    // Steps multiply, and setZoom cuts them at the limits: from 1x, eight clicks on plus give
    // about 5.96x and the ninth would give 7.45x but stops at 6x. One click on minus then gives
    // 4.8x.
    connect(meno, &QPushButton::clicked, this, [this] { setZoom(m_zoom / 1.25); });
    connect(piu, &QPushButton::clicked, this, [this] { setZoom(m_zoom * 1.25); });
    aggiorna();
}

void ImmagineZoomabile::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, kZoomMin, kZoomMax);
    aggiorna();
}

void ImmagineZoomabile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // 1x means "fits the viewport", so a new size changes the picture's dimensions even when the
    // zoom stays the same.
    aggiorna();
}

bool ImmagineZoomabile::eventFilter(QObject *o, QEvent *e)
{
    // Ctrl + wheel zooms; the wheel alone scrolls.
    if (o == m_scorri->viewport() && e->type() == QEvent::Wheel) {
        auto *w = static_cast<QWheelEvent *>(e);
        if (w->modifiers() & Qt::ControlModifier) {
            setZoom(w->angleDelta().y() > 0 ? m_zoom * 1.1 : m_zoom / 1.1);
            // Consuming the event keeps the same wheel turn from also scrolling the picture.
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}

// Fits the image to the viewport, multiplies by the zoom, then renders at the screen's pixel
// density. A 2000x1000 image in an 800x600 viewport fits as 800x400; at 2x the label becomes
// 1600x800, and with a device ratio of 2 the pixmap holds 3200x1600 pixels.
void ImmagineZoomabile::aggiorna()
{
    m_percento->setText(QStringLiteral("%1x").arg(QString::number(m_zoom, 'f', 1)));
    if (m_immagine.isNull())
        return;
    // The floor of 50x50 gives a usable fit while the viewport is still tiny or not laid out;
    // resizeEvent fits it again later.
    const QSize spazio = m_scorri->viewport()->size().expandedTo(QSize(50, 50));
    const QSize adatta = m_immagine.size().scaled(spazio, Qt::KeepAspectRatio);
    // A very thin image can round to a side of 0: 10000x1 fitted to a width of 800 has height 0,
    // raised here to 1.
    const QSize dimensione = (QSizeF(adatta) * m_zoom).toSize().expandedTo(QSize(1, 1));
    const qreal dpr = devicePixelRatioF();
    QPixmap pm = QPixmap::fromImage(m_immagine.scaled(dimensione * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Without the ratio a dense screen would treat the extra pixels as extra size, and the picture
    // would overflow its label.
    pm.setDevicePixelRatio(dpr);
    m_vista->setPixmap(pm);
    m_vista->resize(dimensione);
}

// ------------------------------------------------------------------ page

DocumentoViewerScreen::DocumentoViewerScreen(QString percorso, QString titolo, QWidget *parent)
    : QWidget(parent), m_percorso(std::move(percorso)), m_titolo(std::move(titolo))
{
    setObjectName(QStringLiteral("documentoViewerScreen"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(VtTestataPagina::kMargineLato, 0, VtTestataPagina::kMargineLato, 16);
    m_pila = new QStackedWidget;
    l->addWidget(m_pila, 1);

    m_attesa = new QWidget;
    auto *la = new QVBoxLayout(m_attesa);
    la->addStretch(1);
    la->addWidget(new VtSpinner(28, VtColors::primary(), m_attesa), 0, Qt::AlignHCenter);
    la->addStretch(1);
    m_pila->addWidget(m_attesa);

    // _Errore: the icon, the message and "Riprova".
    m_erroreVista = new QWidget;
    m_erroreVista->setObjectName(QStringLiteral("documentoErrore"));
    auto *le = new QVBoxLayout(m_erroreVista);
    le->addStretch(1);
    le->addWidget(vtEtichettaIcona(QStringLiteral("description"), 48, VtColors::textMut()), 0, Qt::AlignHCenter);
    m_messaggio = vtTesto(QString(), vtFont(14), VtColors::textDim());
    m_messaggio->setObjectName(QStringLiteral("documentoErroreTesto"));
    m_messaggio->setAlignment(Qt::AlignCenter);
    le->addWidget(m_messaggio);
    auto *riprova = vtBottone(QStringLiteral("Riprova"), VtStileBottone::pieno);
    riprova->setObjectName(QStringLiteral("documentoRiprova"));
    riprova->setIcon(vtIcon(QStringLiteral("refresh"), Qt::white));
    le->addWidget(riprova, 0, Qt::AlignHCenter);
    le->addStretch(1);
    m_pila->addWidget(m_erroreVista);
    connect(riprova, &QPushButton::clicked, this,
            [this] { spawn(_carica(), lcTasse(), QStringLiteral("[documento]")); });

    // Must stay last: the coroutine uses m_pila and m_attesa before its first wait, so the pages
    // have to exist already.
    spawn(_carica(), lcTasse(), QStringLiteral("[documento]"));
}

// Judges by the name alone, not the content: "F24.PDF" counts as a PDF, "f24.pdf.jpg" does not.
bool DocumentoViewerScreen::ePdf(const QString &percorso)
{
    return percorso.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

QImage DocumentoViewerScreen::decodifica(const QByteArray &bytes, QString *errore)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader lettore(&buffer);
    // Applies the orientation stored in the file, so a photo taken sideways appears upright.
    lettore.setAutoTransform(true);
    const QSize dimensione = lettore.size();
    // The size is asked for before read(), so an oversized picture is refused without decoding its
    // pixels. 10000x5000 is exactly the limit and passes; 10000x5001 does not. The cast matters
    // because 50000x50000 would overflow an int.
    if (dimensione.isValid() && qint64(dimensione.width()) * dimensione.height() > kMaxPixel) {
        if (errore)
            *errore = QStringLiteral("L'immagine è troppo grande per essere mostrata.");
        return {};
    }
    QImage img = lettore.read();
    if (img.isNull() && errore)
        *errore = QStringLiteral("Il file non è un'immagine leggibile.");
    return img;
}

QCoro::Task<void> DocumentoViewerScreen::_carica()
{
    // The screen can be closed during the download, so no member may be touched after the wait
    // until this pointer has been checked.
    QPointer<DocumentoViewerScreen> self(this);
    // Clearing both results first keeps a retry from showing the previous message, and caricato()
    // is false while the download runs.
    m_bytes.reset();
    m_errore.clear();
    m_pila->setCurrentWidget(m_attesa);
    const FileScaricato f = co_await ArchivioFileService::instance().scaricaF24(m_percorso);
    if (!self)
        co_return;
    if (f.errore) {
        m_errore = *f.errore;
    } else {
        // A reply with neither error nor bytes becomes an empty array, so an image path still ends
        // with the message from decodifica.
        m_bytes = f.bytes.value_or(QByteArray());
    }
    _mostra();
    // Emitted after _mostra, so listeners find the final page and errore() already in place.
    emit esito();
}

void DocumentoViewerScreen::_mostra()
{
    // removeWidget only takes the widget off the stack without deleting it, hence deleteLater. The
    // pointer must be null again, or a failed retry would pass the check below with the old
    // content.
    if (m_contenuto) {
        m_pila->removeWidget(m_contenuto);
        m_contenuto->deleteLater();
        m_contenuto = nullptr;
    }
    if (m_bytes && ePdf(m_percorso)) {
        m_contenuto = new PdfAnteprimaScreen(*m_bytes, QStringLiteral("F24.pdf"));
    } else if (m_bytes) {
        QString problema;
        // A failed decode sets m_errore but keeps m_bytes, so caricato() can be true while an
        // error is shown.
        const QImage img = decodifica(*m_bytes, &problema);
        if (img.isNull())
            m_errore = problema;
        else
            m_contenuto = new ImmagineZoomabile(img);
    }
    if (!m_errore.isEmpty() || !m_contenuto) {
        m_messaggio->setText(m_errore);
        m_pila->setCurrentWidget(m_erroreVista);
        return;
    }
    m_pila->addWidget(m_contenuto);
    m_pila->setCurrentWidget(m_contenuto);
}
