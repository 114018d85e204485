#include "services/tasse/fondo_tasse_sync.h"

#include "arrotondamento.h"
#include "services/accesso/auth_service.h"
#include "services/dati_utente.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "utils/log_categorie.h"

#include <QDebug>
#include <QObject>

#include <cmath>
#include <memory>

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_fondo_tasse_sync {
// The last successful write, for one signed-in session of one user.
struct UltimaPubblicazioneFondo {
    QString uid;
    double residuo = 0;
    QDateTime quando;
};
} // namespace detail_fondo_tasse_sync
using detail_fondo_tasse_sync::UltimaPubblicazioneFondo;

namespace {

std::optional<UltimaPubblicazioneFondo> &ultimaPubblicazioneFondo()
{
    static std::optional<UltimaPubblicazioneFondo> u;
    return u;
}

// Context of the sign-in watch; replaced when another uid is remembered.
std::unique_ptr<QObject> &sorveglianzaFondo()
{
    static std::unique_ptr<QObject> s;
    return s;
}

QString &sorvegliatoFondo()
{
    static QString s;
    return s;
}

// Forgets the last publish at sign-out and when another user signs in, so
// nobody's figures hold back the next user's (or the next session's).
void sorvegliaAccessoFondo(const QString &uid)
{
    if (sorveglianzaFondo() && sorvegliatoFondo() == uid)
        return;
    sorveglianzaFondo() = std::make_unique<QObject>();
    sorvegliatoFondo() = uid;
    try {
        AuthService::instance().authState().listen(sorveglianzaFondo().get(), [uid](std::optional<AuthUser> u) {
            if (u && u->uid == uid)
                return;
            auto &ultima = ultimaPubblicazioneFondo();
            if (ultima && ultima->uid == uid)
                ultima.reset();
            // The watch itself stays (this runs inside its callback); the
            // next remembered publish watches again.
            sorvegliatoFondo().clear();
        });
    } catch (const std::exception &e) {
        // No authentication registered: the uid tag still keeps users apart.
        qCInfo(lcTasse).noquote() << QStringLiteral("[fondoTasse] accesso non seguito: %1").arg(errorText(e));
    }
}

QCoro::Task<bool> scriviFondoTasse(QString uid, QVariantMap campo)
{
    const DocumentReference utente = Platform::store().doc(QStringLiteral("users/") + uid);
    QVariantMap dati;
    dati.insert(QStringLiteral("fondoTasse"), campo);
    try {
        co_await utente.set(dati, SetOptions::mergeAll());
    } catch (const std::exception &e) {
        qCWarning(lcTasse).noquote() << QStringLiteral("[fondoTasse] riepilogo non pubblicato: ") + errorText(e);
        co_return false;
    }
    co_return true;
}

} // namespace

std::optional<double> FondoTasseSync::_percentualeResidua(double residuo, double ricaviAttesiResidui)
{
    if (ricaviAttesiResidui > 1 && residuo > 0)
        return residuo / ricaviAttesiResidui * 100.0;
    return std::nullopt;
}

QVariantMap FondoTasseSync::_mappa(const FondoTasseDati &dati)
{
    const double residuo = arrotondaCentesimi(dati.residuo);
    const double ricavi = arrotondaCentesimi(dati.ricaviAttesiResidui);
    const auto percentuale = _percentualeResidua(residuo, ricavi);
    QVariantMap m{
        {QStringLiteral("anno"), Clock::instance().now().date().year()},
        {QStringLiteral("dovuto"), arrotondaCentesimi(dati.dovuto)},
        {QStringLiteral("sistemato"), arrotondaCentesimi(dati.sistemato)},
        {QStringLiteral("accantonato"), arrotondaCentesimi(dati.accantonato)},
        {QStringLiteral("residuo"), residuo},
        {QStringLiteral("ricaviAttesiResidui"), ricavi},
        {QStringLiteral("percentualeResidua"), percentuale ? QVariant(*percentuale) : QVariant::fromValue(nullptr)},
        {QStringLiteral("aggiornatoAt"), FieldValue::serverTimestamp()},
    };
    const bool titolo = dati.prossimaTitolo && !dati.prossimaTitolo->trimmed().isEmpty();
    if (titolo && dati.prossimaData && dati.prossimaData->isValid()) {
        m.insert(QStringLiteral("prossimaScadenza"),
                 QVariantMap{
                     {QStringLiteral("titolo"), *dati.prossimaTitolo},
                     {QStringLiteral("data"), *dati.prossimaData},
                     {QStringLiteral("importo"), arrotondaCentesimi(dati.prossimaImporto)},
                 });
    }
    return m;
}

void FondoTasseSync::_azzera()
{
    ultimaPubblicazioneFondo().reset();
    sorveglianzaFondo().reset();
    sorvegliatoFondo().clear();
}

QCoro::Task<void> FondoTasseSync::pubblica(FondoTasseDati dati)
{
    std::optional<QString> uid;
    try {
        uid = dati_utente::uid();
    } catch (const std::exception &e) {
        qCWarning(lcTasse).noquote() << QStringLiteral("[fondoTasse] utente non letto: ") + errorText(e);
    }
    if (!uid)
        co_return;
    const QDateTime ora = Clock::instance().now();
    const double residuo = arrotondaCentesimi(dati.residuo);
    auto &ultima = ultimaPubblicazioneFondo();
    // Figures remembered for another user never hold this one back.
    if (ultima && ultima->uid != *uid)
        ultima.reset();
    const bool mosso = !ultima || std::fabs(residuo - ultima->residuo) > 1.0;
    const bool tempo = !ultima || ultima->quando.msecsTo(ora) / 60000 > 4;
    if (!mosso && !tempo)
        co_return;
    const QString utente = *uid;
    const bool scritto = co_await scriviFondoTasse(utente, _mappa(dati));
    if (!scritto)
        co_return;
    // The user may have changed while the write was on its way.
    std::optional<QString> adesso;
    try {
        adesso = dati_utente::uid();
    } catch (const std::exception &) {
        // No user now: signed out while the write was on its way (below).
    }
    if (!adesso || *adesso != utente)
        co_return;
    ultimaPubblicazioneFondo() = UltimaPubblicazioneFondo{utente, residuo, ora};
    sorvegliaAccessoFondo(utente);
}
