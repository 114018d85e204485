/*
 * Loads a list of partners from one shared document and holds it in the singleton. carica() reads
 * under a time limit, drops entries that are switched off or incomplete, sorts the rest and stores
 * the result. An empty list caused by a failure is stored like any other, so later calls do not
 * read again.
 */
#include "services/tasse/partner_service.h"

#include "models/valori.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "utils/log_categorie.h"

#include <QDebug>
#include <QVariantMap>

#include <algorithm>

namespace {

QString testoPartnerInvestimento(const QVariantMap &m, const QString &chiave)
{
    return valori::comeTesto(m.value(chiave)).trimmed();
}

QCoro::Task<DocumentSnapshot> leggiPartnerInvestimenti()
{
    const DocumentSnapshot d = co_await Platform::store().doc(QStringLiteral("app_config/partner_investimenti")).get();
    co_return d;
}

// Only a real boolean false switches something off; a missing field, a null, the number 0 or the
// text "false" leaves it on.
bool spentoPartnerInvestimento(const QVariant &v)
{
    return v.typeId() == QMetaType::Bool && !v.toBool();
}

// Steps of the reading that can fail on the document's shape (a
// non-numeric ordine): the caller turns any failure into the empty list.
QList<PartnerInvestimento> partnerDaDocumento(const DocumentSnapshot &d)
{
    if (!d.exists())
        return {};
    const QVariantMap m = d.data();
    if (spentoPartnerInvestimento(m.value(QStringLiteral("attivo"))))
        return {};
    const QVariant partner = m.value(QStringLiteral("partner"));
    if (!valori::lista(partner))
        return {};
    QList<PartnerInvestimento> letti;
    // An entry for which fromMap gives none is dropped by itself, whereas an exception from it
    // abandons the whole list.
    for (const QVariant &v : partner.toList())
        if (const auto p = PartnerInvestimento::fromMap(v))
            letti << *p;
    // Partners with the same ordine keep their order in the document.
    std::stable_sort(letti.begin(), letti.end(),
                     [](const PartnerInvestimento &a, const PartnerInvestimento &b) { return a.ordine < b.ordine; });
    return letti;
}

} // namespace

std::optional<PartnerInvestimento> PartnerInvestimento::fromMap(const QVariant &v)
{
    if (!valori::mappa(v))
        return std::nullopt;
    const QVariantMap m = v.toMap();
    PartnerInvestimento p;
    p.nome = testoPartnerInvestimento(m, QStringLiteral("nome"));
    p.url = testoPartnerInvestimento(m, QStringLiteral("url"));
    // The texts are already trimmed, so a name or url made of spaces counts as empty.
    if (p.nome.isEmpty() || p.url.isEmpty())
        return std::nullopt;
    if (spentoPartnerInvestimento(m.value(QStringLiteral("attivo"))))
        return std::nullopt;
    p.descrizione = testoPartnerInvestimento(m, QStringLiteral("descrizione"));
    const QString nota = testoPartnerInvestimento(m, QStringLiteral("nota"));
    if (!nota.isEmpty())
        p.nota = nota;
    // Without a value the position is 0, which sorts ahead of every positive ordine.
    p.ordine = valori::intOpt(m, QStringLiteral("ordine")).value_or(0);
    return p;
}

PartnerService &PartnerService::instance()
{
    static PartnerService s;
    return s;
}

QCoro::Task<QList<PartnerInvestimento>> PartnerService::carica()
{
    if (m_lista) {
        const QList<PartnerInvestimento> tenuta = *m_lista;
        co_return tenuta;
    }
    QList<PartnerInvestimento> lista;
    try {
        // While this waits m_lista is still unset, so a second call can get past the check above
        // and start its own reading.
        const DocumentSnapshot d = co_await withTimeout(leggiPartnerInvestimenti(), kLimiteMs,
                                                        QStringLiteral("app_config/partner_investimenti"));
        lista = partnerDaDocumento(d);
    } catch (const std::exception &e) {
        qCWarning(lcPartner).noquote() << QStringLiteral("robo-advisor non letti: ") + errorText(e);
        lista.clear();
    }
    // Another call may have answered meanwhile: the first answer stays.
    if (!m_lista)
        m_lista = lista;
    // The answer comes from the member, not from this call's own reading, so overlapping calls all
    // return the same list.
    const QList<PartnerInvestimento> risposta = *m_lista;
    co_return risposta;
}
