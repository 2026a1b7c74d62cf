// The one envelope between the page and the back end, whatever carries it (the web view's
// message handler or the loopback WebSocket):
//   call     {"id", "cmd", "args"}
//   reply    {"id", "ok": true,  "value": result}
//   failure  {"id", "ok": false, "value": CommandError object | rejection text}
//   event    {"event", "payload"}
#pragma once

#include "base/json.hpp"
#include "base/runtime.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrova::platform {

using base::Json;

class StateRegistry;

struct Reply {
    bool ok = true;
    Json value;  // the result, the CommandError object, or the rejection text
    // The value already written as JSON text, for results too large to hold twice; when not
    // empty it is sent as it stands and `value` is not read.
    std::string text;
};

// Answers one call exactly once. May be invoked from any thread: transports marshal the
// reply onto the main loop themselves.
using Responder = std::function<void(Reply)>;

class EmitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where events go. Implemented by each transport.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Queues the event for delivery in order; throws EmitError when no page can receive it.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // The same for an event whose whole envelope text the caller wrote (see event_envelope_head).
    // A transport may block the caller here while the page is more than a bounded amount of
    // text behind, so that a fast producer cannot pile up memory. This default hands the
    // parsed payload to emit(), for sinks that only record events.
    virtual void emit_envelope(std::string_view envelope);
};

// The application handle given to commands: shared state and event emission.
class AppHandle {
public:
    AppHandle(std::shared_ptr<StateRegistry> state, std::shared_ptr<EventSink> events)
        : state_(std::move(state)), events_(std::move(events)) {}

    StateRegistry& state() const { return *state_; }
    const std::shared_ptr<StateRegistry>& state_ptr() const { return state_; }

    void emit(std::string_view event, const Json& payload) const {
        if (!events_) throw EmitError("no page is attached to receive events");
        events_->emit(event, payload);
    }

    void emit_envelope(std::string_view envelope) const {
        if (!events_) throw EmitError("no page is attached to receive events");
        events_->emit_envelope(envelope);
    }

    void set_event_sink(std::shared_ptr<EventSink> events) { events_ = std::move(events); }

    // Whether the page that made the call is gone (see Call::caller_gone); false when unknown.
    bool caller_gone() const { return caller_gone_ && caller_gone_->is_cancelled(); }
    void set_caller_gone(base::CancellationToken gone) { caller_gone_ = std::move(gone); }

private:
    std::shared_ptr<StateRegistry> state_;
    std::shared_ptr<EventSink> events_;
    std::optional<base::CancellationToken> caller_gone_;
};

// One page call as a transport hands it to the dispatcher.
struct Call {
    std::string cmd;
    Json args;
    Responder respond;
    // Where the events of this call go, when its transport tells its pages apart (the page
    // that made the call listens for them); none: the application's sink.
    std::shared_ptr<EventSink> events;
    // Fired when the page that made the call is gone: a call not started by then is not run.
    base::CancellationToken caller_gone;
    // Which page made the call, for transports with several (0: the only one). The runtime
    // gives each page's calls their turn.
    std::uint64_t caller = 0;
};

// Builds the envelope texts.
std::string reply_envelope(const Json& id, const Reply& reply);
// The same, reusing a written value's text as the envelope's storage instead of copying it.
std::string reply_envelope(const Json& id, Reply&& reply);
std::string event_envelope(std::string_view event, const Json& payload);
// Appends the start of an event envelope, `{"event":"name","payload":`; the caller appends the
// payload's JSON text and then kEventEnvelopeTail.
void event_envelope_head(std::string& out, std::string_view event);
inline constexpr std::string_view kEventEnvelopeTail = "}";

}  // namespace zentrova::platform
