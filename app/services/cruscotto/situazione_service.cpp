/*
 * Serves one year's figures and the list of years to choose from. Both store reads start from the
 * signed-in uid and run under a timeout; without a user they return a default at once. A failed
 * read reaches the caller of carica but is swallowed by anniDisponibili. The pure halves, aggrega
 * and anniDa, work on documents already in memory, and anniDa shares its year rule with the store
 * path through situazioneAnniDa.
 */
#include "services/cruscotto/situazione_service.h"
#include "services/cruscotto/situazione_anni.h"
#include "services/cruscotto/situazione_conteggio.h"
#include "services/cruscotto/situazione_lettura.h"

#include "models/valori.h"
#include "services/dati_utente.h"

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/fatture_service.h"
#include "utils/istanti_locali.h"

#include <QDate>
#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <memory>
#include <vector>

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_situazione_service {
// The years found so far stay when a read fails or is late.
struct SituazioneAnni {
    // Shared pointers, so the copy handed to the reading coroutine fills the same lists the caller
    // looks at after an exception, and the lists live as long as either side holds them.
    std::shared_ptr<QList<QVariant>> emesse = std::make_shared<QList<QVariant>>();
    std::shared_ptr<QList<QVariant>> archivio = std::make_shared<QList<QVariant>>();
};
} // namespace detail_situazione_service
using detail_situazione_service::SituazioneAnni;

namespace {

// Takes its arguments by value because the frame must own them across each co_await. The register
// is read before the archive, so an error in the first leaves archivio empty.
QCoro::Task<void> situazioneLeggiAnni(QString uid, SituazioneAnni st)
{
    const QString base = dati_utente::collezioneUtenti() + QLatin1Char('/') + uid + QLatin1Char('/');
    co_await situazione_anni::dateDistinte(Platform::store().collection(base + AnagraficaService::collezioneEmesse()),
                                           st.emesse);
    co_await situazione_anni::dateDistinte(Platform::store().collection(base + FattureService::collezione()),
                                           st.archivio);
}

QList<int> situazioneAnniDa(const QList<QVariant> &emesse, const QList<QVariant> &archivio, int annoCorrente)
{
    // Seeding with the current year keeps the result from ever being empty, and the set drops
    // repeats: current year 2025 with dates in 2023, 2023 and 2025 gives 2025, 2023.
    QSet<int> anni{annoCorrente};
    const auto aggiungi = [&anni](const QList<QVariant> &date) {
        for (const QVariant &v : date) {
            // A value that valori::numero accepts is skipped before the date conversion, so it
            // adds no year.
            if (valori::numero(v))
                continue;
            const auto data = ScadenzaFattura::asDateOrNull(v);
            // The year is that of the local day: at UTC+1, 23:30 UTC on 31 December 2024 counts as
            // 2025.
            if (data && data->isValid())
                anni.insert(ore_locali::giorno(*data).year());
        }
    };
    aggiungi(emesse);
    aggiungi(archivio);
    QList<int> out(anni.begin(), anni.end());
    std::sort(out.begin(), out.end(), std::greater<int>());
    return out;
}

} // namespace

double Trimestre::_sum(const std::function<double(const MeseTri &)> &selettore) const
{
    double s = 0;
    for (const MeseTri &m : mesi)
        s += selettore(m);
    return s;
}

double Trimestre::fatturato() const
{
    return _sum([](const MeseTri &m) { return m.fatturato; });
}
double Trimestre::costi() const
{
    return _sum([](const MeseTri &m) { return m.costi; });
}
double Trimestre::noteCredito() const
{
    return _sum([](const MeseTri &m) { return m.noteCredito; });
}
double Trimestre::ivaEmessa() const
{
    return _sum([](const MeseTri &m) { return m.ivaEmessa; });
}
double Trimestre::ivaRicevuta() const
{
    return _sum([](const MeseTri &m) { return m.ivaRicevuta; });
}

SituazioneService &SituazioneService::instance()
{
    static SituazioneService s;
    return s;
}

QCoro::Task<SituazioneData> SituazioneService::carica(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return SituazioneData::vuota();
    SituazioneData d = co_await withTimeout(situazione_lettura::leggiEAggrega(*uid, anno), kAttesaCaricaMs,
                                            QStringLiteral("situazione"));
    co_return d;
}

QCoro::Task<QList<int>> SituazioneService::anniDisponibili() const
{
    const int corrente = ore_locali::annoCorrente();
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QList<int>{corrente};
    const SituazioneAnni st;
    try {
        // The co_await must stay inside the try: on an error or timeout, control falls through to
        // the lists as filled so far.
        co_await withTimeout(situazioneLeggiAnni(*uid, st), kAttesaAnniMs, QStringLiteral("anni"));
    } catch (...) {
        // The years gathered so far are enough.
    }
    co_return situazioneAnniDa(*st.emesse, *st.archivio, corrente);
}

QList<int> SituazioneService::anniDa(const QList<Documento> &emesse, const QList<Documento> &archivio, int annoCorrente)
{
    const auto date = [](const QList<Documento> &docs) {
        QList<QVariant> out;
        out.reserve(docs.size());
        for (const Documento &d : docs)
            out << d.dati.value(QStringLiteral("data"));
        return out;
    };
    return situazioneAnniDa(date(emesse), date(archivio), annoCorrente);
}

SituazioneData SituazioneService::aggrega(const QList<Documento> &emesse, const QList<Documento> &archivio,
                                          const QList<Documento> &clienti, int anno)
{
    // Customers go in first, then register, then archive; an exception ends the count at once, so
    // this order decides which error the caller sees.
    SituazioneConteggio conteggio(anno);
    for (const Documento &d : clienti)
        conteggio.conta(situazione_voce::cliente(d.dati));
    // Defers the payload lookup until the callee asks for it. The inner lambda refers to the
    // list's own element, so it must not outlive the list.
    const auto payload = [](const Documento &d) { return [&d] { return d.dati.value(QStringLiteral("payload")); }; };
    for (const Documento &d : emesse)
        conteggio.conta(situazione_voce::emessa(d.id, d.dati, anno, payload(d)));
    for (const Documento &d : archivio)
        conteggio.conta(situazione_voce::archivio(d.id, d.dati, anno, payload(d)));
    // The result is taken from an rvalue, so conteggio must not be used afterwards.
    return std::move(conteggio).risultato();
}
