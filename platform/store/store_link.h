#pragma once
// Whether the documents can be reached. An engine on this computer always
// can; an engine on a server says when its link is down and when the server
// last answered, so the app can show it and word its failures.
//
//   Platform::store().linkChanges().listen(this, [](StoreLink l) { ... });
//   if (!Platform::store().link().connected) ...
#include "../platform_export.h"
#include "../stream.h"

#include <QDateTime>

#include <map>
#include <memory>

struct StoreLink {
    bool connected = true;
    // When the server last answered; invalid when not known (or no server).
    QDateTime lastContact;
    // Why the link stays down when the server said so on reconnecting (too
    // many connections, a schema this build does not fit): a sentence for
    // the user; empty when the server is simply not answering.
    QString cause;
};

// An engine's link state and its listeners: the current state first (queued,
// as every stream), then each change of `connected`.
class VT_PLATFORM_EXPORT StoreLinkHub {
public:
    StoreLinkHub();
    ~StoreLinkHub();

    StoreLink current() const;
    // Tells the listeners when `connected` changes.
    void setConnected(bool connected);
    // The server answered now: kept, nobody is told.
    void touch(const QDateTime &when);
    // Why the link is down (see StoreLink::cause); told while it is down.
    void setCause(const QString &cause);
    Stream<StoreLink> changes() const;

private:
    struct State;
    std::shared_ptr<State> d;
};
