// The multiplexed Redis connection: queueing, the I/O thread, login and reconnection.
#include "infrastructure/database/redis/redis_connection.hpp"

#include "infrastructure/database/redis/redis_error.hpp"
#include "infrastructure/database/redis/redis_reply_reader.hpp"
#include "infrastructure/database/redis/redis_transport.hpp"
#include "base/logging.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <optional>

namespace zentrova::infrastructure::database::redis {

namespace {

using Clock = RedisTransport::Clock;

void append_count(std::string& bytes, char kind, std::size_t n) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    bytes.push_back(kind);
    bytes.append(digits, end);
    bytes.append("\r\n", 2);
}

// RESP2 multi-bulk requests written straight into one buffer: a browse step sends some 1,500
// small commands, and a formatting call and an allocation per command showed in the profile.
std::string format_commands(const std::vector<RedisCommand>& commands) {
    std::size_t size = 0;
    for (const auto& command : commands) {
        size += 16;
        for (const auto& arg : command) size += arg.size() + 16;
    }
    std::string bytes;
    bytes.reserve(size);
    for (const auto& command : commands) {
        append_count(bytes, '*', command.size());
        for (const auto& arg : command) {
            append_count(bytes, '$', arg.size());
            bytes.append(arg);
            bytes.append("\r\n", 2);
        }
    }
    return bytes;
}

// Takes every complete reply out of the reader; throws on a protocol error.
template <class Sink>
void drain_replies(RedisReplyReader& reader, Sink&& sink) {
    while (auto value = reader.next()) sink(std::move(*value));
}

// The peer took the connection and said nothing within the bound: the same failure as a
// request that got no answer, and worded the same wherever it is reported.
class RedisSilence : public RedisError {
public:
    explicit RedisSilence(std::chrono::milliseconds bound) : RedisError(no_answer_message(bound), true) {}
};

std::string not_redis_message(const RedisEndpoint& endpoint) {
    return fmt::format("The server at {} did not answer as Redis", endpoint.address());
}

// A fresh socket, logged in, on the right database, and shown to be Redis: a PING ends the
// login, so a host that takes the connection but never answers, or answers in another
// protocol, is never taken for a server. The socket is opened within `attempt_deadline`;
// the answers may come until `answer_deadline`, the end of the whole connect (`bound`
// long), after which the server counts as silent. Every refusal of the login is final.
// `watch`, when given, is shown the socket as soon as it is open and answers false when the
// connect is to end there.
using SocketWatch = std::function<bool(const std::shared_ptr<RedisTransport>&)>;

std::shared_ptr<RedisTransport> connect_once(const RedisEndpoint& endpoint, Clock::time_point attempt_deadline,
                                             Clock::time_point answer_deadline, std::chrono::milliseconds bound,
                                             const SocketWatch& watch) {
    std::shared_ptr<RedisTransport> transport = RedisTransport::open(endpoint, attempt_deadline);
    if (watch && !watch(transport)) throw RedisError("Redis connection closed", true);
    std::vector<RedisCommand> login;
    if (endpoint.password) {
        if (endpoint.username.empty()) login.push_back({"AUTH", *endpoint.password});
        else login.push_back({"AUTH", endpoint.username, *endpoint.password});
    }
    // A user named without a password (an ACL user with nopass takes any) logs in as that user:
    // without AUTH the connection would run as the default user. A server that refuses the name
    // so (a user that needs a password, one it does not know, a server older than ACLs) leaves
    // the connection as it was without it, as connections saved with any name have always run.
    std::optional<std::size_t> passwordless_login;
    if (!endpoint.password && !endpoint.username.empty() && endpoint.username != "default") {
        passwordless_login = login.size();
        login.push_back({"AUTH", endpoint.username, ""});
    }
    if (endpoint.database != 0) login.push_back({"SELECT", std::to_string(endpoint.database)});
    login.push_back({"PING"});

    RedisReplyReader reader;
    std::vector<RedisValue> replies;
    bool answered = false;  // any byte at all came back
    try {
        transport->write_all(format_commands(login), answer_deadline);
        char buffer[4096];
        while (replies.size() < login.size()) {
            std::size_t got = transport->read_some(buffer, sizeof buffer, answer_deadline);
            answered = true;
            reader.feed(buffer, got);
            drain_replies(reader, [&](RedisValue v) { replies.push_back(std::move(v)); });
        }
    } catch (const RedisError& error) {
        if (answered && reader.failed()) throw RedisError(not_redis_message(endpoint), true);
        if (Clock::now() >= answer_deadline) throw RedisSilence(bound);
        // Closed on the PING without a word: a Redis says why it turns a client away
        // (maxclients, protected mode); a server of another protocol does not. Still retried,
        // in case it was a Redis going down for a restart.
        if (!answered) throw RedisError(not_redis_message(endpoint));
        throw;
    }
    const RedisValue& pong = replies.back();
    replies.pop_back();
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (!replies[i].is_error()) continue;
        if (passwordless_login == i) {
            base::log::debug("zentrova_lib::infrastructure::database::redis_repository", "Redis did not log {} in without a password: {}", endpoint.username,
                             replies[i].text);
            continue;
        }
        throw RedisError(replies[i].text, true);
    }
    // An error reply to the PING ("NOAUTH Authentication required.") is a Redis answering
    // too: the connection stands, and each command gets that answer.
    if (!pong.is_error() && !(pong.is_text() && pong.text == "PONG"))
        throw RedisError(not_redis_message(endpoint), true);
    return transport;
}

