// The loopback transport against real sockets: a LoopbackServer on its own main context and
// thread, a fake dispatcher, and libsoup clients on other threads.
#include "base/runtime.hpp"
#include "platform/server.hpp"
#include "support/child_process.hpp"
#include "support/lagging_ws_peer.hpp"
#include "support/serve_process.hpp"
#include "support/sanitizer_bounds.hpp"
#include "base/thread_handoff.hpp"
#include "support/ws_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace zentrova::platform {
namespace {

namespace support = tests::support;
using support::HandshakeError;
using support::LaggingPeer;
using support::Headers;
using support::http_get;
using support::WsClient;
using namespace std::chrono_literals;

constexpr std::size_t kEventCount = 1000;

// Keeps the key order of the text, which ordered comparisons of envelopes rely on.
Json parse(const char* text) { return Json::parse(text); }

std::optional<Asset> fake_assets(std::string_view path) {
    if (path == "/" || path == "/index.html") return Asset{"text/html", "<!doctype html><p>page</p>"};
    if (path == "/assets/app.js") return Asset{"text/javascript", "console.log('app')"};
    if (path == "/a b.css") return Asset{"text/css", "p{}"};
    return std::nullopt;
}

// An event envelope of about 1 MiB, numbered.
std::string big_envelope(int n) {
    return fmt::format(R"({{"event":"chunk","payload":{{"n":{},"pad":"{}"}}}})", n, std::string(1 << 20, 'x'));
}

// Answers a few made-up commands the way real ones do: inline, from a worker, or never
// (kept for the test to answer later).
class FakeDispatcher {
public:
    bool dispatch(Call call) {
        {
            std::lock_guard lock(mutex_);
            ++calls_;
        }
        if (call.cmd == "echo") {
            call.respond(Reply{true, call.args});
        } else if (call.cmd == "fail") {
            call.respond(Reply{false, Json{{"message", "boom"}}});
        } else if (call.cmd == "worker") {
            base::spawn([respond = call.respond] { respond(Reply{true, "from a worker"}); });
        } else if (call.cmd == "stream") {
            base::spawn([this, respond = call.respond] {
                for (std::size_t n = 0; n < kEventCount; ++n) events()->emit("tick", Json{{"n", n}});
                respond(Reply{true, "done"});
            });
        } else if (call.cmd == "big") {
            base::spawn([respond = call.respond, rows = call.args.value("rows", 0)] {
                Json value = Json::array();
                for (int i = 0; i < rows; ++i) value.push_back(Json::array({i, std::string(90, 'x'), nullptr}));
                respond(Reply{true, std::move(value)});
            });
        } else if (call.cmd == "blob") {
            base::spawn([respond = call.respond] { respond(Reply{true, Json(std::string(1 << 20, 'x'))}); });
        } else if (call.cmd == "own_stream") {
            // As a query stream does: into the calling page's own sink.
            base::spawn([events = call.events, respond = call.respond, count = call.args.value("count", 0)] {
                try {
                    for (int n = 0; n < count; ++n) events->emit_envelope(big_envelope(n));
                    respond(Reply{true, "done"});
                } catch (const EmitError& error) {
                    respond(Reply{false, Json(error.what())});
                }
            });
        } else if (call.cmd == "drop") {
            // A command that loses its responder without answering (a fault, but not the
            // transport's): the call must not count as in flight for ever.
        } else if (call.cmd == "hold") {
            std::lock_guard lock(mutex_);
            held_.push_back(call.respond);
        } else {
            return false;
        }
        return true;
    }

    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Responder> take_held() {
        std::lock_guard lock(mutex_);
        return std::exchange(held_, {});
    }
    void set_events(std::shared_ptr<EventSink> events) {
        std::lock_guard lock(mutex_);
        events_ = std::move(events);
    }

private:
    std::shared_ptr<EventSink> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    mutable std::mutex mutex_;
    int calls_ = 0;
    std::vector<Responder> held_;
    std::shared_ptr<EventSink> events_;
};

// A started server living on its own main context and thread, as the program's main thread.
class RunningServer {
public:
    explicit RunningServer(FakeDispatcher& dispatcher) {
        std::promise<void> started;
        auto ready = started.get_future();
        thread_ = std::thread([this, &dispatcher, started = std::move(started)]() mutable {
            g_main_context_push_thread_default(context_);
            {
                LoopbackServer server([&dispatcher](Call call) { return dispatcher.dispatch(std::move(call)); },
                                      fake_assets);
                try {
                    server.start(0);
                    server_ = &server;
                    dispatcher.set_events(server.events());
                    started.set_value();
                    g_main_loop_run(loop_);
                } catch (...) {
                    started.set_exception(std::current_exception());
                }
                server_ = nullptr;
            }
            g_main_context_pop_thread_default(context_);
        });
        try {
            ready.get();
        } catch (...) {
            thread_.join();
            release();
            throw;
        }
    }

