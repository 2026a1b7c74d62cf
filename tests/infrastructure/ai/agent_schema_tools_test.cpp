// The schema tools on a real PostgreSQL fixture, their Markdown against golden texts under
// tests/fixtures/agent_tools/schema (ZENTROVA_UPDATE_GOLDENS=1 rewrites them, for review);
// the cuts of wide tables and large diagrams; repository failures as result texts; and
// get_view_state over workspace snapshots.
#include "fakes/fake_database_repository.hpp"
#include "infrastructure/ai/tools/tool_registry.hpp"
#include "infrastructure/database/pg_connection_pool.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace zentrova;
using namespace zentrova::infrastructure::ai::tools;
using domain::entities::Json;

struct Tools {
    AgentToolContext context;
    ToolSet set;
    explicit Tools(std::shared_ptr<domain::repositories::DatabaseRepository> repo,
                   std::optional<domain::entities::AgentContext> snapshot = std::nullopt) {
        context.repository = std::move(repo);
        context.context = std::move(snapshot);
        context.pending_approvals = std::make_shared<PendingApprovalMap>();
        context.block_nonce = std::string(32, 'b');
        set = build_tool_set(context, {true, false});
    }
    std::string call(const std::string& name, const Json& args) {
        for (auto& tool : set)
            if (tool->name() == name) return Json::parse(tool->call(args.dump())).get<std::string>();
        throw std::runtime_error("no tool " + name);
    }
};

// A driver whose table lookup fails with a given text.
struct FailingCatalog : tests::fakes::FakeDatabaseRepository {
    std::string message;
    explicit FailingCatalog(std::string text) : message(std::move(text)) {}
    domain::entities::TableInfo get_table_info(const std::string&, const std::optional<std::string>&) override {
        throw std::runtime_error(message);
    }
};

void expect_golden(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::path(ZENTROVA_SOURCE_DIR) / "tests" / "fixtures" / "agent_tools" / "schema" / name;
    if (std::getenv("ZENTROVA_UPDATE_GOLDENS")) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, tests::read_text_file(path)) << name;
}

std::size_t count_lines_starting(const std::string& text, const std::string& start) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        auto end = text.find('\n', pos);
        if (text.compare(pos, start.size(), start) == 0) ++n;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return n;
}

std::string wide_table_sql(const std::string& name, int columns) {
    std::string sql = "CREATE TABLE " + name + " (";
    for (int i = 1; i <= columns; ++i) sql += (i > 1 ? ", c" : "c") + std::to_string(i) + " int";
    return sql + ");";
}