// The idle socket holds no byte the server sent unasked (a stray reply, an error before it
// closes) and no end of stream: a caller that wrote now would read those as its answer. Such
// a socket goes to the I/O thread, which reads and drops what is there first.
bool nothing_unread(const RedisTransport& transport) {
    pollfd p{transport.fd(), static_cast<short>(POLLIN | POLLRDHUP), 0};
    return ::poll(&p, 1, 0) == 0 && !transport.has_buffered();
}

// How long a whole connect may take, its retries included.
std::chrono::milliseconds connect_bound(const RedisRetryPolicy& policy) {
    return std::min<std::chrono::milliseconds>(policy.request_timeout, std::chrono::seconds(10));
}

// `pause` sleeps for the back-off and answers false when the wait was cut short by a close.
std::shared_ptr<RedisTransport> connect_with_retries(const RedisEndpoint& endpoint, const RedisRetryPolicy& policy,
                                                     const std::function<bool(std::chrono::milliseconds)>& pause,
                                                     const SocketWatch& watch = {}) {
    // The attempts together take no longer than the connect bound: a host that accepts
    // connections but never answers the login must not hold the caller for minutes.
    const auto bound = connect_bound(policy);
    const auto give_up = Clock::now() + bound;
    auto backoff = policy.first_backoff;
    for (int attempt = 0;; ++attempt) {
        auto attempt_deadline = std::min(give_up, Clock::now() + policy.attempt_timeout);
        try {
            return connect_once(endpoint, attempt_deadline, give_up, bound, watch);
        } catch (const RedisError& error) {
            if (error.is_final() || attempt >= policy.retries) throw;
            if (Clock::now() + backoff >= give_up) throw;
        }
        if (!pause(backoff)) throw RedisError("Redis connection closed");
        backoff *= 2;
    }
}

}  // namespace

std::string no_answer_message(std::chrono::milliseconds timeout) {
    return fmt::format("Redis did not answer within {:g} s", static_cast<double>(timeout.count()) / 1000.0);
}

std::unique_ptr<RedisConnection> RedisConnection::open(const RedisEndpoint& endpoint, RedisRetryPolicy policy) {
    auto transport = connect_with_retries(endpoint, policy, [](std::chrono::milliseconds wait) {
        std::this_thread::sleep_for(wait);
        return true;
    });
    return std::unique_ptr<RedisConnection>(new RedisConnection(endpoint, policy, std::move(transport)));
}

RedisConnection::RedisConnection(RedisEndpoint endpoint, RedisRetryPolicy policy,
                                 std::shared_ptr<RedisTransport> transport)
    : endpoint_(std::move(endpoint)), policy_(policy), first_(std::move(transport)) {
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) throw RedisError("cannot create the connection's wake-up channel");
    wait_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.fd = wake_fd_;
    if (wait_fd_ < 0 || ::epoll_ctl(wait_fd_, EPOLL_CTL_ADD, wake_fd_, &wake_event) != 0) {
        if (wait_fd_ >= 0) ::close(wait_fd_);
        ::close(wake_fd_);
        throw RedisError("cannot create the connection's wake-up channel");
    }
    thread_ = std::thread([this] { run(); });
}