    ~RunningServer() {
        // Quit from inside the loop: a quit that comes before g_main_loop_run starts is lost.
        // What the test read of the server comes before the loop thread destroys it.
        zentrova::base::hand_over(loop_);
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                zentrova::base::take_over(loop);
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        release();
    }

    LoopbackServer& server() { return *server_.load(); }
    std::string base() const { return fmt::format("http://127.0.0.1:{}", server_.load()->port()); }
    std::string ipc_url() const {
        return fmt::format("ws://127.0.0.1:{}/ipc?token={}", server_.load()->port(), server_.load()->token());
    }
    std::string cookie_name() const { return fmt::format("zentrova_session_{}", server_.load()->port()); }
    std::string session_cookie() const { return cookie_name() + "=" + server_.load()->token(); }

private:
    void release() {
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    // Cleared on the loop thread once its loop has ended, which the test thread asked for
    // through GLib (an order ThreadSanitizer cannot see): atomic, as the test reads it before.
    std::atomic<LoopbackServer*> server_{nullptr};
    std::thread thread_;
};

Json next_json(WsClient& client, std::chrono::milliseconds timeout = 10s) {
    auto text = client.recv(timeout);
    if (!text) throw std::runtime_error("no message arrived");
    return Json::parse(*text);
}

class ServerTest : public ::testing::Test {
protected:
    FakeDispatcher dispatcher;
    RunningServer running{dispatcher};
};

TEST_F(ServerTest, AnswersEachCallWithItsEnvelope) {
    struct Case {
        const char* sent;
        Json reply;  // value null: the reply's value must be a plain-text reason
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"echo","args":{"a":[1,"x"]}})", parse(R"({"id":1,"ok":true,"value":{"a":[1,"x"]}})")},
        {R"({"id":"s","cmd":"echo"})", parse(R"({"id":"s","ok":true,"value":{}})")},
        {R"({"id":2,"cmd":"echo","args":null})", parse(R"({"id":2,"ok":true,"value":{}})")},
        {R"({"id":3,"cmd":"fail","args":{}})", parse(R"({"id":3,"ok":false,"value":{"message":"boom"}})")},
        {R"({"id":4,"cmd":"Echo","args":{}})", parse(R"({"id":4,"ok":false,"value":"Command Echo not found"})")},
        {R"({"id":5,"cmd":"worker","args":{}})", parse(R"({"id":5,"ok":true,"value":"from a worker"})")},
        {R"({"id":6,"args":{}})", parse(R"({"id":6,"ok":false,"value":null})")},
        {R"({"id":7,"cmd":42})", parse(R"({"id":7,"ok":false,"value":null})")},
        {R"({"id":8,"cmd":"echo","args":[1]})", parse(R"({"id":8,"ok":false,"value":null})")},
    };
    WsClient client;
    client.connect(running.ipc_url());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        client.send(c.sent);
        Json got = next_json(client);
        if (c.reply["value"].is_null()) {
            EXPECT_EQ(got["id"], c.reply["id"]);
            EXPECT_EQ(got["ok"], false);
            EXPECT_TRUE(got["value"].is_string() && !got["value"].get<std::string>().empty()) << got.dump();
        } else {
            EXPECT_EQ(got, c.reply);
        }
    }
}

TEST_F(ServerTest, WritesEnvelopeKeysInOrder) {
    WsClient client;
    client.connect(running.ipc_url());
    client.send(R"({"id":1,"cmd":"echo","args":{"z":1,"a":2}})");
    EXPECT_EQ(client.recv(), R"({"id":1,"ok":true,"value":{"z":1,"a":2}})");
    client.send(R"({"id":2,"cmd":"nope"})");
    EXPECT_EQ(client.recv(), R"({"id":2,"ok":false,"value":"Command nope not found"})");
}

TEST_F(ServerTest, IgnoresMalformedCallsWithoutId) {
    WsClient client;
    client.connect(running.ipc_url());
    for (const char* sent : {"not json", "[1,2]", R"({"cmd":"echo"})", R"({"id":null,"cmd":"echo"})", "{}"})
        client.send(sent);
    client.send(R"({"id":"after","cmd":"echo"})");
    EXPECT_EQ(next_json(client)["id"], "after");  // nothing was answered before it
    EXPECT_TRUE(client.is_open());
}

