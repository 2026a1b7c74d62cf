// The loopback HTTP + WebSocket transport on libsoup 3.
//
// Invariants:
// - Every libsoup object is touched only on the server's main context. Other threads reach
//   the sockets through one FIFO outbox that an idle source on that context drains; a single
//   queue for replies and events keeps everything a page receives in the order it was posted.
// - A call is answered at most once: each Responder shares an "answered" flag, so a second
//   answer (or an answer after a dispatcher error) is dropped with a warning.
// - Replies go only to the socket the call came from, and only while it is open; events go to
//   every socket open when the outbox is drained.
// - Page traffic may carry passwords (connection arguments), so nothing received is logged,
//   only why a message was refused.
// - The outbox and libsoup's queues stay bounded however fast events are made: the outbox is
//   handed to libsoup only while every socket it goes to has less than kSocketWindow bytes
//   unacknowledged by its peer, and emitting an event waits (off the main context) while the
//   outbox holds more than kEventBudget bytes of events. A stream thus runs at the page's pace.
// - No permessage-deflate: on a loopback socket compressing every frame only costs time and
//   a zlib state per socket.
#include "platform/server.hpp"

#include "base/nesting_depth.hpp"
#include "platform/call_json.hpp"
#include "platform/delivery_budget.hpp"
#include "base/logging.hpp"
#include "platform/tcp_progress.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <sodium.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <variant>
#include <vector>

namespace zentrova::platform {
namespace {

constexpr std::string_view kLogTarget = "zentrova_lib::platform::server";
constexpr std::string_view kCookieName = "zentrova_session";
constexpr std::string_view kIpcPath = "/ipc";
// Calls carry whole result sets and documents the page sends back; libsoup's default limit
// (128 KiB) would close the socket on the first large edit.
constexpr guint64 kMaxIncomingPayload = guint64{64} << 20;
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kEventBudget = std::size_t{2} << 20;
constexpr std::uint64_t kSocketWindow = std::uint64_t{2} << 20;
// How soon a drain held back by a socket that is behind looks again.
constexpr guint kBehindRetryMs = 2;
// Replies from this size on give their freed memory back to the system once handed over.
constexpr std::size_t kReturnMemoryAfterBytes = std::size_t{8} << 20;

// The size on the wire of a server's (unmasked) text frame carrying `payload` bytes.
std::uint64_t frame_size(std::size_t payload) {
    std::uint64_t header = payload < 126 ? 2 : payload <= 0xffff ? 4 : 10;
    return header + payload;
}

void log_warning(std::string_view message) { base::log::warn(kLogTarget, "{}", message); }

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct MainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

std::string random_token() {
    std::array<unsigned char, kTokenBytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read the system's random source");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0f];
    }
    return token;
}

// Constant time in the candidate's content, so response timing tells nothing about how much
// of a guess was right. The length is not secret (every token has the same one).
bool matches_token(std::string_view candidate, std::string_view token) {
    return candidate.size() == token.size() &&
           sodium_memcmp(candidate.data(), token.data(), token.size()) == 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Every value of the cookie `name` in the request. Cookie values never contain ';' or ',',
// so splitting on both also copes with several Cookie headers joined by libsoup.
std::vector<std::string_view> cookie_values(SoupMessageHeaders* headers, std::string_view name) {
    std::vector<std::string_view> values;
    const char* joined = soup_message_headers_get_list(headers, "Cookie");
    if (!joined) return values;
    std::string_view rest(joined);
    while (!rest.empty()) {
        std::size_t end = rest.find_first_of(";,");
        std::string_view pair = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim(pair.substr(0, equals)) == name) values.push_back(trim(pair.substr(equals + 1)));
    }
    return values;
}

// How a request proved it knows the token.
struct Access {
    bool url_token = false;
    bool cookie = false;
    bool granted() const { return url_token || cookie; }
};

Access check_access(SoupServerMessage* msg, GHashTable* query, std::string_view token) {
    Access access;
    if (query) {
        auto* given = static_cast<const char*>(g_hash_table_lookup(query, "token"));
        access.url_token = given && matches_token(given, token);
    }
    for (std::string_view value : cookie_values(soup_server_message_get_request_headers(msg), kCookieName)) {
        if (matches_token(value, token)) access.cookie = true;
    }
    return access;
}

void set_bare_status(SoupServerMessage* msg, guint status) {
    soup_server_message_set_status(msg, status, nullptr);
}

// The request path as the asset table names files: percent-decoded. None when the escapes
// are invalid or decode to a NUL byte.
std::optional<std::string> decoded_path(const char* path) {
    std::unique_ptr<char, GFree> decoded(g_uri_unescape_string(path, nullptr));
    if (!decoded) return std::nullopt;
    return std::string(decoded.get());
}

struct ParsedCall {
    Json id;
    std::string cmd;
    Json args;
};

struct MalformedCall {
    Json id;  // null when the envelope has none (then nobody can be answered)
    std::string reason;
};

// Reads one call envelope {"id", "cmd", "args"}; the id may be any JSON value but null.
// Missing or null args read as {}; args of any other non-object kind are refused here, since
// commands read their arguments by key.
std::variant<ParsedCall, MalformedCall> parse_call(std::string_view text) {
    if (call_nested_too_deeply(text)) return MalformedCall{find_call_id(text), std::string(base::kNestedTooDeeply)};
    Json envelope = parse_call_json(text);
    if (envelope.is_discarded()) return MalformedCall{find_call_id(text), "the message is not JSON"};
    if (!envelope.is_object()) return MalformedCall{nullptr, "the message is not a JSON object"};
    auto found_id = envelope.find("id");
    Json id = found_id == envelope.end() ? Json() : *found_id;
    // Without an id no answer could be matched to the call, so it must not run either.
    if (id.is_null()) return MalformedCall{nullptr, "call has no id"};
    auto cmd = envelope.find("cmd");
    if (cmd == envelope.end() || !cmd->is_string()) return MalformedCall{id, "call has no command name"};
    Json args = Json::object();
    if (auto found = envelope.find("args"); found != envelope.end() && !found->is_null()) {
        if (!found->is_object()) return MalformedCall{id, "call arguments must be a JSON object"};
        args = std::move(*found);
    }
    return ParsedCall{std::move(id), cmd->get<std::string>(), std::move(args)};
}

}  // namespace

