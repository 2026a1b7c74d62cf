// execute_queries, execute_transaction and execute_table_query against the fake driver:
// their exact texts and log lines, and that none of them touches the editor's query.
#include "application/commands/query_execution/batch_queries.hpp"
#include "application/fake_query_fixture.hpp"

#include <gtest/gtest.h>

using namespace zentrova;
using namespace zentrova::tests::application;
using domain::entities::Json;

namespace {

// Runs the batch, transaction and table-page commands by name through the harness `h`, whose
// connection "c1" is served by a fake driver that records what it is asked to do. The tests
// compare up to three traces of a call: the reply or its error text, the driver's recorded events,
// and the log lines held by a LogCapture. Empty events prove that a refusal came before execution,
// so the order of grading and running is tested as well as the message. Failures are scripted on
// the fake before the call that should meet them.
class BatchQueryTest : public FakeQueryTest {
protected:
    // The statements the driver was asked to run, in order.
    std::vector<std::string> statements_run() const {
        std::vector<std::string> out;
        // Events share one list and are told apart by prefix. "batch:" is six characters, so
        // "batch:SELECT 1" gives "SELECT 1", while events such as "transaction:..." are passed
        // over.
        for (const auto& event : driver->events())
            if (event.rfind("batch:", 0) == 0) out.push_back(event.substr(6));
        return out;
    }
};

}  // namespace

TEST(SplitScript, SplitsAtEverySemicolonAndDropsEmptyPieces) {
    using application::commands::query_execution::split_script;
    // Cutting gives "SELECT 1", " SELECT 2", "" and "  "; trimming then leaves two statements and
    // two empty pieces, which are dropped.
    EXPECT_EQ(split_script("SELECT 1; SELECT 2;;  "), (std::vector<std::string>{"SELECT 1", "SELECT 2"}));
    // Quotes do not shield a semicolon, so one literal becomes two pieces. ScriptOutcomes builds
    // two of its cases on exactly this split.
    EXPECT_EQ(split_script("SELECT 'a;b'"), (std::vector<std::string>{"SELECT 'a", "b'"}));
    // Trimming has to know Unicode spaces: U+3000 and U+00A0 take several bytes in UTF-8, and a
    // trim limited to ASCII whitespace would leave them attached to the statement.
    EXPECT_EQ(split_script("\u3000SELECT 1\u00a0;\n"), (std::vector<std::string>{"SELECT 1"}));
    EXPECT_TRUE(split_script("").empty());
    EXPECT_TRUE(split_script(" ; ;").empty());
}

// The whole script is graded before its first statement runs. That is why the unconfirmed INSERT
// followed by DELETE expects an empty run list, although the INSERT comes first and is not the
// piece complained about. In the long case, 13 + 36 bytes precede the two-byte "é", so a cut after
// byte 50 would split the character; the quoted text stops at 49 instead.
TEST_F(BatchQueryTest, ScriptOutcomes) {
    // 120 bytes, the 50th and 51st forming "é": the message quotes the first 49.
    const std::string long_delete = "DELETE FROM t" + std::string(36, 'x') + "é" + std::string(69, 'y');
    struct Case {
        std::string script;
        // One flag covers every statement of the script. It lifts a request for confirmation but
        // not a ban: DROP DATABASE is refused with true, and the SELECT before it does not run
        // either.
        bool confirmed;
        std::string error;  // "" on success
        // Lists what reached the driver, including a statement that failed there. For "SELECT 1;
        // SELECT boom; SELECT 3" it holds two entries, while the error counts 1 previous query
        // because the failing one is left out.
        std::vector<std::string> run;
    } cases[] = {
        {"SELECT 1; SELECT 2;;  ", false, "", {"SELECT 1", "SELECT 2"}},
        {"", false, "", {}},
        // The piece "b'" is no statement kind the rules know, so it needs confirmation; given,
        // the first piece reaches the driver and fails there.
        {"SELECT 'a;b'", false, "Query 'b'...' requires confirmation before execution.", {}},
        {"SELECT 'a;b'", true,
         "Error executing query 'SELECT 'a': unterminated quoted string at or near \"'a\". Note: 0 previous queries "
         "were already executed and NOT rolled back.",
         {"SELECT 'a"}},
        {"SELECT 1; DROP DATABASE x", true, "Dropping a database is not allowed through this interface", {}},
        {"INSERT INTO t VALUES (1); DELETE FROM t", false,
         "Query 'DELETE FROM t...' requires confirmation before execution.", {}},
        {"INSERT INTO t VALUES (1); DELETE FROM t", true, "", {"INSERT INTO t VALUES (1)", "DELETE FROM t"}},
        {long_delete, false, "Query '" + long_delete.substr(0, 49) + "...' requires confirmation before execution.",
         {}},
        {"SELECT 1; SELECT boom; SELECT 3", false,
         "Error executing query 'SELECT boom': column \"boom\" does not exist. Note: 1 previous queries were already "
         "executed and NOT rolled back.",
         {"SELECT 1", "SELECT boom"}},
    };
    for (const auto& c : cases) {
        // A new driver per case keeps the recorded events from piling up, so the run list belongs
        // to this script alone.
        auto fresh = std::make_shared<Fake>();
        fresh->fail_statement("SELECT 'a", "unterminated quoted string at or near \"'a\"");
        fresh->fail_statement("SELECT boom", "column \"boom\" does not exist");
        // The old driver is detached before the new one takes over the same connection id. The
        // fixture's `driver` must then be pointed at it too, since statements_run() reads through
        // that member.
        h.detach("c1");
        h.attach("c1", fresh);
        driver = fresh;
        auto reply = h.call("execute_queries",
                            Json{{"connectionId", "c1"}, {"queries", c.script}, {"confirmed", c.confirmed}});
        EXPECT_EQ(error_of(reply), c.error) << c.script;
        EXPECT_EQ(statements_run(), c.run) << c.script;
        // A successful reply holds one entry per statement, so the empty script succeeds with a
        // size of zero.
        if (reply.ok) {
            EXPECT_EQ(reply.value.size(), c.run.size()) << c.script;
        }
    }
}