RedisConnection::~RedisConnection() {
    close_and_join("Redis connection closed");
    if (wait_fd_ >= 0) ::close(wait_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void RedisConnection::watch_socket(std::uint32_t events) {
    if (watched_fd_ < 0 || events == watched_events_) return;
    epoll_event event{};
    event.events = events;
    event.data.fd = watched_fd_;
    if (::epoll_ctl(wait_fd_, EPOLL_CTL_MOD, watched_fd_, &event) == 0) watched_events_ = events;
}

void RedisConnection::close_and_join(const std::string& reason) {
    close(reason);
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

void RedisConnection::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void RedisConnection::close(const std::string& reason) {
    std::shared_ptr<RedisTransport> live;
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            close_reason_ = reason;
            closed_ = true;
        }
        live = live_;
    }
    if (live) live->interrupt();
    wake();
    cv_.notify_all();
}

RedisValue RedisConnection::command(const RedisCommand& command, std::optional<std::chrono::milliseconds> timeout) {
    return std::move(pipeline({command}, timeout).front());
}

void RedisConnection::Batch::fail(const std::string& reason) {
    if (!settled.exchange(true)) done.set_exception(std::make_exception_ptr(RedisError(reason)));
}

std::shared_ptr<RedisTransport> RedisConnection::lend_locked() {
    if (!idle_ || lent_ || !live_ || !expired_reason_.empty() || !queue_.empty() || !nothing_unread(*live_))
        return nullptr;
    lent_ = true;
    idle_ = false;
    watch_socket(0);
    return live_;
}

std::unique_ptr<RedisConnection::LentTrip> RedisConnection::try_lend(const std::vector<RedisCommand>& commands,
                                                                     std::optional<std::chrono::milliseconds> timeout) {
    if (commands.empty()) return nullptr;
    auto batch = std::make_shared<Batch>();
    batch->expected = commands.size();
    std::shared_ptr<RedisTransport> lent;
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw RedisError(close_reason_);
        lent = lend_locked();
    }
    if (!lent) return nullptr;
    ++lent_calls_;
    auto outcome = batch->done.get_future();
    return std::unique_ptr<LentTrip>(new LentTrip(*this, std::move(lent), format_commands(commands), std::move(batch),
                                                  std::move(outcome), timeout.value_or(policy_.request_timeout)));
}

std::vector<RedisValue> RedisConnection::pipeline(const std::vector<RedisCommand>& commands,
                                                  std::optional<std::chrono::milliseconds> timeout,
                                                  std::uint64_t stop_tag) {
    if (commands.empty()) return {};
    const auto limit = timeout.value_or(policy_.request_timeout);
    const auto deadline = Clock::now() + limit;
    auto batch = std::make_shared<Batch>();
    batch->expected = commands.size();
    auto replies = batch->done.get_future();
    std::optional<std::multimap<std::uint64_t, std::shared_ptr<Batch>>::iterator> tagged;
    std::shared_ptr<RedisTransport> lent;
    std::string bytes = format_commands(commands);
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw RedisError(close_reason_);
        lent = lend_locked();
        if (!lent) queue_.push_back(Queued{std::move(bytes), batch});
        if (stop_tag != 0) tagged = tagged_.emplace(stop_tag, batch);
    }
    struct Untag {
        RedisConnection* self;
        std::optional<std::multimap<std::uint64_t, std::shared_ptr<Batch>>::iterator>& at;
        ~Untag() {
            if (!at) return;
            std::lock_guard lock(self->mutex_);
            self->tagged_.erase(*at);
        }
    } untag{this, tagged};
    if (lent) {
        ++lent_calls_;
        LentTrip trip(*this, std::move(lent), std::move(bytes), batch, std::move(replies), limit);
        trip.wait();
        return trip.finish();
    }
    wake();
    cv_.notify_all();
    if (replies.wait_until(deadline) != std::future_status::ready) {
        const std::string reason = no_answer_message(limit);
        expire(batch, reason);
        // The I/O thread fails the batch with the same reason unless its answer came first.
        if (replies.wait_for(std::min<std::chrono::milliseconds>(limit, std::chrono::seconds(2))) !=
            std::future_status::ready)
            throw RedisError(reason);
    }
    return replies.get();
}

