// The way back from the back end into the web view: reply and event envelopes, delivered in
// the order they were posted by calling the page's window.__ZENTROVA_DISPATCH__ with the
// envelope as an argument. The text is never spliced into script source, so nothing in a
// payload can be read as code.
//
// Any thread may post; one queue drained on the main context keeps replies and events in
// posting order, and only the main thread touches the web view.
//
// Events are paced by the page: an event's text counts as held from its emit until the page's
// dispatch function has returned for it, and emitting waits (off the main thread) while more
// than a few megabytes are held, so a stream cannot queue its whole result in the outbox or in
// WebKit's messages to the web process.
#pragma once

#include "platform/bridge.hpp"
#include "platform/delivery_budget.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GMainContext GMainContext;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;
typedef void* gpointer;

namespace zentrova::platform {

class WebViewChannel : public EventSink, public std::enable_shared_from_this<WebViewChannel> {
public:
    // `context` is the main context (the view's); the channel keeps a reference.
    explicit WebViewChannel(GMainContext* context);
    ~WebViewChannel() override;

    // Main thread. The view must outlive the attachment; detach before it goes.
    void attach(WebKitWebView* view);
    void detach();
    // Main thread: whether a page of ours is loaded and can receive events.
    void set_page_ready(bool ready);

    // Any thread. Dropped silently once detached.
    void post(std::string envelope);

    // Throw EmitError while no page of ours is loaded.
    void emit(std::string_view event, const Json& payload) override;
    void emit_envelope(std::string_view envelope) override;

    // Bytes of event text emitted and not yet taken by the page (for tests and diagnostics).
    std::size_t held_event_bytes() const { return budget_.held(); }

    // A responder that answers the call `id` once through this channel.
    Responder responder_for(Json id);

private:
    struct Outgoing {
        std::string envelope;
        DeliveryBudget::Ticket ticket;  // events only
    };

    void post_event(std::string envelope);
    static void on_delivered(GObject* source, GAsyncResult* result, gpointer data);
    void schedule_locked();
    void drain();

    GMainContext* context_;
    WebKitWebView* view_ = nullptr;  // main thread only

    std::mutex mutex_;
    std::deque<Outgoing> outbox_;
    DeliveryBudget budget_;
    bool drain_scheduled_ = false;
    bool attached_ = false;
    bool page_ready_ = false;
};

}  // namespace zentrova::platform
