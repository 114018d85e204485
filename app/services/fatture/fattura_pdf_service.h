#pragma once
// The PDF copy of an invoice, credit note, invoice kept outside SdI, proforma
// or quote, rendered from the invoice payload (A4, Poppins embedded, as many
// pages as the lines need), and its two ways out: the save panel and the
// courtesy e-mail request.
#include "app_export.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

// The caller's flags: they choose the disclaimer. Defaults: an invoice
// transmitted through SdI (courtesy copy, stato = the SdI state text);
// trasmessa false: kept outside SdI (no disclaimer); fiscale false: a
// proforma, quote or other non-fiscal document.
struct OpzioniPdf {
    bool fiscale = true;
    QString stato;
    bool trasmessa = true;
};

// The user's company logo as the PDF draws it: PNG bytes, and whether it is a
// light logo meant for dark grounds.
struct LogoPdf {
    QByteArray png;
    bool chiaro = false;
};

// The vendor's own branding: on only when the build sets a VAT number and the
// issuer's VAT digits equal it.
struct VT_APP_EXPORT BrandingPdf {
    QString piva; // digits
    QString rea;
    QString pec;
    QString web;

    static BrandingPdf daImpostazioni();
    bool attivoPer(const QString &cifreIva) const;
};

class VT_APP_EXPORT FatturaPdfService {
public:
    static FatturaPdfService &instance();

    // The PDF's bytes. A cedente, cessionario or pagamento that is not a
    // map, or righe or rate that are not lists of maps, fail the call; an
    // unreadable asset or logo only leaves its place empty.
    QCoro::Task<QByteArray> genera(QVariantMap payload, QString titolo, OpzioniPdf opzioni = {}) const;

    // Renders and offers the save panel ("Salva <titolo> <numero>",
    // <TITOLO_CON_UNDERSCORE>_<numero>.pdf); the path written, or none when
    // the user cancels. Rendering and write errors reach the caller.
    QCoro::Task<std::optional<QString>> generaEcondividi(QVariantMap payload, QString titolo,
                                                         OpzioniPdf opzioni = {}) const;

    // Renders and asks the backend ("inviaEmailCortesia") to send the
    // courtesy e-mail with the PDF attached; errors reach the caller unchanged.
    QCoro::Task<void> inviaEmail(QVariantMap payload, QString titolo, QString to, QString stato, bool fiscale,
                                 bool trasmessa, QString linkFirma) const;

    // The logo of an issuer, by its VAT number: the signed-in user's stored
    // logo when the digits are the user's own. Wired to the company-logo
    // service (logoSalvato) from the start; tests put their own, and without
    // one the PDF prints the issuer's name.
    using LogoPerCedente = std::function<QCoro::Task<std::optional<LogoPdf>>(QString piva)>;
    // The company-logo service's logo for that VAT number (LogoService::perCedente).
    static QCoro::Task<std::optional<LogoPdf>> logoSalvato(QString piva);

    const BrandingPdf &branding() const { return m_branding; }

    // Reads an asset ("fonts/Poppins-Regular.ttf", "icon/...") from the app's
    // resources; none when it cannot be read. Tests replace it to take
    // assets away.
    using LettoreRisorse = std::function<std::optional<QByteArray>(const QString &percorso)>;
    void setLettoreRisorse(LettoreRisorse lettore);

    // The theme's family for the app's other PDFs (Poppins Regular and Bold,
    // read through the same resources and registered once), so every PDF
    // embeds the same fonts; tema false and the builder's default family
    // when the files cannot be read.
    struct FontTema {
        QString famiglia;
        bool tema = false;
    };
    FontTema fontTema() const;

    // Helpers of the rendering, shared with the delivery.
    static QString _regimeLabel(const QString &codice);
    static QString _fmtData(const QVariant &valore);
    static QString _dicituraNatura(const QString &codice);
    static QString _nomeDocumento(const QString &titolo);
    static QString _capitalizza(const QString &testo);
    static QString ibanLeggibile(const QString &iban);
    // The money text: "1.234,56 €"; on a credit note every amount above
    // 0.004 in absolute value becomes "−" (U+2212) and its absolute value.
    static QString eur(double importo, bool notaCredito);
    // The number as printed in file names and panel titles: numero as text,
    // "documento" when the payload has none.
    static QString numeroTesto(const QVariantMap &payload);
    // <TITOLO_CON_UNDERSCORE>_<numero>.pdf; the number keeps only ASCII
    // letters, digits, "_" and "-" (anything else becomes "_"); each part
    // at most kParteNomeFileMax characters.
    static QString nomeFile(const QString &titolo, const QVariantMap &payload);
    static constexpr qsizetype kParteNomeFileMax = 100;

    // The invoice payload of an intermediary's stored answer to the issue
    // ("rispostaSdi"): lines, number, date, issuer, and a customer of name,
    // recipient code and PEC; none when it has neither lines nor
    // tax_summary. Lines or figures of the wrong kind fail with a type error.
    static std::optional<QVariantMap> payloadDaRisposta(const QVariantMap &risposta,
                                                        const std::optional<QString> &clienteNome,
                                                        const QDateTime &data, const std::optional<QString> &numero);

private:
    VT_TESTABLE(ClientiFatturaTest);
    VT_TESTABLE(TestFatturaPdf);
    // The issuer block of the answer's "sender"; empty when it is not a map.
    static QVariantMap _cedenteDaSender(const QVariant &sender);
    void setLogoPerCedente(LogoPerCedente fonte) { m_logo = std::move(fonte); }
    // The branding of the build (tests set their own).
    void setBranding(BrandingPdf branding) { m_branding = std::move(branding); }
    FatturaPdfService();

    QCoro::Task<std::optional<LogoPdf>> _logoPer(QString cifreIva) const;

    LogoPerCedente m_logo;
    BrandingPdf m_branding;
    LettoreRisorse m_lettore;
};