class LoopbackServer::Hub : public EventSink, public std::enable_shared_from_this<Hub> {
public:
    Hub(Dispatch dispatch, AssetLookup assets)
        : dispatch_(std::move(dispatch)),
          assets_(std::move(assets)),
          context_(g_main_context_ref_thread_default()),
          token_(random_token()) {}

    std::uint16_t start(std::uint16_t port) {
        if (server_) throw std::logic_error("the loopback server is already started");
        server_.reset(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
        soup_server_remove_websocket_extension(server_.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
        soup_server_add_handler(server_.get(), "/", &Hub::on_http, weak_handle(), &Hub::free_weak_handle);
        soup_server_add_handler(server_.get(), kIpcPath.data(), &Hub::on_ipc_request, weak_handle(),
                                &Hub::free_weak_handle);
        soup_server_add_websocket_handler(server_.get(), kIpcPath.data(), nullptr, nullptr, &Hub::on_websocket,
                                          weak_handle(), &Hub::free_weak_handle);

        GError* raw_error = nullptr;
        if (!soup_server_listen_local(server_.get(), port, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw_error)) {
            std::unique_ptr<GError, GErrorFree> error(raw_error);
            server_.reset();
            throw std::runtime_error(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, error->message));
        }
        GSList* uris = soup_server_get_uris(server_.get());
        if (uris) port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        return port_;
    }

    // Runs on the main context, before the last owner lets go of the hub.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            outbox_.clear();
        }
        budget_.reset();
        if (server_) soup_server_disconnect(server_.get());
        for (auto& [id, socket] : sockets_) {
            SoupWebsocketConnection* connection = socket->connection.get();
            g_signal_handlers_disconnect_by_data(connection, socket.get());
            if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        }
        sockets_.clear();
        open_sockets_ = 0;
        server_.reset();
    }

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }

    void emit(std::string_view event, const Json& payload) override {
        if (open_sockets_.load() == 0) throw EmitError("no page is connected to receive events");
        post_event(event_envelope(event, payload));
    }

    void emit_envelope(std::string_view envelope) override {
        if (open_sockets_.load() == 0) throw EmitError("no page is connected to receive events");
        post_event(std::string(envelope));
    }