TEST_F(ServerTest, RepliesGoOnlyToTheCallingSocketWhileItIsOpen) {
    WsClient first;
    first.connect(running.ipc_url());
    first.send(R"({"id":1,"cmd":"hold"})");
    first.send(R"({"id":2,"cmd":"echo"})");  // the hold was dispatched once this is answered
    ASSERT_EQ(next_json(first)["id"], 2);
    first.close();

    WsClient second;
    second.connect(running.ipc_url());
    auto held = dispatcher.take_held();
    ASSERT_EQ(held.size(), 1u);
    std::thread([&] { held[0](Reply{true, "late"}); }).join();
    held[0](Reply{true, "twice"});  // a second answer is dropped too

    second.send(R"({"id":3,"cmd":"echo"})");
    EXPECT_EQ(next_json(second)["id"], 3);
    EXPECT_EQ(second.recv(200ms), std::nullopt);
}

TEST_F(ServerTest, DeliversEventsInOrderToEverySocketBeforeTheReplyThatFollowsThem) {
    WsClient caller;
    WsClient watcher;
    caller.connect(running.ipc_url());
    watcher.connect(running.ipc_url());
    caller.send(R"({"id":1,"cmd":"stream"})");

    for (std::size_t n = 0; n < kEventCount; ++n) {
        ASSERT_EQ(next_json(caller), (Json{{"event", "tick"}, {"payload", {{"n", n}}}}));
        ASSERT_EQ(next_json(watcher), (Json{{"event", "tick"}, {"payload", {{"n", n}}}}));
    }
    EXPECT_EQ(next_json(caller), parse(R"({"id":1,"ok":true,"value":"done"})"));
    EXPECT_EQ(watcher.recv(200ms), std::nullopt);
}

