// One multiplexed connection to a Redis server, shared by every caller of a driver.
//
// A caller's commands (one, or a pipeline sent whole) and its reply slot are queued under
// one lock, so batches never interleave and replies complete in the order they were sent.
// One I/O thread owns the socket: it writes the queued bytes, parses the replies with
// RedisReplyReader and hands them to the slots. While it has nothing in flight it may lend
// the socket to one caller, who then writes its batch and reads the replies itself (the
// I/O thread does not touch the socket until it is given back), so that a lone call does
// not wait for two thread hand-offs. A TLS session is still used by one thread at a time.
//
// The login (AUTH with the URL's user and password, SELECT when the database is not 0) is
// run at connect time and replayed on every reconnect. A dropped connection fails the
// requests in flight (they are never re-sent, a command may have run) and reconnects at
// once with the retry policy; commands issued meanwhile wait for the new connection. A
// request that gets no answer by its deadline (a frozen host keeps the socket open and
// silent) fails the connection the same way: every request in flight fails with "Redis did
// not answer within N s", because the replies still due would arrive out of step, and the
// next request goes out on a fresh socket. A
// refusal by the server (a wrong password, a missing right, a bad database index) or an
// unverifiable certificate stops the retries at once.
#pragma once

#include "base/peer_timeout.hpp"
#include "infrastructure/database/redis/redis_endpoint.hpp"
#include "infrastructure/database/redis/redis_value.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::infrastructure::database::redis {

class RedisReplyReader;
class RedisTransport;

struct RedisRetryPolicy {
    int retries = 6;  // attempts after the first
    std::chrono::milliseconds first_backoff{100};  // doubled after every failed attempt
    std::chrono::milliseconds attempt_timeout{5000};
    bool reconnect = true;  // false: a drop closes the connection for good
    // A request's deadline unless it names its own; it also bounds a whole (re)connect.
    std::chrono::milliseconds request_timeout = base::peer_answer_timeout();

    static RedisRetryPolicy once() { return {0, std::chrono::milliseconds(0), std::chrono::milliseconds(5000), false}; }
};

// "Redis did not answer within 30 s" for the deadline that passed.
std::string no_answer_message(std::chrono::milliseconds timeout);

using RedisCommand = std::vector<std::string>;  // the name and its arguments, as bytes

class RedisConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Connects (with the retries of the policy) and logs in; throws RedisError.
    static std::unique_ptr<RedisConnection> open(const RedisEndpoint& endpoint, RedisRetryPolicy policy = {});

    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Sends the commands as one batch and returns their replies in order; error replies are
    // values, not exceptions. Throws RedisError when the batch was not sent or not answered
    // (connection lost, closed, not re-established, or no answer by the deadline: `timeout`,
    // else the policy's request_timeout).
    // A `stop_tag` other than 0 lets stop() end the call from another thread.
    std::vector<RedisValue> pipeline(const std::vector<RedisCommand>& commands,
                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                     std::uint64_t stop_tag = 0);
    RedisValue command(const RedisCommand& command, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    class LentTrip;
    // The commands' round trip on the socket, lent to the caller, who drives it (below); none
    // when the socket cannot be lent now (the I/O thread has work, or the socket is being
    // re-established): the caller then goes through pipeline(). Throws RedisError when the
    // connection is closed. The connection must outlive the trip.
    std::unique_ptr<LentTrip> try_lend(const std::vector<RedisCommand>& commands,
                                       std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Fails every queued and in-flight request with `reason` and closes the socket; later
    // calls fail the same way. Safe from any thread, also while a call waits.
    void close(const std::string& reason);
    // As close, and returns once the I/O thread has ended (the program's end: no thread of
    // the connection may reach the libraries being torn down).
    void close_and_join(const std::string& reason);

    // Ends the calls of `stop_tag` that wait now: each fails at once with `reason`. One whose
    // commands went out resets the socket, as a passed deadline does (its replies would come
    // out of step with the next caller's): the other requests in flight on it fail with
    // kResetByStopText, and the next request goes out on a fresh socket. Safe from any thread.
    void stop(std::uint64_t stop_tag, const std::string& reason);
    static constexpr const char* kResetByStopText =
        "The connection to Redis was reset by a Stop of another command before this one was answered";

    const RedisEndpoint& endpoint() const { return endpoint_; }
    const RedisRetryPolicy& policy() const { return policy_; }
    // Connections established after the first one (for tests and diagnostics).
    std::uint64_t reconnect_count() const { return reconnects_.load(); }
    // Times the I/O thread woke from its wait, and calls that ran on the caller's thread on
    // the lent socket (for tests and diagnostics).
    std::uint64_t io_thread_wakeups() const { return io_wakeups_.load(); }
    std::uint64_t lent_calls() const { return lent_calls_.load(); }

private:
    struct Batch;

public:
    // A round trip on the lent socket, driven by its caller: step by step, never waiting (a
    // caller on an event loop watches fd() for what advance() asks), or to its end by wait().
    // It may move to another thread between steps, but is used by one at a time. finish()
    // gives the socket back; a trip dropped unfinished gives it back reset, as a round trip
    // that got no answer does.
    class LentTrip {
    public:
        enum class Next { done, read, write };  // what advance() waits for before it can go on
        ~LentTrip();
        LentTrip(const LentTrip&) = delete;
        LentTrip& operator=(const LentTrip&) = delete;

        // Writes and reads what it can now; stops reading once `max_read` bytes came (the caller
        // may want to read the rest elsewhere). done: every reply is in, or the trip failed.
        Next advance(std::size_t max_read = SIZE_MAX);
        // Waits, blocking, until every reply is in, the trip failed or the deadline passed.
        void wait();
        // The replies; throws RedisError as pipeline() does. Once, after advance() said done
        // (or before, which fails the trip: its replies are not all in).
        std::vector<RedisValue> finish();
        int fd() const;
        std::size_t bytes_read() const { return bytes_read_; }
        Clock::time_point deadline() const { return deadline_; }

    private:
        friend class RedisConnection;
        LentTrip(RedisConnection& owner, std::shared_ptr<RedisTransport> transport, std::string bytes,
                 std::shared_ptr<Batch> batch, std::future<std::vector<RedisValue>> outcome,
                 std::chrono::milliseconds limit);

        RedisConnection& owner_;
        std::shared_ptr<RedisTransport> transport_;
        std::string bytes_;
        std::shared_ptr<Batch> batch_;
        std::future<std::vector<RedisValue>> stopped_;  // the batch's outcome, set by a Stop
        std::chrono::milliseconds limit_;
        Clock::time_point deadline_;
        std::size_t written_ = 0;
        std::size_t bytes_read_ = 0;
        std::unique_ptr<RedisReplyReader> reader_;
        std::vector<RedisValue> replies_;
        std::string lost_;
        bool timed_out_ = false;
        bool finished_ = false;
    };

private:
    struct Batch {
        std::size_t expected = 0;
        std::vector<RedisValue> replies;
        std::promise<std::vector<RedisValue>> done;
        // Answered (or failed) already: a stopped batch is failed before the I/O thread is done
        // with it, and the promise takes one outcome.
        std::atomic<bool> settled{false};

        void succeed() {
            if (!settled.exchange(true)) done.set_value(std::move(replies));
        }
        void fail(const std::string& reason);
    };
    struct Queued {
        std::string bytes;
        std::shared_ptr<Batch> batch;
    };

    RedisConnection(RedisEndpoint endpoint, RedisRetryPolicy policy, std::shared_ptr<RedisTransport> transport);

    void run();
    bool serve(RedisTransport& transport);  // false when the connection must end for good
    // Takes the socket for a caller's round trip when the I/O thread is idle; under mutex_.
    std::shared_ptr<RedisTransport> lend_locked();
    void fail_all(std::deque<std::shared_ptr<Batch>>& batches, const std::string& reason);
    void fail_queued(const std::string& reason);
    void expire(const std::shared_ptr<Batch>& batch, const std::string& reason);
    void wake();

    RedisEndpoint endpoint_;
    RedisRetryPolicy policy_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Queued> queue_;         // waiting to be written
    std::shared_ptr<RedisTransport> live_;  // the socket in use, for close() to interrupt
    std::atomic<bool> closed_{false};
    std::string close_reason_;
    std::string expired_reason_;  // set when a deadline passed: the live socket is being reset
    bool reconnecting_ = false;
    // The I/O thread owes nothing and writes nothing: a caller may then run its round trip on
    // the socket itself (`lent_`), which saves the two hand-offs to the I/O thread and back.
    // While lent, the I/O thread leaves the socket alone, and the socket is out of its wait
    // set, so that the caller's reply does not wake it: it sleeps on, and a caller that gives
    // the socket back answered leaves it idle for the next one.
    bool idle_ = false;
    bool lent_ = false;
    // The I/O thread is in (or about to enter) its wait and has not yet looked at the state
    // again: until it has, nothing but the wait is touched by it.
    bool parked_ = false;
    bool reset_after_lend_ = false;  // the lent round trip failed: the socket is reset
    int wake_fd_ = -1;
    int wait_fd_ = -1;        // epoll: the wake-up descriptor, and the socket unless lent
    int watched_fd_ = -1;     // the socket registered in wait_fd_
    std::uint32_t watched_events_ = 0;
    void watch_socket(std::uint32_t events);  // under mutex_
    std::atomic<std::uint64_t> reconnects_{0};
    std::atomic<std::uint64_t> io_wakeups_{0};
    std::atomic<std::uint64_t> lent_calls_{0};
    std::multimap<std::uint64_t, std::shared_ptr<Batch>> tagged_;  // calls stop() can end
    std::shared_ptr<RedisTransport> first_;
    std::mutex join_mutex_;  // close_and_join and the destructor may both join
    std::thread thread_;
};

}  // namespace zentrova::infrastructure::database::redis
