// The query commands on a real SQLite file: no server process to cancel (process id 0),
// a stream that arrives whole, and the transaction and script gates.
#include "application/query_test_harness.hpp"
#include "infrastructure/database/sqlite_repository.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace zentrova;
using namespace zentrova::tests::application;
using domain::entities::Json;
using namespace std::chrono_literals;

namespace {

class SqliteQueries : public ::testing::Test {
protected:
    tests::TempDir dir;
    QueryHarness h{[](std::chrono::milliseconds) {}};

    void SetUp() override {
        tests::build_sqlite_file(dir.file("shop.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER);"
                                                      "INSERT INTO t VALUES (1, 10), (2, 20);");
        h.attach("lite", infrastructure::database::SqliteRepository::create("sqlite://" + dir.file("shop.db").string()));
    }

    std::int64_t count_rows() {
        auto reply = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", "SELECT count(*) AS c FROM t"}});
        return reply.value["rows"][0]["c"].get<std::int64_t>();
    }
};

}  // namespace

TEST_F(SqliteQueries, StopOfARunningStatementRepliesTheDriversFalse) {
    const std::string slow =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) SELECT count(*) FROM c";
    auto running = h.call_async("execute_query", Json{{"connectionId", "lite"}, {"query", slow}});
    bool registered = false;
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
        if ((registered = h.active_queries->get("lite").has_value())) break;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(registered);
    EXPECT_EQ(h.active_queries->get("lite")->pid, 0);
    LogCapture log;
    EXPECT_EQ(h.call("cancel_query", Json{{"connectionId", "lite"}}).value, false);
    EXPECT_TRUE(has_message(log.messages(), "INFO ✅ Query cancel signal sent (pid=0, result=false)"));
    EXPECT_TRUE(running.get().ok);  // nothing could stop it
    EXPECT_EQ(h.active_queries->size(), 0u);
}

