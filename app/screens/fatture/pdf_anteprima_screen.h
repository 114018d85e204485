#pragma once
// The PDF preview page: the document on the platform's PDF viewer, with
// print, save and share actions. It takes a rendering under way (or its
// bytes) and the file name offered when printing, saving and sharing; a
// failure of the rendering or of an action is shown to the user.
//
//     co_await PdfAnteprimaScreen::apri(this, QStringLiteral("Fattura 12"),
//         FatturaPdfService::instance().genera(payload, titolo, opzioni), QStringLiteral("FATTURA_12.pdf"));
#include "app_export.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QLabel;
class QPdfDocument;
class QPdfView;
class QPrinter;
class QPushButton;
class QStackedWidget;

class VT_APP_EXPORT PdfAnteprimaScreen : public QWidget {
    Q_OBJECT
public:
    PdfAnteprimaScreen(QCoro::Task<QByteArray> pdf, QString nomeFile, QWidget *parent = nullptr);
    PdfAnteprimaScreen(QByteArray pdf, QString nomeFile, QWidget *parent = nullptr);
    ~PdfAnteprimaScreen() override;

    // Pushes the page titled titolo on the navigator of contesto; ends when it is closed.
    static QCoro::Task<QVariant> apri(QWidget *contesto, QString titolo, QCoro::Task<QByteArray> pdf, QString nomeFile);

    bool pronto() const { return !m_pdf.isEmpty(); }
    QString errore() const { return m_errore; }
    QByteArray pdf() const { return m_pdf; }
    QString nomeFile() const { return m_nomeFile; }
    QPdfDocument *documento() const { return m_documento; }

signals:
    // The rendering ended (ready, or failed with errore()).
    void caricato();

private:
    void costruisci();
    QCoro::Task<void> _carica(QCoro::Task<QByteArray> pdf);
    void _mostra(QByteArray pdf);
    void _mostraErrore(const QString &errore);
    QCoro::Task<void> _stampa();
    QCoro::Task<void> _salva();
    QCoro::Task<void> _condividi();

    QString m_nomeFile;
    QByteArray m_pdf;
    QString m_errore;
    QBuffer m_buffer;
    QPdfDocument *m_documento = nullptr;
    QStackedWidget *m_pila = nullptr;
    QPdfView *m_vista = nullptr;
    QLabel *m_messaggio = nullptr;
    QPushButton *m_stampa = nullptr;
    QPushButton *m_salva = nullptr;
    QPushButton *m_condividi = nullptr;
};

// Prints every page of the PDF, each scaled to fit the printer's page
// inside its margins (A4 with 2 cm, Letter with 1 inch) without changing
// its own proportions. Throws PlatformException "pdf/print-failed".
VT_APP_EXPORT void stampaPdf(const QByteArray &pdf, QPrinter &stampante);
// The margins of the viewer's two page formats: Letter 1 inch, A4 (and any other) 2 cm.
VT_APP_EXPORT void impostaMarginiStampa(QPrinter &stampante);
