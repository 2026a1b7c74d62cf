// The loopback HTTP + WebSocket transport on libsoup 3.
//
// Invariants:
// - Every libsoup object is touched only on the server's main context. Other threads reach
//   a socket through its own FIFO outbox, which an idle source on that context drains; one
//   queue per socket for its replies and events keeps everything a page receives in the order
//   it was posted, and a socket that is behind holds up only its own queue.
// - A call is answered at most once: each Responder shares an "answered" flag, so a second
//   answer (or an answer after a dispatcher error) is dropped with a warning.
// - Replies go only to the socket the call came from, and only while it is open. Events a
//   call's command emits go to that call's socket; events from elsewhere go to every socket
//   open when they are posted.
// - Page traffic may carry passwords (connection arguments), so nothing received is logged,
//   only why a message was refused.
// - Memory stays bounded whatever a page does: a socket's outbox is handed to libsoup only
//   while the socket has less than kSocketWindow bytes unacknowledged by its peer; emitting
//   a call's event waits (off the main context) while its socket's outbox holds more than
//   kEventBudget bytes of events, so a stream runs at its page's pace; a socket whose unsent
//   bytes pass kSocketBudget while it takes nothing (or pass kSocketHardBudget), or that takes
//   nothing for kSocketStallLimit while text waits, is closed and its outbox freed; a socket
//   holds at most kMaxCallsInFlight unanswered calls; a page that sends more than
//   kMaxIncomingPayload bytes without ending a message is cut off (UnendedMessageWatch), and
//   one whose messages keep the main loop from turning for kMaxLoopHold is closed.
// - Connections that carry no request (not yet sent) are bounded in number and time by
//   WaitingConnections, whatever other programs on the machine open; each HTTP connection
//   carries one request and is closed with its answer (set_bare_status).
// - No permessage-deflate: on a loopback socket compressing every frame only costs time and
//   a zlib state per socket.
#include "platform/server.hpp"

#include "base/free_memory.hpp"
#include "base/runtime.hpp"
#include "base/thread_handoff.hpp"
#include "platform/call_envelope.hpp"
#include "platform/call_json.hpp"
#include "platform/delivery_budget.hpp"
#include "platform/waiting_connections.hpp"
#include "base/logging.hpp"
#include "platform/tcp_progress.hpp"
#include "platform/unended_message_watch.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <sodium.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <variant>
#include <vector>

