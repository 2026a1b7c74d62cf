// libsoup objects of a WsClient live on its loop thread only; the test thread hands work to
// that thread with g_main_context_invoke and waits for the outcome. Received messages are
// queued under a mutex for recv.
#include "support/ws_client.hpp"

#include "base/thread_handoff.hpp"

#include <libsoup/soup.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <strings.h>
#include <thread>

namespace zentrova::tests::support {
namespace {

// Large enough for the biggest replies the tests provoke (tens of MB of rows).
constexpr guint64 kMaxIncomingPayload = guint64{512} << 20;
// Bounds socket inactivity, so a server that accepts a connection and stays silent cannot block
// http_get forever.
constexpr guint kSessionTimeoutSeconds = 30;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct MainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;

struct MainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// Makes `context` the thread-default one for the guard's lifetime, so libsoup binds the
// objects created meanwhile to it.
class ThreadDefaultContext {
public:
    // Pushing also acquires the context for the calling thread. Work invoked from another thread
    // is then queued for the owner instead of running inline on the caller.
    explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

private:
    GMainContext* context_;
};

using Work = std::function<void()>;

// Moves the work to the heap, because the caller may return before it runs. The destroy callback
// frees it, also when the context goes away with the work still queued. hand_over here and
// take_over in the callback are a pair on the same pointer.
void invoke_on(GMainContext* context, Work work) {
    auto owned = std::make_unique<Work>(std::move(work));
    zentrova::base::hand_over(owned.get());
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            zentrova::base::take_over(data);
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned.release(), [](gpointer data) { std::unique_ptr<Work> freed(static_cast<Work*>(data)); });
}

std::string as_http_url(const std::string& url) {
    if (url.rfind("ws://", 0) == 0) return "http://" + url.substr(5);
    if (url.rfind("wss://", 0) == 0) return "https://" + url.substr(6);
    return url;
}

GObjectPtr<SoupMessage> get_request(const std::string& url, const Headers& headers) {
    // libsoup returns null for a URL it cannot parse. In WsClient::connect the exception is raised
    // on the loop thread and reaches the test through run_sync.
    GObjectPtr<SoupMessage> message(soup_message_new("GET", url.c_str()));
    if (!message) throw std::invalid_argument("not a valid URL: " + url);
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_message_get_request_headers(message.get()), name.c_str(), value.c_str());
    return message;
}

// Call with the intended context already thread-default, since the session belongs to the context
// that is current when it is created.
GObjectPtr<SoupSession> new_session() {
    return GObjectPtr<SoupSession>(
        SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "timeout", kSessionTimeoutSeconds, nullptr)));
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Sizes are compared first because a string_view need not end in a NUL. Equal lengths keep
        // strncasecmp inside both buffers and stop "Set" from matching "Set-Cookie".
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    }
    return std::nullopt;
}

HttpResponse http_get(const std::string& url, const std::optional<std::string>& cookie) {
    // A private context keeps the blocking request away from sources on the caller's own context.
    // Declaration order matters: message and session are released first, then the context is
    // popped, then unreferenced.
    MainContextPtr context(g_main_context_new());
    ThreadDefaultContext scope(context.get());
    GObjectPtr<SoupSession> session = new_session();
    Headers headers;
    if (cookie) headers.emplace_back("Cookie", *cookie);
    GObjectPtr<SoupMessage> message = get_request(url, headers);

    GError* raw_error = nullptr;
    std::unique_ptr<GBytes, BytesUnref> body(
        soup_session_send_and_read(session.get(), message.get(), nullptr, &raw_error));
    // A null body means the transfer itself failed and the error is set. A 404 still yields a
    // body, possibly an empty one, and takes the normal path.
    if (!body) {
        ErrorPtr error(raw_error);
        throw std::runtime_error("GET " + url + " failed: " + error->message);
    }
    HttpResponse response;
    response.status = soup_message_get_status(message.get());
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message.get()));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) response.headers.emplace_back(name, value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
    // An empty body may come back as a null pointer, which assign must not receive.
    response.body.assign(data ? data : "", size);
    return response;
}

struct WsClient::State {
    // Declared first so that it is destroyed last, after the loop and the libsoup objects that
    // depend on it.
    MainContextPtr context{g_main_context_new()};
    std::unique_ptr<GMainLoop, MainLoopUnref> loop{g_main_loop_new(context.get(), FALSE)};
    std::thread thread;

    // Loop thread only.
    GObjectPtr<SoupSession> session;
    // Set by adopt and kept after the peer closes. Whether the socket is usable is told by `open`,
    // which other threads may read under the mutex.
    GObjectPtr<SoupWebsocketConnection> connection;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> inbox;
    bool open = false;

    // Runs `job` on the loop thread and waits for it; exceptions come back to the caller.
    template <class Job>
    void run_sync(Job job) {
        // The promise sits on the caller's stack, which is sound because get() blocks until it is
        // fulfilled. A job fulfils it once or throws beforehand; connect does so later, from its
        // completion callback.
        std::promise<void> done;
        auto outcome = done.get_future();
        invoke_on(context.get(), [&] {
            try {
                job(done);
            } catch (...) {
                // Catching here also keeps C++ exceptions from unwinding through GLib's C frames.
                done.set_exception(std::current_exception());
            }
        });
        outcome.get();
    }

    // Takes over the caller's reference to the socket. It runs on the loop thread inside the
    // connect callback, so the handlers are in place before the loop can dispatch a message.
    void adopt(SoupWebsocketConnection* socket) {
        soup_websocket_connection_set_max_incoming_payload_size(socket, kMaxIncomingPayload);
        connection.reset(socket);
        g_signal_connect(socket, "message", G_CALLBACK(&State::on_message), this);
        g_signal_connect(socket, "closed", G_CALLBACK(&State::on_closed), this);
        std::lock_guard lock(mutex);
        open = true;
    }