// The client's handshake can finish before the server's side has registered the socket;
// emitting until it is accepted bridges that gap.
void emit_once_open(const std::shared_ptr<EventSink>& events, std::string_view name, const Json& payload) {
    for (int attempt = 0;; ++attempt) {
        try {
            events->emit(name, payload);
            return;
        } catch (const EmitError&) {
            if (attempt > 200) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

TEST_F(ServerTest, EventTextIsNameThenPayload) {
    WsClient client;
    client.connect(running.ipc_url());
    emit_once_open(running.server().events(), "query-stream-7", Json{{"rows", Json::array()}});
    EXPECT_EQ(client.recv(), R"({"event":"query-stream-7","payload":{"rows":[]}})");
}

TEST_F(ServerTest, EmitThrowsWhenNoSocketIsOpen) {
    auto events = running.server().events();
    EXPECT_THROW(events->emit("tick", 1), EmitError);

    WsClient client;
    client.connect(running.ipc_url());
    EXPECT_NO_THROW(emit_once_open(events, "tick", 1));
    client.close();

    bool threw = false;
    for (int attempt = 0; attempt < 500 && !threw; ++attempt) {
        try {
            events->emit("tick", 1);
            std::this_thread::sleep_for(10ms);
        } catch (const EmitError&) {
            threw = true;
        }
    }
    EXPECT_TRUE(threw);
}

TEST_F(ServerTest, EventsWaitForAPageThatFallsBehindAndThenArriveWholeInOrder) {
    LaggingPeer peer(running.server().port(), running.server().token());
    EXPECT_NE(peer.handshake().find(" 101 "), std::string::npos) << peer.handshake();
    EXPECT_EQ(peer.handshake().find("permessage-deflate"), std::string::npos) << peer.handshake();

    // 64 envelopes of 1 MiB: far more than the server may hold for one page.
    constexpr int kEnvelopes = 64;
    auto envelope = [](int n) {
        return fmt::format(R"({{"event":"chunk","payload":{{"n":{},"pad":"{}"}}}})", n, std::string(1 << 20, 'x'));
    };
    auto events = running.server().events();
    std::atomic<int> emitted{0};
    std::thread producer([&] {
        for (int n = 0; n < kEnvelopes; ++n) {
            for (int attempt = 0;; ++attempt) {  // until the server has registered the socket
                try {
                    events->emit_envelope(envelope(n));
                    break;
                } catch (const EmitError&) {
                    if (attempt > 200) return;
                    std::this_thread::sleep_for(10ms);
                }
            }
            ++emitted;
        }
    });
    std::this_thread::sleep_for(1s);
    const int while_lagging = emitted.load();
    EXPECT_GT(while_lagging, 0);
    EXPECT_LT(while_lagging, 24) << "the producer was not held back by a page that reads nothing";

    for (int n = 0; n < kEnvelopes; ++n) ASSERT_EQ(peer.next_text(), envelope(n)) << n;
    producer.join();
    EXPECT_EQ(emitted.load(), kEnvelopes);
}

// Round trips of echo calls on `client` for `duration`; the slowest one.
std::chrono::milliseconds slowest_echo(WsClient& client, std::chrono::milliseconds duration, int first_id) {
    std::chrono::milliseconds slowest{0};
    const auto end = std::chrono::steady_clock::now() + duration;
    for (int id = first_id; std::chrono::steady_clock::now() < end; ++id) {
        const auto sent = std::chrono::steady_clock::now();
        client.send(fmt::format(R"({{"id":{},"cmd":"echo","args":{{}}}})", id));
        Json reply = next_json(client, 5s);
        EXPECT_EQ(reply["id"], id);
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - sent));
        std::this_thread::sleep_for(5ms);
    }
    return slowest;
}

// A page that stops reading while 100 replies of 1 MiB pile up for it: another page's calls
// are answered as fast as while a page that reads takes the same replies, and the stalled
// page's socket is closed once past its budget, before most of them reached it.
TEST_F(ServerTest, APageThatStopsReadingHoldsUpNoOtherAndIsClosedPastItsBudget) {
    WsClient other;
    other.connect(running.ipc_url());
    constexpr int kBlobs = 100;

    // The reference, in the same run: a page that reads the same replies. Making them takes
    // the processors from the thread that answers the other page, for longer the fewer there
    // are and the more else runs on them; the stall must add nothing to that.
    std::chrono::milliseconds reference{0};
    {
        WsClient reading;
        reading.connect(running.ipc_url());
        for (int id = 0; id < kBlobs; ++id) reading.send(fmt::format(R"({{"id":{},"cmd":"blob"}})", id));
        reference = slowest_echo(other, support::time_bound(3s), 100);
        for (int n = 0; n < kBlobs; ++n) ASSERT_TRUE(reading.recv(support::time_bound(20000ms)).has_value()) << n;
    }

    LaggingPeer stalled(running.server().port(), running.server().token());
    for (int id = 0; id < kBlobs; ++id) stalled.send_text(fmt::format(R"({{"id":{},"cmd":"blob"}})", id));

    // The server makes the replies it holds for the stalled page at its own pace, slower in a
    // sanitizer build: the stall lasts until they are well past the page's budget.
    const auto while_stalled = slowest_echo(other, support::time_bound(3s), 1000);
    EXPECT_LE(while_stalled, std::max(support::time_bound(100ms), 2 * reference)) << "reference " << reference.count() << " ms";

    auto closing = stalled.read_until_closed(static_cast<int>(support::time_bound(20000ms).count()));
    EXPECT_LT(closing.texts, 80) << "the stalled page was not cut off";
    EXPECT_EQ(closing.code, 1008);
    EXPECT_LE(slowest_echo(other, 200ms, 5000), support::time_bound(100ms));
}

// A message counts whole against the 64 MB a message may hold, however it is cut: a page that
// sends one message in fragments without end is closed before the server has taken much more
// than that, while a message cut into a few fragments still arrives whole, and another page
// goes on being answered.
TEST_F(ServerTest, AMessageSentInFragmentsWithoutEndIsClosedNearTheMessageBound) {
    WsClient other;
    other.connect(running.ipc_url());
    constexpr std::size_t kFragment = std::size_t{1} << 20;
    {
        LaggingPeer page(running.server().port(), running.server().token());
        const std::string pad(3 * kFragment, 'p');
        const std::string call = fmt::format(R"({{"id":1,"cmd":"echo","args":{{"pad":"{}"}}}})", pad);
        for (std::size_t at = 0; at < call.size(); at += kFragment)
            page.send_frame(at == 0 ? 0x1 : 0x0, std::string_view(call).substr(at, kFragment), at + kFragment >= call.size());
        EXPECT_EQ(Json::parse(page.next_text()), (Json{{"id", 1}, {"ok", true}, {"value", {{"pad", pad}}}}));
    }

    LaggingPeer flooding(running.server().port(), running.server().token());
    const std::string fragment(kFragment, 'f');
    constexpr std::uint64_t kGiveUpAt = std::uint64_t{512} << 20;
    std::uint64_t sent = 0;
    try {
        flooding.send_frame(0x1, R"({"id":2,"cmd":"echo","args":{"pad":")", false);
        while (sent < kGiveUpAt) {
            flooding.send_frame(0x0, fragment, false);
            sent += fragment.size();
        }
    } catch (const std::runtime_error&) {
        // the server closed the socket
    }
    EXPECT_LT(sent, std::uint64_t{256} << 20) << "the server went on taking fragments of one message";
    EXPECT_LE(slowest_echo(other, 200ms, 1000), support::time_bound(100ms));
}

// A page that sends calls without pause, faster than they are taken, is read by libsoup on and
// on without the loop being given back: it is closed once it has held the loop for a second,
// so another page waits little longer than that for its answer instead of for as long as the
// flood goes on.
TEST_F(ServerTest, APageThatSendsCallsWithoutPauseHoldsUpAnotherForAtMostASecond) {
    WsClient other;
    other.connect(running.ipc_url());
    LaggingPeer flooding(running.server().port(), running.server().token());
    std::string batch;
    for (int i = 0; i < 20000; ++i) batch += LaggingPeer::masked_frame(0x1, R"({"id":1,"cmd":"echo"})", true);
    std::atomic<bool> cut_off{false};
    std::thread flood([&] {
        const auto end = std::chrono::steady_clock::now() + 5s;
        try {
            while (std::chrono::steady_clock::now() < end) flooding.send_bytes(batch);
        } catch (const std::runtime_error&) {
            cut_off = true;
        }
    });
    std::this_thread::sleep_for(200ms);
    try {
        EXPECT_LE(slowest_echo(other, 3s, 1000), 2s);
    } catch (const std::runtime_error& error) {
        ADD_FAILURE() << "another page was not answered: " << error.what();
    }
    flood.join();
    EXPECT_TRUE(cut_off) << "the flooding page was never closed";
}

// A call's events go to its own page and wait for that page alone: while it reads nothing,
// its stream is held back and another page is answered at once; then every event arrives,
// whole and in order.
TEST_F(ServerTest, ACallsEventsWaitForItsOwnPageOnly) {
    LaggingPeer caller(running.server().port(), running.server().token());
    WsClient other;
    other.connect(running.ipc_url());
    constexpr int kEnvelopes = 48;
    caller.send_text(fmt::format(R"({{"id":1,"cmd":"own_stream","args":{{"count":{}}}}})", kEnvelopes));

    EXPECT_LE(slowest_echo(other, 1s, 100), support::time_bound(100ms));
    EXPECT_EQ(other.recv(100ms), std::nullopt) << "another page's events reached this one";

    for (int n = 0; n < kEnvelopes; ++n) ASSERT_EQ(caller.next_text(), big_envelope(n)) << n;
    EXPECT_EQ(Json::parse(caller.next_text()), parse(R"({"id":1,"ok":true,"value":"done"})"));
}

// Large frames are read on a worker, yet a socket's calls still run in the order sent: small
// ones behind a large one wait for it, and a large malformed one is answered in its place.
TEST_F(ServerTest, LargeFramesAreReadOffTheLoopAndCallsKeepTheirOrder) {
    WsClient client;
    client.connect(running.ipc_url());
    const std::string pad(1 << 20, 'p');
    client.send(fmt::format(R"({{"id":1,"cmd":"echo","args":{{"pad":"{}"}}}})", pad));
    client.send(R"({"id":2,"cmd":"echo"})");
    client.send(fmt::format(R"({{"id":3,"cmd":"echo","args":["{}"]}})", pad));
    client.send(fmt::format(R"({{"id":4,"cmd":"echo","args":{{"pad":"{}"}}}})", pad));
    client.send(R"({"id":5,"cmd":"echo"})");
    const Json expected[] = {
        Json{{"id", 1}, {"ok", true}, {"value", {{"pad", pad}}}},
        parse(R"({"id":2,"ok":true,"value":{}})"),
        parse(R"({"id":3,"ok":false,"value":"call arguments must be a JSON object"})"),
        Json{{"id", 4}, {"ok", true}, {"value", {{"pad", pad}}}},
        parse(R"({"id":5,"ok":true,"value":{}})"),
    };
    for (const auto& reply : expected) EXPECT_EQ(next_json(client), reply);
}

// A page may have at most 10,000 calls unanswered: the next is refused at once, and calls
// are taken again as answers go out.
TEST_F(ServerTest, CallsBeyondTheBoundInFlightAreRefusedAtOnce) {
    WsClient client;
    client.connect(running.ipc_url());
    constexpr int kBound = 10000;
    for (int id = 0; id < kBound; ++id) client.send(fmt::format(R"({{"id":{},"cmd":"hold"}})", id));
    client.send(R"({"id":"over","cmd":"echo"})");
    EXPECT_EQ(next_json(client), parse(R"({"id":"over","ok":false,"value":"Too many calls in flight"})"));

    // The calls are counted as they are read, and reach the dispatcher a moment later.
    auto held = dispatcher.take_held();
    for (auto until = std::chrono::steady_clock::now() + 10s;
         held.size() < static_cast<std::size_t>(kBound) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(5ms);
        for (auto& responder : dispatcher.take_held()) held.push_back(std::move(responder));
    }
    ASSERT_EQ(held.size(), static_cast<std::size_t>(kBound));
    held.front()(Reply{true, "first"});
    EXPECT_EQ(next_json(client)["value"], "first");
    client.send(R"({"id":"again","cmd":"echo"})");
    EXPECT_EQ(next_json(client)["id"], "again");
    for (std::size_t i = 1; i < held.size(); ++i) held[i](Reply{true, nullptr});
    for (std::size_t i = 1; i < held.size(); ++i) ASSERT_TRUE(client.recv(10s).has_value()) << i;

    for (int id = 0; id < kBound; ++id) client.send(fmt::format(R"({{"id":{},"cmd":"drop"}})", id));
    client.send(R"({"id":"after drops","cmd":"echo"})");
    EXPECT_EQ(next_json(client), parse(R"({"id":"after drops","ok":true,"value":{}})"));
}

TEST_F(ServerTest, RefusesRequestsWithoutTheToken) {
    const std::string& token = running.server().token();
    std::string near_miss = token;
    near_miss.back() = near_miss.back() == '0' ? '1' : '0';
    struct Case {
        std::string target;
        std::optional<std::string> cookie;
    };
    const Case cases[] = {
        {"/", std::nullopt},
        {"/?token=", std::nullopt},
        {"/?token=" + near_miss, std::nullopt},
        {"/?token=" + token.substr(0, 10), std::nullopt},
        {"/?tok=" + token, std::nullopt},
        {"/assets/app.js", running.cookie_name() + "=" + near_miss},
        {"/assets/app.js", "other=" + token},
        // The session of a server on another port of this host, which the browser also sends.
        {"/assets/app.js", fmt::format("zentrova_session_{}={}", running.server().port() + 1, token)},
        {"/assets/app.js", "zentrova_session=" + token},
        {"/ipc", std::nullopt},
        {"/missing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto response = http_get(running.base() + c.target, c.cookie);
        EXPECT_EQ(response.status, 403u);
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(response.header("Set-Cookie"), std::nullopt);
    }

    const std::pair<std::string, Headers> upgrades[] = {
        {"/ipc", {}},
        {"/ipc?token=" + near_miss, {}},
        {"/ipc", {{"Cookie", running.cookie_name() + "=" + near_miss}}},
        // A cookie alone does not admit a page of another origin.
        {"/ipc", {{"Cookie", running.session_cookie()}, {"Origin", "http://127.0.0.1:1"}}},
    };
    for (const auto& [target, headers] : upgrades) {
        SCOPED_TRACE(target);
        WsClient client;
        try {
            client.connect(running.base() + target, headers);
            ADD_FAILURE() << "the upgrade was accepted";
        } catch (const HandshakeError& error) {
            EXPECT_EQ(error.status(), 403u) << error.what();
        }
    }
    EXPECT_EQ(dispatcher.calls(), 0);
}

// A raw TCP connection to the server that sends `first` once connected, then whatever the
// test writes. It connects without blocking: many opened at once would otherwise wait out the
// kernel's retries one after another while the server's short accept queue is full.
class RawPeer {
public:
    RawPeer(std::uint16_t port, std::string first)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)), first_(std::move(first)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS))
            throw std::runtime_error("cannot connect to the server");
    }
    ~RawPeer() { ::close(fd_); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Waits for the connection, then sends what it was made with.
    void connected() {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 10000) != 1) throw std::runtime_error("the connection was not accepted");
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) throw std::runtime_error("the connection was refused");
        send(std::exchange(first_, {}));
    }
    void send(std::string_view text) {
        if (!text.empty()) (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // Whether the server has ended the connection, reading (and dropping) what it answered;
    // waits up to `timeout` for that.
    bool ended_by_server(std::chrono::milliseconds timeout = 0ms) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) <= 0) return false;
            char buffer[4096];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;  // an orderly end or a reset
        }
    }