TEST_F(BatchQueryTest, ScriptLogLinesAndDatabase) {
    driver->fail_statement("SELECT boom", "column \"boom\" does not exist");
    LogCapture log;
    auto ok = h.call("execute_queries", Json{{"connectionId", "c1"}, {"queries", "SELECT 1;SELECT 2"}, {"database", "db2"}});
    auto failed = h.call("execute_queries", Json{{"connectionId", "c1"}, {"queries", "SELECT boom"}});
    auto messages = log.messages();
    ASSERT_TRUE(ok.ok);
    EXPECT_FALSE(failed.ok);
    // Each expected line is the level, a space and the message. The first call supplies the count
    // of 2 queries and the second the ERROR line.
    for (const char* line : {"INFO 🔍 Executing multiple queries on connection: c1", "DEBUG Executing: SELECT 1",
                             "DEBUG Executing: SELECT 2", "INFO Query result: 1 rows", "INFO ✅ Executed 2 queries",
                             "ERROR Query failed: column \"boom\" does not exist"})
        EXPECT_TRUE(has_message(messages, line)) << line;
    // The fake notes a database for each statement, not for each call. Entries 0 and 1 come from
    // the two SELECTs sent with "db2"; entry 2 is the failing statement, whose call named no
    // database.
    EXPECT_EQ(driver->databases_seen()[0], "db2");
    EXPECT_EQ(driver->databases_seen()[2], std::nullopt);
}

// Without its driver nothing says which engine's rules a text is written for (a MongoDB
// delete graded by the SQL rules asked for a confirmation): every query path says the
// connection is not connected before it grades anything.
TEST_F(BatchQueryTest, NotConnectedFailsBeforeAnyGrading) {
    // On a live connection these texts get different verdicts: DROP DATABASE is banned and DELETE
    // FROM t asks for confirmation. Getting the same answer for all of them shows that the
    // connection is looked up first.
    const char* texts[] = {"SELECT 1", "DROP DATABASE x", "DELETE FROM t", "db.t.deleteMany({})", "FLUSHALL"};
    for (const char* text : texts) {
        // The commands take the text in different shapes: a single query, a script in one string,
        // or an array of statements.
        const std::pair<const char*, Json> calls[] = {
            {"execute_query", {{"connectionId", "gone"}, {"query", text}}},
            {"execute_query_stream", {{"connectionId", "gone"}, {"query", text}, {"streamId", "s-1"}}},
            {"execute_queries", {{"connectionId", "gone"}, {"queries", text}}},
            {"execute_transaction", {{"connectionId", "gone"}, {"queries", Json::array({text})}}},
        };
        for (const auto& [command, args] : calls)
            EXPECT_EQ(error_of(h.call(command, args)), "Not connected to database") << command << ": " << text;
    }
}

