// The assistant's read tool on a connection that speaks no SQL (Redis, MongoDB): the text is the
// engine's own command, run as typed through the engine's read-only path, and what the user
// sees stays bounded without a LIMIT clause the engine could not read.
#include "application/query_test_harness.hpp"
#include "infrastructure/ai/tools/tool_registry.hpp"
#include "infrastructure/database/mongodb/mongo_test_support.hpp"
#include "infrastructure/database/mongodb/mongodb_repository.hpp"
#include "infrastructure/database/redis/redis_test_server.hpp"
#include "infrastructure/database/redis_repository.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace zentrova;
using namespace zentrova::infrastructure::ai::tools;
using domain::entities::AiStreamChunk;
using domain::entities::Json;
namespace redis_support = zentrova::tests::redis_support;

constexpr int kToolDb = 19;  // other files use other databases: tests run in parallel

struct ToolHarness {
    base::Receiver<AiStreamChunk> receiver;
    ToolSet tools;

    explicit ToolHarness(std::shared_ptr<domain::repositories::DatabaseRepository> repo) {
        auto [tx, rx] = base::bounded_channel<AiStreamChunk>(64);
        receiver = std::move(rx);
        AgentToolContext context;
        context.repository = std::move(repo);
        context.chunks = std::move(tx);
        context.pending_approvals = std::make_shared<PendingApprovalMap>();
        context.block_nonce = std::string(32, 'a');
        tools = build_tool_set(context, {true, false});
    }
    std::string read(const std::string& query) {
        for (auto& t : tools)
            if (t->name() == "execute_read_query") {
                try {
                    return Json::parse(t->call(Json{{"query", query}}.dump())).get<std::string>();
                } catch (const ToolFailed& failed) {
                    return failed.text();  // what the model reads of a failed call
                }
            }
        throw std::runtime_error("no read tool");
    }
    // The query_result blocks sent since the last call.
    std::vector<Json> blocks() {
        std::vector<Json> out;
        bool timed_out = false;
        const std::string open = "<agent:query_result>", close = "</agent:query_result>";
        while (auto c = receiver.recv_for(std::chrono::milliseconds(1), &timed_out)) {
            const std::string& d = c->delta;
            if (!d.starts_with(open)) continue;
            out.push_back(Json::parse(d.substr(open.size(), d.size() - open.size() - close.size())));
        }
        return out;
    }
};

TEST(AgentReadQueryOnRedis, RunsTheCommandAsTypedAndShowsAtMostFiftyRows) {
    ZT_REQUIRE_REDIS();
    redis_support::Admin admin(kToolDb);
    admin.run({"FLUSHDB"});
    admin.run({"HSET", "tool:h", "f1", "v1", "f2", "v2"});
    std::vector<std::string> push{"RPUSH", "tool:l"};
    for (int i = 0; i < 60; ++i) push.push_back("item" + std::to_string(i));
    admin.run(push);
    ToolHarness h(infrastructure::database::RedisRepository::create(redis_support::plain_url(kToolDb)));

    struct Case {
        std::string query;
        std::size_t rows_shown;
        std::uint64_t row_count;
    };
    const Case cases[] = {
        {"HGETALL tool:h", 2, 2},
        {"LRANGE tool:l 0 -1", 50, 60},
        {"DBSIZE", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = h.read(c.query);
        EXPECT_TRUE(reply.starts_with("Results rendered inline (" + std::to_string(c.row_count) + " rows")) << reply;
        auto blocks = h.blocks();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0]["query"], c.query);
        EXPECT_EQ(blocks[0]["rows"].size(), c.rows_shown);
        EXPECT_EQ(blocks[0]["rowCount"], c.row_count);
    }

    // The engine's read-only path is the guard: a command that writes runs nowhere.
    const std::string refused = h.read("DEL tool:h");
    EXPECT_TRUE(refused.starts_with("Query error: DEL may change data")) << refused;
    EXPECT_EQ(admin.run({"EXISTS", "tool:h"}), "1");
    EXPECT_TRUE(h.blocks().empty());
}

// The text is logged before the driver refuses it: a password in it stays out of the log line,
// read by the engine's own rules (a Redis AUTH has no quotes to mask).
TEST(AgentReadQueryOnRedis, APasswordInTheTextStaysOutOfTheLog) {
    ZT_REQUIRE_REDIS();
    ToolHarness h(infrastructure::database::RedisRepository::create(redis_support::plain_url(kToolDb)));
    tests::application::LogCapture log;
    EXPECT_TRUE(h.read("AUTH alice hunter2").starts_with("Query error: AUTH may change data"));
    auto messages = log.messages();
    EXPECT_TRUE(tests::application::has_message(messages, "INFO Tool: execute_read_query: AUTH *** ***"));
    for (const auto& m : messages) EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;
}

TEST(AgentReadQueryOnMongo, RunsTheStatementAsTypedAndShowsAtMostFiftyRows) {
    ZT_REQUIRE_MONGO();
    const std::string database = "zt_read_tool_" + std::to_string(::getpid());
    auto repo = infrastructure::database::mongodb::MongoDBRepository::connect_url(tests::mongo::mongo_url(database));
    std::string documents;
    for (int i = 0; i < 60; ++i) documents += (i ? ", " : "") + std::string("{n: ") + std::to_string(i) + "}";
    repo->execute_query("db.things.insertMany([" + documents + "])");
    {
        ToolHarness h(repo);
        const std::string reply = h.read("db.things.find({})");
        EXPECT_TRUE(reply.starts_with("Results rendered inline (60 rows")) << reply;
        auto blocks = h.blocks();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0]["query"], "db.things.find({})");
        EXPECT_EQ(blocks[0]["rows"].size(), 50u);
        EXPECT_TRUE(h.read("db.things.deleteMany({})").starts_with("Query error: ")) << "a write ran";
        EXPECT_EQ(repo->execute_query("db.things.countDocuments({})").rows[0][0], domain::entities::CellValue::integer(60));
    }
    repo->execute_query("db.dropDatabase()");
}

}  // namespace