private:
    int fd_;
    std::string first_;
};

// Anyone on the machine may open connections to the port: ones that never send a whole
// request must not use up the server's descriptors and shut the page out. Beyond a bound,
// the longest waiting is ended, so the page's own connections still get through.
TEST_F(ServerTest, ConnectionsThatSendNoWholeRequestAreBoundedAndThePageStillConnects) {
    constexpr int kPeers = 300;
    std::vector<std::unique_ptr<RawPeer>> peers;
    // A few at a time: a burst past the server's short accept queue would leave some peers
    // connected only in their own view (the kernel's SYN cookies), never reaching the server.
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<RawPeer>(running.server().port(), i % 2 ? "GET / HTTP/1.1\r\nHost: x\r\n" : ""));
        peers.back()->connected();
        if (i % 5 == 4) std::this_thread::sleep_for(5ms);
    }

    auto page = http_get(running.server().url());
    EXPECT_EQ(page.status, 200u);
    WsClient client;
    client.connect(running.ipc_url());
    EXPECT_LE(slowest_echo(client, 200ms, 1), support::time_bound(100ms));

    std::this_thread::sleep_for(500ms);
    int ended = 0;
    for (auto& peer : peers) ended += peer->ended_by_server() ? 1 : 0;
    // Every one but the most recent few dozen.
    EXPECT_GE(ended, kPeers - 64);
    EXPECT_LT(ended, kPeers);
}

