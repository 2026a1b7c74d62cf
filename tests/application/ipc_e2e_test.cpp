// The running program answers page calls over the loopback bridge exactly as the page
// expects: replies, command failures and rejections in the one envelope.
#include "domain/entities/json.hpp"
#include "support/serve_process.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <regex>

using namespace zentrova::tests::support;
using zentrova::domain::entities::Json;

namespace {

// Starts the built program once for the suite and talks to it from outside, with calls over a
// WebSocket on /ipc and plain HTTP requests for the page. The fixture's tests share that one
// process, while each opens its own sockets with the token the server reports. Most calls go
// through call, which pairs a reply with its request by id; tests about raw frames or many open
// calls read the socket themselves. The start-up test at the end does without the fixture and runs
// the program through a shell to see its exit status.
class IpcEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        auto environment = isolated_environment(dir_->path());
        // libmongoc sets itself up as it is loaded, before the program's first line, and warns
        // when a process of the same id that was killed (any program on the machine linking it)
        // left its shared-memory name behind; without the segment it has nothing to warn of.
        environment["MONGOC_DISABLE_SHM"] = "1";
        // The process receives its environment here, so the map must be complete by now.
        server_ = std::make_unique<ServeProcess>(ZENTROVA_BINARY, environment);
    }
    static void TearDownTestSuite() {
        // The server goes before the directory it was given to work in.
        server_.reset();
        dir_.reset();
    }

    static std::string ipc_url(const std::string& token) {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + "/ipc?token=" + token;
    }

    // Sends one call and returns its reply envelope.
    static Json call(WsClient& ws, int id, const std::string& cmd, Json args) {
        ws.send(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        // Messages without this id are skipped. The ten seconds apply to each wait, so a skipped
        // message starts the time again.
        for (;;) {
            auto text = ws.recv(std::chrono::seconds(10));
            // The exception ends the test as failed instead of leaving it to work on a missing
            // reply.
            if (!text) throw std::runtime_error("no reply to " + cmd);
            Json reply = Json::parse(*text);
            if (reply.contains("id") && reply["id"] == id) return reply;
        }
    }

    static std::unique_ptr<TempDir> dir_;
    static std::unique_ptr<ServeProcess> server_;
};

std::unique_ptr<TempDir> IpcEndToEnd::dir_;
std::unique_ptr<ServeProcess> IpcEndToEnd::server_;

}  // namespace

TEST_F(IpcEndToEnd, FirstLogLineAnnouncesTheStart) {
    auto lines = server_->output();
    ASSERT_FALSE(lines.empty());
    // The pattern is anchored at both ends and wants a UTC time with milliseconds and the level
    // padded to five characters, hence two spaces after INFO.
    std::regex first(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z INFO  zentrova_lib\] 🚀 Zentrova starting\.\.\.$)");
    EXPECT_TRUE(std::regex_match(lines.front(), first)) << lines.front();
    for (const auto& line : lines) EXPECT_EQ(line.find(" DEBUG "), std::string::npos) << line;
}

TEST_F(IpcEndToEnd, RejectionsAndRepliesTravelInTheEnvelope) {
    WsClient ws;
    ws.connect(ipc_url(server_->token()));

    // Command names are case-sensitive: one capital letter is enough for not found. The whole
    // envelope is compared here, while the checks below look at the value alone.
    EXPECT_EQ(call(ws, 1, "Is_connected", Json{{"id", "x"}}),
              (Json{{"id", 1}, {"ok", false}, {"value", "Command Is_connected not found"}}));
    EXPECT_EQ(call(ws, 2, "is_connected", Json::object())["value"],
              "invalid args `id` for command `is_connected`: command is_connected missing required key id");
    // A struct may also arrive as an array of its fields in order, so an empty array is refused
    // for its length and not for its type.
    EXPECT_EQ(call(ws, 3, "reorder_folders", Json{{"request", Json::array()}})["value"],
              "invalid args `request` for command `reorder_folders`: invalid length 0, expected struct "
              "ReorderFoldersRequest with 1 element");

    // A nine-element ConnectionConfig passes argument reading: whatever the command answers,
    // it is not a rejection text.
    Json config = Json::array({"local", "sqlite", "localhost", 0, "", nullptr, "/tmp/none.db", "prefer", nullptr});
    Json tested = call(ws, 4, "test_connection", Json{{"config", config}});
    EXPECT_FALSE(tested["value"].is_string()) << tested.dump();

    // The safety commands, run on workers, still reject a missing argument with the reader's reason.
    EXPECT_EQ(call(ws, 5, "analyze_query_safety", Json::object())["value"],
              "invalid args `query` for command `analyze_query_safety`: command analyze_query_safety missing "
              "required key query");
    for (const char* cmd : {"analyze_query_safety", "query_requires_confirmation"}) {
        // Reusing id 6 is fine, as call returns only after the reply has come, so two calls with
        // this id are never open together.
        Json reply = call(ws, 6, cmd, Json{{"query", "SELECT 1"}});
        EXPECT_FALSE(reply["value"].is_string()) << reply.dump();
    }
    for (const char* cmd : {"analyze_queries_safety", "queries_require_confirmation"}) {
        Json reply = call(ws, 7, cmd, Json{{"queries", Json::array({"SELECT 1"})}});
        EXPECT_FALSE(reply["value"].is_string()) << reply.dump();
    }
}