// A statement that sets a password carries it as a literal, a Redis command as an argument,
// a MongoDB command as its pwd field:
// the log lines of every query path show the text with those masked, at every level and
// whatever the gate decides.
TEST_F(BatchQueryTest, NoLogLineShowsAStatementsLiteralsOrARedisPassword) {
    const std::string set_password = "ALTER ROLE app PASSWORD 'hunter2'";
    // The statement text contains a backslash-escaped quote inside an E'' literal. Masking that
    // stopped at that quote would leave "en-s3cret" in the log.
    const std::string update = "UPDATE users SET token = E'tok\\'en-s3cret'";
    // Two commands on separate lines, with the password in a later parameter pair and in quotes,
    // so masking just the first line or the first pair would not pass.
    const std::string redis_auth = "AUTH bob hunter2\nCONFIG SET maxmemory 1mb requirepass \"s3cret\"";
    // The key is quoted and has a space before its colon, and the value holds an escaped quote.
    // Ending the value at that quote would expose "s3cret".
    const std::string mongo_user = "db.createUser({user: \"app\", \"pwd\" : \"hu\\\"s3cret\", roles: []})";
    for (const std::string& text : {set_password, update, redis_auth, mongo_user}) {
        struct Call {
            const char* command;
            Json args;
            // Guards against an empty pass: a command that logged nothing would also show no
            // secret. An unconfirmed transaction still expects true here, unlike an unconfirmed
            // script.
            bool logs_statement;  // a refused script logs no statement
        } calls[] = {
            {"execute_query", {{"connectionId", "c1"}, {"query", text}}, true},
            {"execute_query", {{"connectionId", "c1"}, {"query", text}, {"confirmed", true}}, true},
            {"execute_query_stream", {{"connectionId", "c1"}, {"query", text}, {"streamId", "s-1"}}, true},
            {"execute_queries", {{"connectionId", "c1"}, {"queries", text}}, false},
            {"execute_queries", {{"connectionId", "c1"}, {"queries", text}, {"confirmed", true}}, true},
            {"execute_transaction", {{"connectionId", "c1"}, {"queries", Json::array({text})}}, true},
            {"analyze_query_safety", {{"query", text}}, true},
        };
        for (const auto& call : calls) {
            // A capture per call ties each line to the command that wrote it, so the flag below
            // cannot be set by an earlier call.
            LogCapture log;
            (void)h.call(call.command, call.args);
            bool statement_logged = false;
            for (const auto& line : log.lines()) {
                EXPECT_EQ(line.find("hunter2"), std::string::npos) << call.command << ": " << line;
                EXPECT_EQ(line.find("s3cret"), std::string::npos) << call.command << ": " << line;
                // The mask "***" serves as the sign that a statement was logged at all.
                statement_logged = statement_logged || line.find("***") != std::string::npos;
            }
            EXPECT_EQ(statement_logged, call.logs_statement) << call.command << ": " << text;
        }
    }
    LogCapture log;
    (void)h.call("execute_query", Json{{"connectionId", "c1"}, {"query", set_password}});
    // Only the content of the literal is replaced; its quotes and the rest of the statement stay
    // readable.
    EXPECT_TRUE(has_message(log.messages(), "DEBUG Query: ALTER ROLE app PASSWORD '***'"));
}

TEST_F(BatchQueryTest, TransactionRefusesDangerousStatementsBeforeAnythingRuns) {
    LogCapture log;
    // The UPDATE alone would ask for confirmation, yet the reply names the DELETE: a refusal
    // further down the list wins over an earlier warning. Nothing runs, not even the UPDATE.
    auto reply = h.call("execute_transaction",
                        Json{{"connectionId", "c1"},
                             {"queries", Json::array({"UPDATE t SET a = 1 WHERE id = 2", "DELETE FROM t"})}});
    auto messages = log.messages();
    EXPECT_EQ(error_of(reply), "DELETE without WHERE clause will remove ALL rows from the table");
    EXPECT_TRUE(has_message(messages, "INFO 🔄 Starting transaction with 2 queries on connection: c1"));
    EXPECT_TRUE(has_message(messages, "WARN Rejected DELETE query in transaction: DELETE FROM t"));
    EXPECT_TRUE(driver->events().empty());

    auto blocked = h.call("execute_transaction",
                          Json{{"connectionId", "c1"}, {"queries", Json::array({"SELECT 1", "DROP DATABASE d"})}});
    EXPECT_EQ(error_of(blocked), "Dropping a database is not allowed through this interface");
    // The driver is the same one as above, so the empty list covers both refused calls.
    EXPECT_TRUE(driver->events().empty());
}

