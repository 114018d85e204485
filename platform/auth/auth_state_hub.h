#pragma once
// Who is signed in, as a live stream: every listener gets the current user
// at once, then each change. Shared by the authentication engines.
#include "../stream.h"
#include "auth_user.h"

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <optional>

struct AuthStateHub {
    using Sink = std::shared_ptr<StreamSink<std::optional<AuthUser>>>;
    std::map<quint64, Sink> sinks;
    quint64 next = 1;
    std::optional<AuthUser> current;

    void publish(const std::optional<AuthUser> &user)
    {
        current = user;
        const auto copy = sinks;
        for (const auto &[id, sink] : copy)
            if (sink->isActive())
                sink->add(user);
    }

    // Held weakly by each listener's canceller: the engine owns the hub.
    static Stream<std::optional<AuthUser>> stream(std::shared_ptr<AuthStateHub> hub)
    {
        return Stream<std::optional<AuthUser>>([hub](Sink sink) -> std::function<void()> {
            const quint64 id = hub->next++;
            hub->sinks[id] = sink;
            sink->add(hub->current);
            std::weak_ptr<AuthStateHub> weak = hub;
            return [weak, id] {
                if (auto h = weak.lock())
                    h->sinks.erase(id);
            };
        });
    }
};