TEST(AgentSchemaTools, MarkdownOfAFixtureSchema) {
    ZT_REQUIRE_PG(db);
    db.exec(
        "CREATE SCHEMA shop;"
        "CREATE TYPE shop.mood AS ENUM ('low', 'high');"
        "CREATE TABLE shop.customers (id serial PRIMARY KEY, name text NOT NULL, mood shop.mood);"
        "COMMENT ON TABLE shop.customers IS 'People who buy';"
        "CREATE TABLE shop.orders (id int PRIMARY KEY, customer_id int NOT NULL REFERENCES shop.customers(id) "
        "ON DELETE CASCADE, total numeric(10,2) DEFAULT 0, note text);"
        "CREATE VIEW shop.big_orders AS SELECT id, total FROM shop.orders WHERE total > 100;"
        "INSERT INTO shop.customers (name) VALUES ('a'), ('b'), ('c');"
        "INSERT INTO shop.orders SELECT g, 1 + g % 3, g * 50, NULL FROM generate_series(1, 5) g;" +
        wide_table_sql("shop.wide", 160) + "ANALYZE;");
    auto pool = std::make_shared<infrastructure::database::PgConnectionPool>(db.params());
    Tools tools(std::make_shared<infrastructure::database::PostgresRepository>(pool));

    expect_golden("get_table_info_orders.md", tools.call("get_table_info", {{"table", "orders"}, {"schema", "shop"}}));
    expect_golden("get_table_info_customers.md", tools.call("get_table_info", Json::array({"customers", "shop"})));
    expect_golden("list_tables_shop.md", tools.call("list_tables", {{"schema", "shop"}}));
    expect_golden("get_ddl_orders.md", tools.call("get_ddl", {{"table", "orders"}, {"schema", "shop"}}));
    expect_golden("get_er_data_shop.md", tools.call("get_er_data", {{"schema", "shop"}}));

    std::string wide = tools.call("get_table_info", {{"table", "wide"}, {"schema", "shop"}});
    EXPECT_EQ(count_lines_starting(wide, "| c"), 150u);
    EXPECT_NE(wide.find("| c150 | integer |"), std::string::npos);
    EXPECT_EQ(wide.find("| c151 |"), std::string::npos);
    EXPECT_NE(wide.find("| ... (10 more columns omitted) | | | | | |\n"), std::string::npos) << wide;

    struct Case {
        const char* tool;
        Json args;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"list_tables", Json::object(), "## Objects in schema 'public'\n\n| Name | Type | Comment |\n|------|------|---------|\n\nTotal: 0 objects\n"},
        {"get_er_data", {{"schema", "empty"}}, "## ER Data for 'empty'\n\n**Tables: 0** | **Relationships: 0**\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(tools.call(c.tool, c.args), c.reply) << c.tool << " " << c.args.dump();
    EXPECT_TRUE(tools.call("get_ddl", {{"table", "nothere"}, {"schema", "shop"}}).starts_with("Error getting DDL: "));
    // PostgreSQL describes a missing table as one without columns; SQLite and other drivers fail.
    tests::SqliteFile file("CREATE TABLE t (a INTEGER);");
    EXPECT_EQ(Tools(file.repo).call("get_table_info", {{"table", "nothere"}}), "Error getting table info: no such table: main.nothere");
    for (const char* message : {"Table 'x' not found", "relation \"x\" does not exist"})
        EXPECT_EQ(Tools(std::make_shared<FailingCatalog>(message)).call("get_table_info", {{"table", "x"}, {"schema", "s"}}),
                  "Error: Table 's.x' does not exist. Use `list_tables` with the correct schema to see available tables.");
    EXPECT_TRUE(Tools(file.repo).call("get_er_data", Json::object()).starts_with("## ER Data for 'public'\n\n**Tables: 1**"));
    for (const char* tool : {"get_table_info", "get_ddl"}) {
        try {
            tools.call(tool, {{"table", ""}});
            ADD_FAILURE() << tool << " took an empty table";
        } catch (const ToolError& error) {
            EXPECT_STREQ(error.what(), "'table' argument is required");
        }
    }
}

TEST(AgentSchemaTools, LargeDiagramsAreCut) {
    ZT_REQUIRE_PG(db);
    // 35 tables; each refers to the one before it, the first 27 of them also to the one two back:
    // 34 + 27 = 61 relationships.
    std::string sql = "CREATE SCHEMA many;";
    for (int i = 1; i <= 35; ++i) {
        sql += "CREATE TABLE many.t" + std::to_string(100 + i) + " (id int PRIMARY KEY";
        if (i > 1) sql += ", a int REFERENCES many.t" + std::to_string(99 + i) + "(id)";
        if (i > 2 && i <= 29) sql += ", b int REFERENCES many.t" + std::to_string(98 + i) + "(id)";
        sql += ");";
    }
    db.exec(sql + wide_table_sql("many.t099", 22));
    auto pool = std::make_shared<infrastructure::database::PgConnectionPool>(db.params());
    Tools tools(std::make_shared<infrastructure::database::PostgresRepository>(pool));
    std::string er = tools.call("get_er_data", {{"schema", "many"}});
    EXPECT_TRUE(er.starts_with("## ER Data for 'many'\n\n**Tables: 36** | **Relationships: 61**\n\n")) << er.substr(0, 200);
    EXPECT_EQ(count_lines_starting(er, "### many."), 30u);
    EXPECT_NE(er.find("\n*... 6 more tables omitted. Use `get_table_info` for details on specific tables.*\n\n"), std::string::npos);
    EXPECT_EQ(count_lines_starting(er, "- many.t") + count_lines_starting(er, "- t"), 60u) << er.substr(er.find("### Relationships"));
    EXPECT_TRUE(er.ends_with("*... 1 more relationships omitted.*\n")) << er.substr(er.size() - 200);
    EXPECT_NE(er.find("| ... (2 more columns) | | | | |\n"), std::string::npos);
}

// A schema-per-tenant database holds tens of thousands of schemas or tables. Listed whole, the
// list (some 2 MB for 50,000 tables) goes back to the model with every later turn and is more
// than a provider takes: the chat fails. The lists name the first 500 and how many there are.
struct HugeCatalog : tests::fakes::FakeDatabaseRepository {
    std::vector<domain::entities::SchemaInfo> get_schemas() override {
        std::vector<domain::entities::SchemaInfo> out;
        for (int i = 0; i < 50000; ++i) out.push_back({"tenant_" + std::to_string(i), {"orders", "users"}, {}});
        return out;
    }
    std::vector<domain::entities::DatabaseObject> get_objects(const std::optional<std::string>&) override {
        std::vector<domain::entities::DatabaseObject> out;
        for (int i = 0; i < 50000; ++i)
            out.push_back({"events_" + std::to_string(i), domain::entities::DatabaseObjectType::Table, "public", std::nullopt});
        return out;
    }
};

TEST(AgentSchemaTools, HugeCatalogsAreListedInPart) {
    Tools tools(std::make_shared<HugeCatalog>());
    const std::string tables = tools.call("list_tables", Json::object());
    EXPECT_LT(tables.size(), 32u * 1024u);
    EXPECT_EQ(count_lines_starting(tables, "| events_"), 500u);
    EXPECT_NE(tables.find("| events_499 | table | - |\n"), std::string::npos);
    EXPECT_TRUE(tables.ends_with(
        "\n*... 49500 more objects omitted. Find one by name with `execute_read_query` on the catalog.*\n\nTotal: 50000 objects\n"))
        << tables.substr(tables.size() - 300);

    const std::string schemas = tools.call("list_schemas", Json::object());
    EXPECT_LT(schemas.size(), 32u * 1024u);
    EXPECT_EQ(count_lines_starting(schemas, "| tenant_"), 500u);
    EXPECT_TRUE(schemas.ends_with(
        "\n*... 49500 more schemas omitted. Find one by name with `execute_read_query` on the catalog.*\n\nTotal: 50000 schemas\n"))
        << schemas.substr(schemas.size() - 300);
}

domain::entities::AgentContext snapshot(Json json) {
    if (!json.contains("mentionedTables")) json["mentionedTables"] = Json::array();
    return domain::entities::AgentContext::from_json_value(json);
}

TEST(AgentSchemaTools, ViewStateFromTheSnapshotOnly) {
    const std::string long_sql = "SELECT " + std::string(240, 'x') + " FROM t";
    struct Case {
        std::optional<Json> snapshot;
        std::string text;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "No UI context available (no active connection or context was not provided)."},
        {Json::object(), "## Current UI State\n\n**Active tab**: none\n"},
        {Json{{"activeTab", {{"tabType", "table"}, {"tableName", "orders"},
                             {"activeFilters", Json::array({Json{{"column", "total"}, {"operator", ">"}, {"value", "10"}},
                                                             Json{{"column", "note"}, {"operator", "IS NULL"}}})},
                             {"totalRows", 42}, {"currentPage", 2}, {"pageSize", 20}, {"tableRowCount", 20}}},
              {"openTabs", Json::array({Json{{"id", "t1"}, {"type", "table"}, {"title", "orders"}, {"isActive", true},
                                             {"tableName", "orders"}, {"schema", "shop"}},
                                        Json{{"id", "t2"}, {"type", "table"}, {"title", "Orders (no schema)"},
                                             {"isActive", false}, {"tableName", "orders"}}})}},
         "## Current UI State\n\n**Active tab**: Table viewer \u2014 `public.orders`\n\n**Active filters**:\n"
         "- `total` > `10`\n- `note` IS NULL\n**Total rows** (with current filters): 42\n**Page**: 2 (page size: 20)\n"
         "**Rows loaded in current page**: 20\n\n**Open tabs**:\n- [table] `shop.orders` \u2190 active (id: t1)\n"
         "- [table] `Orders (no schema)` (id: t2)\n"},
        {Json{{"activeTab", {{"tabType", "table"}, {"schema", "s"}, {"currentPage", 1}}}},
         "## Current UI State\n\n**Active tab**: Table viewer \u2014 `s.unknown`\n**Active filters**: none\n"},
        {Json{{"activeTab", {{"tabType", "query"}, {"query", long_sql},
                             {"queryResult", {{"rowCount", 3}, {"columns", Json::array({"a", "b"})}, {"executionTimeMs", 1}}}}}},
         "## Current UI State\n\n**Active tab**: Query editor\n**Current SQL**: `" + long_sql.substr(0, 200) +
             "...`\n**Last result**: 3 rows, 2 columns\n"},
        {Json{{"activeTab", {{"tabType", "query"}, {"query", ""}}}}, "## Current UI State\n\n**Active tab**: Query editor\n"},
        {Json{{"activeTab", {{"tabType", "diagram"}}}}, "## Current UI State\n\n**Active tab**: ER Diagram\n"},
        {Json{{"activeTab", {{"tabType", "Query"}}}}, "## Current UI State\n\n"},
    };
    for (const auto& c : cases) {
        std::optional<domain::entities::AgentContext> context;
        if (c.snapshot) context = snapshot(*c.snapshot);
        Tools tools(nullptr, context);
        EXPECT_EQ(tools.call("get_view_state", Json::object()), c.text) << (c.snapshot ? c.snapshot->dump() : "none");
    }
    // A cut inside a two-byte character keeps the whole characters before it.
    std::string sql = "SELECT '" + std::string(191, 'y') + "é' FROM t";  // "é" is bytes 200 and 201
    Tools tools(nullptr, snapshot(Json{{"activeTab", {{"tabType", "query"}, {"query", sql}}}}));
    EXPECT_EQ(tools.call("get_view_state", Json::object()),
              "## Current UI State\n\n**Active tab**: Query editor\n**Current SQL**: `" + sql.substr(0, 199) + "...`\n");
}

}  // namespace