RedisConnection::LentTrip::LentTrip(RedisConnection& owner, std::shared_ptr<RedisTransport> transport,
                                    std::string bytes, std::shared_ptr<Batch> batch,
                                    std::future<std::vector<RedisValue>> outcome, std::chrono::milliseconds limit)
    : owner_(owner),
      transport_(std::move(transport)),
      bytes_(std::move(bytes)),
      batch_(std::move(batch)),
      stopped_(std::move(outcome)),
      limit_(limit),
      deadline_(Clock::now() + limit),
      reader_(std::make_unique<RedisReplyReader>()) {}

RedisConnection::LentTrip::~LentTrip() {
    if (finished_) return;
    try {
        finish();
    } catch (...) {
        // Nobody is left to tell: the socket is given back reset all the same.
    }
}

int RedisConnection::LentTrip::fd() const { return transport_->fd(); }

RedisConnection::LentTrip::Next RedisConnection::LentTrip::advance(std::size_t max_read) {
    using Io = RedisTransport::Io;
    auto waiting_for = [](Io io) { return io == Io::want_write ? Next::write : Next::read; };
    if (finished_ || !lost_.empty() || timed_out_) return Next::done;
    try {
        while (written_ < bytes_.size()) {
            std::size_t written = 0;
            auto io = transport_->try_write(bytes_.data() + written_, bytes_.size() - written_, written);
            if (io == Io::closed) throw RedisError("the server closed the connection");
            if (io != Io::done) return waiting_for(io);
            written_ += written;
        }
        char buffer[16 * 1024];
        while (replies_.size() < batch_->expected) {
            if (bytes_read_ >= max_read) return Next::read;
            std::size_t got = 0;
            auto io = transport_->try_read(buffer, sizeof buffer, got);
            if (io == Io::closed) throw RedisError("the server closed the connection");
            if (io == Io::done) {
                bytes_read_ += got;
                reader_->feed(buffer, got);
                drain_replies(*reader_, [&](RedisValue value) { replies_.push_back(std::move(value)); });
            } else if (!transport_->has_buffered()) {
                return waiting_for(io);
            }
        }
    } catch (const RedisError& error) {
        lost_ = error.what();
    }
    return Next::done;
}

void RedisConnection::LentTrip::wait() {
    for (Next next = advance(); next != Next::done; next = advance()) {
        // Waits for the socket as advance() asks; gives up once the deadline has passed.
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) {
                timed_out_ = true;
                return;
            }
            pollfd p{transport_->fd(), static_cast<short>(next == Next::write ? POLLOUT : POLLIN), 0};
            const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
            if (rc > 0 || (rc < 0 && errno != EINTR)) break;  // the next step says what came
        }
    }
}

std::vector<RedisValue> RedisConnection::LentTrip::finish() {
    finished_ = true;
    RedisConnection& self = owner_;
    // A Stop may have ended the call first: it failed the batch with its reason.
    const bool ours = !batch_->settled.exchange(true);
    const bool complete = replies_.size() >= batch_->expected;
    const bool answered = ours && lost_.empty() && !timed_out_ && complete;
    if (lost_.empty() && !timed_out_ && !complete) lost_ = "the round trip was given up before its answer";
    std::string reason;
    {
        std::lock_guard lock(self.mutex_);
        self.lent_ = false;
        self.watch_socket(EPOLLIN);
        // The I/O thread slept through the round trip: the socket is idle again at once.
        self.idle_ = answered && self.parked_ && self.queue_.empty() && self.expired_reason_.empty() && !self.closed_;
        if (!answered) {
            // As a request in flight on the I/O thread fails: the same words, and the socket
            // is reset, since a late reply would come out of step with the next caller's.
            if (self.closed_) reason = self.close_reason_;
            else if (timed_out_) reason = no_answer_message(limit_);
            else reason = fmt::format("Connection to {} lost: {}", self.endpoint_.address(), lost_);
            if (!self.closed_) {
                self.reset_after_lend_ = true;
                if (self.expired_reason_.empty()) self.expired_reason_ = reason;
            }
        }
    }
    self.cv_.notify_all();
    if (answered) return std::move(replies_);
    transport_->interrupt();
    self.wake();
    if (!ours) return stopped_.get();  // throws the Stop's failure
    throw RedisError(reason);
}

