#pragma once
// A place where the user's customers pay (bank account or card), its kind,
// and the IBAN check shared by every screen that takes or shows an IBAN.
#include "app_export.h"
#include "platform/testable.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// Order matters: it is the order of the kind selector, and `iban` is the fall-back.
enum class TipoConto { iban, postepay, visa, mastercard, altro };

namespace TipoContoX {
// Every kind, in selector order.
VT_APP_EXPORT const QList<TipoConto> &valori();
// The stored key: the value's name ("iban", "postepay", ...).
VT_APP_EXPORT QString key(TipoConto tipo);
// The kind whose name equals the text exactly; `iban` otherwise.
VT_APP_EXPORT TipoConto fromKey(const std::optional<QString> &key);
VT_APP_EXPORT QString label(TipoConto tipo);
// FatturaPA ModalitaPagamento: "MP08" (card) or "MP05" (bank transfer).
VT_APP_EXPORT QString modalitaSdi(TipoConto tipo);
// Postepay, Visa and Mastercard: they keep the card's last four digits.
VT_APP_EXPORT bool isCarta(TipoConto tipo);
} // namespace TipoContoX

struct VT_APP_EXPORT ContoPagamento {
    QString id;        // creation time in ms since the epoch; "principale" for the legacy account
    QString etichetta; // the user's name for it, may be empty
    TipoConto tipo = TipoConto::iban;
    QString intestatario;
    QString iban;    // as IbanCheck::normalizza gives it; empty for a card without IBAN
    QString ultime4; // last four digits of a card
    bool predefinito = false;

    // Every other key is read as text whatever it was stored as; a "tipo"
    // stored as neither text nor null throws TypeError.
    static ContoPagamento fromMap(const QVariantMap &m);
    // All seven keys, every time.
    QVariantMap toMap() const;
    ContoPagamento copyWith(bool predefinito) const;

    // The IBAN in groups of four ("IT60 X054 ..."); white space dropped, nothing else.
    QString ibanFormattato() const;
    // One line that tells the account apart: the IBAN, else the card, else the kind.
    QString descrizione() const;

    bool operator==(const ContoPagamento &) const = default;
};

class VT_APP_EXPORT IbanCheck {
public:
    IbanCheck() = delete;

    // Without white space and hyphens, upper-cased.
    static QString normalizza(const QString &iban);
    // The Italian message for an IBAN the user typed, or none when acceptable
    // (the empty IBAN included: the field is optional).
    static std::optional<QString> errore(const QString &iban);

private:
    VT_TESTABLE(TstContoPagamento);
    // ISO 13616 (ISO 7064 MOD 97-10) on a normalised IBAN of valid format.
    static bool _resto97(const QString &iban);
};
