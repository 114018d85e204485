#include "screens/fatture/pdf_anteprima_screen.h"

#include "device/share.h"
#include "error.h"
#include "platform.h"
#include "services/pdf_output.h"
#include "spawn.h"
#include "utils/log_categorie.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

PlatformException erroreStampa(const QString &msg)
{
    return PlatformException(QStringLiteral("pdf"), QStringLiteral("print-failed"), msg);
}

} // namespace

// ------------------------------------------------------------------ printing

void impostaMarginiStampa(QPrinter &stampante)
{
    const bool letter = stampante.pageLayout().pageSize().id() == QPageSize::Letter;
    stampante.setPageMargins(letter ? QMarginsF(1, 1, 1, 1) : QMarginsF(20, 20, 20, 20),
                             letter ? QPageLayout::Inch : QPageLayout::Millimeter);
}

void stampaPdf(const QByteArray &pdf, QPrinter &stampante)
{
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument documento;
    documento.load(&buffer);
    if (documento.status() != QPdfDocument::Status::Ready || documento.pageCount() <= 0)
        throw erroreStampa(QStringLiteral("Il PDF non si può leggere"));

    QPainter p;
    if (!p.begin(&stampante))
        throw erroreStampa(QStringLiteral("La stampante non è disponibile"));
    const QRectF area = stampante.pageLayout().paintRectPixels(stampante.resolution());
    const QRectF dentro(0, 0, area.width(), area.height());
    for (int i = 0; i < documento.pageCount(); ++i) {
        if (i > 0 && !stampante.newPage()) {
            p.end();
            throw erroreStampa(QStringLiteral("La stampante ha rifiutato una pagina"));
        }
        // The page keeps its own proportions, scaled to fit the printable area.
        const QSizeF punti = documento.pagePointSize(i);
        const QSizeF posto = punti.scaled(dentro.size(), Qt::KeepAspectRatio);
        // Rasterised at no more than 300 dpi: sharp on paper, light to send.
        const qreal riduzione = std::min<qreal>(1.0, 300.0 / std::max(1, stampante.resolution()));
        const QSize pixel = (posto * riduzione).toSize().expandedTo(QSize(1, 1));
        QImage pagina = documento.render(i, pixel);
        if (pagina.isNull()) {
            p.end();
            throw erroreStampa(QStringLiteral("Impossibile preparare la pagina %1").arg(i + 1));
        }
        // The renderer gives a transparent ground: the paper is white.
        QImage bianca(pagina.size(), QImage::Format_RGB32);
        bianca.fill(Qt::white);
        {
            QPainter q(&bianca);
            q.drawImage(0, 0, pagina);
        }
        const QRectF destinazione(dentro.left() + (dentro.width() - posto.width()) / 2, dentro.top(), posto.width(),
                                  posto.height());
        p.drawImage(destinazione, bianca);
    }
    if (!p.end())
        throw erroreStampa(QStringLiteral("La stampa non è stata completata"));
}

// ------------------------------------------------------------------ page

PdfAnteprimaScreen::PdfAnteprimaScreen(QCoro::Task<QByteArray> pdf, QString nomeFile, QWidget *parent)
    : QWidget(parent), m_nomeFile(std::move(nomeFile))
{
    costruisci();
    spawn(_carica(std::move(pdf)), lcFatture(), QStringLiteral("[pdf]"));
}

PdfAnteprimaScreen::PdfAnteprimaScreen(QByteArray pdf, QString nomeFile, QWidget *parent)
    : QWidget(parent), m_nomeFile(std::move(nomeFile))
{
    costruisci();
    _mostra(std::move(pdf));
}

PdfAnteprimaScreen::~PdfAnteprimaScreen()
{
    // The view lets go of the document before the document and its buffer go.
    if (m_vista)
        m_vista->setDocument(nullptr);
}

QCoro::Task<QVariant> PdfAnteprimaScreen::apri(QWidget *contesto, QString titolo, QCoro::Task<QByteArray> pdf,
                                               QString nomeFile)
{
    auto *pagina = new PdfAnteprimaScreen(std::move(pdf), std::move(nomeFile));
    return openVtPage(contesto, std::move(titolo), pagina, true);
}

