// Every call the page can send is answered, whatever it holds: each command of the table
// with arguments of the wrong types, odd strings and lone UTF-16 surrogates (which
// JavaScript's JSON.stringify writes as "\ud800"), and messages that do not parse but carry
// an id. The program keeps serving afterwards.
#include "application/commands/command_registry.hpp"
#include "domain/entities/json.hpp"
#include "support/serve_process.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <random>

using namespace zentrova::tests::support;
using zentrova::domain::entities::Json;

namespace {

// Argument values as JSON text: written by hand, since lone surrogates and broken numbers
// cannot come out of a JSON writer.
const std::vector<std::string>& odd_values() {
    static const std::vector<std::string> values = {
        "42", "-1", "1.5", "true", "false", "null", "[]", "{}", "-9223372036854775809", "18446744073709551616",
        R"("")", R"("\ud800")", R"("\udc00\ud800 a \ud83d")", R"("x\u0000y")", R"("'; DROP TABLE t; --")",
        R"("SELECT $a$; DROP TABLE t; SELECT $a$")", R"("../../etc/passwd")", R"("ai-stream-1")",
        R"(["\ud800", 1, null])", R"({"a": "\ud800", "b": [{}]})", R"([["x"]])", "\"" + std::string(20000, 'a') + "\"",
    };
    return values;
}

// Every argument key the commands read, and a few they do not.
const std::vector<std::string>& argument_keys() {
    static const std::vector<std::string> keys = {
        "connectionId", "id", "schema", "query", "queries", "table", "request", "config", "limit", "offset",
        "envId", "database", "confirmed", "whereClause", "orderBy", "title", "streamId", "providerId", "name",
        "databaseName", "url", "unique", "tail", "status", "sparse", "sortJson", "search", "sampleSize",
        "rowCount", "requestId", "removeVolume", "pattern", "password", "key", "includePassword",
        "functionName", "favoritesOnly", "executionTimeMs", "executedAt", "errorMessage", "description",
        "cursorAfter", "cursor", "count", "connectionName", "approved", "apiKey", "tags", "folderId", "<lone surrogate>",
    };
    return keys;
}

std::string quoted_key(const std::string& key) { return key == "<lone surrogate>" ? R"("\ud800")" : Json(key).dump(); }

// Messages for one command: no args, args of one odd value under every key, and random mixes.
std::vector<std::string> messages_for(const std::string& command, int& next_id, std::mt19937& random) {
    std::vector<std::string> out;
    const std::string cmd = Json(command).dump();
    auto envelope = [&](const std::string& args) {
        return R"({"id":)" + std::to_string(next_id++) + R"(,"cmd":)" + cmd + (args.empty() ? "" : ",\"args\":" + args) + "}";
    };
    out.push_back(envelope(""));
    out.push_back(envelope("{}"));
    for (const auto& value : odd_values()) {
        std::string args = "{";
        for (const auto& key : argument_keys()) args += (args.size() > 1 ? "," : "") + quoted_key(key) + ":" + value;
        out.push_back(envelope(args + "}"));
    }
    std::uniform_int_distribution<std::size_t> pick_value(0, odd_values().size() - 1);
    std::bernoulli_distribution keep(0.3);
    for (int round = 0; round < 6; ++round) {
        std::string args = "{";
        for (const auto& key : argument_keys())
            if (keep(random)) args += (args.size() > 1 ? "," : "") + quoted_key(key) + ":" + odd_values()[pick_value(random)];
        out.push_back(envelope(args + "}"));
    }
    return out;
}

class IpcFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        server_ = std::make_unique<ServeProcess>(ZENTROVA_BINARY, isolated_environment(dir_->path()));
        ws_.connect("http://127.0.0.1:" + std::to_string(server_->port()) + "/ipc?token=" + server_->token());
    }

    // Sends the messages with at most `window` unanswered at a time; every id must come back
    // exactly once. Returns the replies by id.
    std::map<int, Json> exchange(const std::vector<std::pair<int, std::string>>& messages, std::size_t window = 24) {
        std::map<int, Json> replies;
        std::size_t sent = 0;
        while (replies.size() < messages.size()) {
            while (sent < messages.size() && sent - replies.size() < window) ws_.send(messages[sent++].second);
            auto text = ws_.recv(std::chrono::seconds(60));
            if (!text) {
                ADD_FAILURE() << "no reply within 60 s; " << messages.size() - replies.size() << " calls unanswered";
                break;
            }
            Json reply = Json::parse(*text, nullptr, false);
            if (!reply.is_object() || !reply.contains("id")) continue;  // an event
            EXPECT_TRUE(reply.contains("ok")) << *text;
            int id = reply["id"].is_number_integer() ? reply["id"].get<int>() : -1;
            EXPECT_TRUE(replies.emplace(id, reply).second) << "answered twice: " << *text;
        }
        return replies;
    }

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<ServeProcess> server_;
    WsClient ws_;
};

}  // namespace