TEST_F(BatchQueryTest, TransactionRunsAWarningOnlyWhenConfirmed) {
    const Json queries = Json::array({"INSERT INTO t VALUES (3)", "UPDATE t SET a = 1 WHERE id = 2"});
    // Null stands for leaving the key out of the arguments, which must behave the same as an
    // explicit false.
    for (const Json& confirmed : {Json(nullptr), Json(false)}) {
        Json args{{"connectionId", "c1"}, {"queries", queries}};
        if (!confirmed.is_null()) args["confirmed"] = confirmed;
        EXPECT_EQ(error_of(h.call("execute_transaction", args)),
                  "This UPDATE operation requires confirmation. Please confirm before executing.");
        EXPECT_TRUE(driver->events().empty());
    }
    auto reply = h.call("execute_transaction", Json{{"connectionId", "c1"}, {"queries", queries}, {"confirmed", true}});
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_FALSE(driver->events().empty());
    // A confirmation does not let a destructive statement into a table editor's transaction.
    EXPECT_EQ(error_of(h.call("execute_transaction", Json{{"connectionId", "c1"},
                                                          {"queries", Json::array({"DELETE FROM t"})},
                                                          {"confirmed", true}})),
              "DELETE without WHERE clause will remove ALL rows from the table");
}

TEST_F(BatchQueryTest, TransactionOutcomesAndTheirLogLines) {
    domain::entities::TransactionResult committed;
    committed.success = true;
    committed.queries_executed = 1;
    committed.total_rows_affected = 4;
    committed.execution_time_ms = 3;
    // `success` keeps its default here. The index counts from zero, so 1 is logged as "query 2".
    domain::entities::TransactionResult rolled_back;
    rolled_back.queries_executed = 1;
    rolled_back.error = "duplicate key value violates unique constraint \"t_pkey\"";
    rolled_back.failed_at_index = 1;
    // Nothing is filled in, which exercises the fallbacks of the log line: a missing index reads
    // as query 1 and a missing error as "Unknown error".
    domain::entities::TransactionResult bare_failure;

    struct Case {
        const char* name;
        std::optional<domain::entities::TransactionResult> result;  // none: the driver throws
        // Stays empty for the rolled-back cases as well, because a rollback is a successful reply
        // whose value reports success as false. Only a throwing driver turns into a command error.
        const char* error;
        const char* log_line;
    } cases[] = {
        {"committed", committed, "", "INFO ✅ Transaction committed: 1 queries, 4 rows affected, 3ms"},
        {"rolled back", rolled_back, "",
         "INFO ❌ Transaction rolled back at query 2: duplicate key value violates unique constraint \"t_pkey\""},
        {"bare failure", bare_failure, "", "INFO ❌ Transaction rolled back at query 1: Unknown error"},
        {"driver error", std::nullopt, "could not begin transaction", "ERROR Transaction failed: could not begin transaction"},
    };
    for (const auto& c : cases) {
        if (c.result) {
            driver->set_transaction_result(*c.result);
            // The fake outlives each case, so an error set by one case must be cleared before
            // another expects a result.
            driver->set_transaction_error(std::nullopt);
        } else {
            driver->set_transaction_error("could not begin transaction");
        }
        LogCapture log;
        // A warning statement runs once the table editor's Save confirmed it.
        auto reply = h.call("execute_transaction", Json{{"connectionId", "c1"},
                                                        {"queries", Json::array({"UPDATE t SET a = 1 WHERE id = 2"})},
                                                        {"confirmed", true}});
        auto messages = log.messages();
        EXPECT_EQ(error_of(reply), c.error) << c.name;
        EXPECT_TRUE(has_message(messages, c.log_line)) << c.name;
        if (reply.ok) {
            EXPECT_EQ(reply.value["success"], c.result->success) << c.name;
            // The reply keeps the zero-based index, unlike the log line, and carries JSON null
            // when there is none.
            EXPECT_EQ(reply.value["failedAtIndex"], c.result->failed_at_index ? Json(*c.result->failed_at_index) : Json())
                << c.name;
        }
    }
    EXPECT_TRUE(saw("transaction:UPDATE t SET a = 1 WHERE id = 2"));
}