    void drop_connection() {
        if (!connection) return;
        // The handlers hold a raw State pointer, and libsoup may keep the connection alive beyond
        // our reference. Disconnecting first ensures no late signal reaches the State.
        g_signal_handlers_disconnect_by_data(connection.get(), this);
        connection.reset();
    }

    static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
        // Binary messages are dropped and never reach recv.
        if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
        auto* state = static_cast<State*>(data);
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
        {
            std::lock_guard lock(state->mutex);
            state->inbox.emplace_back(bytes ? bytes : "", size);
        }
        state->changed.notify_all();
    }

    // Leaves the inbox alone, so messages received before the closure can still be read.
    static void on_closed(SoupWebsocketConnection*, gpointer data) {
        auto* state = static_cast<State*>(data);
        {
            std::lock_guard lock(state->mutex);
            state->open = false;
        }
        state->changed.notify_all();
    }
};

WsClient::WsClient() : state_(std::make_shared<State>()) {
    std::promise<void> ready;
    auto started = ready.get_future();
    // The thread uses a raw State pointer, which stays valid because the destructor joins before
    // state_ is released.
    state_->thread = std::thread([state = state_.get(), ready = std::move(ready)]() mutable {
        ThreadDefaultContext scope(state->context.get());
        state->session = new_session();
        // Signalled only once the context is owned by this thread and the session exists, so every
        // later invoke_on from the test thread is queued here.
        ready.set_value();
        g_main_loop_run(state->loop.get());
        // The libsoup objects are released on the thread that used them, while the context is
        // still its default.
        state->drop_connection();
        state->session.reset();
        // Let libsoup finish what the unrefs started before the context goes away.
        for (int i = 0; i < 100 && g_main_context_iteration(state->context.get(), FALSE); ++i) {
        }
    });
    started.get();
}

WsClient::~WsClient() {
    // Quit from inside the loop: a quit that comes before g_main_loop_run starts is lost.
    invoke_on(state_->context.get(), [loop = state_->loop.get()] { g_main_loop_quit(loop); });
    state_->thread.join();
}

void WsClient::connect(const std::string& url, const Headers& headers) {
    // Carries what the callback needs after the job has returned: the message, kept for its HTTP
    // status, and the promise waiting in run_sync.
    struct Pending {
        State* state;
        GObjectPtr<SoupMessage> message;
        std::promise<void>* done;
    };
    state_->run_sync([&](std::promise<void>& done) {
        auto pending = std::make_unique<Pending>(Pending{state_.get(), get_request(as_http_url(url), headers), &done});
        // Fetched before the call because `pending` is released among the same call's arguments,
        // whose evaluation order is unspecified.
        SoupMessage* message = pending->message.get();
        soup_session_websocket_connect_async(
            state_->session.get(), message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes ownership back, so Pending is freed on both the failure and the success
                // path.
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* raw_error = nullptr;
                SoupWebsocketConnection* socket =
                    soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &raw_error);
                if (!socket) {
                    ErrorPtr error(raw_error);
                    unsigned status = soup_message_get_status(pending->message.get());
                    pending->done->set_exception(std::make_exception_ptr(
                        HandshakeError("WebSocket handshake failed (HTTP " + std::to_string(status) +
                                           "): " + error->message,
                                       status)));
                    return;
                }
                // Adopting before the promise is fulfilled means that `open` was already set when
                // connect returns.
                pending->state->adopt(socket);
                pending->done->set_value();
            },
            pending.release());
    });
}

// Returns once libsoup has taken the text, without waiting for the server to receive it. The text
// is passed as a C string and so ends at its first NUL.
void WsClient::send(const std::string& text) {
    state_->run_sync([&](std::promise<void>& done) {
        if (!state_->connection) throw std::logic_error("WsClient::send before connect");
        soup_websocket_connection_send_text(state_->connection.get(), text.c_str());
        done.set_value();
    });
}

void WsClient::send_binary(const std::string& bytes) {
    state_->run_sync([&](std::promise<void>& done) {
        if (!state_->connection) throw std::logic_error("WsClient::send_binary before connect");
        // Passes an explicit length, so zero bytes inside the data are sent too.
        soup_websocket_connection_send_binary(state_->connection.get(), bytes.data(), bytes.size());
        done.set_value();
    });
}

std::optional<std::string> WsClient::recv(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // Wakes for a message, a closure or the timeout. On a client that never connected, `open` is
    // false and the call returns none at once.
    state_->changed.wait_for(lock, timeout, [&] { return !state_->inbox.empty() || !state_->open; });
    // Tests the inbox rather than `open`: if three messages were queued before the closure, three
    // calls return them and the fourth returns none.
    if (state_->inbox.empty()) return std::nullopt;
    std::string message = std::move(state_->inbox.front());
    state_->inbox.pop_front();
    return message;
}

bool WsClient::is_open() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

void WsClient::close() {
    // Closing an unconnected or already closing socket is skipped, so repeated calls do no harm.
    state_->run_sync([&](std::promise<void>& done) {
        if (state_->connection &&
            soup_websocket_connection_get_state(state_->connection.get()) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(state_->connection.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        done.set_value();
    });
    // Locked only after run_sync has returned, and released while waiting, so on_closed can take
    // the mutex. After 10 seconds the wait ends without an error, and is_open tells whether the
    // closure completed.
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return !state_->open; });
}

}  // namespace zentrova::tests::support