void PdfAnteprimaScreen::costruisci()
{
    setObjectName(QStringLiteral("PdfAnteprimaScreen"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);

    auto *azioni = new QHBoxLayout;
    azioni->setSpacing(8);
    azioni->addStretch(1);
    m_stampa = vtBottone(QStringLiteral("Stampa"), VtStileBottone::contorno);
    m_stampa->setObjectName(QStringLiteral("pdfAnteprimaStampa"));
    m_salva = vtBottone(QStringLiteral("Salva"), VtStileBottone::contorno);
    m_salva->setObjectName(QStringLiteral("pdfAnteprimaSalva"));
    m_condividi = vtBottone(QStringLiteral("Condividi"), VtStileBottone::principale);
    m_condividi->setObjectName(QStringLiteral("pdfAnteprimaCondividi"));
    for (QPushButton *b : {m_stampa, m_salva, m_condividi}) {
        b->setEnabled(false);
        azioni->addWidget(b);
    }
    l->addLayout(azioni);

    m_pila = new QStackedWidget;
    auto *attesa = new QWidget;
    auto *la = new QVBoxLayout(attesa);
    la->addStretch(1);
    la->addWidget(new VtSpinner(28, VtColors::primary(), attesa), 0, Qt::AlignHCenter);
    la->addStretch(1);
    m_pila->addWidget(attesa);

    m_documento = new QPdfDocument(this);
    m_vista = new QPdfView;
    m_vista->setObjectName(QStringLiteral("pdfAnteprimaVista"));
    m_vista->setPageMode(QPdfView::PageMode::MultiPage);
    m_vista->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_vista->setFrameShape(QFrame::NoFrame);
    QPalette pal = m_vista->palette();
    pal.setColor(QPalette::Dark, VtColors::deepBackground());
    m_vista->setPalette(pal);
    m_vista->setDocument(m_documento);
    m_pila->addWidget(m_vista);

    m_messaggio = vtEtichetta(QString(), vtFont(14), VtColors::textDim());
    m_messaggio->setObjectName(QStringLiteral("pdfAnteprimaErrore"));
    m_messaggio->setTextFormat(Qt::PlainText);
    m_messaggio->setWordWrap(true);
    m_messaggio->setAlignment(Qt::AlignCenter);
    m_pila->addWidget(m_messaggio);
    l->addWidget(m_pila, 1);

    connect(m_stampa, &QPushButton::clicked, this, [this] { spawn(_stampa(), lcFatture(), QStringLiteral("[pdf]")); });
    connect(m_salva, &QPushButton::clicked, this, [this] { spawn(_salva(), lcFatture(), QStringLiteral("[pdf]")); });
    connect(m_condividi, &QPushButton::clicked, this,
            [this] { spawn(_condividi(), lcFatture(), QStringLiteral("[pdf]")); });
}

QCoro::Task<void> PdfAnteprimaScreen::_carica(QCoro::Task<QByteArray> pdf)
{
    QPointer<PdfAnteprimaScreen> self(this);
    QByteArray bytes;
    QString errore;
    try {
        QByteArray fatto = co_await std::move(pdf);
        bytes = std::move(fatto);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    if (!errore.isEmpty())
        _mostraErrore(errore);
    else
        _mostra(std::move(bytes));
}

void PdfAnteprimaScreen::_mostra(QByteArray pdf)
{
    m_buffer.close();
    m_buffer.setData(pdf);
    m_buffer.open(QIODevice::ReadOnly);
    m_documento->load(&m_buffer);
    if (m_documento->status() != QPdfDocument::Status::Ready) {
        _mostraErrore(QStringLiteral("il documento non si può leggere"));
        return;
    }
    m_pdf = std::move(pdf);
    m_pila->setCurrentWidget(m_vista);
    for (QPushButton *b : {m_stampa, m_salva, m_condividi})
        b->setEnabled(true);
    emit caricato();
}

void PdfAnteprimaScreen::_mostraErrore(const QString &errore)
{
    m_errore = errore;
    m_messaggio->setText(QStringLiteral("Impossibile generare il PDF: ") + errore);
    m_pila->setCurrentWidget(m_messaggio);
    VtMessenger::of(this)->showSnackBar(QStringLiteral("PDF non generato: ") + errore);
    emit caricato();
}

QCoro::Task<void> PdfAnteprimaScreen::_stampa()
{
    QPointer<PdfAnteprimaScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    auto stampante = std::make_shared<QPrinter>(QPrinter::HighResolution);
    stampante->setDocName(m_nomeFile);
    stampante->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                         QPageLayout::Millimeter));
    auto *dialogo = new QPrintDialog(stampante.get(), this);
    dialogo->setObjectName(QStringLiteral("pdfAnteprimaDialogoStampa"));
    dialogo->setAttribute(Qt::WA_DeleteOnClose);
    dialogo->open();
    const int esito = co_await qCoro(dialogo, &QDialog::finished);
    if (!self || esito != QDialog::Accepted)
        co_return;
    try {
        impostaMarginiStampa(*stampante);
        stampaPdf(m_pdf, *stampante);
    } catch (const std::exception &e) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Stampa non riuscita: ") + userErrorText(e));
    }
}

QCoro::Task<void> PdfAnteprimaScreen::_salva()
{
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const QByteArray pdf = m_pdf;
    QString base = m_nomeFile;
    if (base.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        base.chop(4);
    try {
        const QString titolo = QStringLiteral("Salva ") + base;
        const QString nome = m_nomeFile;
        const std::optional<QString> percorso = co_await consegnaPdf(pdf, titolo, nome);
        if (percorso && msg)
            msg->showSnackBar(QStringLiteral("PDF salvato in ") + *percorso);
    } catch (const std::exception &e) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Salvataggio non riuscito: ") + userErrorText(e));
    }
}

QCoro::Task<void> PdfAnteprimaScreen::_condividi()
{
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    QList<SharedFile> file{SharedFile{m_pdf, QStringLiteral("application/pdf"), m_nomeFile}};
    QString oggetto = m_nomeFile;
    if (oggetto.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        oggetto.chop(4);
    oggetto.replace(QLatin1Char('_'), QLatin1Char(' '));
    try {
        co_await Platform::share().shareFiles(std::move(file), std::move(oggetto));
    } catch (const std::exception &e) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Condivisione non riuscita: ") + userErrorText(e));
    }
}