TEST_F(BatchQueryTest, TablePagePassesItsArgumentsUnchanged) {
    LogCapture log;
    // A JSON null for the filter or the order reaches the driver as an absent value, not as an
    // empty string or the text "null".
    auto plain = h.call("execute_table_query", Json{{"connectionId", "c1"}, {"table", "users"}, {"schema", "public"},
                                                     {"whereClause", nullptr}, {"orderBy", nullptr}, {"limit", 100},
                                                     {"offset", 0}});
    auto filtered = h.call("execute_table_query",
                           Json{{"connectionId", "c1"}, {"table", "users"}, {"schema", "public"},
                                {"whereClause", "name = 'a\"b'"}, {"orderBy", "\"id\" DESC"}, {"limit", 10},
                                {"offset", 20}});
    auto messages = log.messages();
    ASSERT_TRUE(plain.ok) << plain.value.dump();
    ASSERT_TRUE(filtered.ok) << filtered.value.dump();
    auto calls = driver->table_calls();
    // Stops the test here if a call is missing, since the lines below index into the list.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].where_clause, std::nullopt);
    EXPECT_EQ(calls[0].order_by, std::nullopt);
    EXPECT_EQ(calls[0].limit, 100);
    EXPECT_EQ(calls[1].where_clause, "name = 'a\"b'");
    EXPECT_EQ(calls[1].order_by, "\"id\" DESC");
    EXPECT_EQ(calls[1].offset, 20);
    EXPECT_EQ(calls[1].schema, "public");
    EXPECT_EQ(calls[1].table, "users");
    // Optional values are logged as None or Some("..."), with inner double quotes escaped: name =
    // 'a"b' appears as name = 'a\"b'. The driver itself receives the text without those
    // backslashes.
    for (const char* line : {"INFO 🔍 Executing table query: public.users",
                             "DEBUG Where: None, Order: None, Limit: 100, Offset: 0",
                             R"(DEBUG Where: Some("name = 'a\"b'"), Order: Some("\"id\" DESC"), Limit: 10, Offset: 20)",
                             "INFO ✅ Table query executed: 2 rows, 7ms"})
        EXPECT_TRUE(has_message(messages, line)) << line;
}

TEST_F(BatchQueryTest, TablePageFailures) {
    driver->set_table_error("Invalid filter: forbidden keyword");
    LogCapture log;
    // orderBy is left out altogether, which is accepted just like a null.
    auto rejected = h.call("execute_table_query", Json{{"connectionId", "c1"}, {"table", "t"}, {"schema", "s"},
                                                        {"whereClause", "1=1; DROP TABLE t"}, {"limit", 1}, {"offset", 0}});
    EXPECT_EQ(error_of(rejected), "Invalid filter: forbidden keyword");
    EXPECT_TRUE(has_message(log.messages(), "ERROR Table query failed: Invalid filter: forbidden keyword"));
    // The scripted table error is still set, but "gone" has no driver to raise it, so the
    // connection error is what comes back.
    EXPECT_EQ(error_of(h.call("execute_table_query", Json{{"connectionId", "gone"}, {"table", "t"}, {"schema", "s"},
                                                          {"limit", 1}, {"offset", 0}})),
              "Not connected to database");
    // Here offset is missing. Unlike the filter and the order, it is required.
    auto missing = h.call("execute_table_query", Json{{"connectionId", "c1"}, {"table", "t"}, {"schema", "s"}, {"limit", 1}});
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.value.is_string());  // rejected before the command ran
}

TEST_F(BatchQueryTest, NoneOfThemTouchesTheEditorsRunningQuery) {
    base::CancellationToken token;
    // Both entries are planted under "c1", the same connection the commands below use, so a
    // command that cleared or replaced the connection's running query would be noticed.
    h.active_queries->insert("c1", {9, 77});
    h.cancel_tokens->insert("c1", {9, token});
    EXPECT_TRUE(h.call("execute_queries", Json{{"connectionId", "c1"}, {"queries", "SELECT 1"}}).ok);
    EXPECT_TRUE(h.call("execute_transaction", Json{{"connectionId", "c1"}, {"queries", Json::array({"SELECT 1"})}}).ok);
    EXPECT_TRUE(h.call("execute_table_query",
                       Json{{"connectionId", "c1"}, {"table", "t"}, {"schema", "s"}, {"limit", 1}, {"offset", 0}})
                    .ok);
    // The driver must see neither a cancel nor a pause request, whatever follows the prefix.
    EXPECT_FALSE(saw_prefix("cancel:"));
    EXPECT_FALSE(saw_prefix("pause:"));
    EXPECT_FALSE(token.is_cancelled());
    // The entry must still be there with its pid: a command that registered its own query would
    // have overwritten it, and one that tidied up afterwards would have removed it.
    EXPECT_EQ(h.active_queries->get("c1")->pid, 77);
}
