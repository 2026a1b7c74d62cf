// The loopback transport of `zentrova --serve`: the embedded page over HTTP and the bridge
// over a WebSocket at /ipc, on 127.0.0.1 only.
//
// Anyone on the machine can reach a loopback port, so every request must prove it knows the
// random token printed at launch: `?token=` in its URL, or the session cookie that the first
// request with the right token in its URL receives (the page's scripts, styles and fonts are
// then fetched without the query). Anything else gets a bare 403 and nothing runs.
//
// Threading: the server lives on the GLib main context that is the thread-default context of
// the thread constructing it (the main thread's default context in the program). Construct,
// start and destroy it on that thread; the dispatch function is called there too. Responders
// and the event sinks may be used from any thread: they queue their text in the socket's own
// outbox and the main context sends it.
#pragma once

#include "platform/assets.hpp"
#include "platform/bridge.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::platform {

class LoopbackServer {
public:
    // Hands one call to the dispatcher; false when the command name is unknown (the server
    // then rejects the call with "Command {} not found").
    using Dispatch = std::function<bool(Call)>;
    using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

    explicit LoopbackServer(Dispatch dispatch, AssetLookup assets = lookup_asset);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds 127.0.0.1:`port` (0: a free port) and returns the bound port. Throws
    // std::runtime_error when the port cannot be bound, std::logic_error when already started.
    std::uint16_t start(std::uint16_t port);

    std::uint16_t port() const;
    const std::string& token() const;
    // http://127.0.0.1:PORT/?token=TOKEN
    std::string url() const;

    // Delivers events to every open WebSocket, in order of emission. emit throws EmitError
    // when no WebSocket is open. (A call's own events go to its socket alone: each Call
    // carries that socket's sink.)
    std::shared_ptr<EventSink> events() const;

private:
    class Hub;
    std::shared_ptr<Hub> hub_;
};

}  // namespace zentrova::platform
