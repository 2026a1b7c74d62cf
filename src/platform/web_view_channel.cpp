#include "platform/web_view_channel.hpp"

#include "platform/glib_ptr.hpp"
#include "base/logging.hpp"
#include "base/thread_handoff.hpp"

#include <webkit2/webkit2.h>

#include <atomic>

namespace zentrova::platform {
namespace {

constexpr std::string_view kLogTarget = "zentrova_lib::platform::window";
constexpr std::size_t kEventBudget = std::size_t{4} << 20;

// The page's bridge may not be installed yet (the document is still loading) or at all (the
// placeholder page); envelopes for no one are dropped there rather than raising in the page.
constexpr const char* kDeliver =
    "if (typeof window.__ZENTROVA_DISPATCH__ === 'function') window.__ZENTROVA_DISPATCH__(envelope);";

// What a delivery's callback needs to give the event's size back.
struct Delivery {
    std::weak_ptr<WebViewChannel> channel;
    DeliveryBudget::Ticket ticket;
};

}  // namespace

void WebViewChannel::on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    GError* raw_error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
    GErrorPtr error(raw_error);
    if (value) g_object_unref(value);
    if (error) base::log::debug(kLogTarget, "delivering an envelope to the page failed: {}", error->message);
    if (auto channel = delivery->channel.lock()) channel->budget_.release(delivery->ticket);
}

namespace {

}  // namespace

WebViewChannel::WebViewChannel(GMainContext* context) : context_(g_main_context_ref(context)), budget_(kEventBudget) {}

WebViewChannel::~WebViewChannel() { g_main_context_unref(context_); }

void WebViewChannel::attach(WebKitWebView* view) {
    view_ = view;
    std::lock_guard lock(mutex_);
    attached_ = true;
}

void WebViewChannel::detach() {
    view_ = nullptr;
    std::lock_guard lock(mutex_);
    attached_ = false;
    page_ready_ = false;
    outbox_.clear();
    budget_.reset();
}

void WebViewChannel::set_page_ready(bool ready) {
    {
        std::lock_guard lock(mutex_);
        page_ready_ = ready;
    }
    // A new document: what the old one had not taken will never be taken.
    if (!ready) budget_.reset();
}

void WebViewChannel::post(std::string envelope) {
    std::lock_guard lock(mutex_);
    if (!attached_) return;
    outbox_.push_back(Outgoing{std::move(envelope), {}});
    schedule_locked();
}

void WebViewChannel::emit(std::string_view event, const Json& payload) { post_event(event_envelope(event, payload)); }

void WebViewChannel::emit_envelope(std::string_view envelope) { post_event(std::string(envelope)); }

void WebViewChannel::post_event(std::string envelope) {
    auto refuse = [] { throw EmitError("no page is loaded in the window to receive events"); };
    {
        std::lock_guard lock(mutex_);
        if (!attached_ || !page_ready_) refuse();
    }
    auto ticket = budget_.acquire(envelope.size(), !g_main_context_is_owner(context_));
    std::lock_guard lock(mutex_);
    if (!attached_ || !page_ready_) {
        budget_.release(ticket);
        refuse();
    }
    outbox_.push_back(Outgoing{std::move(envelope), ticket});
    schedule_locked();
}

Responder WebViewChannel::responder_for(Json id) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [weak = weak_from_this(), id = std::move(id), answered](Reply reply) {
        if (answered->exchange(true)) {
            base::log::warn(kLogTarget, "a call was answered twice; the second answer is dropped");
            return;
        }
        if (auto channel = weak.lock()) channel->post(reply_envelope(id, std::move(reply)));
    };
}

void WebViewChannel::schedule_locked() {
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto weak = std::make_unique<std::weak_ptr<WebViewChannel>>(weak_from_this());
    base::hand_over(weak.get());
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
            base::take_over(data);
            if (auto channel = static_cast<std::weak_ptr<WebViewChannel>*>(data)->lock()) channel->drain();
            return G_SOURCE_REMOVE;
        },
        weak.release(),
        +[](gpointer data) { std::unique_ptr<std::weak_ptr<WebViewChannel>> release(static_cast<std::weak_ptr<WebViewChannel>*>(data)); });
    g_source_attach(source, context_);
    g_source_unref(source);
}

void WebViewChannel::drain() {
    std::deque<Outgoing> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(outbox_);
        drain_scheduled_ = false;
        if (!attached_) return;
    }
    if (!view_) {
        for (const Outgoing& item : batch) budget_.release(item.ticket);
        return;
    }
    for (Outgoing& item : batch) {
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert_value(&arguments, "envelope", g_variant_new_string(item.envelope.c_str()));
        // The variant holds its own copy from here on.
        item.envelope = {};
        // WebKit reads the arguments during the call but never drops the floating reference,
        // which leaked every envelope (and the serialised copy it makes of it): keep our own
        // reference and drop it once the call has read them.
        GVariant* packed = g_variant_ref_sink(g_variant_dict_end(&arguments));
        auto* delivery = new Delivery{weak_from_this(), item.ticket};
        webkit_web_view_call_async_javascript_function(view_, kDeliver, -1, packed, nullptr, nullptr, nullptr,
                                                       &WebViewChannel::on_delivered, delivery);
        g_variant_unref(packed);
    }
}

}  // namespace zentrova::platform