namespace zentrova::platform {
namespace {

constexpr std::string_view kLogTarget = "zentrova_lib::platform::server";
// Followed by the port: browsers keep cookies by host and path, whatever the port, so two
// servers on one machine under one name would each replace the other's session in the browser,
// and a page would lose what it loads later (a view's code, a font) to the other's token.
constexpr std::string_view kCookieNamePrefix = "zentrova_session_";
constexpr std::string_view kIpcPath = "/ipc";
// Calls carry whole result sets and documents the page sends back; libsoup's default limit
// (128 KiB) would close the socket on the first large edit. The page refuses a larger call
// itself (MAX_CALL_BYTES in its bridge), since the close would fail every other call in flight.
constexpr guint64 kMaxIncomingPayload = guint64{64} << 20;
// How often what each page sent without ending a message is measured (see
// UnendedMessageWatch): a page that floods fragments gets about this long past the bound.
constexpr auto kUnendedMessageCheck = std::chrono::milliseconds(50);
// libsoup reads a socket for as long as data keeps coming, and only then gives the loop back:
// a page that sends without pause, faster than its messages are taken, would keep every
// other page waiting for as long as it goes on. A socket whose messages have kept the loop
// from turning this long is closed.
constexpr auto kMaxLoopHold = std::chrono::seconds(1);
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kEventBudget = std::size_t{2} << 20;
constexpr std::uint64_t kSocketWindow = std::uint64_t{2} << 20;
// How many texts a socket is handed, and how many of its frames are acted on, in its turn;
// and how long one round of turns may hold the loop.
constexpr int kTextsPerTurn = 32;
constexpr int kFramesPerTurn = 32;
constexpr auto kDrainSlice = std::chrono::milliseconds(5);
// How soon a drain held back by a socket that is behind looks again.
constexpr guint kBehindRetryMs = 2;
// A page past either bound is taken for gone (a suspended tab, a client that stopped
// reading): its socket is closed rather than holding its replies in memory without end.
// A page that is reading, only slower than its replies come, is given a moment and a
// larger bound before it counts as over budget.
constexpr std::uint64_t kSocketBudget = std::uint64_t{64} << 20;
constexpr auto kOverBudgetGrace = std::chrono::seconds(1);
constexpr std::uint64_t kSocketHardBudget = std::uint64_t{256} << 20;
constexpr auto kSocketStallLimit = std::chrono::seconds(60);
// How long a page that is closed for falling behind has to take the close.
constexpr guint kCloseGraceMs = 2000;
constexpr std::size_t kMaxCallsInFlight = 10000;
// Frames from this size on are read on a worker: parsing megabytes of JSON would hold up
// every other socket. A socket's later frames wait behind them, so calls still run in the
// order they were sent; what waits so is bounded per socket.
constexpr std::size_t kReadOffLoopBytes = std::size_t{256} << 10;
constexpr std::size_t kMaxUnreadBytes = std::size_t{256} << 20;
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

Access check_access(SoupServerMessage* msg, GHashTable* query, std::string_view token, std::string_view cookie_name) {
    Access access;
    if (query) {
        auto* given = static_cast<const char*>(g_hash_table_lookup(query, "token"));
        access.url_token = given && matches_token(given, token);
    }
    for (std::string_view value : cookie_values(soup_server_message_get_request_headers(msg), cookie_name)) {
        if (matches_token(value, token)) access.cookie = true;
    }
    return access;
}

// Every answer of ours ends its connection. libsoup (3.2) never notices that the peer of a
// kept-alive connection has gone, nor that the connection was shut down under it: each one
// answered and then closed by its peer kept its descriptor for good, so a page's own
// fetches, or any program on the machine sending a few thousand requests, used up the
// process's descriptors. And a peer that pipelines requests without reading the answers
// would hold a connection open for as long as it liked, its refusals waiting to be written.
// A connection per request costs nothing on loopback; the bridge's WebSocket is not an
// answer of ours and stays open.
void set_bare_status(SoupServerMessage* msg, guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
}

// The request path as the asset table names files: percent-decoded. None when the escapes
// are invalid or decode to a NUL byte.
std::optional<std::string> decoded_path(const char* path) {
    std::unique_ptr<char, GFree> decoded(g_uri_unescape_string(path, nullptr));
    if (!decoded) return std::nullopt;
    return std::string(decoded.get());
}

// The server reads calls as the desktop window does.
using ParsedCall = CallEnvelope;
using MalformedCall = MalformedEnvelope;

// What one received frame comes to: a call to run, or an answer refusing it (or neither,
// when nobody could be answered). Reading it needs nothing of the server, so a large frame
// is read on a worker.
struct FrameOutcome {
    std::optional<ParsedCall> call;
    std::optional<std::string> refusal;  // a reply envelope
};

FrameOutcome read_frame(gint type, std::string_view text) {
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
        // Not run, but answered: a caller waiting for its reply would otherwise wait for
        // ever. Its id is found when the frame holds the call's JSON all the same.
        Json id = find_call_id(text);
        log_warning(fmt::format("refused a binary WebSocket message ({} bytes): calls are JSON text", text.size()));
        return {std::nullopt, reply_envelope(id, Reply{false, Json("Calls must be sent as text frames")})};
    }
    auto parsed = parse_call_envelope(text);
    if (auto* malformed = std::get_if<MalformedCall>(&parsed)) {
        if (malformed->id.is_null()) {
            log_warning(fmt::format("ignored a malformed call without id ({} bytes): {}", text.size(), malformed->reason));
            return {};
        }
        return {std::nullopt, reply_envelope(malformed->id, Reply{false, Json(malformed->reason)})};
    }
    return {std::get<ParsedCall>(std::move(parsed)), std::nullopt};
}

std::string_view bytes_text(GBytes* bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return {data ? data : "", size};
}

struct SourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
};

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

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
        // Both paths: libsoup runs the early handler of the path whose normal handler it runs.
        soup_server_add_early_handler(server_.get(), "/", &Hub::on_request_head, weak_handle(), &Hub::free_weak_handle);
        soup_server_add_early_handler(server_.get(), kIpcPath.data(), &Hub::on_request_head, weak_handle(),
                                      &Hub::free_weak_handle);
        soup_server_add_handler(server_.get(), "/", &Hub::on_http, weak_handle(), &Hub::free_weak_handle);
        soup_server_add_handler(server_.get(), kIpcPath.data(), &Hub::on_ipc_request, weak_handle(),
                                &Hub::free_weak_handle);
        soup_server_add_websocket_handler(server_.get(), kIpcPath.data(), nullptr, nullptr, &Hub::on_websocket,
                                          weak_handle(), &Hub::free_weak_handle);
        const WaitingConnections::Limits limits;
        waiting_.emplace(server_.get(), limits);

        GError* raw_error = nullptr;
        if (!listen_on_loopback(port, static_cast<int>(limits.max_waiting), &raw_error)) {
            std::unique_ptr<GError, GErrorFree> error(raw_error);
            waiting_.reset();
            server_.reset();
            throw std::runtime_error(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, error->message));
        }
        GSList* uris = soup_server_get_uris(server_.get());
        if (uris) port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        cookie_name_ = fmt::format("{}{}", kCookieNamePrefix, port_);
        make_drain_source();
        return port_;
    }

    // The listening socket is made here rather than by libsoup, whose own has GLib's default
    // backlog of 10: a burst of more page connections than that (a reload of several tabs, a
    // test opening many) had its handshakes dropped by the kernel and retried a second or more
    // later. The accept queue holds as many as the server lets wait for their request.
    bool listen_on_loopback(std::uint16_t port, int backlog, GError** error) {
        GObjectPtr<GSocket> socket(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error));
        if (!socket) return false;
        g_socket_set_listen_backlog(socket.get(), backlog);
        GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), port));
        return g_socket_bind(socket.get(), address.get(), TRUE, error) && g_socket_listen(socket.get(), error) &&
               soup_server_listen_socket(server_.get(), socket.get(), static_cast<SoupServerListenOptions>(0), error);
    }

    // Runs on the main context, before the last owner lets go of the hub.
    void shutdown() {
        std::map<std::uint64_t, std::shared_ptr<Outbox>> outboxes;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            outboxes.swap(outboxes_);
        }
        for (auto& [id, outbox] : outboxes) retire(*outbox);
        if (drain_source_) g_source_destroy(drain_source_.get());
        if (server_) soup_server_disconnect(server_.get());
        for (auto& [id, socket] : sockets_) {
            unended_.forget(id);
            SoupWebsocketConnection* connection = socket->connection.get();
            g_signal_handlers_disconnect_by_data(connection, socket.get());
            if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        }
        sockets_.clear();
        open_sockets_ = 0;
        waiting_.reset();
        server_.reset();
    }

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }

    void emit(std::string_view event, const Json& payload) override { emit_envelope(event_envelope(event, payload)); }

    void emit_envelope(std::string_view envelope) override {
        if (!post_to_every_socket(std::make_shared<const std::string>(envelope)))
            throw EmitError("no page is connected to receive events");
    }

