// The gate through the running program's bridge on a real SQLite file: a plain INSERT into a
// table whose own constraint replaces a conflicting row removes that row, so it asks like
// REPLACE does; unconfirmed, every query path refuses it and the file keeps its row (read
// back with the library, outside the program). The grade is the table's, whatever the key;
// an insert into a table without such a constraint runs as before.
#include "domain/entities/json.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"
#include "support/bridge_client.hpp"
#include "support/serve_process.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <utility>

namespace zentrova::tests {
namespace {

using domain::entities::Json;

std::string rows_of(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT group_concat(id || ':' || x, ',') FROM (SELECT * FROM kept ORDER BY id)", -1,
                       &statement, nullptr);
    std::string out = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)
                          ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                          : "";
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

// A saved and connected connection to the SQLite file at `path`; its id.
std::string connect_sqlite(support::BridgeClient& bridge, const std::filesystem::path& path) {
    Json config{{"name", "shop"}, {"driver", "sqlite"}, {"host", ""},          {"port", 0},
                {"username", ""}, {"database", path.string()}, {"sslMode", "disable"}};
    const std::string id = bridge.ok("create_connection", {{"config", config}})["id"];
    bridge.ok("connect_to_database", {{"id", id}, {"password", "unused"}});
    return id;
}

TEST(SqliteGateBridgeEndToEnd, APlainInsertThatReplacesARowAsksFirst) {
    support::TempDir dir;
    const auto path = dir.path() / "shop.db";
    build_sqlite_file(path, "CREATE TABLE kept (id INTEGER PRIMARY KEY ON CONFLICT REPLACE, x TEXT);"
                            "INSERT INTO kept VALUES (1, 'original');"
                            "CREATE TABLE plain (id INTEGER PRIMARY KEY, x TEXT);");
    support::ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient bridge(server);
    const std::string id = connect_sqlite(bridge, path);

    const std::string text = "INSERT INTO kept VALUES (1, 'replaced')";
    Json grade = bridge.ok("analyze_queries_safety", {{"connectionId", id}, {"queries", Json::array({text})}});
    EXPECT_EQ(grade["riskLevel"], "warning");
    EXPECT_EQ(grade["operationType"], "REPLACE");
    for (const std::string command : {"execute_query", "execute_queries", "execute_transaction"}) {
        Json args{{"connectionId", id}, {"confirmed", false}};
        if (command == "execute_query") args["query"] = text;
        else if (command == "execute_queries") args["queries"] = text;
        else args["queries"] = Json::array({text});
        const std::string refusal = bridge.failure(command, args);
        EXPECT_NE(refusal.find("requires confirmation"), std::string::npos) << command << " -> " << refusal;
        EXPECT_EQ(rows_of(path), "1:original") << command;
    }
    bridge.ok("execute_query",
              {{"connectionId", id}, {"query", "INSERT INTO plain VALUES (1, 'new')"}, {"confirmed", false}});
    EXPECT_EQ(rows_of(path), "1:original");
}

// A trigger whose action empties a table is as grave as the DELETE it runs: a table editor
// transaction that makes one on a temporary table and fires it with a plain INSERT is refused,
// confirmed or not, just as the bare DELETE is, and the file keeps its rows.
TEST(SqliteGateBridgeEndToEnd, ATriggerThatEmptiesATableIsRefusedInATransactionAsItsDeleteIs) {
    support::TempDir dir;
    const auto path = dir.path() / "shop.db";
    build_sqlite_file(path, "CREATE TABLE kept (id INTEGER PRIMARY KEY, x TEXT);"
                            "INSERT INTO kept VALUES (1, 'original');");
    support::ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient bridge(server);
    const std::string id = connect_sqlite(bridge, path);

    const Json fired = Json::array({"CREATE TEMP TABLE q (a)",
                                    "CREATE TEMP TRIGGER qt AFTER INSERT ON q BEGIN DELETE FROM kept; END",
                                    "INSERT INTO q VALUES (1)"});
    for (const Json& queries : {Json::array({"DELETE FROM kept"}), fired}) {
        const std::string refusal =
            bridge.failure("execute_transaction", {{"connectionId", id}, {"queries", queries}, {"confirmed", true}});
        EXPECT_EQ(refusal, "DELETE without WHERE clause will remove ALL rows from the table") << queries.dump();
        EXPECT_EQ(rows_of(path), "1:original") << queries.dump();
    }
    Json grade = bridge.ok("analyze_queries_safety", {{"connectionId", id}, {"queries", fired}});
    EXPECT_EQ(grade["riskLevel"], "dangerous");
    EXPECT_EQ(grade["operationType"], "DELETE");
}

// A filter that reads nothing of the rows (WHERE true, WHERE 1 = 1) reaches every row, as no
// WHERE does: a table editor transaction refuses such a DELETE or UPDATE, or a trigger that
// runs one, confirmed or not, and the file keeps its rows; a filter on a column still runs once
// confirmed.
TEST(SqliteGateBridgeEndToEnd, AFilterThatReadsNoRowIsRefusedInATransactionAsNoFilterIs) {
    support::TempDir dir;
    const auto path = dir.path() / "shop.db";
    build_sqlite_file(path, "CREATE TABLE kept (id INTEGER PRIMARY KEY, x TEXT);"
                            "INSERT INTO kept VALUES (1, 'original'), (2, 'second');");
    support::ServeProcess server(ZENTROVA_BINARY, support::isolated_environment(dir.path()));
    support::BridgeClient bridge(server);
    const std::string id = connect_sqlite(bridge, path);

    const std::pair<Json, const char*> cases[] = {
        {Json::array({"DELETE FROM kept WHERE true"}), "DELETE without WHERE clause will remove ALL rows from the table"},
        {Json::array({"UPDATE kept SET x = 'gone' WHERE 1 = 1"}),
         "UPDATE without WHERE clause will modify ALL rows in the table"},
        {Json::array({"CREATE TEMP TABLE q (a)",
                      "CREATE TEMP TRIGGER qt AFTER INSERT ON q BEGIN DELETE FROM kept WHERE 1; END",
                      "INSERT INTO q VALUES (1)"}),
         "DELETE without WHERE clause will remove ALL rows from the table"},
        {Json::array({"CREATE TEMP TABLE q (a)",
                      "CREATE TEMP TRIGGER qt AFTER INSERT ON q BEGIN DELETE FROM kept WHERE NEW.a = 1; END",
                      "INSERT INTO q VALUES (1)"}),
         "DELETE without WHERE clause will remove ALL rows from the table"},
        {Json::array({"CREATE TEMP TABLE q (a)",
                      "CREATE TEMP TRIGGER qt AFTER INSERT ON q BEGIN "
                      "UPDATE kept SET x = CASE WHEN x = 'original' THEN 'gone' END WHERE 1; END",
                      "INSERT INTO q VALUES (1)"}),
         "UPDATE without WHERE clause will modify ALL rows in the table"},
    };
    for (const auto& [queries, message] : cases) {
        const std::string refusal =
            bridge.failure("execute_transaction", {{"connectionId", id}, {"queries", queries}, {"confirmed", true}});
        EXPECT_EQ(refusal, message) << queries.dump();
        EXPECT_EQ(rows_of(path), "1:original,2:second") << queries.dump();
    }
    bridge.ok("execute_transaction",
              {{"connectionId", id}, {"queries", Json::array({"DELETE FROM kept WHERE id = 2"})}, {"confirmed", true}});
    EXPECT_EQ(rows_of(path), "1:original");
}

}  // namespace
}  // namespace zentrova::tests