TEST_F(IpcEndToEnd, BinaryFramesAndOverDeepMessagesAreAnsweredNotRun) {
    WsClient ws;
    ws.connect(ipc_url(server_->token()));
    // Takes the next message as it comes, since a reply with a null id could not be matched by
    // number.
    auto next_reply = [&] {
        auto text = ws.recv(std::chrono::seconds(10));
        if (!text) throw std::runtime_error("no reply");
        return Json::parse(*text);
    };
    // The content is a valid call, so the frame type alone causes the refusal; the id is still
    // read out for the reply.
    ws.send_binary(Json{{"id", 21}, {"cmd", "is_connected"}, {"args", {{"id", "x"}}}}.dump());
    EXPECT_EQ(next_reply(), (Json{{"id", 21}, {"ok", false}, {"value", "Calls must be sent as text frames"}}));
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once. No id can be found in it, so the reply carries null.
    ws.send_binary(std::string("\x00\xff\x10 not json", 12));
    EXPECT_EQ(next_reply(), (Json{{"id", nullptr}, {"ok", false}, {"value", "Calls must be sent as text frames"}}));

    // Ten thousand levels in the arguments: refused before the message is read into a value.
    std::string deep = R"({"id":22,"cmd":"is_connected","args":{"id":)" + std::string(10000, '[') +
                       std::string(10000, ']') + "}}";
    ws.send(deep);
    EXPECT_EQ(next_reply(),
              (Json{{"id", 22}, {"ok", false}, {"value", "Document is nested too deeply (more than 100 levels)"}}));
    // The same socket still serves calls after all three refusals.
    EXPECT_EQ(call(ws, 23, "is_connected", Json{{"id", "x"}})["ok"], true);
}

TEST_F(IpcEndToEnd, ManyCallsInFlightAreEachAnsweredOnce) {
    WsClient ws;
    ws.connect(ipc_url(server_->token()));
    constexpr int kCalls = 200;
    // All 200 calls are sent before any reply is read. Their arguments lack the id, so they are
    // rejected, but only the fact of an answer counts here.
    for (int i = 0; i < kCalls; ++i)
        ws.send(Json{{"id", i}, {"cmd", "is_connected"}, {"args", Json::object()}}.dump());
    // Counting by id leaves the order of replies open. As exactly 200 are read, a doubled reply
    // would leave another id at 0.
    std::vector<int> seen(kCalls, 0);
    for (int i = 0; i < kCalls; ++i) {
        auto text = ws.recv(std::chrono::seconds(10));
        ASSERT_TRUE(text.has_value());
        seen[Json::parse(*text)["id"].get<int>()]++;
    }
    for (int count : seen) EXPECT_EQ(count, 1);
}

TEST_F(IpcEndToEnd, WithoutTheTokenNothingIsServed) {
    // The last token is the right one with a character added, so matching only its beginning must
    // not be enough.
    for (const std::string& token : {std::string(""), std::string("wrong"), server_->token() + "x"}) {
        EXPECT_EQ(http_get("http://127.0.0.1:" + std::to_string(server_->port()) + "/?token=" + token).status, 403u);
        WsClient ws;
        try {
            // A refused upgrade throws with the HTTP status; returning normally means the socket
            // was opened, which fails the test.
            ws.connect(ipc_url(token));
            FAIL() << "upgrade accepted with token '" << token << "'";
        } catch (const HandshakeError& error) {
            EXPECT_EQ(error.status(), 403u);
        }
    }
    EXPECT_EQ(http_get("http://127.0.0.1:" + std::to_string(server_->port()) + "/").status, 403u);
    // The server's own address answers 200, which shows that the refusals above were not due to a
    // server that had stopped serving.
    EXPECT_EQ(http_get(server_->url()).status, 200u);
}

// Every fatal start-up path ends the process with status 101.
TEST(StartupFailures, EndWithStatus101) {
    // env -i empties the environment, so the first case has no HOME to derive a data directory
    // from. The second sets HOME, leaving the port argument as the only thing wrong.
    struct Case {
        const char* name;
        const char* command;
        const char* expected_text;
    } cases[] = {
        {"no data directory", "env -i " ZENTROVA_BINARY " --serve --port 0", "Failed to setup app"},
        {"bad argument", "env -i HOME=/tmp " ZENTROVA_BINARY " --port nope", "--port"},
    };
    for (const auto& c : cases) {
        // popen passes on standard output only, so standard error is merged into it to catch the
        // messages wherever they are written.
        std::string command = std::string(c.command) + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        // pclose waits for the end of the command and returns its wait status, which must be known
        // to be a normal exit before the exit code can be taken from it.
        int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 101) << c.name << "\n" << output;
        EXPECT_NE(output.find(c.expected_text), std::string::npos) << c.name << "\n" << output;
    }
}
