#pragma once
// Reads a FatturaPA file (plain XML, signed .p7m, base64 of either, or a zip
// holding invoice files, also inside a signed envelope) into the invoice payload map, entirely on the device. Files
// come from outside, so every step is bounded and anything unreadable or
// suspicious ends in no payload, never an error.
//
// A signed envelope is only opened to take its content out: the signature
// is not verified, and nothing here says that it was.
#include "app_export.h"

#include "platform/functions/corpi_fattura_pa.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class VT_APP_EXPORT FatturaXmlImportService {
public:
    struct Limiti {
        qsizetype byteFile = 16 * 1024 * 1024;      // the file, and the XML text
        qsizetype byteVoceZip = 16 * 1024 * 1024;   // one zip entry, counted while inflating
        qsizetype byteTotaliZip = 64 * 1024 * 1024; // all entries of one zip, inflated
        int vociZip = 256;                          // entries of one zip
        int profonditaXml = 32;                     // element nesting
    };

    static FatturaXmlImportService &instance();
    FatturaXmlImportService();
    explicit FatturaXmlImportService(Limiti limiti);

    // _estraiXml of the bytes, then payloadDaXml of the text (same payload;
    // the bytes are parsed as they are where their encoding allows).
    std::optional<QVariantMap> payloadDaBytes(const QByteArray &bytes) const;
    // The payload of every invoice body of the file, in order (one file may
    // hold several invoices, a zip several files); empty when the file, any
    // invoice file of a zip or any body is unreadable.
    QList<QVariantMap> payloadsDaBytes(const QByteArray &bytes) const;
    // The same, accounting for every file of a zip: the payloads of those
    // read, and each file not read named with its reason ("fattura_4.xml: il
    // file è incompleto"); for a file read as a whole, why nothing came out
    // of it. An archive past its caps is refused whole (its reason says why).
    CorpiFatturaPa leggiFile(const QByteArray &bytes) const;

    const Limiti &limiti() const { return m_limiti; }

private:
    VT_TESTABLE(XmlImportTest);
    // The bytes from the XML declaration before the root FatturaElettronica
    // (or from its start tag, whatever its prefix) to the end of its last end
    // tag; nothing when either tag is missing, when a DOCTYPE precedes the
    // root, or when the span holds control bytes no XML text may contain
    // (as when a signed envelope splits its content into chunks).
    static std::optional<QByteArray> _ritagliaFattura(QByteArrayView bytes);
    // The payload of the first invoice body; every body must be readable.
    std::optional<QVariantMap> payloadDaXml(const QString &xml) const;
    // The invoice XML text held in the bytes, decoded with its declared encoding.
    std::optional<QString> _estraiXml(const QByteArray &bytes) const;
    // The invoice's bytes: `lunghezza` bytes from `inizio` of `dati`, which
    // share the file's own bytes or hold what was taken out of them.
    struct Ritaglio {
        QByteArray dati;
        qsizetype inizio = 0;
        qsizetype lunghezza = 0;
        QByteArrayView vista() const { return QByteArrayView(dati).sliced(inizio, lunghezza); }
    };
    // One file of the bytes (the file itself, or a file of its zip): its
    // invoice's bytes, or why it has none. bloccante: a file that looked
    // like an invoice (or an archive entry that could not be inflated),
    // which makes the whole file unreadable for payloadsDaBytes; other files
    // of a zip without an invoice are left aside there.
    struct Voce {
        QString nome; // empty for the file itself
        std::optional<Ritaglio> ritaglio;
        QString motivo;
        bool bloccante = false;
    };
    // The first invoice of the bytes.
    std::optional<Ritaglio> _ritaglio(const QByteArray &bytes) const;
    // Every file of the bytes: the file itself, or each file of a zip (a zip
    // in a signed envelope too), in archive order. None with motivo set:
    // the archive is refused whole.
    std::optional<QList<Voce>> _voci(const QByteArray &bytes, QString *motivo) const;
    std::optional<Ritaglio> _ritaglioDaBusta(const QByteArray &bytes) const;
    std::optional<QList<Voce>> _vociDaZip(const QByteArray &bytes, QString *motivo) const;
    // Parses the bytes as they are where their encoding allows, else their
    // text; on failure motivo (when given) says why.
    std::optional<QList<QVariantMap>> _payloadDaRitaglio(QByteArrayView cut, QString *motivo = nullptr) const;
    // Every body's payload; none when unreadable (never an empty list).
    std::optional<QList<QVariantMap>> _payloadsDaXml(const QString &xml) const;

    Limiti m_limiti;
};
