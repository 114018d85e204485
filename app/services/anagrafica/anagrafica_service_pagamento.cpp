// Preferences (meta/preferenze) and payment settings (meta/pagamento).
#include "services/anagrafica/anagrafica_service.h"

#include "models/valori.h"
#include "services/dati_utente.h"

// A missing user, a missing preference and a blank one all give nullopt, so the caller has a
// single case for no default activity.
QCoro::Task<std::optional<QString>> AnagraficaService::attivitaDefault() const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return std::nullopt;
    const DocumentSnapshot snap = co_await _meta(*uid, QStringLiteral("preferenze")).get();
    const QString id = valori::testoOpt(snap.data(), QStringLiteral("attivitaDefault")).value_or(QString()).trimmed();
    if (id.isEmpty())
        co_return std::nullopt;
    co_return id;
}

// A blank id is ignored, not stored, so this method cannot clear a default already set.
QCoro::Task<void> AnagraficaService::setAttivitaDefault(QString id) const
{
    const QString pulito = id.trimmed();
    if (pulito.isEmpty())
        co_return;
    const QString uid = dati_utente::uidPerScrivere();
    const QVariantMap dati{{QStringLiteral("attivitaDefault"), pulito},
                           {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()}};
    // The merge keeps other preferences held in the same document.
    co_await _meta(uid, QStringLiteral("preferenze")).set(dati, SetOptions::mergeAll());
}

// Gives the stored map as it is, or nullopt without a user or a document; conti() builds the
// account list from it.
QCoro::Task<std::optional<QVariantMap>> AnagraficaService::datiPagamento() const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return std::nullopt;
    const DocumentSnapshot snap = co_await _metaPagamento(*uid).get();
    if (!snap.exists())
        co_return std::nullopt;
    co_return snap.data();
}

QCoro::Task<QList<ContoPagamento>> AnagraficaService::conti() const
{
    const auto dati = co_await datiPagamento();
    // An empty map stands for missing settings and falls through both cases below, giving an empty
    // list.
    const QVariantMap d = dati.value_or(QVariantMap());
    // Once a list is stored, even an empty one, it is the user's answer: the
    // legacy account must not come back after every account was deleted.
    if (const auto lista = valori::listaOpt(d, QStringLiteral("conti"))) {
        QList<ContoPagamento> out;
        for (const QVariant &voce : *lista)
            if (valori::mappa(voce))
                out << ContoPagamento::fromMap(voce.toMap());
        co_return out;
    }

    // Older documents hold one IBAN and payee at the top level.
    const QString iban = valori::testoOpt(d, QStringLiteral("iban")).value_or(QString());
    const QString beneficiario = valori::testoOpt(d, QStringLiteral("beneficiario")).value_or(QString());
    // Either field alone is enough to show the older account; only when both are empty is there
    // none.
    if (iban.isEmpty() && beneficiario.isEmpty())
        co_return QList<ContoPagamento>{};
    ContoPagamento legacy;
    // The account is built in memory at each read and not stored here, so a fixed id lets callers
    // recognise it from one read to the next.
    legacy.id = QStringLiteral("principale");
    legacy.etichetta = QStringLiteral("Conto principale");
    legacy.tipo = TipoConto::iban;
    legacy.intestatario = beneficiario;
    legacy.iban = iban;
    legacy.ultime4 = QString();
    legacy.predefinito = true;
    co_return QList<ContoPagamento>{legacy};
}

// The first account marked as default wins. If none is marked the first in the list is used, so
// nullopt means there are no accounts at all.
QCoro::Task<std::optional<ContoPagamento>> AnagraficaService::contoPredefinito() const
{
    const QList<ContoPagamento> lista = co_await conti();
    if (lista.isEmpty())
        co_return std::nullopt;
    for (const ContoPagamento &c : lista)
        if (c.predefinito)
            co_return c;
    co_return lista.first();
}

// Writes the top-level fields and leaves a stored conti list untouched. conti() looks at iban and
// beneficiario only while no such list exists.
QCoro::Task<void> AnagraficaService::salvaDatiPagamento(QString metodo, QString iban, QString beneficiario,
                                                        QString termine) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const QVariantMap dati{
        {QStringLiteral("metodo"), metodo},
        {QStringLiteral("iban"), iban.trimmed()},
        {QStringLiteral("beneficiario"), beneficiario.trimmed()},
        {QStringLiteral("termine"), termine},
        {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()},
    };
    co_await _metaPagamento(uid).set(dati, SetOptions::mergeAll());
}

// Replaces the whole account list, so the caller must pass every account to keep. Before saving,
// it settles on one default, and the top-level fields follow that account.
QCoro::Task<void> AnagraficaService::salvaConti(QList<ContoPagamento> conti) const
{
    const QString uid = dati_utente::uidPerScrivere();
    std::optional<ContoPagamento> predefinito;
    for (const ContoPagamento &c : conti)
        if (c.predefinito) {
            predefinito = c;
            break;
        }
    // Without a marked account the first one becomes the default; an empty list leaves predefinito
    // unset.
    if (!predefinito && !conti.isEmpty())
        predefinito = conti.first();

    QVariantList lista;
    // The flag is recomputed for each account by comparing ids, so further marked accounts lose
    // it. This relies on ids being distinct: two accounts sharing the default's id would both be
    // marked.
    for (const ContoPagamento &c : conti)
        lista << QVariant(c.copyWith(predefinito && c.id == predefinito->id).toMap());

    // The list is written even when empty, since its presence is what stops conti() from falling
    // back to the older account.
    QVariantMap dati{{QStringLiteral("conti"), lista}};
    // Copies the default into the top-level fields. With no accounts these are not sent, and the
    // merge leaves their old values in the document, where conti() ignores them because a list is
    // stored.
    if (predefinito) {
        dati.insert(QStringLiteral("iban"), predefinito->iban);
        dati.insert(QStringLiteral("beneficiario"), predefinito->intestatario);
        dati.insert(QStringLiteral("metodo"), TipoContoX::modalitaSdi(predefinito->tipo));
    }
    dati.insert(QStringLiteral("updatedAt"), FieldValue::serverTimestamp());
    co_await _metaPagamento(uid).set(dati, SetOptions::mergeAll());
}