void RedisConnection::stop(std::uint64_t stop_tag, const std::string& reason) {
    std::shared_ptr<RedisTransport> live;
    {
        std::lock_guard lock(mutex_);
        bool sent = false;
        for (auto [at, end] = tagged_.equal_range(stop_tag); at != end; ++at) {
            const auto& batch = at->second;
            if (batch->settled) continue;
            auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) { return q.batch == batch; });
            if (queued != queue_.end()) queue_.erase(queued);
            else sent = true;
            batch->fail(reason);
        }
        if (!sent || closed_) return;
        if (expired_reason_.empty()) expired_reason_ = kResetByStopText;
        live = live_;
    }
    if (live) live->interrupt();
    wake();
}

void RedisConnection::expire(const std::shared_ptr<Batch>& batch, const std::string& reason) {
    std::shared_ptr<RedisTransport> live;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // Still queued (the socket is being re-established): it is simply not sent.
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->batch == batch) {
                queue_.erase(it);
                batch->fail(reason);
                return;
            }
        }
        if (expired_reason_.empty()) expired_reason_ = reason;
        live = live_;
    }
    if (live) live->interrupt();
    wake();
}

void RedisConnection::fail_all(std::deque<std::shared_ptr<Batch>>& batches, const std::string& reason) {
    for (auto& batch : batches) batch->fail(reason);
    batches.clear();
}

void RedisConnection::fail_queued(const std::string& reason) {
    std::deque<Queued> failed;
    {
        std::lock_guard lock(mutex_);
        failed.swap(queue_);
    }
    for (auto& queued : failed) queued.batch->fail(reason);
}

void RedisConnection::run() {
    std::shared_ptr<RedisTransport> transport = std::move(first_);
    while (!closed_) {
        if (!transport) {
            if (!policy_.reconnect) break;
            try {
                transport = connect_with_retries(
                    endpoint_, policy_,
                    [this](std::chrono::milliseconds wait) {
                        std::unique_lock lock(mutex_);
                        return !cv_.wait_for(lock, wait, [this] { return closed_.load(); });
                    },
                    // A server that takes the socket and never answers the login (a frozen
                    // host) holds the connect until its bound: close() must reach that socket.
                    [this](const std::shared_ptr<RedisTransport>& opened) {
                        std::lock_guard lock(mutex_);
                        if (closed_) return false;
                        live_ = opened;
                        return true;
                    });
                ++reconnects_;
            } catch (const RedisError& error) {
                {
                    std::lock_guard lock(mutex_);
                    live_.reset();
                }
                if (closed_) break;
                // Unreachable for now: what waits fails, and the next request tries again.
                fail_queued(dynamic_cast<const RedisSilence*>(&error)
                                ? std::string(error.what())
                                : fmt::format("Failed to reconnect to {}: {}", endpoint_.address(), error.what()));
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                continue;
            }
        }
        {
            std::lock_guard lock(mutex_);
            live_ = transport;
            expired_reason_.clear();  // a deadline that passed meanwhile ended the old socket
            if (closed_) break;
        }
        bool keep_going = serve(*transport);
        {
            std::lock_guard lock(mutex_);
            live_.reset();
        }
        transport.reset();
        if (!keep_going) break;
    }
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (close_reason_.empty()) close_reason_ = "Redis connection closed";
        reason = close_reason_;
        live_.reset();
    }
    fail_queued(reason);
}

