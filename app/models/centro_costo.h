#pragma once
// A cost centre: where a cost goes (energy, fuel, software ...). The 21
// built-in centres are a fixed catalogue; the user's own centres are stored
// in users/{uid}/meta/centri_costo under `personalizzati`.
#include "app_export.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

struct VT_APP_EXPORT CentroCosto {
    QString id;         // the value stored in `centroCostoId`
    QString nome;       // shown to the user
    QStringList parole; // keywords that recognise it, as written
    bool personalizzato = false;

    // A stored user centre: id and nome as text (missing: empty), parole as
    // a list of texts (missing: empty); always personalizzato. A `parole`
    // that is present but not a list throws TypeError.
    static CentroCosto fromMap(const QVariantMap &m);
    // {id, nome, parole, personalizzato: true}.
    QVariantMap toMap() const;
    // The first centre of centri with that id; none for a missing or empty id.
    static std::optional<CentroCosto> diId(const std::optional<QString> &id, const QList<CentroCosto> &centri);

    bool operator==(const CentroCosto &o) const = default;
};

// Why a centre was proposed: the keyword as written in the centre's list
// (trimmed), or "fornitore già classificato" from the supplier memory.
struct VT_APP_EXPORT PropostaCentro {
    CentroCosto centro;
    QString motivo;
};

// The 21 built-in centres in catalogue order; their order and the order of
// their keywords decide ties between proposals.
VT_APP_EXPORT const QList<CentroCosto> &catalogoCentri();