private:
    struct Outgoing {
        std::shared_ptr<const std::string> text;
        DeliveryBudget::Ticket ticket;  // events of a call: held against its socket's budget
    };

    // A socket as other threads reach it. Guarded by the hub's mutex_, but for the budget
    // and the counter, which guard themselves.
    struct Outbox {
        std::deque<Outgoing> items;
        std::uint64_t queued_bytes = 0;
        bool open = true;
        DeliveryBudget events{kEventBudget};
        // Fired when the socket goes: calls of it still queued then are not run.
        base::CancellationToken gone;
        std::atomic<std::size_t> calls_in_flight{0};
    };

    // A call's place among its socket's calls in flight, given up by its one answer, or when
    // the last copy of its responder goes unanswered, so a lost answer cannot use up the
    // socket's bound for good.
    class CallSlot {
    public:
        explicit CallSlot(std::shared_ptr<Outbox> outbox) : outbox_(std::move(outbox)) { ++outbox_->calls_in_flight; }
        ~CallSlot() {
            if (!answered_.exchange(true)) --outbox_->calls_in_flight;
        }
        CallSlot(const CallSlot&) = delete;
        CallSlot& operator=(const CallSlot&) = delete;
        // True for the first answer only.
        bool answer() {
            if (answered_.exchange(true)) return false;
            --outbox_->calls_in_flight;
            return true;
        }

    private:
        std::shared_ptr<Outbox> outbox_;
        std::atomic<bool> answered_{false};
    };

    // The events of one socket's calls, which only that socket's page listens for.
    class SocketEvents : public EventSink {
    public:
        SocketEvents(std::weak_ptr<Hub> hub, std::uint64_t socket_id) : hub_(std::move(hub)), socket_id_(socket_id) {}
        void emit(std::string_view event, const Json& payload) override {
            emit_envelope(event_envelope(event, payload));
        }
        void emit_envelope(std::string_view envelope) override {
            auto hub = hub_.lock();
            if (!hub || !hub->post_socket_event(socket_id_, std::string(envelope)))
                throw EmitError("the page that made this call is no longer connected");
        }

    private:
        std::weak_ptr<Hub> hub_;
        std::uint64_t socket_id_;
    };

    struct Socket {
        Hub* hub = nullptr;
        std::uint64_t id = 0;
        GObjectPtr<SoupWebsocketConnection> connection;
        GObjectPtr<GSocket> tcp;  // null when libsoup gave none
        bool open = true;
        std::shared_ptr<Outbox> outbox;
        std::shared_ptr<SocketEvents> events;
        // Bytes handed to libsoup, and the peer's acknowledged count when the socket was adopted.
        std::uint64_t handed = 0;
        std::uint64_t acked_at_start = 0;
        // When the page last took something (or had nothing waiting), and its count then.
        std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
        std::uint64_t last_acked = 0;
        // Frames received behind one that is read on a worker, in order, and their size.
        struct Unread {
            BytesPtr bytes;
            gint type;
            std::optional<FrameOutcome> outcome;  // once read
        };
        std::deque<Unread> unread;
        std::size_t unread_bytes = 0;
        bool reading = false;  // the front frame is being read on a worker

        void note_progress(std::chrono::steady_clock::time_point now) {
            auto acked = tcp ? tcp_bytes_acked(g_socket_get_fd(tcp.get())) : std::nullopt;
            if (!acked || *acked != last_acked) {
                last_progress = now;
                if (acked) last_acked = *acked;
            }
        }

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

    // Runs once a request's headers are in, before its body is read. No request this server
    // takes has a body: one that brings one is refused, and its body, which libsoup still reads
    // to its end, is dropped as it comes rather than kept, so that a program that does not know
    // the token cannot make the server hold a body of any size.
    static void on_request_head(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer data) {
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
        const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
        const bool has_body = encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF ||
                              (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) > 0);
        if (!has_body) return;
        soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
        auto hub = hub_from(data);
        if (!hub) return set_bare_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE);
        if (!check_access(msg, query, hub->token_, hub->cookie_name_).granted())
            return set_bare_status(msg, SOUP_STATUS_FORBIDDEN);
        std::string_view method = soup_server_message_get_method(msg);
        if (method != "GET" && method != "HEAD") {
            soup_message_headers_append(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
            return set_bare_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        }
        set_bare_status(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE);
    }

    static void on_http(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
        auto hub = hub_from(data);
        if (!hub) return set_bare_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE);
        hub->serve_asset(msg, path, query);
    }

    void serve_asset(SoupServerMessage* msg, const char* path, GHashTable* query) {
        Access access = check_access(msg, query, token_, cookie_name_);
        if (!access.granted()) return set_bare_status(msg, SOUP_STATUS_FORBIDDEN);

        std::string_view method = soup_server_message_get_method(msg);
        if (method != "GET" && method != "HEAD") {
            soup_message_headers_append(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
            return set_bare_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        }
        if (access.url_token && !access.cookie) {
            std::string cookie = fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name_, token_);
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
        Access access = check_access(msg, query, hub->token_, hub->cookie_name_);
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
            unended_.watch(socket->id, g_socket_get_fd(tcp));
        }
        socket->outbox = std::make_shared<Outbox>();
        socket->events = std::make_shared<SocketEvents>(weak_from_this(), socket->id);
        {
            std::lock_guard lock(mutex_);
            outboxes_.emplace(socket->id, socket->outbox);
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

    // Nothing more is sent to a socket that is closing: its outbox is freed, producers
    // waiting on it are let go, and its calls not yet started are dropped.
    void mark_not_open(Socket& socket) {
        if (!socket.open) return;
        socket.open = false;
        --open_sockets_;
        {
            std::lock_guard lock(mutex_);
            outboxes_.erase(socket.id);
        }
        retire(*socket.outbox);
    }

    void retire(Outbox& outbox) {
        std::deque<Outgoing> dropped;
        {
            std::lock_guard lock(mutex_);
            outbox.open = false;
            dropped.swap(outbox.items);
            outbox.queued_bytes = 0;
        }
        outbox.events.reset();
        outbox.gone.cancel();
        if (!dropped.empty()) free_off_loop(std::move(dropped));
    }

    // Frees `held` and gives the memory back to the system on a worker: both take time in
    // proportion to what is freed, which the main loop does not have.
    template <class T>
    static void free_off_loop(T held) {
        base::spawn([held = std::make_shared<T>(std::move(held))]() mutable {
            held.reset();
            base::release_free_memory();
        });
    }

    // The page has stopped taking what it is sent: the socket is closed with a reason the
    // page can show, and whatever waited for it is freed.
    void close_lagging(Socket& socket, std::string_view why) {
        close_socket(socket, why, "The page fell too far behind in reading its replies");
    }

    void close_socket(Socket& socket, std::string_view why, const char* page_message) {
        std::uint64_t unsent = 0;
        {
            std::lock_guard lock(mutex_);
            unsent = socket.outbox->queued_bytes;
        }
        base::log::warn(kLogTarget, "closed WebSocket {}: {} ({} bytes unsent, {} bytes unacknowledged)", socket.id,
                        why, unsent, socket.unacknowledged());
        GObjectPtr<SoupWebsocketConnection> connection(SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket.connection.get())));
        GSocket* tcp = socket.tcp ? G_SOCKET(g_object_ref(socket.tcp.get())) : nullptr;
        mark_not_open(socket);
        if (soup_websocket_connection_get_state(connection.get()) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(connection.get(), SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, page_message);
        if (tcp) end_connection_later(std::move(connection), tcp);
    }

    // The close handshake needs a peer that reads: one that does not would keep the
    // connection, and what libsoup holds for it, for good. Its TCP connection is ended
    // after a grace period, which libsoup then reports as closed.
    void end_connection_later(GObjectPtr<SoupWebsocketConnection> connection, GSocket* tcp) {
        struct Ending {
            GObjectPtr<SoupWebsocketConnection> connection;
            GObjectPtr<GSocket> tcp;
        };
        auto* ending = new Ending{std::move(connection), GObjectPtr<GSocket>(tcp)};
        GSource* source = g_timeout_source_new(kCloseGraceMs);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* ending = static_cast<Ending*>(data);
                if (soup_websocket_connection_get_state(ending->connection.get()) != SOUP_WEBSOCKET_STATE_CLOSED) {
                    g_socket_shutdown(ending->tcp.get(), TRUE, TRUE, nullptr);
                    // A peer still sending is never told of a shutdown (what it sends is
                    // dropped unacknowledged, so it waits for room): only closing the socket
                    // resets the connection.
                    g_io_stream_close(soup_websocket_connection_get_io_stream(ending->connection.get()), nullptr,
                                      nullptr);
                }
                return G_SOURCE_REMOVE;
            },
            ending, [](gpointer data) { delete static_cast<Ending*>(data); });
        g_source_attach(source, context_.get());
        g_source_unref(source);
    }

    void forget(std::uint64_t socket_id) {
        unended_.forget(socket_id);
        auto found = sockets_.find(socket_id);
        if (found == sockets_.end()) return;
        mark_not_open(*found->second);
        g_signal_handlers_disconnect_by_data(found->second->connection.get(), found->second.get());
        sockets_.erase(found);  // the signal emission holds its own reference to the connection
    }

    // Frames are only queued here: libsoup may hand over thousands at once, and reading
    // them all before returning would keep every other socket waiting. They are read and
    // acted on in turns (act_in_turns).
    void receive(std::uint64_t socket_id, gint type, GBytes* message) {
        unended_.message_ended(socket_id);
        auto found = sockets_.find(socket_id);
        if (found == sockets_.end()) return;
        Socket& socket = *found->second;
        if (!socket.open) return;
        if (holds_loop_too_long()) {
            close_socket(socket, fmt::format("its page sent messages without pause for {} s", kMaxLoopHold.count()),
                         "The page sent messages faster than they could be read");
            return;
        }
        const std::string_view text = bytes_text(message);
        if (socket.unread.size() + socket.outbox->calls_in_flight.load() >= kMaxCallsInFlight ||
            socket.unread_bytes + text.size() > kMaxUnreadBytes) {
            // Refused before it takes any memory or a place in the runtime's queue.
            post(socket_id, reply_envelope(find_call_id(text), Reply{false, Json("Too many calls in flight")}));
            return;
        }
        socket.unread.push_back({BytesPtr(g_bytes_ref(message)), type, std::nullopt});
        socket.unread_bytes += text.size();
        schedule_acting();
    }

    // Called for each message libsoup hands over: true once messages have come for
    // kMaxLoopHold without the loop turning in between. Only one socket's messages can come in
    // one such run, as libsoup reads one socket at a time.
    bool holds_loop_too_long() {
        const auto now = std::chrono::steady_clock::now();
        if (!reading_since_) {
            reading_since_ = now;
            // Runs at the next turn of the loop, before the sources of default priority.
            GSource* source = g_idle_source_new();
            g_source_set_priority(source, G_PRIORITY_HIGH);
            g_source_set_callback(
                source,
                [](gpointer data) -> gboolean {
                    if (auto hub = static_cast<std::weak_ptr<Hub>*>(data)->lock()) hub->reading_since_.reset();
                    return G_SOURCE_REMOVE;
                },
                weak_handle(), &Hub::free_weak_handle);
            g_source_attach(source, context_.get());
            g_source_unref(source);
            return false;
        }
        return now - *reading_since_ > kMaxLoopHold;
    }

    void schedule_acting() {
        if (acting_scheduled_) return;
        acting_scheduled_ = true;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                if (auto hub = static_cast<std::weak_ptr<Hub>*>(data)->lock()) hub->act_in_turns();
                return G_SOURCE_REMOVE;
            },
            weak_handle(), &Hub::free_weak_handle);
        g_source_attach(source, context_.get());
        g_source_unref(source);
    }

    // Sockets take turns of a few frames each, and the loop is given back after a while.
    void act_in_turns() {
        acting_scheduled_ = false;
        const auto until = std::chrono::steady_clock::now() + kDrainSlice;
        bool more = true;
        while (more && std::chrono::steady_clock::now() < until) {
            more = false;
            std::vector<std::uint64_t> ids;
            for (const auto& [id, socket] : sockets_)
                if (!socket->unread.empty()) ids.push_back(id);
            for (std::uint64_t id : ids) more = act_on_unread(id, kFramesPerTurn) || more;
        }
        if (more) schedule_acting();
    }

    void act_on(std::uint64_t socket_id, FrameOutcome outcome) {
        if (outcome.refusal) post(socket_id, std::move(*outcome.refusal));
        if (outcome.call) run_call(socket_id, std::move(*outcome.call));
    }

    // Acts on up to `turn` of the socket's frames in order, as far as they are read; the first
    // large one not read yet goes to a worker, and the rest wait for it. True when frames
    // that could be acted on now remain.
    bool act_on_unread(std::uint64_t socket_id, int turn) {
        for (int done = 0;; ++done) {
            auto found = sockets_.find(socket_id);
            if (found == sockets_.end() || !found->second->open) return false;
            Socket& socket = *found->second;
            if (socket.unread.empty() || socket.reading) return false;
            if (done == turn) return true;
            auto& front = socket.unread.front();
            const std::string_view text = bytes_text(front.bytes.get());
            if (!front.outcome && text.size() >= kReadOffLoopBytes) {
                read_on_worker(socket);
                return false;
            }
            FrameOutcome outcome = front.outcome ? std::move(*front.outcome) : read_frame(front.type, text);
            socket.unread_bytes -= text.size();
            socket.unread.pop_front();
            act_on(socket_id, std::move(outcome));
        }
    }

    void read_on_worker(Socket& socket) {
        socket.reading = true;
        auto& front = socket.unread.front();
        base::spawn_for(socket.id, [weak = weak_from_this(), socket_id = socket.id,
                                    bytes = std::shared_ptr<GBytes>(g_bytes_ref(front.bytes.get()), GBytesUnref{}),
                                    type = front.type] {
            auto outcome = std::make_shared<FrameOutcome>(read_frame(type, bytes_text(bytes.get())));
            auto hub = weak.lock();
            if (!hub) return;
            hub->on_main_context([weak, socket_id, outcome] {
                auto hub = weak.lock();
                if (!hub) return;
                auto found = hub->sockets_.find(socket_id);
                if (found == hub->sockets_.end() || found->second->unread.empty()) return;
                found->second->reading = false;
                found->second->unread.front().outcome = std::move(*outcome);
                hub->schedule_acting();
            });
        });
    }

    // Runs `work` on the server's main context, unless the server is gone by then.
    void on_main_context(std::function<void()> work) {
        auto* owned = new std::function<void()>(std::move(work));
        base::hand_over(owned);
        g_main_context_invoke_full(
            context_.get(), G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                base::take_over(data);
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void run_call(std::uint64_t socket_id, ParsedCall call) {
        auto found = sockets_.find(socket_id);
        if (found == sockets_.end() || !found->second->open) return;
        Socket& socket = *found->second;
        std::shared_ptr<Outbox> outbox = socket.outbox;
        auto slot = std::make_shared<CallSlot>(outbox);
        Responder respond = [weak = weak_from_this(), socket_id, id = call.id, slot](Reply reply) {
            if (!slot->answer()) {
                log_warning("a call was answered twice; the second answer is dropped");
                return;
            }
            if (auto hub = weak.lock()) hub->post(socket_id, reply_envelope(id, std::move(reply)));
        };
        std::string name = call.cmd;
        bool known = false;
        try {
            known = dispatch_(Call{std::move(call.cmd), std::move(call.args), respond, socket.events, outbox->gone, socket_id});
        } catch (const std::exception& error) {
            // Nothing may unwind into libsoup; the page still gets its one answer.
            log_warning(fmt::format("dispatching {} failed: {}", name, error.what()));
            respond(Reply{false, Json(error.what())});
            return;
        }
        if (!known) respond(Reply{false, Json(fmt::format("Command {} not found", name))});
    }

    // --- outbox -----------------------------------------------------------------------------

    // An event of one socket's call: waits for room in that socket's budget unless called on
    // the loop that makes the room. False when the socket is gone.
    bool post_socket_event(std::uint64_t socket_id, std::string text) {
        std::shared_ptr<Outbox> outbox;
        {
            std::lock_guard lock(mutex_);
            auto found = outboxes_.find(socket_id);
            if (closed_ || found == outboxes_.end()) return false;
            outbox = found->second;
        }
        auto ticket = outbox->events.acquire(text.size(), !g_main_context_is_owner(context_.get()));
        if (post(socket_id, std::move(text), ticket)) return true;
        outbox->events.release(ticket);
        return false;
    }

    bool post(std::uint64_t socket_id, std::string text, DeliveryBudget::Ticket ticket = {}) {
        auto shared = std::make_shared<const std::string>(std::move(text));
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            auto found = outboxes_.find(socket_id);
            if (closed_ || found == outboxes_.end()) return false;
            wake = enqueue_locked(*found->second, Outgoing{std::move(shared), ticket});
        }
        if (wake) wake_drain();
        return true;
    }

    // One text for every open socket, shared between their outboxes; it waits for room in
    // each socket's budget in turn, as a call's event waits for its own socket's.
    bool post_to_every_socket(std::shared_ptr<const std::string> text) {
        std::vector<std::shared_ptr<Outbox>> targets;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            for (const auto& [id, outbox] : outboxes_) targets.push_back(outbox);
        }
        const bool may_wait = !g_main_context_is_owner(context_.get());
        bool posted = false;
        for (const auto& outbox : targets) {
            auto ticket = outbox->events.acquire(text->size(), may_wait);
            std::unique_lock lock(mutex_);
            if (closed_ || !outbox->open) {
                lock.unlock();
                outbox->events.release(ticket);
                continue;
            }
            const bool wake = enqueue_locked(*outbox, Outgoing{text, ticket});
            lock.unlock();
            if (wake) wake_drain();
            posted = true;
        }
        return posted;
    }

    // True when the loop must be woken for a drain (wake_drain, once the lock is let go).
    bool enqueue_locked(Outbox& outbox, Outgoing item) {
        outbox.queued_bytes += item.text->size();
        outbox.items.push_back(std::move(item));
        if (drain_scheduled_) return false;
        drain_scheduled_ = true;
        return true;
    }

    // The drain's own source, made once: a worker with a reply sets it ready and wakes the loop
    // (an eventfd write), taking no lock. A new idle source per reply took GLib's context lock
    // on the worker, and the loop, woken while the worker still held it, and then the hub's
    // lock, waited for both: two more thread switches on every call.
    struct DrainSource {
        GSource source;
        gint ready;
    };

    static gboolean drain_source_ready(GSource* source) {
        return g_atomic_int_get(&reinterpret_cast<DrainSource*>(source)->ready) != 0;
    }

    static GSourceFuncs* drain_source_funcs() {
        static GSourceFuncs funcs = {
            [](GSource* source, gint* timeout) -> gboolean {
                *timeout = -1;
                return drain_source_ready(source);
            },
            drain_source_ready,
            [](GSource* source, GSourceFunc callback, gpointer data) -> gboolean {
                g_atomic_int_set(&reinterpret_cast<DrainSource*>(source)->ready, 0);
                if (auto hub = static_cast<std::weak_ptr<Hub>*>(data)->lock()) hub->drain();
                (void)callback;
                return G_SOURCE_CONTINUE;
            },
            nullptr, nullptr, nullptr};
        return &funcs;
    }

    void make_drain_source() {
        drain_source_.reset(g_source_new(drain_source_funcs(), sizeof(DrainSource)));
        g_source_set_priority(drain_source_.get(), G_PRIORITY_DEFAULT);  // as the loop's other sources
        g_source_set_callback(drain_source_.get(), nullptr, weak_handle(), &Hub::free_weak_handle);
        g_source_attach(drain_source_.get(), context_.get());
    }

    // Any thread; after enqueue_locked said so, with the lock let go.
    void wake_drain() {
        if (!drain_source_) {
            std::lock_guard lock(mutex_);
            schedule_drain_locked(g_idle_source_new());
            return;
        }
        g_atomic_int_set(&reinterpret_cast<DrainSource*>(drain_source_.get())->ready, 1);
        // A reply made while the loop dispatches one of its sources (a command answered on
        // the loop) is seen before the loop sleeps again: waking it would only cost it one more
        // turn. Asked of GLib's per-thread state, not of the context, whose lock a worker's
        // reply must not take (see DrainSource).
        GSource* dispatching = g_main_current_source();
        if (!dispatching || g_source_get_context(dispatching) != context_.get()) g_main_context_wakeup(context_.get());
    }

    void schedule_drain_locked(GSource* source) {
        // Default priority: replies must not wait behind a stream of incoming calls.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        gpointer handle = weak_handle();
        base::hand_over(handle);
        g_source_set_callback(source, &Hub::on_drain, handle, &Hub::free_weak_handle);
        g_source_attach(source, context_.get());
        g_source_unref(source);
    }

    static gboolean on_drain(gpointer data) {
        base::take_over(data);
        if (auto hub = static_cast<std::weak_ptr<Hub>*>(data)->lock()) hub->drain();
        return G_SOURCE_REMOVE;
    }

    enum class Drained { empty, behind, more };

    // Hands each socket's outbox to libsoup in order, each socket on its own: one that is
    // behind keeps its text and the drain looks at it again shortly, while the others go on.
    void drain() {
        // Sockets take turns of a few texts each, and the loop is given back after a while:
        // thousands of replies for one page must not keep another page's calls from being read.
        const auto until = std::chrono::steady_clock::now() + kDrainSlice;
        bool behind = false;
        bool more = true;
        while (more && std::chrono::steady_clock::now() < until) {
            more = false;
            behind = false;
            std::vector<std::uint64_t> ids;
            ids.reserve(sockets_.size());
            for (const auto& [id, socket] : sockets_) ids.push_back(id);
            for (std::uint64_t id : ids) {
                const Drained drained = drain_socket(id, kTextsPerTurn);
                behind = behind || drained == Drained::behind;
                more = more || drained == Drained::more;
            }
        }

        std::lock_guard lock(mutex_);
        bool pending = false;
        for (const auto& [id, outbox] : outboxes_) pending = pending || !outbox->items.empty();
        if (closed_ || !pending) {
            drain_scheduled_ = false;
            return;
        }
        // Text that came for a socket that is not behind while this drain ran goes at once.
        if (behind && !more) schedule_drain_locked(g_timeout_source_new(kBehindRetryMs));
        else if (drain_source_) g_atomic_int_set(&reinterpret_cast<DrainSource*>(drain_source_.get())->ready, 1);
        else schedule_drain_locked(g_idle_source_new());
    }

    // Main context only. Sending may close the socket and so remove it from sockets_: it is
    // looked up again for every item.
    Drained drain_socket(std::uint64_t id, int turn) {
        for (int sent = 0;; ++sent) {
            if (sent == turn) return Drained::more;
            auto found = sockets_.find(id);
            if (found == sockets_.end() || !found->second->open) return Drained::empty;
            Socket& socket = *found->second;
            const auto now = std::chrono::steady_clock::now();
            const std::uint64_t unacknowledged = socket.unacknowledged();
            std::shared_ptr<Outbox> outbox = socket.outbox;
            Outgoing item;
            {
                std::lock_guard lock(mutex_);
                if (outbox->items.empty()) {
                    socket.last_progress = now;
                    return Drained::empty;
                }
                if (unacknowledged >= kSocketWindow) {
                    const std::uint64_t unsent = outbox->queued_bytes + unacknowledged;
                    socket.note_progress(now);
                    const auto stalled_for = now - socket.last_progress;
                    const bool over_budget = unsent > kSocketHardBudget ||
                                             (unsent > kSocketBudget && stalled_for > kOverBudgetGrace);
                    if (!over_budget && stalled_for <= kSocketStallLimit) return Drained::behind;
                } else {
                    item = std::move(outbox->items.front());
                    outbox->items.pop_front();
                    outbox->queued_bytes -= item.text->size();
                }
            }
            if (!item.text) {
                close_lagging(socket, outbox_over_budget_reason(socket, now));
                return Drained::empty;
            }
            socket.last_progress = now;
            send(socket, *item.text);
            outbox->events.release(item.ticket);
            if (item.text->size() >= kReturnMemoryAfterBytes && item.text.use_count() == 1) {
                // A reply of this size was built on a worker thread, in that thread's malloc
                // arena; freed, it stays counted in the process until trimmed, and the next large
                // reply, built on another worker, would add its own arena's share on top.
                free_off_loop(std::move(item.text));
            }
        }
    }

    static std::string outbox_over_budget_reason(const Socket& socket, std::chrono::steady_clock::time_point now) {
        if (now - socket.last_progress > kSocketStallLimit)
            return fmt::format("its page took nothing for {} s", kSocketStallLimit.count());
        return fmt::format("its page is more than {} MB behind", kSocketBudget >> 20);
    }

    void send(Socket& socket, const std::string& text) {
        // libsoup may close the socket while sending (a write error), which destroys `socket`:
        // count first, and send through our own reference.
        GObjectPtr<SoupWebsocketConnection> connection(SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket.connection.get())));
        if (soup_websocket_connection_get_state(connection.get()) != SOUP_WEBSOCKET_STATE_OPEN) return;
        socket.handed += frame_size(text.size());
        soup_websocket_connection_send_text(connection.get(), text.c_str());
    }

    Dispatch dispatch_;
    AssetLookup assets_;
    std::unique_ptr<GMainContext, MainContextUnref> context_;
    std::string token_;
    std::uint16_t port_ = 0;
    std::string cookie_name_;  // set before the server takes its first request

    // Main context only.
    GObjectPtr<SoupServer> server_;
    std::optional<WaitingConnections> waiting_;
    std::map<std::uint64_t, std::unique_ptr<Socket>> sockets_;
    std::uint64_t next_socket_id_ = 1;
    bool acting_scheduled_ = false;
    // When the messages libsoup has handed over since the loop last turned began to come.
    std::optional<std::chrono::steady_clock::time_point> reading_since_;
    UnendedMessageWatch unended_{kMaxIncomingPayload, kUnendedMessageCheck};

    // Any thread.
    std::atomic<std::size_t> open_sockets_{0};
    std::mutex mutex_;
    // The outboxes of the sockets that are open.
    std::map<std::uint64_t, std::shared_ptr<Outbox>> outboxes_;
    bool drain_scheduled_ = false;
    // Made by start; detached by shutdown, freed with the hub (a worker may still set it ready).
    std::unique_ptr<GSource, SourceUnref> drain_source_;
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