TEST_F(SqliteQueries, StreamArrivesWholeThenOneEmptyDoneChunk) {
    auto reply = h.call("execute_query_stream",
                        Json{{"connectionId", "lite"}, {"query", "SELECT id FROM t ORDER BY id"}, {"streamId", "qs-l"}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["rows"], Json::parse(R"([{"id":1},{"id":2}])"));
    ASSERT_TRUE(h.sink->wait_for_done());
    auto events = h.sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "query-stream-qs-l");
    EXPECT_TRUE(events[0].payload["rows"].empty());
    for (int i = 0; i < 500 && h.active_queries->size() + h.cancel_tokens->size() > 0; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(h.active_queries->size() + h.cancel_tokens->size(), 0u);
}

TEST_F(SqliteQueries, TransactionRollsBackAtTheSecondStatement) {
    auto reply = h.call("execute_transaction",
                        Json{{"connectionId", "lite"},
                             {"queries", Json::array({"UPDATE t SET a = 11 WHERE id = 1", "INSERT INTO t VALUES (2, 0)"})},
                             {"confirmed", true}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["success"], false);
    EXPECT_EQ(reply.value["failedAtIndex"], 1);
    auto a = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", "SELECT a FROM t WHERE id = 1"}});
    EXPECT_EQ(a.value["rows"][0]["a"], 10);
}

TEST_F(SqliteQueries, DeleteWithoutWhereIsRefusedBeforeAnythingRuns) {
    EXPECT_EQ(error_of(h.call("execute_transaction",
                              Json{{"connectionId", "lite"},
                                   {"queries", Json::array({"INSERT INTO t VALUES (3, 0)", "DELETE FROM t"})}})),
              "DELETE without WHERE clause will remove ALL rows from the table");
    EXPECT_EQ(error_of(h.call("execute_queries", Json{{"connectionId", "lite"},
                                                      {"queries", "INSERT INTO t VALUES (3, 0); DELETE FROM t"}})),
              "Query 'DELETE FROM t...' requires confirmation before execution.");
    EXPECT_EQ(count_rows(), 2);
}

// Texts that read as one harmless SELECT by the shared rules but hold a DROP TABLE that
// SQLite runs: refused unconfirmed through both editor commands, run when confirmed.
TEST_F(SqliteQueries, AStatementHiddenByAnotherEnginesQuotingNeedsConfirmation) {
    const std::vector<std::string> texts = {
        "SELECT $a$; DROP TABLE t; SELECT $a$",
        "SELECT 1 AS `'`; DROP TABLE t; SELECT 2 AS `'`",
        "SELECT 1 AS [']; DROP TABLE t; SELECT 2 AS [']",
        "SELECT 'a\\'; DROP TABLE t; --'",
        "/* /* */ DROP TABLE t; */ SELECT 1",
    };
    for (const auto& text : texts) {
        for (const std::string command : {"execute_query", "execute_query_stream"}) {
            auto reply = h.call(command, Json{{"connectionId", "lite"}, {"query", text}, {"streamId", "qs-h"}});
            EXPECT_FALSE(reply.ok) << command << ": " << text;
            EXPECT_TRUE(error_of(reply).starts_with("This DROP TABLE operation requires confirmation."))
                << command << ": " << error_of(reply);
            EXPECT_EQ(count_rows(), 2) << text;
        }
        auto scripted = h.call("execute_queries", Json{{"connectionId", "lite"}, {"queries", text}});
        EXPECT_FALSE(scripted.ok) << text;
        EXPECT_EQ(count_rows(), 2) << text;
        auto transaction = h.call("execute_transaction", Json{{"connectionId", "lite"}, {"queries", Json::array({text})}});
        EXPECT_EQ(error_of(transaction), "This will permanently delete the table and ALL its data") << text;
        EXPECT_EQ(count_rows(), 2) << text;
    }
    auto confirmed = h.call("execute_query", Json{{"connectionId", "lite"},
                                                  {"query", "SELECT $a$; DROP TABLE t; SELECT $a$"},
                                                  {"confirmed", true}});
    ASSERT_TRUE(confirmed.ok) << confirmed.value.dump();
    auto gone = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", "SELECT count(*) FROM t"}});
    EXPECT_FALSE(gone.ok);
    EXPECT_TRUE(error_of(gone).find("no such table") != std::string::npos) << error_of(gone);
}

TEST_F(SqliteQueries, TheStreamedFormOfAHiddenDropRunsWhenConfirmed) {
    auto reply = h.call("execute_query_stream", Json{{"connectionId", "lite"},
                                                     {"query", "SELECT 1 AS `'`; DROP TABLE t; SELECT 2 AS `'`"},
                                                     {"streamId", "qs-c"},
                                                     {"confirmed", true}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_FALSE(h.call("execute_query", Json{{"connectionId", "lite"}, {"query", "SELECT 1 FROM t"}}).ok);
}

// An INSERT at the end of a WITH adds rows as the plain INSERT does, without a question; the
// forms that replace or remove rows still ask.
TEST_F(SqliteQueries, AnInsertAfterAWithRunsAsThePlainInsertDoes) {
    const std::string text = "WITH x(v) AS (SELECT 5) INSERT INTO t (a) SELECT v FROM x";
    auto inserted = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", text}});
    ASSERT_TRUE(inserted.ok) << inserted.value.dump();
    EXPECT_EQ(count_rows(), 3);
    for (const char* asks : {"WITH x(v) AS (SELECT 1) INSERT OR REPLACE INTO t (id, a) SELECT v, v FROM x",
                             "WITH x(v) AS (SELECT 1) DELETE FROM t WHERE id IN (SELECT v FROM x)"}) {
        auto refused = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", asks}});
        EXPECT_NE(error_of(refused).find("requires confirmation"), std::string::npos) << asks;
    }
    EXPECT_EQ(count_rows(), 3);
}

// The assistant's editor runs go through the query-only connection: even a confirmed write
// changes nothing, and the same connection writes again for the user afterwards.
TEST_F(SqliteQueries, AReadOnlyRunWritesNothingEvenConfirmed) {
    for (const char* query : {"DELETE FROM t WHERE id > 0", "REPLACE INTO t SELECT id, 0 FROM t", "PRAGMA user_version = 5"}) {
        auto reply = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", query}, {"confirmed", true},
                                                  {"readOnly", true}});
        EXPECT_FALSE(reply.ok) << query;
        EXPECT_EQ(error_of(reply), std::string_view(query).starts_with("PRAGMA")
                                       ? "A read-only run changes no setting: PRAGMA user_version with a value is refused"
                                       : "attempt to write a readonly database")
            << query;
    }
    EXPECT_EQ(count_rows(), 2);
    auto version = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", "PRAGMA user_version"}});
    EXPECT_EQ(version.value["rows"][0]["user_version"], 0);
    ASSERT_TRUE(h.call("execute_query", Json{{"connectionId", "lite"}, {"query", "DELETE FROM t WHERE id = 1"},
                                             {"confirmed", true}})
                    .ok);
    EXPECT_EQ(count_rows(), 1);
}

// A read-only run leaves its pooled connection as it found it: a PRAGMA that sets something
// would outlive the run there, and the user's next writes on that connection would skip their
// foreign keys or checks, or LIKE filters would start to tell case apart.
TEST_F(SqliteQueries, NeitherAReadOnlyNorADeclinedRunChangesASettingOfItsConnection) {
    ASSERT_TRUE(h.call("execute_query", Json{{"connectionId", "lite"},
                                             {"query", "CREATE TABLE p (id INTEGER PRIMARY KEY, n INTEGER CHECK (n > 0))"},
                                             {"confirmed", true}})
                    .ok);
    ASSERT_TRUE(h.call("execute_query", Json{{"connectionId", "lite"},
                                             {"query", "CREATE TABLE c (p INTEGER REFERENCES p(id))"},
                                             {"confirmed", true}})
                    .ok);
    for (const char* query : {"PRAGMA foreign_keys = OFF", "pragma FOREIGN_KEYS(0)", "PRAGMA ignore_check_constraints = ON",
                              "PRAGMA case_sensitive_like = ON", "PRAGMA locking_mode = EXCLUSIVE",
                              "PRAGMA main.query_only = 0"}) {
        auto reply = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", query}, {"confirmed", true},
                                                  {"readOnly", true}});
        EXPECT_FALSE(reply.ok) << query;
    }
    // Asking to confirm one, which the user then declines, changes nothing either: the grade
    // prepares the statement, and preparing a PRAGMA makes its setting.
    for (const char* query : {"PRAGMA foreign_keys = OFF", "PRAGMA ignore_check_constraints = ON; DELETE FROM t",
                              "PRAGMA case_sensitive_like = ON; DELETE FROM t"}) {
        auto reply = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", query}});
        EXPECT_FALSE(reply.ok) << query;
        EXPECT_EQ(reply.value["analysis"]["requiresConfirmation"], true) << query << ": " << reply.value.dump();
    }
    // The reading forms still read.
    for (const char* query : {"PRAGMA foreign_keys", "PRAGMA table_info(c)", "PRAGMA main.index_list('p')",
                              "PRAGMA foreign_key_check"}) {
        auto reply = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", query}, {"readOnly", true}});
        EXPECT_TRUE(reply.ok) << query << ": " << reply.value.dump();
    }
    auto orphan = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", "INSERT INTO c VALUES (99)"},
                                               {"confirmed", true}});
    EXPECT_EQ(error_of(orphan), "FOREIGN KEY constraint failed");
    auto unchecked = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", "INSERT INTO p VALUES (1, -1)"},
                                                  {"confirmed", true}});
    EXPECT_EQ(error_of(unchecked), "CHECK constraint failed: n > 0");
    auto like = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", "SELECT 'a' LIKE 'A' AS same"}});
    EXPECT_EQ(like.value["rows"][0]["same"], 1);
}

