// The running program under load through its loopback bridge: a page that stops reading
// while large replies pile up for it, a burst of calls sent without waiting, and a large
// analysis text; in each, another page must go on being answered at once, and the threads
// and memory the program holds must come back to what they were.
#include "base/runtime.hpp"
#include "domain/entities/json.hpp"
#include "support/child_process.hpp"
#include "support/lagging_ws_peer.hpp"
#include "support/sanitizer_bounds.hpp"
#include "support/serve_process.hpp"
#include "support/ws_client.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::tests {
namespace {

// The answer times of one page's calls. A page that is held up waits for seconds; the
// scheduler of a busy machine may delay any single call by a few tens of milliseconds, so
// the bound is on nearly every call, with a looser one on the slowest.
struct Latencies {
    std::vector<std::chrono::milliseconds> times;
    void add(std::chrono::milliseconds t) { times.push_back(t); }
    std::chrono::milliseconds nearly_all() const {
        auto sorted = times;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty()) return std::chrono::milliseconds{0};
        return sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
    }
    std::chrono::milliseconds slowest() const {
        return times.empty() ? std::chrono::milliseconds{0} : *std::max_element(times.begin(), times.end());
    }
};

void expect_held_up_by_nobody(const Latencies& l) {
    EXPECT_LE(l.nearly_all(), support::time_bound(std::chrono::milliseconds{100}))
        << "95th percentile over " << l.times.size() << " calls";
    EXPECT_LE(l.slowest(), support::time_bound(std::chrono::milliseconds{500})) << "slowest of " << l.times.size() << " calls";
}


using domain::entities::Json;
using support::LaggingPeer;
using support::ServeProcess;
using support::TempDir;
using support::WsClient;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A field of /proc/PID/status, as a number (VmRSS in kB, Threads).
long status_field(pid_t pid, const std::string& name) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    return -1;
}
long rss_mb(pid_t pid) { return status_field(pid, "VmRSS") / 1024; }

long open_fds(pid_t pid) {
    long count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// Waits until the process holds at most `limit` descriptors; the last reading.
long fds_settle_to(pid_t pid, long limit, std::chrono::seconds within) {
    const auto end = Clock::now() + within;
    long fds = open_fds(pid);
    while (fds > limit && Clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        fds = open_fds(pid);
    }
    return fds;
}

// Waits until the process's RSS is at most `limit_mb`; the last reading.
long rss_settles_to(pid_t pid, long limit_mb, std::chrono::seconds within) {
    const auto end = Clock::now() + within;
    long rss = rss_mb(pid);
    while (rss > limit_mb && Clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        rss = rss_mb(pid);
    }
    return rss;
}

// The server inherits this process's processors, and so its pool size.
std::size_t pool_size() { return zentrova::base::runtime_pool_size(); }

// A page: calls with ids, each reply matched by id; events met on the way go to `on_event`.
class Page {
public:
    explicit Page(const ServeProcess& server) {
        ws_.connect(fmt::format("http://127.0.0.1:{}/ipc?token={}", server.port(), server.token()));
    }

    int send(const std::string& cmd, const Json& args) {
        const int id = ++next_id_;
        ws_.send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
        return id;
    }

    // Replies come in the order calls end, not the order they were sent.
    Json reply_to(int id, std::chrono::milliseconds limit = 30s) {
        if (auto early = early_.find(id); early != early_.end()) {
            Json reply = std::move(early->second);
            early_.erase(early);
            return reply;
        }
        const auto end = Clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            auto text = ws_.recv(std::max(left, 1ms));
            if (!text) throw std::runtime_error(fmt::format("no reply to call {}", id));
            // Events are handed over as text: a stream's chunks run to megabytes, and parsing
            // them here would time this page rather than the server.
            if (text->starts_with(R"({"event":)")) {
                if (on_event) on_event(*text);
                continue;
            }
            Json message = Json::parse(*text);
            if (message["id"] == id) return message;
            if (!message["id"].is_number_integer()) throw std::runtime_error("a reply without a call: " + message.dump());
            const int other = message["id"].get<int>();
            early_[other] = std::move(message);
        }
    }

    Json ok(const std::string& cmd, const Json& args = Json::object()) {
        Json reply = reply_to(send(cmd, args));
        if (reply["ok"] != true) throw std::runtime_error(cmd + " failed: " + reply.dump());
        return reply["value"];
    }

    // How long one get_folders takes, there and back.
    std::chrono::milliseconds time_get_folders() {
        const auto sent = Clock::now();
        Json reply = reply_to(send("get_folders", Json::object()), 10s);
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    }

    WsClient& socket() { return ws_; }
    std::function<void(const std::string&)> on_event;

private:
    WsClient ws_;
    int next_id_ = 0;
    std::map<int, Json> early_;
};

