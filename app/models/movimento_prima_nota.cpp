/*
 * Converts journal movements between their stored maps and MovimentoPrimaNota, and keeps amounts
 * per account key in SaldiConti. Reading ends in fromMap, which replaces some missing or odd
 * values with defaults and rejects others; writing uses toMap for a new document and toUpdateMap
 * for an edit. Origins pass in both directions through one table. SaldiConti is a list of pairs
 * scanned from the start, and its changes go through insert, which keeps each key once.
 */
#include "models/movimento_prima_nota.h"

#include "models/valori.h"

#include "platform/clock.h"
#include "platform/store/document_store.h"

#include <QDateTime>
#include <QVariant>

#include <cmath>

namespace {

struct VoceOrigineMovimento {
    OrigineMovimento origine;
    const char *chiave;
    const char *etichetta;
};

// One row per OrigineMovimento value, used for both directions. The middle column is what stored
// documents contain: after a change to it, records with the old text would read as manuale and so
// become editable.
constexpr VoceOrigineMovimento kOriginiMovimento[] = {
    {OrigineMovimento::manuale, "manuale", "Inserito a mano"},
    {OrigineMovimento::incasso, "incasso", "Incasso"},
    {OrigineMovimento::fatturaEmessa, "fattura_emessa", "Fattura emessa"},
    {OrigineMovimento::fatturaRicevuta, "fattura_ricevuta", "Fattura ricevuta"},
    {OrigineMovimento::f24, "f24", "F24"},
};

// Text or none; any other kind is a damaged record.
std::optional<QString> testoMovimento(const QVariantMap &m, const char *chiave)
{
    return valori::testoOpt(m, QLatin1String(chiave));
}

QVariant nulloMovimento(const std::optional<QString> &s)
{
    return valori::valore(s);
}

} // namespace

QString MovimentoPrimaNota::chiaveOrigine(OrigineMovimento o)
{
    for (const auto &v : kOriginiMovimento)
        if (v.origine == o)
            return QLatin1String(v.chiave);
    return QStringLiteral("manuale");
}

QString MovimentoPrimaNota::etichettaOrigine(OrigineMovimento o)
{
    for (const auto &v : kOriginiMovimento)
        if (v.origine == o)
            return QLatin1String(v.etichetta);
    return QStringLiteral("Inserito a mano");
}

OrigineMovimento MovimentoPrimaNota::origineDa(const QString &chiave)
{
    for (const auto &v : kOriginiMovimento)
        if (chiave == QLatin1String(v.chiave))
            return v.origine;
    // An unknown text is not an error here, so a record with an origin this table lacks still
    // loads, as a manual movement.
    return OrigineMovimento::manuale;
}

QString MovimentoPrimaNota::origineEtichetta() const
{
    return etichettaOrigine(origine);
}

MovimentoPrimaNota MovimentoPrimaNota::fromDoc(const DocumentSnapshot &doc)
{
    return fromMap(doc.id(), doc.data());
}

MovimentoPrimaNota MovimentoPrimaNota::fromMap(const QString &id, const QVariantMap &m)
{
    MovimentoPrimaNota mv;
    mv.id = id;
    const QVariant data = m.value(QStringLiteral("data"));
    // An undated record gets the time of this read, so reading it again later gives a different
    // date.
    if (valori::nullo(data))
        mv.data = Clock::instance().now();
    else if (data.typeId() == QMetaType::QDateTime)
        mv.data = data.toDateTime().toLocalTime();
    else
        valori::tipoErrato(QStringLiteral("data"), QStringLiteral("una data"), data);
    mv.descrizione = valori::comeTesto(m.value(QStringLiteral("descrizione")));
    // The sign is dropped, not turned into a direction: a stored -50 without entrata becomes 50 of
    // money in.
    mv.importo = std::fabs(valori::doubleOpt(m, QStringLiteral("importo")).value_or(0.0));
    mv.entrata = valori::boolOpt(m, QStringLiteral("entrata")).value_or(true);
    mv.contoId = valori::comeTesto(m.value(QStringLiteral("contoId")));
    const QVariant origine = m.value(QStringLiteral("origine"));
    // The kind is checked before the text is looked up, so a number or a null here gives manuale
    // instead of an error.
    mv.origine = valori::testo(origine) ? origineDa(origine.toString()) : OrigineMovimento::manuale;
    mv.riferimentoId = testoMovimento(m, "riferimentoId");
    mv.riferimento = testoMovimento(m, "riferimento");
    mv.nota = testoMovimento(m, "nota");
    mv.centroCostoId = testoMovimento(m, "centroCostoId");
    return mv;
}

QVariantMap MovimentoPrimaNota::toMap() const
{
    // The id is left out because fromMap takes it separately. The amount is made non-negative
    // again since importo is a public field that callers can set to any sign.
    return {{QStringLiteral("data"), data},
            {QStringLiteral("descrizione"), descrizione},
            {QStringLiteral("importo"), std::fabs(importo)},
            {QStringLiteral("entrata"), entrata},
            {QStringLiteral("contoId"), contoId},
            {QStringLiteral("origine"), chiaveOrigine(origine)},
            {QStringLiteral("riferimentoId"), nulloMovimento(riferimentoId)},
            {QStringLiteral("riferimento"), nulloMovimento(riferimento)},
            {QStringLiteral("nota"), nulloMovimento(nota)},
            {QStringLiteral("centroCostoId"), nulloMovimento(centroCostoId)},
            {QStringLiteral("createdAt"), FieldValue::serverTimestamp()}};
}

QVariantMap MovimentoPrimaNota::toUpdateMap() const
{
    return {{QStringLiteral("data"), data},
            {QStringLiteral("descrizione"), descrizione},
            {QStringLiteral("importo"), std::fabs(importo)},
            {QStringLiteral("entrata"), entrata},
            {QStringLiteral("contoId"), contoId},
            {QStringLiteral("nota"), nulloMovimento(nota)},
            {QStringLiteral("centroCostoId"), nulloMovimento(centroCostoId)},
            {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()}};
}

// ------------------------------------------------------------------ SaldiConti

SaldiConti::SaldiConti(std::initializer_list<std::pair<QString, double>> voci)
{
    // Going through insert makes a repeated key keep its first place and take its last amount: {a,
    // 1}, {b, 5}, {a, 2} becomes a = 2, b = 5.
    for (const auto &v : voci)
        insert(v.first, v.second);
}

bool SaldiConti::contains(const QString &chiave) const
{
    for (const auto &v : m_voci)
        if (v.first == chiave)
            return true;
    return false;
}

double SaldiConti::value(const QString &chiave, double predefinito) const
{
    for (const auto &v : m_voci)
        if (v.first == chiave)
            return v.second;
    return predefinito;
}

void SaldiConti::insert(const QString &chiave, double valore)
{
    for (auto &v : m_voci) {
        if (v.first == chiave) {
            v.second = valore;
            return;
        }
    }
    // New keys go at the end. The order matters beyond display, because operator== compares the
    // lists position by position.
    m_voci.append({chiave, valore});
}

void SaldiConti::aggiungi(const QString &chiave, double valore)
{
    // With cassa at 100, adding 50 stores 150 in the same place; a key not yet present starts from
    // 0 and is appended.
    insert(chiave, value(chiave) + valore);
}

QStringList SaldiConti::chiavi() const
{
    QStringList out;
    out.reserve(m_voci.size());
    for (const auto &v : m_voci)
        out << v.first;
    return out;
}

double SaldiConti::totale() const
{
    double t = 0;
    for (const auto &v : m_voci)
        t += v.second;
    return t;
}
