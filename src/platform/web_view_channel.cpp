#include "platform/web_view_channel.hpp"

#include "platform/glib_ptr.hpp"
#include "base/logging.hpp"

#include <webkit2/webkit2.h>

#include <atomic>

namespace zentrova::platform {
namespace {

constexpr std::string_view kLogTarget = "zentrova_lib::platform::window";

// The page's bridge may not be installed yet (the document is still loading) or at all (the
// placeholder page); envelopes for no one are dropped there rather than raising in the page.
constexpr const char* kDeliver =
    "if (typeof window.__ZENTROVA_DISPATCH__ === 'function') window.__ZENTROVA_DISPATCH__(envelope);";

void on_delivered(GObject* source, GAsyncResult* result, gpointer) {
    GError* raw_error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
    GErrorPtr error(raw_error);
    if (value) g_object_unref(value);
    if (error) base::log::debug(kLogTarget, "delivering an envelope to the page failed: {}", error->message);
}

}  // namespace

WebViewChannel::WebViewChannel(GMainContext* context) : context_(g_main_context_ref(context)) {}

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
}

void WebViewChannel::set_page_ready(bool ready) {
    std::lock_guard lock(mutex_);
    page_ready_ = ready;
}

void WebViewChannel::post(std::string envelope) {
    std::lock_guard lock(mutex_);
    if (!attached_) return;
    outbox_.push_back(std::move(envelope));
    schedule_locked();
}

void WebViewChannel::emit(std::string_view event, const Json& payload) {
    std::string envelope = event_envelope(event, payload);
    std::lock_guard lock(mutex_);
    if (!attached_ || !page_ready_) throw EmitError("no page is loaded in the window to receive events");
    outbox_.push_back(std::move(envelope));
    schedule_locked();
}

Responder WebViewChannel::responder_for(Json id) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [weak = weak_from_this(), id = std::move(id), answered](Reply reply) {
        if (answered->exchange(true)) {
            base::log::warn(kLogTarget, "a call was answered twice; the second answer is dropped");
            return;
        }
        if (auto channel = weak.lock()) channel->post(reply_envelope(id, reply));
    };
}

void WebViewChannel::schedule_locked() {
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto weak = std::make_unique<std::weak_ptr<WebViewChannel>>(weak_from_this());
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
            if (auto channel = static_cast<std::weak_ptr<WebViewChannel>*>(data)->lock()) channel->drain();
            return G_SOURCE_REMOVE;
        },
        weak.release(),
        +[](gpointer data) { std::unique_ptr<std::weak_ptr<WebViewChannel>> release(static_cast<std::weak_ptr<WebViewChannel>*>(data)); });
    g_source_attach(source, context_);
    g_source_unref(source);
}

void WebViewChannel::drain() {
    std::deque<std::string> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(outbox_);
        drain_scheduled_ = false;
        if (!attached_) return;
    }
    if (!view_) return;
    for (std::string& envelope : batch) {
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert_value(&arguments, "envelope", g_variant_new_string(envelope.c_str()));
        // Floating: the call takes it.
        GVariant* packed = g_variant_dict_end(&arguments);
        webkit_web_view_call_async_javascript_function(view_, kDeliver, -1, packed, nullptr, nullptr, nullptr,
                                                       on_delivered, nullptr);
    }
}

}  // namespace zentrova::platform