// Pages connecting all at once (a browser restoring its tabs) are each taken at once: none has
// its handshake dropped by a full accept queue and retried by the kernel a second or more later.
TEST_F(ServerTest, ABurstOfFiftyPageConnectionsIsTakenAtOnce) {
    constexpr int kPages = 50;
    std::vector<WsClient> pages(kPages);
    std::vector<std::chrono::steady_clock::duration> took(kPages);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPages; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (!go) std::this_thread::yield();
            const auto start = std::chrono::steady_clock::now();
            pages[i].connect(running.ipc_url());
            took[i] = std::chrono::steady_clock::now() - start;
        });
    while (ready < kPages) std::this_thread::yield();
    go = true;
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kPages; ++i) {
        EXPECT_TRUE(pages[i].is_open()) << i;
        // A dropped handshake is retried after a second at the soonest.
        EXPECT_LT(took[i], 1s) << i;
    }
}

// A connection may wait for its request only so long, however its request trickles in; one
// that had its answer is not kept alive to wait for another; a WebSocket left idle as long is
// not touched.
TEST_F(ServerTest, AConnectionWaitingForItsRequestIsEndedAfterTenSeconds) {
    WsClient socket;
    socket.connect(running.ipc_url());
    RawPeer silent(running.server().port(), "");
    RawPeer trickling(running.server().port(), "GET / HTTP/1.1\r\n");
    RawPeer answered(running.server().port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    for (RawPeer* peer : {&silent, &trickling, &answered}) peer->connected();
    EXPECT_TRUE(answered.ended_by_server(2s));
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 8500ms) {
        trickling.send("X-More: yes\r\n");
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_FALSE(silent.ended_by_server());
    EXPECT_FALSE(trickling.ended_by_server());
    EXPECT_TRUE(silent.ended_by_server(4s));
    EXPECT_TRUE(trickling.ended_by_server(1s));
    EXPECT_LE(slowest_echo(socket, 100ms, 1), support::time_bound(100ms));
}

TEST_F(ServerTest, AdmitsTheTokenInTheUrlOrTheSessionCookie) {
    auto first = http_get(running.server().url());
    EXPECT_EQ(first.status, 200u);
    EXPECT_EQ(first.body, "<!doctype html><p>page</p>");
    EXPECT_EQ(first.header("Content-Type"), "text/html");
    EXPECT_EQ(first.header("Content-Security-Policy"), std::nullopt);
    auto set_cookie = first.header("Set-Cookie");
    ASSERT_TRUE(set_cookie);
    EXPECT_EQ(*set_cookie, running.session_cookie() + "; Path=/; HttpOnly; SameSite=Strict");

    // The page's later requests carry only the cookie (among others the browser keeps).
    std::string cookie_header = "theme=dark; " + running.session_cookie();
    auto script = http_get(running.base() + "/assets/app.js", cookie_header);
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(script.body, "console.log('app')");
    EXPECT_EQ(script.header("Content-Type"), "text/javascript");
    EXPECT_EQ(script.header("Set-Cookie"), std::nullopt);
    EXPECT_EQ(script.header("Content-Security-Policy"), std::nullopt);

    EXPECT_EQ(http_get(running.base() + "/a%20b.css", cookie_header).body, "p{}");
    EXPECT_EQ(http_get(running.base() + "/nothing-here", cookie_header).status, 404u);

    for (const Headers& headers : {Headers{{"Cookie", running.session_cookie()}},
                                   Headers{{"Cookie", running.session_cookie()}, {"Origin", running.base()}}}) {
        WsClient client;
        client.connect(running.base() + "/ipc", headers);
        client.send(R"({"id":1,"cmd":"echo"})");
        EXPECT_EQ(next_json(client)["ok"], true);
    }
    // The URL's token admits whatever the origin.
    WsClient client;
    client.connect(running.ipc_url(), {{"Origin", "http://localhost:1420"}});
    EXPECT_TRUE(client.is_open());
}

TEST_F(ServerTest, CarriesLargeMessagesBothWays) {
    WsClient client;
    client.connect(running.ipc_url());

    // 200k rows of about 100 bytes: over 20 MB of JSON in one reply.
    constexpr int kRows = 200'000;
    client.send(fmt::format(R"({{"id":1,"cmd":"big","args":{{"rows":{}}}}})", kRows));
    auto text = client.recv(60s);
    ASSERT_TRUE(text);
    EXPECT_GT(text->size(), 20'000'000u);
    Json reply = Json::parse(*text);
    ASSERT_EQ(reply["value"].size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(reply["value"].back(), Json::array({kRows - 1, std::string(90, 'x'), nullptr}));

    // Far above libsoup's default incoming limit of 128 KiB.
    std::string blob(5'000'000, 'y');
    client.send(fmt::format(R"({{"id":2,"cmd":"echo","args":{{"blob":"{}"}}}})", blob));
    auto echoed = next_json(client, 30s);
    EXPECT_EQ(echoed["value"]["blob"].get<std::string>().size(), blob.size());
}

TEST(ServerLifecycle, EachLaunchHasItsOwnLongRandomToken) {
    FakeDispatcher dispatcher;
    RunningServer one(dispatcher);
    RunningServer two(dispatcher);
    const std::string& token = one.server().token();
    EXPECT_GE(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, two.server().token());
    EXPECT_EQ(one.server().url(), fmt::format("http://127.0.0.1:{}/?token={}", one.server().port(), token));
}

TEST(ServerLifecycle, StartFailsOnAPortInUse) {
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);

    LoopbackServer server([](Call) { return false; });
    EXPECT_THROW(server.start(ntohs(address.sin_port)), std::runtime_error);
    close(holder);
}

TEST(ServerLifecycle, AnswersAfterTheServerIsGoneAreDropped) {
    FakeDispatcher dispatcher;
    {
        RunningServer running(dispatcher);
        WsClient client;
        client.connect(running.ipc_url());
        client.send(R"({"id":1,"cmd":"hold"})");
        client.send(R"({"id":2,"cmd":"echo"})");
        ASSERT_EQ(next_json(client)["id"], 2);
    }
    auto held = dispatcher.take_held();
    ASSERT_EQ(held.size(), 1u);
    held[0](Reply{true, "too late"});
}

// The real program with --serve: the page and the bridge behind the printed URL.
TEST(ServerProcess, ServesThePageAndTheBridgeAtThePrintedUrl) {
    support::TempDir root;
    support::ServeProcess process(ZENTROVA_BINARY, support::isolated_environment(root.path()));
    EXPECT_EQ(process.url(), fmt::format("http://127.0.0.1:{}/?token={}", process.port(), process.token()));

    auto page = http_get(process.url());
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("Content-Type").value_or("").rfind("text/html", 0), 0u);
    EXPECT_EQ(page.header("Content-Security-Policy"), std::nullopt);
    EXPECT_EQ(http_get(fmt::format("http://127.0.0.1:{}/", process.port())).status, 403u);

    WsClient client;
    client.connect(fmt::format("ws://127.0.0.1:{}/ipc?token={}", process.port(), process.token()));
    client.send(R"({"id":1,"cmd":"no_such_command","args":{}})");
    EXPECT_EQ(client.recv(), R"({"id":1,"ok":false,"value":"Command no_such_command not found"})");
}