struct PgPeer {
    std::string host;
    int port = 0;
    std::string user;

    static std::optional<PgPeer> from_env() {
        const char* host = std::getenv("ZENTROVA_TEST_PG_HOST");
        const char* port = std::getenv("ZENTROVA_TEST_PG_PORT");
        const char* user = std::getenv("ZENTROVA_TEST_PG_USER");
        if (!host || !port || !user) return std::nullopt;
        return PgPeer{host, std::atoi(port), user};
    }

    // A saved and connected PostgreSQL connection; its id.
    std::string connect(Page& page, const std::string& name) const {
        Json config{{"name", name},         {"driver", "postgresql"}, {"host", host},         {"port", port},
                    {"username", user},     {"database", "postgres"}, {"sslMode", "disable"}, {"useSrv", false}};
        std::string id = page.ok("create_connection", {{"config", config}})["id"];
        page.ok("connect_to_database", {{"id", id}});
        return id;
    }
};

// A connection of another program on the machine that sends requests one after another
// without waiting for their answers (HTTP pipelining), and reads none of them.
class PipeliningPeer {
public:
    PipeliningPeer(std::uint16_t port, std::string request) : fd_(::socket(AF_INET, SOCK_STREAM, 0)), request_(std::move(request)) {
        // The smallest window: the server's answers fill it at once.
        int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        support::connect_to_loopback(fd_, port);
    }
    ~PipeliningPeer() { ::close(fd_); }
    PipeliningPeer(const PipeliningPeer&) = delete;
    PipeliningPeer& operator=(const PipeliningPeer&) = delete;

    // Sends the request again and again until the server stops taking them for a while (it
    // holds answers it cannot hand over), ends the connection, or `most` bytes went.
    void send_until_held(std::size_t most) {
        std::string batch;
        while (batch.size() < (64u << 10)) batch += request_;
        std::size_t sent = 0;
        auto last_taken = Clock::now();
        while (sent < most && Clock::now() - last_taken < 300ms) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            if (p.revents & (POLLERR | POLLHUP)) return;
            const ssize_t n = ::send(fd_, batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                last_taken = Clock::now();
            }
        }
    }

    // Whether the server has ended the connection by `end`: reads (and drops) its answers.
    bool ended_by_server(Clock::time_point end) {
        char buffer[65536];
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            if (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
        }
        return false;
    }

private:
    int fd_;
    std::string request_;
};

// One HTTP request on a connection of its own, as a browser or another program sends it: the
// answer's head and body (by its Content-Length) are read, and the connection is left open
// (`keep`) or closed by this side.
struct HttpExchange {
    int fd = -1;
    std::string answer;
    HttpExchange(std::uint16_t port, const std::string& request) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        support::connect_to_loopback(fd, port);
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const auto end = Clock::now() + 10s;
        std::size_t whole = std::string::npos;
        char buffer[65536];
        while (answer.size() < whole && Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
            const auto head_end = answer.find("\r\n\r\n");
            if (whole == std::string::npos && head_end != std::string::npos) {
                const auto length = answer.find("Content-Length: ");
                whole = head_end + 4 + (length < head_end ? std::stoul(answer.substr(length + 16)) : 0);
            }
        }
    }
    ~HttpExchange() { ::close(fd); }
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;
};

