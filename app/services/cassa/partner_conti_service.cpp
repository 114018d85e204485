/*
 * Answers with the list of account offers, starting from the built-in ones and letting the shared
 * document replace or empty them. carica() reads that document under a time limit and
 * PartnerConto::fromMap screens its entries. A failed read is logged and answered with the
 * built-in list, which is then held like any other answer, so later calls do not read again.
 */
#include "services/cassa/partner_conti_service.h"

#include "models/valori.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "platform/store/document_store.h"
#include "utils/log_categorie.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// A value made only of blanks comes back empty, which fromMap treats as missing for nome, url and
// nota.
QString testoPartner(const QVariantMap &m, const QString &chiave)
{
    return valori::comeTesto(m.value(chiave)).trimmed();
}

QCoro::Task<DocumentSnapshot> leggiPartnerConti()
{
    const DocumentSnapshot d = co_await Platform::store().doc(QStringLiteral("app_config/partner_conti")).get();
    co_return d;
}

} // namespace

std::optional<PartnerConto> PartnerConto::fromMap(const QVariant &v)
{
    if (!valori::mappa(v))
        return std::nullopt;
    const QVariantMap m = v.toMap();
    // Only a real boolean false turns the offer off; a missing value, or the text "false", leaves
    // it on.
    const QVariant attivo = m.value(QStringLiteral("attivo"));
    if (attivo.typeId() == QMetaType::Bool && !attivo.toBool())
        return std::nullopt;
    PartnerConto p;
    p.nome = testoPartner(m, QStringLiteral("nome"));
    p.url = testoPartner(m, QStringLiteral("url"));
    if (p.nome.isEmpty() || p.url.isEmpty())
        return std::nullopt;
    p.tipo = testoPartner(m, QStringLiteral("tipo"));
    p.descrizione = testoPartner(m, QStringLiteral("descrizione"));
    const QString nota = testoPartner(m, QStringLiteral("nota"));
    if (!nota.isEmpty())
        p.nota = nota;
    // The fraction is cut off, so 2.9 becomes 2. The bounds are tested before the cast because
    // converting a double outside the range of int is undefined; a value beyond them, or one that
    // is not a number, leaves ordine at 0, ahead of positive keys.
    const QVariant ordine = m.value(QStringLiteral("ordine"));
    if (valori::numero(ordine)) {
        const double d = std::trunc(ordine.toDouble());
        if (std::isfinite(d) && std::fabs(d) < 2.0e9)
            p.ordine = int(d);
    }
    return p;
}

PartnerContiService &PartnerContiService::instance()
{
    static PartnerContiService s;
    return s;
}

QList<PartnerConto> PartnerContiService::predefiniti()
{
    // The values are matched to the fields by position: nome, tipo, descrizione, url, nota,
    // ordine. The first four are all QString, so reordering them in the struct would still compile
    // and mix up the texts.
    const QList<PartnerConto> tutti{
        {QStringLiteral("Finom"), QStringLiteral("Conto business"),
         QStringLiteral("Conto aziendale con IBAN, carte fisiche e virtuali e fatturazione elettronica. Apertura in "
                        "meno di 24 ore."),
         BuildSettings::partnerFinomUrl(), QStringLiteral("Prova gratis 1 mese"), 1},
        {QStringLiteral("Qonto"), QStringLiteral("Conto business"),
         QStringLiteral(
             "Conto business per professionisti e imprese: pagamenti, carte e gestione spese in un'unica app."),
         BuildSettings::partnerQontoUrl(), std::nullopt, 2},
        {QStringLiteral("Axerve"), QStringLiteral("POS / pagamenti"),
         QStringLiteral("Accetta pagamenti con carta: POS e link di pagamento, soluzione italiana del Gruppo Sella."),
         BuildSettings::partnerAxerveUrl(), std::nullopt, 3},
    };
    // A link of blanks counts as empty too, so a build without links gives an empty list.
    QList<PartnerConto> out;
    for (const PartnerConto &p : tutti)
        if (!p.url.trimmed().isEmpty())
            out << p;
    return out;
}

QCoro::Task<QList<PartnerConto>> PartnerContiService::carica()
{
    // This tests whether there was an answer, not whether it holds offers: an empty list is kept
    // and returned as well.
    if (m_lista) {
        const QList<PartnerConto> tenuta = *m_lista;
        co_return tenuta;
    }
    // This stands unless a branch below replaces it, so a missing document, an empty `partner`
    // list and a failed read all end here.
    QList<PartnerConto> lista = predefiniti();
    try {
        const DocumentSnapshot d =
            co_await withTimeout(leggiPartnerConti(), kLimiteMs, QStringLiteral("app_config/partner_conti"));
        const QVariantMap m = d.data();
        const QVariant partner = m.value(QStringLiteral("partner"));
        if (!d.exists()) {
            // the built-in list
        } else if (m.value(QStringLiteral("attivo")).typeId() == QMetaType::Bool &&
                   !m.value(QStringLiteral("attivo")).toBool()) {
            // A document switched off as a whole means no offers at all, unlike a missing
            // document, which means the built-in ones.
            lista.clear();
        } else if (valori::lista(partner) && !partner.toList().isEmpty()) {
            QList<PartnerConto> letti;
            for (const QVariant &v : partner.toList())
                if (const auto p = PartnerConto::fromMap(v))
                    letti << *p;
            // Stable, so offers with the same ordine, such as several without one (0), keep the
            // document's order.
            std::stable_sort(letti.begin(), letti.end(),
                             [](const PartnerConto &a, const PartnerConto &b) { return a.ordine < b.ordine; });
            // When no entry was usable, the built-in list stays.
            if (!letti.isEmpty())
                lista = letti;
        }
    } catch (const std::exception &e) {
        qCWarning(lcPartner).noquote() << QStringLiteral("offerte dei conti non lette, uso l'elenco predefinito: ") +
                                              errorText(e);
    }
    // Another call may have answered meanwhile: the first answer stays.
    if (!m_lista)
        m_lista = lista;
    const QList<PartnerConto> risposta = *m_lista;
    co_return risposta;
}
