/*
 * Holds the link state and passes its changes on to the listening sinks. The state is shared with
 * the streams through weak pointers, so a stream or its canceller may outlive the hub.
 */
#include "store_link.h"

struct StoreLinkHub::State {
    StoreLink link;
    std::map<quint64, std::shared_ptr<StreamSink<StoreLink>>> sinks;
    quint64 next = 1;
};

StoreLinkHub::StoreLinkHub() : d(std::make_shared<State>()) {}

StoreLinkHub::~StoreLinkHub()
{
    // The map is emptied first, so a canceller run during close() would not erase from the map
    // being walked.
    for (auto &[id, sink] : std::exchange(d->sinks, {}))
        sink->close();
}

StoreLink StoreLinkHub::current() const
{
    return d->link;
}

void StoreLinkHub::setConnected(bool connected)
{
    if (d->link.connected == connected)
        return;
    d->link.connected = connected;
    if (connected)
        d->link.cause.clear();
    // Walks a copy, since a listener added or removed meanwhile would alter the map.
    const auto copy = d->sinks;
    for (const auto &[id, sink] : copy)
        if (sink->isActive())
            sink->add(d->link);
}

void StoreLinkHub::touch(const QDateTime &when)
{
    d->link.lastContact = when;
}

void StoreLinkHub::setCause(const QString &cause)
{
    if (d->link.connected || d->link.cause == cause)
        return;
    d->link.cause = cause;
    const auto copy = d->sinks;
    for (const auto &[id, sink] : copy)
        if (sink->isActive())
            sink->add(d->link);
}

Stream<StoreLink> StoreLinkHub::changes() const
{
    std::weak_ptr<State> weak = d;
    return Stream<StoreLink>([weak](std::shared_ptr<StreamSink<StoreLink>> sink) -> std::function<void()> {
        const auto s = weak.lock();
        // With the hub gone, a new listener gets the default state, connected, and then the end of
        // the stream.
        if (!s) {
            sink->add(StoreLink{});
            sink->close();
            return {};
        }
        const quint64 id = s->next++;
        s->sinks[id] = sink;
        sink->add(s->link);
        return [weak, id] {
            if (const auto st = weak.lock())
                st->sinks.erase(id);
        };
    });
}