class ServerUnderLoad : public ::testing::Test {
protected:
    TempDir dir;
    ServeProcess server{ZENTROVA_BINARY, support::isolated_environment(dir.path())};
};

// A page stops reading and asks for 150 replies of 1 MB each: another page's 300,000-row
// stream runs to the end and a third page's calls are answered within 100 ms throughout; the
// stalled page is closed once past its budget, before most replies reached it, and the memory
// they took is given back.
TEST_F(ServerUnderLoad, APageThatStopsReadingHoldsUpNoOther) {
    auto pg = PgPeer::from_env();
    if (!pg) GTEST_SKIP() << "no PostgreSQL (scripts/test starts one)";
    Page page(server);
    // A run on a connection stops the one before it there, so the large replies use many:
    // more workers than connections would cut most of them short.
    std::vector<std::string> large;
    for (int i = 0; i < 40; ++i) large.push_back(pg->connect(page, fmt::format("large {}", i)));
    const std::string rows = pg->connect(page, "rows");
    constexpr int kLargeReplies = 150;
    auto large_query = [&](int id) {
        return Json{{"id", id},
                    {"cmd", "execute_query"},
                    {"args", {{"connectionId", large[id % large.size()]}, {"query", "SELECT repeat('x', 1000000)"}}}};
    };
    // The same calls from a page that reads: the connections' own buffers grow to their size
    // and stay, so idle is measured after them.
    std::vector<int> warm_up;
    for (int i = 0; i < kLargeReplies; ++i) warm_up.push_back(page.send("execute_query", large_query(i)["args"]));
    for (int id : warm_up) page.reply_to(id);
    for (int i = 0; i < 200; ++i) page.time_get_folders();
    std::this_thread::sleep_for(1s);
    const long idle_rss = rss_mb(server.pid());

    LaggingPeer stalled(server.port(), server.token());
    for (int i = 0; i < kLargeReplies; ++i) stalled.send_text(large_query(i).dump());
    Page watcher(server);

    // A chunk's payload ends with its running row count and whether it is the last.
    std::size_t streamed = 0;
    bool done = false;
    page.on_event = [&](const std::string& event) {
        if (!event.starts_with(R"({"event":"query-stream-load")")) return;
        const auto total = event.rfind(R"("totalRowsSoFar":)");
        ASSERT_NE(total, std::string::npos);
        streamed = std::stoul(event.substr(total + 17));
        done = done || event.find(R"("done":true)", total) != std::string::npos;
    };
    const int stream = page.send("execute_query_stream",
                                 {{"connectionId", rows},
                                  {"query", "SELECT g, md5(g::text) AS h FROM generate_series(1, 300000) g"},
                                  {"streamId", "load"}});
    Json first = page.reply_to(stream);
    ASSERT_EQ(first["ok"], true) << first.dump();

    // The page that streams takes its chunks as they come; a third page times its calls.
    Latencies latencies;
    int timed = 0;
    const auto end = Clock::now() + 60s;
    while ((!done || timed < 100) && Clock::now() < end) {
        latencies.add(watcher.time_get_folders());
        ++timed;
        while (auto text = page.socket().recv(0ms)) page.on_event(*text);
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(streamed, 300000u);
    expect_held_up_by_nobody(latencies);

    // Read only once it is closed: a page that reads again is no longer behind.
    ASSERT_TRUE(server.wait_for_output("closed WebSocket", 20s)) << "the stalled page was never cut off";
    auto closing = stalled.read_until_closed(30000);
    EXPECT_LT(closing.texts, kLargeReplies);
    EXPECT_EQ(closing.code, 1008);
    const long settled = idle_rss + support::memory_bound_mb(40);
    EXPECT_LE(rss_settles_to(server.pid(), settled, 10s), settled) << "idle at " << idle_rss << " MB";
    EXPECT_LE(watcher.time_get_folders(), support::time_bound(100ms));
}

// A slow server holds every worker with one page's statements: that page's Stop still reaches
// the server at once and the statement ends as cancelled, instead of waiting for a worker that
// only a statement ending by itself gives back. Runs sent before a Stop that still wait for a
// worker are stopped as they start, streamed or not.
TEST_F(ServerUnderLoad, StopIsAnsweredAtOnceWhileSlowStatementsHoldEveryWorker) {
    auto pg = PgPeer::from_env();
    if (!pg) GTEST_SKIP() << "no PostgreSQL (scripts/test starts one)";
    Page page(server);
    // One connection per statement: a run stops the one before it on its own connection.
    std::vector<std::string> slow;
    for (std::size_t i = 0; i < pool_size(); ++i) slow.push_back(pg->connect(page, fmt::format("slow {}", i)));
    const std::string later = pg->connect(page, "later");
    const std::string streamed_later = pg->connect(page, "streamed later");
    std::vector<int> runs;
    for (const auto& id : slow) runs.push_back(page.send("execute_query", {{"connectionId", id}, {"query", "SELECT pg_sleep(30)"}}));
    // Time for the first to reach the server (and name its process); every worker is taken.
    std::this_thread::sleep_for(2s);
    const int waiting = page.send("execute_query", {{"connectionId", later}, {"query", "SELECT 1"}});
    const int waiting_stream = page.send("execute_query_stream",
                                         {{"connectionId", streamed_later}, {"query", "SELECT 2"}, {"streamId", "later"}});

    auto stop = [&](const std::string& connection) {
        const auto sent = Clock::now();
        Json reply = page.reply_to(page.send("cancel_query", {{"connectionId", connection}}), 40s);
        EXPECT_LE(Clock::now() - sent, 5s) << connection;
        return reply;
    };
    // The assistant's Stop does not wait either: its run goes on calling tools until it is seen.
    {
        const auto sent = Clock::now();
        Json reply = page.reply_to(page.send("ai_chat_cancel", {{"streamId", "ai-stream-none"}}), 40s);
        EXPECT_LE(Clock::now() - sent, 5s);
        EXPECT_EQ(reply["value"], false);
    }
    // Nothing of theirs runs yet.
    EXPECT_EQ(stop(later)["value"], false);
    EXPECT_EQ(stop(streamed_later)["value"], false);
    EXPECT_EQ(stop(slow[0])["value"], true);
    const auto cancelled = [](const Json& reply) {
        return reply["ok"] == false &&
               reply["value"].dump().find("canceling statement due to user request") != std::string::npos;
    };
    Json stopped = page.reply_to(runs[0], 10s);
    EXPECT_TRUE(cancelled(stopped)) << stopped.dump();
    // The worker it gave back takes the runs that waited.
    for (int id : {waiting, waiting_stream}) {
        Json reply = page.reply_to(id, 10s);
        EXPECT_TRUE(cancelled(reply)) << reply.dump();
    }

    for (std::size_t i = 1; i < slow.size(); ++i) page.send("cancel_query", {{"connectionId", slow[i]}});
    for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(page.reply_to(runs[i], 40s)["ok"], false);
    // A run sent after the Stops runs.
    EXPECT_EQ(page.ok("execute_query", {{"connectionId", later}, {"query", "SELECT 3 AS n"}})["rows"][0]["n"], 3);
}

// A page dropped while its stream's rows trickle in: the statement is stopped on the server at
// once, not only when a chunk it can no longer send is ready (which for a sparse result may be
// never), and its connection serves the next run.
TEST_F(ServerUnderLoad, APageDroppedMidStreamHasItsStatementStopped) {
    auto pg = PgPeer::from_env();
    if (!pg) GTEST_SKIP() << "no PostgreSQL (scripts/test starts one)";
    Page watcher(server);
    const std::string streamed = pg->connect(watcher, "streamed");
    const std::string looking = pg->connect(watcher, "looking");
    auto running = [&] {
        Json result = watcher.ok("execute_query", {{"connectionId", looking},
                                                   {"query", "SELECT count(*)::int AS n FROM pg_stat_activity WHERE state = "
                                                             "'active' AND query LIKE '%pg_sleep(0.01)%' AND pid <> pg_backend_pid()"}});
        return result["rows"][0]["n"].get<int>();
    };
    {
        Page dropped(server);
        Json first = dropped.reply_to(
            dropped.send("execute_query_stream", {{"connectionId", streamed},
                                                  {"query", "SELECT g, pg_sleep(0.01) FROM generate_series(1, 6000) g"},
                                                  {"streamId", "dropped"}}),
            30s);
        ASSERT_EQ(first["ok"], true) << first.dump();
        EXPECT_EQ(running(), 1);
    }
    const auto dropped_at = Clock::now();
    while (running() != 0 && Clock::now() - dropped_at < 30s) std::this_thread::sleep_for(100ms);
    EXPECT_LE(Clock::now() - dropped_at, 3s);
    EXPECT_EQ(watcher.ok("execute_query", {{"connectionId", streamed}, {"query", "SELECT 5 AS n"}})["rows"][0]["n"], 5);
}

// 50,000 calls sent without waiting: the threads stay at the pool's size, every call gets an
// answer or "Too many calls in flight" (never nothing), another page is answered within
// 100 ms meanwhile, and memory returns to within 20 MB of idle.
TEST_F(ServerUnderLoad, ABurstOfCallsIsBoundedInThreadsAndMemory) {
    Page burst(server);
    Page other(server);
    for (int i = 0; i < 20; ++i) other.time_get_folders();
    std::this_thread::sleep_for(1s);
    const long idle_rss = rss_mb(server.pid());
    const long idle_threads = status_field(server.pid(), "Threads");

    constexpr int kCalls = 50000;
    int last = 0;
    for (int i = 0; i < kCalls; ++i) last = burst.send("get_folders", Json::object());

    std::atomic<long> most_threads{0};
    Latencies latencies;
    std::jthread watcher([&] {
        for (int i = 0; i < 50; ++i) {
            most_threads = std::max(most_threads.load(), status_field(server.pid(), "Threads"));
            std::this_thread::sleep_for(20ms);
        }
    });
    for (int i = 0; i < 20; ++i) latencies.add(other.time_get_folders());

    // Refusals overtake the answers of earlier calls: the replies come in any order.
    int answered = 0, refused = 0;
    std::vector<bool> seen(static_cast<std::size_t>(last) + 1, false);
    while (answered + refused < kCalls) {
        auto text = burst.socket().recv(60s);
        ASSERT_TRUE(text.has_value()) << answered << " answered and " << refused << " refused, then nothing";
        Json reply = Json::parse(*text);
        const int id = reply["id"].get<int>();
        ASSERT_FALSE(seen[static_cast<std::size_t>(id)]) << "answered twice: " << id;
        seen[static_cast<std::size_t>(id)] = true;
        if (reply["ok"] == true) ++answered;
        else if (reply["value"] == "Too many calls in flight") ++refused;
        else ADD_FAILURE() << reply.dump();
    }
    watcher.join();
    EXPECT_EQ(answered + refused, kCalls);
    EXPECT_GE(answered, 10000);
    EXPECT_LE(most_threads.load(), idle_threads + static_cast<long>(pool_size())) << "idle with " << idle_threads;
    expect_held_up_by_nobody(latencies);
    const long settled = idle_rss + support::memory_bound_mb(20);
    EXPECT_LE(rss_settles_to(server.pid(), settled, 10s), settled) << "idle at " << idle_rss << " MB";
}

// A 20 MB text for the safety analysis runs on a worker: another page's calls are answered
// within 100 ms while it is analysed.
TEST_F(ServerUnderLoad, ALargeAnalysisDoesNotHoldUpAnotherPage) {
    Page analysing(server);
    Page other(server);
    for (int i = 0; i < 5; ++i) other.time_get_folders();

    std::string text = "SELECT 1 FROM t WHERE ";
    for (int i = 0; i < 2000000; ++i) text += "a = 1 AND ";
    text += "true";
    const int id = analysing.send("analyze_query_safety", {{"query", text}});
    Latencies latencies;
    int timed = 0;
    std::optional<std::string> answer;
    const auto end = Clock::now() + support::time_bound(60s);
    while (!answer && Clock::now() < end) {
        latencies.add(other.time_get_folders());
        ++timed;
        answer = analysing.socket().recv(1ms);
    }
    ASSERT_TRUE(answer.has_value());
    Json reply = Json::parse(*answer);
    EXPECT_EQ(reply["id"], id);
    EXPECT_EQ(reply["value"]["riskLevel"], "safe") << reply.dump().substr(0, 300);
    expect_held_up_by_nobody(latencies);
    EXPECT_GT(timed, 0);
}

// Another program on the machine pipelines requests without the token and reads none of the
// answers. Each such connection ends at the first refusal: it must not stay open, a descriptor
// of the server's for each, for as long as that program likes while the server waits to hand
// over refusals nobody takes (every connection not carrying a request is bounded in number and
// time, and so are these); the page meanwhile connects and is answered.
TEST_F(ServerUnderLoad, PipelinedRequestsWithoutTheTokenHoldNoConnection) {
    Page page(server);
    page.time_get_folders();
    const long idle_fds = open_fds(server.pid());

    // Each sends some 50,000 requests: their refusals are more than the kernel holds for it.
    constexpr int kPeers = 20;
    std::vector<std::unique_ptr<PipeliningPeer>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<PipeliningPeer>(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        peers.back()->send_until_held(std::size_t{3} << 19);
    }
    // Longer than a connection may wait for its request, so that bound plays its part too.
    const long fds = fds_settle_to(server.pid(), idle_fds + 8, 15s);
    EXPECT_LE(fds, idle_fds + 8) << "idle with " << idle_fds << " descriptors";
    Page another(server);
    EXPECT_LE(another.time_get_folders(), 500ms);
    EXPECT_LE(page.time_get_folders(), 500ms);
    int ended = 0;
    const auto ends_by = Clock::now() + 3s;
    for (auto& peer : peers) ended += peer->ended_by_server(ends_by) ? 1 : 0;
    EXPECT_EQ(ended, kPeers);
}

// Connections that had their answer and were then closed by their peer, or left open: a page
// fetching its files, another program asking without the token. Each gives its descriptor
// back: none may stay held once its peer is gone, or a few thousand requests from any program
// on the machine (or a long-lived page's own reloads) would use up the server's descriptors.
TEST_F(ServerUnderLoad, ConnectionsGiveTheirDescriptorBackAfterTheirAnswer) {
    Page page(server);
    page.time_get_folders();
    const long idle_fds = open_fds(server.pid());

    const std::string refused = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string fetched = fmt::format("GET /?token={} HTTP/1.1\r\nHost: x\r\n\r\n", server.token());
    for (int i = 0; i < 200; ++i) {
        HttpExchange exchange(server.port(), i % 4 ? refused : fetched);
        ASSERT_TRUE(exchange.answer.starts_with(i % 4 ? "HTTP/1.1 403" : "HTTP/1.1 200")) << exchange.answer.substr(0, 200);
    }
    std::vector<std::unique_ptr<HttpExchange>> left_open;
    for (int i = 0; i < 20; ++i) left_open.push_back(std::make_unique<HttpExchange>(server.port(), i % 2 ? refused : fetched));

    // Longer than a connection may be left idle.
    const long fds = fds_settle_to(server.pid(), idle_fds + 8, 15s);
    EXPECT_LE(fds, idle_fds + 8) << "idle with " << idle_fds << " descriptors";
    EXPECT_LE(page.time_get_folders(), 500ms);
}

}  // namespace
}  // namespace zentrova::tests
