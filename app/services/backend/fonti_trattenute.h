#pragma once
// The dashboard's sources (and last year's, which it sums with them) stay
// listened to for a minute after the page is left: opening it again from
// another page shows their latest values at once, instead of reading a long
// archive anew. They are live, so those values are as true as a fresh read.
#include "services/dati_utente.h"

#include "platform/stream_trattenuto.h"

#include <functional>
#include <utility>

namespace fonti_trattenute {

inline constexpr int kTrattieniMs = 60000;

namespace dettaglio {
template <typename>
struct Valore;
template <typename T>
struct Valore<Stream<T>> {
    using tipo = T;
};
} // namespace dettaglio

// The stream fonte() makes, shared under the signed-in user and nome (which
// names the source and its arguments); fonte() itself when nobody is signed in.
template <typename F>
auto perUtente(const QString &nome, F fonte) -> decltype(fonte())
{
    using T = typename dettaglio::Valore<decltype(fonte())>::tipo;
    const std::optional<QString> uid = dati_utente::uid();
    if (!uid)
        return fonte();
    return trattenuto::condiviso<T>(*uid + QLatin1Char('/') + nome, std::function<Stream<T>()>(std::move(fonte)),
                                    kTrattieniMs);
}

} // namespace fonti_trattenute
