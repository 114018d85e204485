#pragma once
// A live source shared by its listeners and still listened to for a while
// after the last one leaves: a page left and opened again within that time
// gets the source's latest value at once instead of reading it anew. The
// source being live, that value follows every change meanwhile, so it is as
// true as a fresh read. Keyed by the caller (the user and the source's
// arguments in the key) and by the store in use: another store drops every
// kept source, and a source that failed or ended is read anew. Touched on
// the window's thread only.
#include "platform_export.h"
#include "stream.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace trattenuto {

namespace dettaglio {

struct VT_PLATFORM_EXPORT VoceBase {
    virtual ~VoceBase();
    QString chiave;
    quint64 store = 0;
    QObject contesto; // owns the subscription to the source
    StreamSubscription sorgente;
    QTimer attesa; // the time kept after the last listener left
};

// The kept source under chiave for the store in use, if any (those of
// another store are dropped first).
VT_PLATFORM_EXPORT std::shared_ptr<VoceBase> trova(const QString &chiave);
VT_PLATFORM_EXPORT void aggiungi(const std::shared_ptr<VoceBase> &v);
// Forgets it and stops listening to it (at once, or a turn of the loop
// later when called from its own events).
VT_PLATFORM_EXPORT void lascia(const std::shared_ptr<VoceBase> &v, bool subito = false);

template <typename T>
struct Voce : VoceBase {
    std::optional<T> ultimo;
    std::vector<std::shared_ptr<StreamSink<T>>> ascolti;
};

} // namespace dettaglio

// Every kept source dropped (at the end of the program, or by a test).
VT_PLATFORM_EXPORT void lasciaTutti();

// The source made by sorgente(), shared under chiave and kept listened to
// for trattieniMs after its last listener leaves.
template <typename T>
Stream<T> condiviso(QString chiave, std::function<Stream<T>()> sorgente, int trattieniMs)
{
    using dettaglio::Voce;
    return Stream<T>([chiave, sorgente, trattieniMs](std::shared_ptr<StreamSink<T>> sink) -> std::function<void()> {
        std::shared_ptr<Voce<T>> v = std::dynamic_pointer_cast<Voce<T>>(dettaglio::trova(chiave));
        if (!v) {
            v = std::make_shared<Voce<T>>();
            v->chiave = chiave;
            v->attesa.setSingleShot(true);
            std::weak_ptr<Voce<T>> debole = v;
            QObject::connect(&v->attesa, &QTimer::timeout, &v->contesto, [debole] {
                if (auto x = debole.lock())
                    dettaglio::lascia(x);
            });
            dettaglio::aggiungi(v);
            v->sorgente = sorgente().listen(
                &v->contesto,
                [debole](T valore) {
                    auto x = debole.lock();
                    if (!x)
                        return;
                    x->ultimo = valore;
                    for (const auto &s : x->ascolti)
                        s->add(valore);
                },
                [debole](std::exception_ptr e) {
                    auto x = debole.lock();
                    if (!x)
                        return;
                    // Not kept: the next listener reads anew.
                    const auto ascolti = x->ascolti;
                    dettaglio::lascia(x);
                    for (const auto &s : ascolti)
                        s->addError(e);
                },
                [debole] {
                    auto x = debole.lock();
                    if (!x)
                        return;
                    const auto ascolti = x->ascolti;
                    dettaglio::lascia(x);
                    for (const auto &s : ascolti)
                        s->close();
                });
        }
        v->attesa.stop();
        v->ascolti.push_back(sink);
        if (v->ultimo)
            sink->add(*v->ultimo);
        std::weak_ptr<Voce<T>> debole = v;
        std::weak_ptr<StreamSink<T>> mio = sink;
        return [debole, mio, trattieniMs] {
            auto x = debole.lock();
            const auto s = mio.lock();
            if (!x || !s)
                return;
            std::erase(x->ascolti, s);
            if (x->ascolti.empty())
                x->attesa.start(trattieniMs);
        };
    });
}

} // namespace trattenuto