bool RedisConnection::serve(RedisTransport& transport) {
    RedisReplyReader reader;
    std::deque<std::shared_ptr<Batch>> in_flight;
    std::string out;
    std::size_t written_total = 0;
    std::vector<char> buffer(64 * 1024);
    std::string lost;
    // Reads what the socket holds and hands the replies out in order; true when the stream
    // needs the socket writable before it can read on (a TLS renegotiation).
    auto read_ready = [&] {
        for (;;) {
            std::size_t got = 0;
            auto io = transport.try_read(buffer.data(), buffer.size(), got);
            if (io == RedisTransport::Io::closed) throw RedisError("the server closed the connection");
            if (io == RedisTransport::Io::want_write) return true;
            if (io == RedisTransport::Io::want_read) return false;
            reader.feed(buffer.data(), got);
            drain_replies(reader, [&](RedisValue value) {
                if (in_flight.empty()) return;  // nothing asked for it
                auto& batch = in_flight.front();
                batch->replies.push_back(std::move(value));
                if (batch->replies.size() == batch->expected) {
                    batch->succeed();
                    in_flight.pop_front();
                }
            });
        }
    };
    {
        std::lock_guard lock(mutex_);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = transport.fd();
        if (::epoll_ctl(wait_fd_, EPOLL_CTL_ADD, transport.fd(), &event) == 0) {
            watched_fd_ = transport.fd();
            watched_events_ = EPOLLIN;
        } else {
            lost = "cannot watch the socket";
        }
    }
    try {
        if (!lost.empty()) throw RedisError(lost);
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                parked_ = false;
                idle_ = false;
                // The socket is lent to a caller: it is that caller's until it gives it back.
                cv_.wait(lock, [this] { return !lent_ || closed_; });
                if (closed_) break;
                if (reset_after_lend_) {
                    // The caller's round trip failed on it: the socket goes, and what waits
                    // in the queue goes out on the next one.
                    reset_after_lend_ = false;
                    throw RedisError("the socket was reset");
                }
            }
            // Bytes that came while nothing was owed were sent unasked: they are read (and
            // dropped) before the next request goes out, never taken as its answer.
            bool wants_write = in_flight.empty() && read_ready();
            {
                std::lock_guard lock(mutex_);
                while (!queue_.empty()) {
                    out += queue_.front().bytes;
                    in_flight.push_back(std::move(queue_.front().batch));
                    queue_.pop_front();
                }
            }
            while (written_total < out.size()) {
                std::size_t written = 0;
                auto io = transport.try_write(out.data() + written_total, out.size() - written_total, written);
                if (io == RedisTransport::Io::closed) throw RedisError("the server closed the connection");
                if (io == RedisTransport::Io::want_write) {
                    wants_write = true;
                    break;
                }
                if (io == RedisTransport::Io::want_read) break;
                written_total += written;
            }
            if (written_total == out.size()) {
                out.clear();
                written_total = 0;
            }
            if (!in_flight.empty() || wants_write) wants_write = read_ready() || wants_write;
            if (transport.has_buffered()) continue;
            {
                // Nothing to write and nothing owed: a caller may take the socket meanwhile.
                std::lock_guard lock(mutex_);
                idle_ = in_flight.empty() && out.empty() && queue_.empty() && !wants_write;
                parked_ = true;
                watch_socket(EPOLLIN | (wants_write ? EPOLLOUT : 0u));
            }
            epoll_event events[2];
            const int ready = ::epoll_wait(wait_fd_, events, 2, -1);
            if (ready < 0 && errno != EINTR) throw RedisError("poll failed");
            ++io_wakeups_;
            for (int i = 0; i < ready; ++i) {
                if (events[i].data.fd != wake_fd_) continue;
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
            }
        }
    } catch (const RedisError& error) {
        lost = error.what();
    }
    std::string reason;
    {
        std::unique_lock lock(mutex_);
        idle_ = false;
        reset_after_lend_ = false;
        // A caller that holds the socket still is done with it before it goes, unless the
        // connection is closing: the close interrupted the socket, so a caller still on it
        // fails at its next step, and one whose loop has stopped (the program's end) never
        // takes that step. Its trip keeps the transport until then.
        cv_.wait(lock, [this] { return !lent_ || closed_; });
        idle_ = false;
        parked_ = false;
        if (watched_fd_ >= 0) ::epoll_ctl(wait_fd_, EPOLL_CTL_DEL, watched_fd_, nullptr);
        watched_fd_ = -1;
        if (closed_) reason = close_reason_;
        else if (!expired_reason_.empty()) {
            reason = std::move(expired_reason_);
            expired_reason_.clear();
            if (!policy_.reconnect) {
                close_reason_ = reason;
                closed_ = true;
            }
        } else if (!policy_.reconnect) {
            close_reason_ = fmt::format("Connection to {} lost: {}", endpoint_.address(), lost);
            closed_ = true;
            reason = close_reason_;
        } else {
            reason = fmt::format("Connection to {} lost: {}", endpoint_.address(), lost);
        }
    }
    fail_all(in_flight, reason);
    return !closed_;
}

}  // namespace zentrova::infrastructure::database::redis
