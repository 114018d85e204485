#pragma once
// Inside the invoice PDF: what the payload gives once read (every derivation
// made before anything is laid out), the assets of one rendering, the
// palette, and the builders of its blocks.
#include "models/riga_fattura.h"
#include "models/totali_fattura.h"
#include "platform/testable.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/fatture/piano_pagamento.h"
#include "services/pdf_layout.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>

class FlowLayoutTest;

namespace fattura_pdf {

// The document's palette.
namespace colori {
inline QColor ink()
{
    return QColor(0x14, 0x12, 0x1F);
}
inline QColor violet()
{
    return QColor(0x8B, 0x5C, 0xF6);
}
inline QColor lilac()
{
    return QColor(0xC4, 0xB5, 0xFD);
}
inline QColor muted()
{
    return QColor(0x9A, 0x95, 0xB5);
}
inline QColor grey()
{
    return QColor(0x8A, 0x86, 0xA0);
}
inline QColor body()
{
    return QColor(0x3D, 0x3A, 0x4D);
}
inline QColor rule()
{
    return QColor(0xEB, 0xE9, 0xF3);
}
inline QColor tint()
{
    return QColor(0xF7, 0xF6, 0xFC);
}
inline QColor tappa()
{
    return QColor(0x23, 0x1A, 0x45);
}
inline QColor bordoTappa()
{
    return QColor(0x3A, 0x2E, 0x66);
}
PdfRiempimento notte();
PdfRiempimento spettro(bool diagonale = false);
} // namespace colori

struct Dati {
    QString titolo; // as the caller gave it
    OpzioniPdf opzioni;

    QVariantMap cedente;
    QVariantMap cessionario;
    QVariantMap pagamento;
    QList<QVariantMap> righeRaw;
    QList<RigaFattura> righe;
    TotaliFattura totali;
    double totale = 0;
    bool notaCredito = false;
    // A credit note's line naming the invoice it corrects; empty when none.
    QString fatturaCorretta;

    QString numero; // trimmed
    QString data;   // _fmtData of data

    QString iban;
    QString beneficiario;
    QString modalita;
    bool storno = false;
    QList<QVariantMap> rate;

    QString note;
    PianoPagamento piano;

    QString regime;
    QList<double> aliquote; // distinct rates above 0, ascending
    QString testoAliquote;
    std::optional<double> aliquotaUnica;
    QList<QString> naturaRiga;                 // per line: the code of a rate-0 line ("" none)
    QList<QPair<QString, QString>> noteNatura; // code -> legal reference, first line first
    bool bollo = false;
    bool rigaRimborso = false;

    QString cifreIva;
    bool branding = false;
    bool colonnaCodice = false;
    bool boxPagamento = false;
    QString scadenza; // shown only when not empty
    QString disclaimer;

    QString eur(double importo) const { return FatturaPdfService::eur(importo, notaCredito); }
};

// Every derivation from the payload; throws TypeError / ErroreFormatoPayload
// when a block has the wrong shape.
Dati deriva(const QVariantMap &payload, const QString &titolo, const OpzioniPdf &opzioni, const BrandingPdf &branding);

struct Risorse {
    bool tema = false;      // Poppins Regular and Bold read
    bool cifreNere = false; // Poppins Black read
    QString famiglia;       // the theme's family, or the builder's default
    QString famigliaCifre;  // Poppins Black's family, or the base one
    QImage icona;
    QImage marchio; // the brand image (with branding only)
    QImage logo;    // the user's logo
    bool logoChiaro = false;
};

// Text styles of the document, sized on the measuring device.
class Stili {
public:
    Stili(const PdfMisure &m, const Risorse &r) : m_m(m), m_r(r) {}
    // st: size in points, colour, bold, letter spacing, line pitch, figures font.
    PdfStile st(qreal punti, QColor colore, bool grassetto = false, qreal spaziatura = 0, qreal interlinea = 0,
                bool cifre = false) const;

private:
    VT_TESTABLE(::FlowLayoutTest);
    const PdfMisure &misure() const { return m_m; }
    const PdfMisure &m_m;
    const Risorse &m_r;
};

// The blocks of the document.
PdfNodo testataPrimaPagina(const Dati &d, const Risorse &r, const Stili &s, const BrandingPdf &b);
PdfNodo piede(const Dati &d, const Risorse &r, const Stili &s, const BrandingPdf &b, int pagina, int totale);
void sfondoPrimaPagina(QPainter &p, const QRectF &foglio);
std::vector<PdfElemento> corpo(const Dati &d, const Stili &s, const BrandingPdf &b);
// Part of the body: the plan card and the printed notes.
PdfNodo cartaPiano(const Dati &d, const Stili &s);
void righeNote(const Dati &d, const Stili &s, std::vector<PdfElemento> &out);
PdfNodo etichetta(const QString &testo, const Stili &s);

QByteArray scrivi(const Dati &d, const Risorse &r, const BrandingPdf &b);

} // namespace fattura_pdf