private:
    static constexpr std::uint64_t kEverySocket = 0;

    struct Socket {
        Hub* hub = nullptr;
        std::uint64_t id = 0;
        GObjectPtr<SoupWebsocketConnection> connection;
        GObjectPtr<GSocket> tcp;  // null when libsoup gave none
        bool open = true;
        // Bytes handed to libsoup, and the peer's acknowledged count when the socket was adopted.
        std::uint64_t handed = 0;
        std::uint64_t acked_at_start = 0;

        // What was handed to libsoup and not yet acknowledged: queued in libsoup, in the kernel
        // or on the wire. Zero when the socket cannot tell.
        std::uint64_t unacknowledged() const {
            if (!tcp) return 0;
            auto acked = tcp_bytes_acked(g_socket_get_fd(tcp.get()));
            if (!acked) return 0;
            std::uint64_t reached = *acked - std::min(*acked, acked_at_start);
            return handed > reached ? handed - reached : 0;
        }
    };

    struct Outgoing {
        std::uint64_t socket_id;  // kEverySocket for events
        std::string text;
        DeliveryBudget::Ticket ticket;  // events only
    };

    // libsoup handler data: a weak reference, so a request still in flight after the server
    // object is gone finds no hub instead of a dangling one.
    gpointer weak_handle() {
        return std::make_unique<std::weak_ptr<Hub>>(weak_from_this()).release();
    }
    static void free_weak_handle(gpointer data) {
        std::unique_ptr<std::weak_ptr<Hub>> owned(static_cast<std::weak_ptr<Hub>*>(data));
    }
    static std::shared_ptr<Hub> hub_from(gpointer data) {
        auto hub = static_cast<std::weak_ptr<Hub>*>(data)->lock();
        if (!hub) return nullptr;
        std::lock_guard lock(hub->mutex_);
        return hub->closed_ ? nullptr : hub;
    }

    // --- HTTP -------------------------------------------------------------------------------

    static void on_http(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
        auto hub = hub_from(data);
        if (!hub) return set_bare_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE);
        hub->serve_asset(msg, path, query);
    }

    void serve_asset(SoupServerMessage* msg, const char* path, GHashTable* query) {
        Access access = check_access(msg, query, token_);
        if (!access.granted()) return set_bare_status(msg, SOUP_STATUS_FORBIDDEN);

        std::string_view method = soup_server_message_get_method(msg);
        if (method != "GET" && method != "HEAD") {
            soup_message_headers_append(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
            return set_bare_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        }
        if (access.url_token && !access.cookie) {
            std::string cookie = fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookieName, token_);
            soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie", cookie.c_str());
        }
        std::optional<std::string> file = decoded_path(path);
        if (!file) return set_bare_status(msg, SOUP_STATUS_BAD_REQUEST);
        std::optional<Asset> asset = assets_(*file);
        if (!asset) return set_bare_status(msg, SOUP_STATUS_NOT_FOUND);
        soup_server_message_set_response(msg, asset->content_type.c_str(), SOUP_MEMORY_COPY, asset->body.data(),
                                         asset->body.size());
        set_bare_status(msg, SOUP_STATUS_OK);
    }

    // Runs before libsoup looks at the WebSocket handshake: setting a status here stops the
    // upgrade. A cookie alone is ambient authority that a page from another port of this host
    // also carries (cookies ignore ports), so such an upgrade must come from our own origin.
    static void on_ipc_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                               gpointer data) {
        auto hub = hub_from(data);
        if (!hub) return set_bare_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE);
        Access access = check_access(msg, query, hub->token_);
        if (!access.granted()) return set_bare_status(msg, SOUP_STATUS_FORBIDDEN);
        if (std::string_view(path) != kIpcPath) return set_bare_status(msg, SOUP_STATUS_NOT_FOUND);
        if (!access.url_token) {
            const char* origin =
                soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
            if (origin && std::string_view(origin) != hub->own_origin())
                return set_bare_status(msg, SOUP_STATUS_FORBIDDEN);
        }
    }

    std::string own_origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

    // --- WebSocket --------------------------------------------------------------------------

    static void on_websocket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* connection,
                             gpointer data) {
        auto hub = hub_from(data);
        if (!hub) {
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
            return;
        }
        hub->adopt(connection, soup_server_message_get_socket(msg));
    }

    void adopt(SoupWebsocketConnection* connection, GSocket* tcp) {
        soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxIncomingPayload);
        auto socket = std::make_unique<Socket>();
        socket->hub = this;
        socket->id = next_socket_id_++;
        if (tcp) {
            if (auto acked = tcp_bytes_acked(g_socket_get_fd(tcp))) {
                socket->tcp.reset(G_SOCKET(g_object_ref(tcp)));
                socket->acked_at_start = *acked;
            }
        }
        // libsoup drops its own reference when this callback returns.
        socket->connection.reset(SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection)));
        g_signal_connect(connection, "message", G_CALLBACK(&Hub::on_message), socket.get());
        g_signal_connect(connection, "closing", G_CALLBACK(&Hub::on_closing), socket.get());
        g_signal_connect(connection, "closed", G_CALLBACK(&Hub::on_closed), socket.get());
        g_signal_connect(connection, "error", G_CALLBACK(&Hub::on_error), socket.get());
        ++open_sockets_;
        sockets_.emplace(socket->id, std::move(socket));
    }

    static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
        auto* socket = static_cast<Socket*>(data);
        socket->hub->receive(socket->id, type, message);
    }

    static void on_closing(SoupWebsocketConnection*, gpointer data) {
        auto* socket = static_cast<Socket*>(data);
        socket->hub->mark_not_open(*socket);
    }

    static void on_closed(SoupWebsocketConnection*, gpointer data) {
        auto* socket = static_cast<Socket*>(data);
        socket->hub->forget(socket->id);
    }

    static void on_error(SoupWebsocketConnection*, GError* error, gpointer) {
        log_warning(fmt::format("WebSocket error: {}", error->message));
    }

    void mark_not_open(Socket& socket) {
        if (!socket.open) return;
        socket.open = false;
        --open_sockets_;
    }

    void forget(std::uint64_t socket_id) {
        auto found = sockets_.find(socket_id);
        if (found == sockets_.end()) return;
        mark_not_open(*found->second);
        g_signal_handlers_disconnect_by_data(found->second->connection.get(), found->second.get());
        sockets_.erase(found);  // the signal emission holds its own reference to the connection
    }

    void receive(std::uint64_t socket_id, gint type, GBytes* message) {
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
        if (type != SOUP_WEBSOCKET_DATA_TEXT) {
            // Not run, but answered: a caller waiting for its reply would otherwise wait for
            // ever. Its id is found when the frame holds the call's JSON all the same.
            Json id = find_call_id(std::string_view(bytes ? bytes : "", size));
            log_warning(fmt::format("refused a binary WebSocket message ({} bytes): calls are JSON text", size));
            post(socket_id, reply_envelope(id, Reply{false, Json("Calls must be sent as text frames")}));
            return;
        }
        auto parsed = parse_call(std::string_view(bytes ? bytes : "", size));
        if (auto* malformed = std::get_if<MalformedCall>(&parsed)) {
            if (malformed->id.is_null()) {
                log_warning(fmt::format("ignored a malformed call without id ({} bytes): {}", size,
                                        malformed->reason));
            } else {
                post(socket_id, reply_envelope(malformed->id, Reply{false, Json(malformed->reason)}));
            }
            return;
        }
        run_call(socket_id, std::get<ParsedCall>(std::move(parsed)));
    }

    void run_call(std::uint64_t socket_id, ParsedCall call) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Responder respond = [weak = weak_from_this(), socket_id, id = call.id, answered](Reply reply) {
            if (answered->exchange(true)) {
                log_warning("a call was answered twice; the second answer is dropped");
                return;
            }
            if (auto hub = weak.lock()) hub->post(socket_id, reply_envelope(id, std::move(reply)));
        };
        std::string name = call.cmd;
        bool known = false;
        try {
            known = dispatch_(Call{std::move(call.cmd), std::move(call.args), respond});
        } catch (const std::exception& error) {
            // Nothing may unwind into libsoup; the page still gets its one answer.
            log_warning(fmt::format("dispatching {} failed: {}", name, error.what()));
            if (!answered->exchange(true)) post(socket_id, reply_envelope(call.id, Reply{false, Json(error.what())}));
            return;
        }
        if (!known) respond(Reply{false, Json(fmt::format("Command {} not found", name))});
    }

    // --- outbox -----------------------------------------------------------------------------

    // Waits for room in the event budget unless called on the loop that makes the room.
    void post_event(std::string text) {
        auto ticket = budget_.acquire(text.size(), !g_main_context_is_owner(context_.get()));
        if (!post(kEverySocket, std::move(text), ticket)) budget_.release(ticket);
    }

    bool post(std::uint64_t socket_id, std::string text, DeliveryBudget::Ticket ticket = {}) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        outbox_.push_back(Outgoing{socket_id, std::move(text), ticket});
        if (drain_scheduled_) return true;
        drain_scheduled_ = true;
        schedule_drain_locked(g_idle_source_new());
        return true;
    }

    void schedule_drain_locked(GSource* source) {
        // Default priority: replies must not wait behind a stream of incoming calls.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &Hub::on_drain, weak_handle(), &Hub::free_weak_handle);
        g_source_attach(source, context_.get());
        g_source_unref(source);
    }

    static gboolean on_drain(gpointer data) {
        if (auto hub = static_cast<std::weak_ptr<Hub>*>(data)->lock()) hub->drain();
        return G_SOURCE_REMOVE;
    }

    // Main context only.
    bool target_is_behind(std::uint64_t socket_id) const {
        auto behind = [](const Socket& socket) { return socket.open && socket.unacknowledged() >= kSocketWindow; };
        if (socket_id != kEverySocket) {
            auto found = sockets_.find(socket_id);
            return found != sockets_.end() && behind(*found->second);
        }
        for (const auto& [id, socket] : sockets_)
            if (behind(*socket)) return true;
        return false;
    }

    // Hands the outbox to libsoup in order, stopping at the first item whose socket is behind
    // (then it looks again shortly; a socket that closes meanwhile no longer holds it back).
    void drain() {
        for (;;) {
            Outgoing item;
            {
                std::lock_guard lock(mutex_);
                if (closed_ || outbox_.empty()) {
                    drain_scheduled_ = false;
                    return;
                }
                if (target_is_behind(outbox_.front().socket_id)) {
                    schedule_drain_locked(g_timeout_source_new(kBehindRetryMs));
                    return;
                }
                item = std::move(outbox_.front());
                outbox_.pop_front();
            }
            send(item);
            budget_.release(item.ticket);
            if (item.text.size() >= kReturnMemoryAfterBytes) {
                // A reply of this size was built on a worker thread, in that thread's malloc
                // arena; freed, it stays counted in the process until trimmed, and the next large
                // reply, built on another worker, would add its own arena's share on top.
                item = Outgoing{};
                malloc_trim(0);
            }
        }
    }

    void send(const Outgoing& item) {
        // Sending may close a socket and so change sockets_; send through our own refs.
        std::vector<std::pair<GObjectPtr<SoupWebsocketConnection>, std::uint64_t>> targets;
        auto add_target = [&](const Socket& socket) {
            if (socket.open)
                targets.emplace_back(SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket.connection.get())), socket.id);
        };
        if (item.socket_id == kEverySocket) {
            for (const auto& [id, socket] : sockets_) add_target(*socket);
        } else if (auto found = sockets_.find(item.socket_id); found != sockets_.end()) {
            add_target(*found->second);
        }
        for (auto& [connection, id] : targets) {
            if (soup_websocket_connection_get_state(connection.get()) != SOUP_WEBSOCKET_STATE_OPEN) continue;
            soup_websocket_connection_send_text(connection.get(), item.text.c_str());
            if (auto found = sockets_.find(id); found != sockets_.end())
                found->second->handed += frame_size(item.text.size());
        }
    }

    Dispatch dispatch_;
    AssetLookup assets_;
    std::unique_ptr<GMainContext, MainContextUnref> context_;
    std::string token_;
    std::uint16_t port_ = 0;

    // Main context only.
    GObjectPtr<SoupServer> server_;
    std::map<std::uint64_t, std::unique_ptr<Socket>> sockets_;
    std::uint64_t next_socket_id_ = 1;

    // Any thread.
    std::atomic<std::size_t> open_sockets_{0};
    std::mutex mutex_;
    std::deque<Outgoing> outbox_;
    DeliveryBudget budget_{kEventBudget};
    bool drain_scheduled_ = false;
    bool closed_ = false;
};

LoopbackServer::LoopbackServer(Dispatch dispatch, AssetLookup assets)
    : hub_(std::make_shared<Hub>(std::move(dispatch), std::move(assets))) {}

LoopbackServer::~LoopbackServer() { hub_->shutdown(); }

std::uint16_t LoopbackServer::start(std::uint16_t port) { return hub_->start(port); }

std::uint16_t LoopbackServer::port() const { return hub_->port(); }

const std::string& LoopbackServer::token() const { return hub_->token(); }

std::string LoopbackServer::url() const {
    return fmt::format("http://127.0.0.1:{}/?token={}", hub_->port(), hub_->token());
}

std::shared_ptr<EventSink> LoopbackServer::events() const { return hub_; }

}  // namespace zentrova::platform