long rss_mb(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;
    return -1;
}

// Sends a request whose body is `body_mb` MB of one letter, blocking until it is all written;
// the status line of the answer.
std::string send_with_body(std::uint16_t port, const std::string& head, int body_mb) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    support::connect_to_loopback(fd, port);
    const std::string chunk(1 << 20, 'b');
    std::string out = fmt::format("{}Content-Length: {}\r\n\r\n", head, std::size_t{1} * body_mb << 20);
    bool sent = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    for (int i = 0; sent && i < body_mb; ++i) {
        for (std::size_t done = 0; sent && done < chunk.size();) {
            ssize_t n = ::send(fd, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
            sent = n > 0;
            if (sent) done += static_cast<std::size_t>(n);
        }
    }
    pollfd p{fd, POLLIN, 0};
    std::string answer;
    if (::poll(&p, 1, 10000) == 1) {
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// No request the server takes has a body: one that comes with one, from a program that knows
// the token or not, is refused, and its body is not held while it is read.
TEST(ServerProcess, RequestBodiesAreRefusedWithoutBeingHeld) {
    support::TempDir root;
    support::ServeProcess process(ZENTROVA_BINARY, support::isolated_environment(root.path()));
    const long idle = rss_mb(process.pid());
    const struct {
        std::string head;
        std::string status;
    } cases[] = {
        {"POST / HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 403 Forbidden"},
        {"GET /ipc HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 403 Forbidden"},
        {fmt::format("POST /?token={} HTTP/1.1\r\nHost: x\r\n", process.token()), "HTTP/1.1 405 Method Not Allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(send_with_body(process.port(), c.head, 256), c.status);
        EXPECT_LE(rss_mb(process.pid()), idle + support::memory_bound_mb(64)) << "idle at " << idle << " MB";
    }
    EXPECT_EQ(http_get(process.url()).status, 200u);
}

}  // namespace
}  // namespace zentrova::platform
