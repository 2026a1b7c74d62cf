// The assistant through the running program's loopback bridge, as the page drives it: a
// SQLite connection, the local model server reached through OLLAMA_HOST (the provider
// fake), twenty chats at once of which five are admitted, and a freed slot admitting the
// next one.
#include "domain/entities/json.hpp"
#include "fakes/llm_providers/fake_llm_server.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"
#include "support/serve_process.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace zentrova::tests::support;
using zentrova::domain::entities::Json;
using zentrova::tests::fakes::FakeLlmServer;
using zentrova::tests::fakes::ScriptedReply;
using zentrova::tests::fakes::ScriptStep;

namespace {

// Replies by call id and events by name, read from one socket.
struct Page {
    WsClient ws;
    std::map<int, Json> replies;
    std::map<std::string, std::vector<Json>> events;

    void send(int id, const std::string& cmd, Json args) {
        ws.send(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    }
    // Reads until `ready` holds; false after ten quiet seconds.
    bool until(const std::function<bool()>& ready) {
        while (!ready()) {
            auto text = ws.recv(std::chrono::seconds(10));
            if (!text) return false;
            Json message = Json::parse(*text);
            if (message.contains("event")) events[message["event"].get<std::string>()].push_back(message["payload"]);
            else replies[message["id"].get<int>()] = message;
        }
        return true;
    }
    bool done(const std::string& stream) {
        auto it = events.find("ai-stream-" + stream);
        return it != events.end() && !it->second.empty() && it->second.back().value("done", false);
    }
};

Json chat(const std::string& connection, const std::string& stream) {
    return {{"request",
             {{"connectionId", connection}, {"message", "show me the users"}, {"contextTables", Json::array({"users"})},
              {"history", Json::array()}, {"streamId", stream},
              {"config", {{"model", "llama3.2:latest"}, {"writeToolsEnabled", false}}}}}};
}

}  // namespace

TEST(AiChatEndToEnd, FiveOfTwentyAdmittedThenAFreedSlotAdmitsTheNext) {
    FakeLlmServer fake;
    TempDir dir;
    Environment env = isolated_environment(dir.path());
    env["OLLAMA_HOST"] = fake.base_url("ollama") + "/";
    ServeProcess server(ZENTROVA_BINARY, env);

    Page page;
    page.ws.connect("http://127.0.0.1:" + std::to_string(server.port()) + "/ipc?token=" + server.token());
    const std::string db = (dir.path() / "shop.db").string();
    zentrova::tests::build_sqlite_file(db, "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT);");
    page.send(1, "create_connection",
              {{"config", {{"name", "shop"}, {"driver", "sqlite"}, {"host", ""}, {"port", 0}, {"username", ""}, {"database", db},
                           {"sslMode", "disable"}}}});
    ASSERT_TRUE(page.until([&] { return page.replies.count(1); }));
    ASSERT_TRUE(page.replies[1]["ok"].get<bool>()) << page.replies[1].dump();
    const std::string id = page.replies[1]["value"]["id"].get<std::string>();
    page.send(2, "connect_to_database", {{"id", id}, {"password", "unused"}});
    ASSERT_TRUE(page.until([&] { return page.replies.count(2); }));
    ASSERT_TRUE(page.replies[2]["ok"].get<bool>()) << page.replies[2].dump();

    ScriptedReply held;
    held.steps = {ScriptStep::piece("Hel"), ScriptStep::piece("lo")};
    held.stall_after_pieces = 1;
    fake.set_default("ollama", held);
    for (int i = 0; i < 20; ++i) page.send(100 + i, "ai_chat_stream", chat(id, "ai-stream-" + std::to_string(i)));
    ASSERT_TRUE(page.until([&] {
        for (int i = 0; i < 20; ++i)
            if (!page.replies.count(100 + i)) return false;
        return true;
    }));
    std::vector<std::string> admitted;
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        const Json& reply = page.replies[100 + i];
        if (reply["ok"].get<bool>()) {
            EXPECT_TRUE(reply["value"].is_null());
            admitted.push_back("ai-stream-" + std::to_string(i));
        } else {
            EXPECT_EQ(reply["value"]["message"],
                      "Too many concurrent AI sessions (max 5). Please wait for an existing session to finish.");
            ++refused;
        }
    }
    ASSERT_EQ(admitted.size(), 5u);
    EXPECT_EQ(refused, 15);
    ASSERT_TRUE(page.until([&] {
        for (const auto& s : admitted)
            if (page.events["ai-stream-" + s].empty()) return false;
        return true;
    }));
    for (const auto& s : admitted) EXPECT_EQ(page.events["ai-stream-" + s][0]["delta"], "Hel");

    // The provider goes away mid-answer: each held chat ends with its error and closing chunk.
    fake.release_stalls();
    ASSERT_TRUE(page.until([&] {
        for (const auto& s : admitted)
            if (!page.done(s)) return false;
        return true;
    }));
    for (const auto& s : admitted) {
        const auto& events = page.events["ai-stream-" + s];
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[1]["chunkType"], "error");
        EXPECT_TRUE(events[1]["delta"].get<std::string>().starts_with("Stream error: CompletionError: ")) << events[1].dump();
    }

    ScriptedReply answer;
    answer.steps = {ScriptStep::piece("There is one table.")};
    fake.set_default("ollama", answer);
    // The slot of a session comes back once its closing chunk has gone out; retry briefly.
    bool admitted_again = false;
    for (int attempt = 0; attempt < 50 && !admitted_again; ++attempt) {
        page.send(200 + attempt, "ai_chat_stream", chat(id, "ai-stream-next" + std::to_string(attempt)));
        ASSERT_TRUE(page.until([&] { return page.replies.count(200 + attempt); }));
        admitted_again = page.replies[200 + attempt]["ok"].get<bool>();
        if (admitted_again) {
            const std::string s = "ai-stream-next" + std::to_string(attempt);
            ASSERT_TRUE(page.until([&] { return page.done(s); }));
            EXPECT_EQ(page.events["ai-stream-" + s][0]["delta"], "There is one table.");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(admitted_again);
    auto chats = fake.chat_requests("ollama");
    ASSERT_FALSE(chats.empty());
    EXPECT_EQ(chats[0].path, "/api/chat");
    EXPECT_EQ(chats[0].json_body()["model"], "llama3.2:latest");
}