TEST_F(IpcFuzz, ACallHoldingALoneSurrogateIsReadAndAnswered) {
    auto replies = exchange({
        {1, R"({"id":1,"cmd":"analyze_query_safety","args":{"query":"SELECT '\ud83d'; DELETE FROM t"}})"},
        {2, R"({"id":2,"cmd":"query_requires_confirmation","args":{"query":"SELECT '\udc00 \ud800\ud800'"}})"},
        // Unreadable, but the id can be found: answered with a failure.
        {3, R"({"cmd":"is_connected","id":3,"args":{"id":"x" "y"}})"},
        {4, R"({"id":4,"cmd":"is_connected","args":{"id":"\x"}})"},
        {5, R"({ "args": {"a": "}{,\"id\":9"}, "id" : 5, "cmd": 1e99999})"},
    });
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[1]["ok"], true);
    EXPECT_EQ(replies[1]["value"]["operationType"], "DELETE");
    EXPECT_EQ(replies[2]["ok"], true);
    EXPECT_EQ(replies[2]["value"], false);
    for (int id : {3, 4, 5}) {
        EXPECT_EQ(replies[id]["ok"], false) << id;
        EXPECT_EQ(replies[id]["value"], "the message is not JSON") << id;
    }
}

TEST_F(IpcFuzz, EveryCommandAnswersEveryMalformedCallAndTheServerKeepsRunning) {
    std::mt19937 random(20261215);
    int next_id = 1;
    std::vector<std::pair<int, std::string>> messages;
    for (const auto& spec : zentrova::application::commands::command_table().commands())
        for (auto& text : messages_for(spec.name, next_id, random)) messages.emplace_back(next_id - 1, std::move(text));
    // Odd envelopes: an id of each kind, a surrogate command name, arguments that are no object.
    for (const char* text :
         {R"({"id":"\ud800","cmd":"is_connected","args":{"id":"a"}})", R"({"id":[1],"cmd":"is_connected"})",
          R"({"id":{"a":"\udfff"},"cmd":"\ud800"})", R"({"id":1.5,"cmd":"is_connected","args":"x"})",
          R"({"id":true,"cmd":"get_connections","args":[]})"})
        messages.emplace_back(-1, text);
    ASSERT_GT(messages.size(), 84u * 20);

    std::map<int, Json> replies;
    {
        std::size_t sent = 0;
        std::size_t answered = 0;
        while (answered < messages.size()) {
            while (sent < messages.size() && sent - answered < 24) ws_.send(messages[sent++].second);
            auto text = ws_.recv(std::chrono::seconds(60));
            ASSERT_TRUE(text.has_value()) << messages.size() - answered << " calls unanswered, last sent: "
                                          << messages[sent - 1].second.substr(0, 200);
            Json reply = Json::parse(*text, nullptr, false);
            ASSERT_TRUE(reply.is_object()) << *text;
            if (!reply.contains("id")) continue;  // an event
            ++answered;
            if (reply["id"].is_number_integer()) {
                EXPECT_TRUE(replies.emplace(reply["id"].get<int>(), reply).second);
            }
        }
    }
    for (const auto& [id, text] : messages)
        if (id > 0) {
            EXPECT_TRUE(replies.count(id)) << "unanswered: " << text.substr(0, 200);
        }

    // Still serving, on the same socket and on a new one.
    EXPECT_EQ(kill(server_->pid(), 0), 0);
    auto after = exchange({{900000, R"({"id":900000,"cmd":"analyze_query_safety","args":{"query":"DROP TABLE t"}})"}});
    EXPECT_EQ(after[900000]["value"]["operationType"], "DROP TABLE");
    WsClient second;
    second.connect("http://127.0.0.1:" + std::to_string(server_->port()) + "/ipc?token=" + server_->token());
    second.send(R"({"id":1,"cmd":"is_connected","args":{"id":"none"}})");
    auto text = second.recv(std::chrono::seconds(10));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(Json::parse(*text)["value"], false);
}
