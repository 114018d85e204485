#pragma once
// The activities a company may invoice for (its declared company purpose),
// the check made before an invoice is issued, and the deduction of the
// declared activities from register or certificate data.
#include "app_export.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QRegularExpression;

struct VT_APP_EXPORT AttivitaFatturabile {
    QString id;                // stored in the profile's oggettoSociale and on issued invoices
    QString etichetta;         // shown to the user
    QString codiceAteco;       // representative code
    QString categoria;         // group heading
    QStringList prefissiAteco; // a read code starting with one of them (digits only) selects it
    QStringList paroleChiave;  // a declared activity text containing one of them selects it

    bool operator==(const AttivitaFatturabile &) const = default;
};

// The fixed catalogue of 15 activities, grouped by category in order.
VT_APP_EXPORT const QList<AttivitaFatturabile> &catalogoAttivita();

struct VT_APP_EXPORT EsitoFatturabilita {
    bool ok = true;
    std::optional<QString> messaggio; // none when ok

    // The one positive result.
    static const EsitoFatturabilita &positivo();
};

struct VT_APP_EXPORT DeduzioneOggettoSociale {
    QStringList ids;             // selected activities, in catalogue order
    QStringList atecoLetti;      // code texts as written, each once, in the order found
    QStringList campi;           // field paths of the record read, for diagnostics
    bool daParoleChiave = false; // some activity came from a keyword, not a code

    bool vuota() const { return ids.isEmpty(); }
};

// Pure and stateless: nothing here touches storage or fails.
class VT_APP_EXPORT OggettoSocialeService {
public:
    OggettoSocialeService() = delete;

    static QList<AttivitaFatturabile> catalogoCompleto();
    // The catalogue entries whose id is listed, in catalogue order; unknown ids are dropped.
    static QList<AttivitaFatturabile> attivitaAmmesse(const QStringList &ids);
    // What the invoice editor may offer: everything when nothing is declared.
    static QList<AttivitaFatturabile> attivitaSelezionabili(const QStringList &oggettoSociale);
    static std::optional<AttivitaFatturabile> attivitaById(const std::optional<QString> &id);

    // Whether an invoice for the activity may be issued under the declared purpose.
    static EsitoFatturabilita verifica(const std::optional<QString> &attivitaId, const QStringList &oggettoSociale);

    // Walks a company record of the registry lookups, collecting code and
    // activity texts by their keys, then deduces from them.
    static DeduzioneOggettoSociale deduciDaVisura(const QVariantMap &record);
    static DeduzioneOggettoSociale deduci(const QStringList &campi, const QStringList &ateco,
                                          const QStringList &descrizioni);

private:
    static QString _piatto(const QString &s);
    static QString _testoPiatto(const QString &s);
    static QString _soloCifre(const QString &s);
    static const QRegularExpression &_reNonAlfanumerico();
    static const QRegularExpression &_reCodiceAteco();
};