// query_only keeps the database's own file as it is, but ATTACH (and VACUUM INTO, before it
// fails) would still create a file of any name: a read-only run touches no other file.
TEST_F(SqliteQueries, AReadOnlyRunCreatesNoOtherFile) {
    const auto other = dir.file("other.db");
    for (const std::string& query : {"ATTACH '" + other.string() + "' AS other", "VACUUM INTO '" + other.string() + "'"}) {
        auto reply = h.call("execute_query", Json{{"connectionId", "lite"}, {"query", query}, {"confirmed", true},
                                                  {"readOnly", true}});
        EXPECT_FALSE(reply.ok) << query;
        EXPECT_FALSE(std::filesystem::exists(other)) << query;
    }
    // Nothing of the refusal stays on the connection: the user's next statement runs.
    EXPECT_TRUE(h.call("execute_query", Json{{"connectionId", "lite"}, {"query", "CREATE TABLE u (x INTEGER)"},
                                             {"confirmed", true}})
                    .ok);
}

// SQLite reads a negative LIMIT as no limit and a negative OFFSET as none: a table page asked
// for with either must be refused, not answered with the whole table.
TEST_F(SqliteQueries, ATablePageWithANegativeLimitOrOffsetIsRefused) {
    struct Case {
        std::int64_t limit;
        std::int64_t offset;
        const char* error;
    };
    const Case cases[] = {
        {-1, 0, "Failed to read the table page: the limit must be 0 or more, got -1"},
        {1, -1, "Failed to read the table page: the offset must be 0 or more, got -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto reply = h.call("execute_table_query", Json{{"connectionId", "lite"}, {"table", "t"}, {"schema", "main"},
                                                        {"limit", c.limit}, {"offset", c.offset}});
        EXPECT_FALSE(reply.ok) << reply.value.dump();
        EXPECT_EQ(error_of(reply), c.error);
    }
    auto page = h.call("execute_table_query", Json{{"connectionId", "lite"}, {"table", "t"}, {"schema", "main"},
                                                   {"limit", 1}, {"offset", 1}});
    ASSERT_TRUE(page.ok) << page.value.dump();
    EXPECT_EQ(page.value["rows"], Json::parse(R"([{"id":2,"a":20}])"));
}
