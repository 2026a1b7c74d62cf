// The PostgreSQL driver's catalog, DDL and ER readers against the real test server, over the
// shop fixture (tests/fixtures/catalog/postgres_shop.sql) in a database of each test's own.
#include "infrastructure/database/postgres_catalog_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::Json;

std::string error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

class PostgresCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = tests::PgServer::from_env();
        if (!server)
            GTEST_SKIP() << "ZENTROVA_TEST_PG_HOST/PORT/USER are not set: no PostgreSQL server to test against "
                            "(scripts/test starts one)";
        db = std::make_unique<tests::PgTestDatabase>(*server, tests::fixture_text("catalog/postgres_shop.sql"));
    }
    PostgresRepository& repo() { return db->repo(); }

    std::unique_ptr<tests::PgTestDatabase> db;
};

Json find_named(const Json& list, const std::string& name) {
    for (const auto& item : list)
        if (item["name"] == name) return item;
    return nullptr;
}

TEST_F(PostgresCatalog, SchemasWithTheirTablesAndViews) {
    Json schemas = repo().get_schemas();
    std::vector<std::string> names;
    for (const auto& s : schemas) names.push_back(s["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"billing", "empty_space", "public"}));
    EXPECT_EQ(schemas[0], Json::parse(R"json({"name":"billing","tables":["accounts","orders"],"views":[]})json"));
    EXPECT_EQ(schemas[1], Json::parse(R"json({"name":"empty_space","tables":[],"views":[]})json"));
    // The materialized view is not in the information schema.
    EXPECT_EQ(schemas[2], Json::parse(R"json({"name":"public",
        "tables":["order_lines","orders","refunds","users"],"views":["paid_orders"]})json"));
}

// A temporary table lives in a schema of its session (pg_temp_N, with pg_toast_temp_N beside
// it), which the server keeps after the session ends. Neither is a schema of the user's: its
// tables are those of another session, which no other session can open.
TEST_F(PostgresCatalog, SchemasLeaveOutTheSessionsTemporaryOnes) {
    db->run("CREATE TEMP TABLE scratch (id int)");
    std::vector<std::string> names;
    for (const auto& s : repo().get_schemas()) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"billing", "empty_space", "public"}));
}

TEST_F(PostgresCatalog, ObjectsAreTablesAndViewsThenRoutines) {
    Json objects = repo().get_objects(std::nullopt);
    EXPECT_EQ(objects, Json::parse(R"json([
        {"name":"order_lines","objectType":"table","schema":"public","comment":null},
        {"name":"orders","objectType":"table","schema":"public","comment":null},
        {"name":"refunds","objectType":"table","schema":"public","comment":null},
        {"name":"users","objectType":"table","schema":"public","comment":"People who buy at O'Brien's"},
        {"name":"paid_orders","objectType":"view","schema":"public","comment":"Orders that are paid"},
        {"name":"add(a numeric, b numeric)","objectType":"function","schema":"public","comment":null},
        {"name":"add(integer, integer)","objectType":"function","schema":"public","comment":null},
        {"name":"archive_orders(IN before date)","objectType":"procedure","schema":"public","comment":null},
        {"name":"forty_two()","objectType":"function","schema":"public","comment":"The answer"}])json"));
    EXPECT_TRUE(repo().get_objects(std::string("empty_space")).empty());
    EXPECT_EQ(repo().get_objects(std::string("billing")).size(), 2u);
}

TEST_F(PostgresCatalog, ColumnsWithEnumsKeysAndComments) {
    Json users = repo().get_columns("users", std::nullopt);
    EXPECT_EQ(users, Json::parse(R"json([
        {"name":"id","dataType":"integer","isNullable":false,"defaultValue":"nextval('users_id_seq'::regclass)",
         "isPrimaryKey":true,"isUnique":false,"comment":null,"ordinalPosition":1,"enumValues":null},
        {"name":"email","dataType":"character varying","isNullable":false,"defaultValue":null,
         "isPrimaryKey":false,"isUnique":true,"comment":null,"ordinalPosition":2,"enumValues":null,
         "fullType":"character varying(255)"},
        {"name":"name","dataType":"text","isNullable":true,"defaultValue":null,
         "isPrimaryKey":false,"isUnique":false,"comment":"Shown as it's typed","ordinalPosition":3,"enumValues":null},
        {"name":"tenant","dataType":"integer","isNullable":false,"defaultValue":"1",
         "isPrimaryKey":false,"isUnique":true,"comment":null,"ordinalPosition":4,"enumValues":null}])json"));

    Json orders = repo().get_columns("orders", std::string("public"));
    EXPECT_EQ(find_named(orders, "status")["dataType"], "order_status");
    EXPECT_EQ(find_named(orders, "status")["enumValues"], Json::parse(R"json(["new","paid","shipped"])json"));
    EXPECT_EQ(find_named(orders, "tags")["dataType"], "ARRAY");
    EXPECT_TRUE(find_named(orders, "tags")["enumValues"].is_null());
    EXPECT_EQ(find_named(orders, "total")["dataType"], "numeric");

    EXPECT_TRUE(repo().get_columns("missing", std::nullopt).empty());
    EXPECT_TRUE(repo().get_columns("orders", std::string("no_such_schema")).empty());
}

// Schemas of one shape (one per tenant, say) each have an enum of the same name: a column
// offers the labels of its own type, not those of every type of that name.
TEST_F(PostgresCatalog, EnumValuesAreThoseOfTheColumnsOwnType) {
    db->run(R"sql(CREATE SCHEMA tenant_a; CREATE SCHEMA tenant_b;
        CREATE TYPE tenant_a.state AS ENUM ('open', 'closed');
        CREATE TYPE tenant_b.state AS ENUM ('draft', 'open', 'archived');
        CREATE TABLE tenant_a.tickets (id int, state tenant_a.state);
        CREATE TABLE tenant_b.tickets (id int, state tenant_b.state, old tenant_a.state);)sql");
    EXPECT_EQ(find_named(repo().get_columns("tickets", std::string("tenant_a")), "state")["enumValues"],
              Json::parse(R"json(["open","closed"])json"));
    Json b = repo().get_columns("tickets", std::string("tenant_b"));
    EXPECT_EQ(find_named(b, "state")["enumValues"], Json::parse(R"json(["draft","open","archived"])json"));
    EXPECT_EQ(find_named(b, "old")["enumValues"], Json::parse(R"json(["open","closed"])json"));
}

TEST_F(PostgresCatalog, ColumnsTheServerFillsAreMarked) {
    db->run(R"sql(CREATE TABLE public.filled (
        id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
        seq int GENERATED ALWAYS AS IDENTITY,
        picked int GENERATED BY DEFAULT AS IDENTITY,
        name text,
        name_len int GENERATED ALWAYS AS (length(name)) STORED))sql");
    Json columns = repo().get_columns("filled", std::nullopt);
    std::map<std::string, std::pair<Json, Json>> marks;
    for (const auto& c : columns) marks[c["name"]] = {c.value("isIdentity", Json(false)), c.value("isGenerated", Json(false))};
    EXPECT_EQ(marks, (std::map<std::string, std::pair<Json, Json>>{{"id", {false, false}},
                                                                   {"seq", {true, false}},
                                                                   {"picked", {true, false}},
                                                                   {"name", {false, false}},
                                                                   {"name_len", {false, true}}}));
    // The server's own default stays readable beside the marks; a generated column has none.
    EXPECT_EQ(find_named(columns, "id")["defaultValue"], "gen_random_uuid()");
    EXPECT_TRUE(find_named(columns, "name_len")["defaultValue"].is_null());
}

TEST_F(PostgresCatalog, TableInformation) {
    db->run("ANALYZE public.orders");
    Json info = repo().get_table_info("orders", std::nullopt);
    EXPECT_EQ(info["name"], "orders");
    EXPECT_EQ(info["schema"], "public");
    EXPECT_EQ(info["columns"].size(), 6u);
    EXPECT_EQ(info["primaryKey"], Json::parse(R"json(["id"])json"));
    EXPECT_EQ(info["rowCount"], 3);
    EXPECT_EQ(find_named(info["foreignKeys"], "orders_account_id_fkey"), Json::parse(R"json(
        {"name":"orders_account_id_fkey","columns":["account_id"],"referencedTable":"accounts","referencedSchema":"billing",
         "referencedColumns":["id"],"onDelete":"NO ACTION","onUpdate":"NO ACTION"})json"));
    EXPECT_EQ(find_named(info["foreignKeys"], "orders_user_id_fkey")["onDelete"], "CASCADE");
    EXPECT_EQ(find_named(info["indexes"], "orders_pkey"), Json::parse(R"json(
        {"name":"orders_pkey","columns":["id"],"isUnique":true,"isPrimary":true,"indexType":"btree"})json"));
    // Index columns come in table column order.
    EXPECT_EQ(find_named(info["indexes"], "orders_user_order_key")["columns"], Json::parse(R"json(["id","user_id"])json"));

    Json lines = repo().get_table_info("order_lines", std::nullopt);
    EXPECT_EQ(find_named(lines["foreignKeys"], "order_lines_order_fkey"), Json::parse(R"json(
        {"name":"order_lines_order_fkey","columns":["user_id","order_id"],"referencedTable":"orders","referencedSchema":"public",
         "referencedColumns":["user_id","id"],"onDelete":"NO ACTION","onUpdate":"NO ACTION"})json"));
    // Never analysed: the server's stored estimate.
    EXPECT_EQ(lines["rowCount"], -1);

    // billing.orders and public.orders share their name: the key says which one it reaches.
    Json refunds = repo().get_table_info("refunds", std::nullopt);
    Json into_billing = find_named(refunds["foreignKeys"], "refunds_billing_order_id_fkey");
    EXPECT_EQ(into_billing["referencedTable"], "orders");
    EXPECT_EQ(into_billing["referencedSchema"], "billing");

    Json missing = repo().get_table_info("missing", std::nullopt);
    EXPECT_EQ(missing, Json::parse(R"json({"name":"missing","schema":"public","columns":[],"primaryKey":null,
        "foreignKeys":[],"indexes":[],"rowCount":null})json"));
}

TEST_F(PostgresCatalog, AllColumnsOfASchema) {
    auto all = repo().get_all_columns(std::nullopt);
    std::vector<std::string> keys;
    for (const auto& [key, columns] : all) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"public.order_lines", "public.orders", "public.paid_orders",
                                              "public.refunds", "public.users"}));
    Json orders = all["public.orders"];
    ASSERT_EQ(orders.size(), 6u);
    // user_id is in a unique constraint; declared constraints only, and each column once.
    EXPECT_EQ(orders[1], Json::parse(R"json({"name":"user_id","dataType":"integer","isNullable":false,
        "defaultValue":null,"isPrimaryKey":false,"isUnique":true,"comment":null,"ordinalPosition":2,"enumValues":null})json"));
    EXPECT_EQ(orders[0]["isPrimaryKey"], true);
    EXPECT_EQ(orders[0]["isUnique"], true);
    EXPECT_EQ(orders[3]["dataType"], "order_status");
    // A unique index that is not a constraint does not count here.
    EXPECT_EQ(Json(all["public.users"])[1]["isUnique"], false);
    EXPECT_TRUE(repo().get_all_columns(std::string("empty_space")).empty());
}

// get_all_columns reads pg_catalog directly for speed; it must describe every column exactly
// as get_columns does from the information schema (flags and comments aside).
TEST_F(PostgresCatalog, AllColumnsAgreeWithTheInformationSchema) {
    for (const auto& [key, all] : repo().get_all_columns(std::nullopt)) {
        std::string table = key.substr(std::string("public.").size());
        auto one = repo().get_columns(table, std::nullopt);
        ASSERT_EQ(all.size(), one.size()) << table;
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].name, one[i].name) << table;
            EXPECT_EQ(all[i].data_type, one[i].data_type) << table << "." << all[i].name;
            EXPECT_EQ(all[i].is_nullable, one[i].is_nullable) << table << "." << all[i].name;
            EXPECT_EQ(all[i].default_value, one[i].default_value) << table << "." << all[i].name;
            EXPECT_EQ(all[i].ordinal_position, one[i].ordinal_position) << table << "." << all[i].name;
        }
    }
    Json refunds = repo().get_all_columns(std::nullopt)["public.refunds"];
    EXPECT_EQ(refunds[1]["dataType"], "character varying");
    EXPECT_EQ(refunds[1]["isNullable"], false);
    EXPECT_EQ(refunds[2]["dataType"], "ARRAY");
}

// Where reading pg_catalog directly could part from the information schema: domains (over
// arrays, over domains, NOT NULL ones), arrays, identity and generated columns, defaults,
// views, partitioned tables and their partitions, quoted names, and a role that may see only
// some columns of a table.
TEST_F(PostgresCatalog, AllColumnsAgreeWithTheInformationSchemaOnAwkwardColumns) {
    const std::string role = "zt_cols_" + db->name().substr(std::string("zt_catalog_").size());
    db->run(R"sql(
        CREATE SCHEMA "Odd ""Space";
        SET search_path = "Odd ""Space";
        CREATE DOMAIN positive AS integer CHECK (VALUE > 0);
        CREATE DOMAIN strict_positive AS positive NOT NULL DEFAULT 1;
        CREATE DOMAIN tags AS text[];
        CREATE TYPE mood AS ENUM ('sad', 'ok');
        CREATE TABLE "Mixed Case" (
          id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
          by_default integer GENERATED BY DEFAULT AS IDENTITY,
          serial_one serial,
          "we""ird name" varchar(20) DEFAULT 'x'::character varying,
          doubled integer GENERATED ALWAYS AS (by_default * 2) STORED,
          amount positive,
          strict strict_positive,
          labels tags,
          grid integer[][],
          moods mood[],
          feeling mood DEFAULT 'ok',
          at timestamptz DEFAULT now(),
          money_col numeric(10, 2) NOT NULL DEFAULT 0,
          bits bit varying(8),
          spot point,
          UNIQUE (amount, strict)
        );
        ALTER TABLE "Mixed Case" DROP COLUMN bits;
        CREATE VIEW "a view" AS SELECT id, amount, labels, feeling FROM "Mixed Case";
        CREATE TABLE measures (city text NOT NULL, day date NOT NULL, reading positive) PARTITION BY RANGE (day);
        CREATE TABLE measures_2024 PARTITION OF measures FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');
        CREATE TABLE secrets (id integer PRIMARY KEY, visible text, hidden text);
    )sql");
    const std::string schema = "Odd \"Space";

    auto compare = [&](PostgresRepository& driver, const char* who) -> domain::entities::TableColumnsMap {
        auto all = driver.get_all_columns(schema);
        EXPECT_FALSE(all.empty()) << who;
        for (const auto& [key, columns] : all) {
            EXPECT_EQ(key.rfind(schema + ".", 0), 0u) << key;
            std::string table = key.substr(schema.size() + 1);
            auto one = driver.get_columns(table, schema);
            EXPECT_EQ(columns.size(), one.size()) << who << ": " << table;
            if (columns.size() != one.size()) continue;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                SCOPED_TRACE(std::string(who) + ": " + table + "." + columns[i].name);
                EXPECT_EQ(columns[i].name, one[i].name);
                EXPECT_EQ(columns[i].data_type, one[i].data_type);
                EXPECT_EQ(columns[i].is_nullable, one[i].is_nullable);
                EXPECT_EQ(columns[i].default_value, one[i].default_value);
                EXPECT_EQ(columns[i].ordinal_position, one[i].ordinal_position);
            }
        }
        return all;
    };
    auto all = compare(repo(), "owner");
    for (const char* table : {"Mixed Case", "a view", "measures", "measures_2024", "secrets"})
        EXPECT_TRUE(all.count(schema + "." + table)) << table;

    // A role that may read one column of one table sees that column only, in both readers.
    db->run("CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA \"Odd \"\"Space\" TO " + role +
            "; GRANT SELECT (visible) ON \"Odd \"\"Space\".secrets TO " + role);
    {
        auto server = tests::PgServer::from_env();
        auto as_role = server->connection(db->name());
        as_role.username = role;
        auto reader = PostgresRepository::connect(as_role);
        auto seen = compare(*reader, "column reader");
        ASSERT_EQ(seen.size(), 1u);
        ASSERT_EQ(seen.begin()->second.size(), 1u);
        EXPECT_EQ(seen.begin()->second[0].name, "visible");
    }
    db->run("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

TEST_F(PostgresCatalog, TableDdl) {
    EXPECT_EQ(repo().get_table_ddl("users", std::nullopt),
              "CREATE TABLE \"public\".\"users\" (\n"
              "    \"id\" integer DEFAULT nextval('users_id_seq'::regclass) NOT NULL,\n"
              "    \"email\" character varying(255) NOT NULL,\n"
              "    \"name\" text,\n"
              "    \"tenant\" integer DEFAULT 1 NOT NULL,\n"
              "    CONSTRAINT \"users_pkey\" PRIMARY KEY (id)\n"
              ");\n"
              "\n"
              "CREATE UNIQUE INDEX users_tenant_email_key ON public.users USING btree (tenant, email);\n"
              "\n"
              "CREATE INDEX users_name_idx ON public.users USING btree (name);\n"
              "\n"
              "COMMENT ON TABLE \"public\".\"users\" IS 'People who buy at O''Brien''s';\n"
              "COMMENT ON COLUMN \"public\".\"users\".\"name\" IS 'Shown as it''s typed';");

    // Constraints after the columns: primary key, unique, foreign keys, check; their
    // indexes are not repeated.
    EXPECT_EQ(repo().get_table_ddl("orders", std::string("public")),
              "CREATE TABLE \"public\".\"orders\" (\n"
              "    \"id\" integer DEFAULT nextval('orders_id_seq'::regclass) NOT NULL,\n"
              "    \"user_id\" integer NOT NULL,\n"
              "    \"account_id\" integer,\n"
              "    \"status\" order_status DEFAULT 'new'::order_status NOT NULL,\n"
              "    \"tags\" text[],\n"
              "    \"total\" numeric(10,2),\n"
              "    CONSTRAINT \"orders_pkey\" PRIMARY KEY (id),\n"
              "    CONSTRAINT \"orders_user_order_key\" UNIQUE (user_id, id),\n"
              "    CONSTRAINT \"orders_account_id_fkey\" FOREIGN KEY (account_id) REFERENCES billing.accounts(id),\n"
              "    CONSTRAINT \"orders_user_id_fkey\" FOREIGN KEY (user_id) REFERENCES public.users(id) ON DELETE CASCADE,\n"
              "    CONSTRAINT \"orders_total_check\" CHECK (total >= 0::numeric)\n"
              ");");

    EXPECT_EQ(repo().get_table_ddl("accounts", std::string("billing")),
              "CREATE TABLE \"billing\".\"accounts\" (\n"
              "    \"id\" integer NOT NULL,\n"
              "    \"owner\" text,\n"
              "    CONSTRAINT \"accounts_pkey\" PRIMARY KEY (id)\n"
              ");");
}

// The type as declared, where it says more than the information schema's name for it.
TEST_F(PostgresCatalog, ColumnsCarryTheirFullType) {
    db->run(R"sql(CREATE TABLE public.typed (
        price numeric(8,2), plain numeric, code varchar(12), letter character(1), seen timestamp(3),
        seen_tz timestamptz(0), scores integer[], grid numeric(5,1)[][], moods public.order_status[],
        spell interval(2), bits bit varying(5), n integer, t text))sql");
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& c : repo().get_columns("typed", std::nullopt))
        got.emplace_back(c.name, c.full_type.value_or("(as dataType: " + c.data_type + ")"));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"price", "numeric(8,2)"},
                       {"plain", "(as dataType: numeric)"},
                       {"code", "character varying(12)"},
                       {"letter", "character(1)"},
                       {"seen", "timestamp(3) without time zone"},
                       {"seen_tz", "timestamp(0) with time zone"},
                       {"scores", "integer[]"},
                       {"grid", "numeric(5,1)[]"},
                       {"moods", "order_status[]"},
                       {"spell", "interval(2)"},
                       {"bits", "bit varying(5)"},
                       {"n", "(as dataType: integer)"},
                       {"t", "(as dataType: text)"},
                   }));
    // The table information the Structure tab shows carries it too.
    Json info = repo().get_table_info("typed", std::nullopt);
    EXPECT_EQ(info["columns"][0]["fullType"], "numeric(8,2)");
    EXPECT_FALSE(info["columns"][1].contains("fullType"));
}

// A foreign key names its table with the schema, quoted where the name needs it, even where
// the server would leave the schema out because the search_path finds the table: run under
// another search_path, the text would point the key at another table.
TEST_F(PostgresCatalog, TableDdlNamesTheSchemaOfEveryForeignKeysTable) {
    db->run(R"sql(CREATE SCHEMA sales;
        CREATE TABLE public."Cust ""omers" (id int, code int, PRIMARY KEY (id, code));
        CREATE TABLE sales.users (id int PRIMARY KEY);
        CREATE TABLE sales.orders (
            id int PRIMARY KEY,
            user_id int REFERENCES public.users (id),
            customer_id int,
            "Odd, col" int,
            CONSTRAINT to_customer FOREIGN KEY (customer_id, "Odd, col") REFERENCES public."Cust ""omers" (id, code)
              MATCH FULL ON UPDATE CASCADE,
            CONSTRAINT to_local FOREIGN KEY (customer_id) REFERENCES sales.users (id)))sql");
    std::string ddl = repo().get_table_ddl("orders", std::string("sales"));
    EXPECT_NE(ddl.find("CONSTRAINT \"orders_user_id_fkey\" FOREIGN KEY (user_id) REFERENCES public.users(id)"),
              std::string::npos) << ddl;
    EXPECT_NE(ddl.find("CONSTRAINT \"to_customer\" FOREIGN KEY (customer_id, \"Odd, col\") REFERENCES "
                       "public.\"Cust \"\"omers\"(id, code) MATCH FULL ON UPDATE CASCADE"),
              std::string::npos) << ddl;
    EXPECT_NE(ddl.find("CONSTRAINT \"to_local\" FOREIGN KEY (customer_id) REFERENCES sales.users(id)"),
              std::string::npos) << ddl;

    // Made again under a search_path that finds sales.users first, the key still points at public.users.
    EXPECT_NO_THROW(db->run("DROP TABLE sales.orders; SET search_path = sales, public; " + ddl + R"sql(
        DO $$ BEGIN
          IF (SELECT confrelid FROM pg_catalog.pg_constraint WHERE conname = 'orders_user_id_fkey'
                AND conrelid = 'sales.orders'::regclass) <> 'public.users'::regclass
          THEN RAISE EXCEPTION 'the key points at another table'; END IF;
        END $$;)sql"));
}

// A key into a partitioned table is one constraint; the server keeps a clone of it per partition
// of the referenced table (with names of its own) only to enforce it. A partition of a
// partitioned referencing table still has its key, inherited from its parent.
TEST_F(PostgresCatalog, KeysIntoAPartitionedTableAreTheOnesDeclared) {
    db->run(R"sql(CREATE SCHEMA parts;
        CREATE TABLE parts.parent (id int PRIMARY KEY) PARTITION BY RANGE (id);
        CREATE TABLE parts.parent_low PARTITION OF parts.parent FOR VALUES FROM (0) TO (100);
        CREATE TABLE parts.parent_high PARTITION OF parts.parent FOR VALUES FROM (100) TO (200);
        CREATE TABLE parts.child (id int, parent_id int REFERENCES parts.parent(id));
        CREATE TABLE parts.pchild (id int, parent_id int REFERENCES parts.parent(id)) PARTITION BY LIST (id);
        CREATE TABLE parts.pchild_one PARTITION OF parts.pchild FOR VALUES IN (1);)sql");
    const std::optional<std::string> schema("parts");
    auto names_of = [](const Json& keys) {
        std::vector<std::string> out;
        for (const auto& key : keys) out.push_back(key["name"].get<std::string>() + "->" + key["referencedTable"].get<std::string>());
        return out;
    };
    EXPECT_EQ(names_of(Json(repo().get_table_info("child", schema))["foreignKeys"]),
              (std::vector<std::string>{"child_parent_id_fkey->parent"}));
    EXPECT_EQ(names_of(Json(repo().get_table_info("pchild", schema))["foreignKeys"]),
              (std::vector<std::string>{"pchild_parent_id_fkey->parent"}));
    EXPECT_EQ(names_of(Json(repo().get_table_info("pchild_one", schema))["foreignKeys"]),
              (std::vector<std::string>{"pchild_parent_id_fkey->parent"}));

    std::string ddl = repo().get_table_ddl("child", schema);
    EXPECT_NE(ddl.find("CONSTRAINT \"child_parent_id_fkey\" FOREIGN KEY (parent_id) REFERENCES parts.parent(id)"),
              std::string::npos) << ddl;
    EXPECT_EQ(ddl.find("parent_low"), std::string::npos) << ddl;
    EXPECT_EQ(ddl.find("parent_high"), std::string::npos) << ddl;

    std::vector<std::string> edges;
    Json er = repo().get_er_diagram(schema);
    for (const auto& r : er["relationships"])
        edges.push_back(r["fromTable"].get<std::string>() + "->" + r["toTable"].get<std::string>());
    std::sort(edges.begin(), edges.end());
    EXPECT_EQ(edges, (std::vector<std::string>{"child->parent", "pchild->parent", "pchild_one->parent"}));
}

// The server fills identity and generated columns itself: written as plain columns with a
// default, the text would make a table that takes any value there.
// An unlogged table is made again unlogged, its data kept out of the write-ahead log as before,
// and a table keeps its storage parameters.
TEST_F(PostgresCatalog, TableDdlKeepsAnUnloggedTableUnloggedAndStorageParameters) {
    db->run("CREATE UNLOGGED TABLE public.cache (k text PRIMARY KEY, v jsonb)");
    EXPECT_EQ(repo().get_table_ddl("cache", std::nullopt),
              "CREATE UNLOGGED TABLE \"public\".\"cache\" (\n"
              "    \"k\" text NOT NULL,\n"
              "    \"v\" jsonb,\n"
              "    CONSTRAINT \"cache_pkey\" PRIMARY KEY (k)\n"
              ");");
    db->run("CREATE TABLE public.hot (n int) WITH (fillfactor = 70, autovacuum_enabled = false)");
    EXPECT_EQ(repo().get_table_ddl("hot", std::nullopt),
              "CREATE TABLE \"public\".\"hot\" (\n"
              "    \"n\" integer\n"
              ") WITH (fillfactor=70, autovacuum_enabled=false);");
}

// A column's own collation decides its order and equality: the DDL keeps it, and writes none
// for a column that has its type's.
TEST_F(PostgresCatalog, TableDdlKeepsAColumnsCollation) {
    db->run("CREATE TABLE public.words (w text COLLATE \"C\" NOT NULL DEFAULT 'a', plain text, n int)");
    EXPECT_EQ(repo().get_table_ddl("words", std::nullopt),
              "CREATE TABLE \"public\".\"words\" (\n"
              "    \"w\" text COLLATE pg_catalog.\"C\" DEFAULT 'a'::text NOT NULL,\n"
              "    \"plain\" text,\n"
              "    \"n\" integer\n"
              ");");
}

// A foreign table is made again as one, on its server and with its own and its columns' options.
TEST_F(PostgresCatalog, TableDdlOfAForeignTable) {
    db->run("CREATE FOREIGN DATA WRAPPER zt_wrapper; CREATE SERVER \"Zt Server\" FOREIGN DATA WRAPPER zt_wrapper;"
            "CREATE FOREIGN TABLE public.remote (id int OPTIONS (column_name 'ID') NOT NULL, note text) "
            "SERVER \"Zt Server\" OPTIONS (table_name 'remote''s')");
    EXPECT_EQ(repo().get_table_ddl("remote", std::nullopt),
              "CREATE FOREIGN TABLE \"public\".\"remote\" (\n"
              "    \"id\" integer OPTIONS (column_name 'ID') NOT NULL,\n"
              "    \"note\" text\n"
              ") SERVER \"Zt Server\" OPTIONS (table_name 'remote''s');");
    db->run("DROP FOREIGN TABLE public.remote; DROP SERVER \"Zt Server\"; DROP FOREIGN DATA WRAPPER zt_wrapper");
}

TEST_F(PostgresCatalog, TableDdlKeepsIdentityAndGeneratedColumns) {
    db->run("CREATE TABLE made (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, a int, "
            "b int GENERATED ALWAYS AS (a * 2) STORED, c bigint GENERATED BY DEFAULT AS IDENTITY)");
    EXPECT_EQ(repo().get_table_ddl("made", std::nullopt),
              "CREATE TABLE \"public\".\"made\" (\n"
              "    \"id\" integer GENERATED ALWAYS AS IDENTITY NOT NULL,\n"
              "    \"a\" integer,\n"
              "    \"b\" integer GENERATED ALWAYS AS ((a * 2)) STORED,\n"
              "    \"c\" bigint GENERATED BY DEFAULT AS IDENTITY NOT NULL,\n"
              "    CONSTRAINT \"made_pkey\" PRIMARY KEY (id)\n"
              ");");
}

// A partitioned table, a partition and an inheriting table are made as such by their text, not
// as plain tables with the same columns.
// An identity column numbers rows as its sequence was made to: made again from the text with
// the default numbering, it would hand out numbers the copied rows already hold.
TEST_F(PostgresCatalog, TableDdlKeepsTheNumberingOfIdentityColumns) {
    db->run("CREATE TABLE numbered (id bigint GENERATED ALWAYS AS IDENTITY (START WITH 100 INCREMENT BY 5 CACHE 20), "
            "down smallint GENERATED BY DEFAULT AS IDENTITY (INCREMENT BY -1 MINVALUE -50 MAXVALUE 10 CYCLE), "
            "plain int GENERATED BY DEFAULT AS IDENTITY, "
            "wide int GENERATED BY DEFAULT AS IDENTITY (MINVALUE -3 START WITH 1 MAXVALUE 1000))");
    std::string ddl = repo().get_table_ddl("numbered", std::nullopt);
    EXPECT_EQ(ddl,
              "CREATE TABLE \"public\".\"numbered\" (\n"
              "    \"id\" bigint GENERATED ALWAYS AS IDENTITY (START WITH 100 INCREMENT BY 5 CACHE 20) NOT NULL,\n"
              "    \"down\" smallint GENERATED BY DEFAULT AS IDENTITY (INCREMENT BY -1 MINVALUE -50 MAXVALUE 10 CYCLE) "
              "NOT NULL,\n"
              "    \"plain\" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL,\n"
              "    \"wide\" integer GENERATED BY DEFAULT AS IDENTITY (START WITH 1 MINVALUE -3 MAXVALUE 1000) NOT NULL\n"
              ");");
    db->run("DROP TABLE numbered; " + ddl);
    EXPECT_EQ(repo().get_table_ddl("numbered", std::nullopt), ddl);
}

TEST_F(PostgresCatalog, TableDdlKeepsPartitionsAndInheritance) {
    db->run(R"sql(CREATE TABLE measures (at date NOT NULL, v int) PARTITION BY RANGE (at);
        CREATE TABLE measures_2024 PARTITION OF measures FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');
        CREATE TABLE "Base" (id int);
        CREATE TABLE derived (extra text) INHERITS ("Base");)sql");
    EXPECT_EQ(repo().get_table_ddl("measures", std::nullopt),
              "CREATE TABLE \"public\".\"measures\" (\n"
              "    \"at\" date NOT NULL,\n"
              "    \"v\" integer\n"
              ") PARTITION BY RANGE (at);");
    EXPECT_EQ(repo().get_table_ddl("measures_2024", std::nullopt),
              "CREATE TABLE \"public\".\"measures_2024\" (\n"
              "    \"at\" date NOT NULL,\n"
              "    \"v\" integer\n"
              ");\n"
              "\n"
              "ALTER TABLE public.measures ATTACH PARTITION \"public\".\"measures_2024\" "
              "FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');");
    EXPECT_EQ(repo().get_table_ddl("derived", std::nullopt),
              "CREATE TABLE \"public\".\"derived\" (\n"
              "    \"id\" integer,\n"
              "    \"extra\" text\n"
              ") INHERITS (public.\"Base\");");
}

// What a view is made with beyond its query (whose rights it runs with, whether it checks the
// rows written through it) is kept: a view made again without security_invoker would run with
// its owner's rights.
TEST_F(PostgresCatalog, ViewDdlKeepsTheViewsOptions) {
    db->run(R"sql(CREATE TABLE base (a int);
        CREATE VIEW guarded WITH (security_invoker = true, security_barrier) AS
          SELECT a FROM base WHERE a > 0 WITH LOCAL CHECK OPTION;
        CREATE MATERIALIZED VIEW packed WITH (fillfactor = 70) AS SELECT a FROM base;)sql");
    std::string view = repo().get_table_ddl("guarded", std::nullopt);
    EXPECT_EQ(view,
              "CREATE VIEW \"public\".\"guarded\" WITH (security_invoker=true, security_barrier=true, "
              "check_option=local) AS\n SELECT base.a\n   FROM base\n  WHERE base.a > 0;");
    std::string materialized = repo().get_table_ddl("packed", std::nullopt);
    EXPECT_EQ(materialized.rfind("CREATE MATERIALIZED VIEW \"public\".\"packed\" WITH (fillfactor=70) AS\n SELECT", 0), 0u)
        << materialized;

    db->run("DROP VIEW guarded; DROP MATERIALIZED VIEW packed; " + view + "\n" + materialized);
    EXPECT_EQ(repo().get_table_ddl("guarded", std::nullopt), view);
    EXPECT_EQ(repo().get_table_ddl("packed", std::nullopt), materialized);
}

// A materialized view's indexes are its own, as a table's are; without its unique index it
// could no longer be refreshed concurrently.
TEST_F(PostgresCatalog, MaterializedViewDdlKeepsItsIndexes) {
    db->run(R"sql(CREATE TABLE base (a int);
        CREATE MATERIALIZED VIEW "To""tals" AS SELECT a, count(*) AS n FROM base GROUP BY a;
        CREATE UNIQUE INDEX totals_a ON "To""tals" (a);
        CREATE INDEX totals_n ON "To""tals" (n) WHERE n > 1;)sql");
    std::string ddl = repo().get_table_ddl("To\"tals", std::nullopt);
    EXPECT_EQ(ddl,
              "CREATE MATERIALIZED VIEW \"public\".\"To\"\"tals\" AS\n"
              " SELECT base.a,\n    count(*) AS n\n   FROM base\n  GROUP BY base.a;\n"
              "\n"
              "CREATE UNIQUE INDEX totals_a ON public.\"To\"\"tals\" USING btree (a);\n"
              "\n"
              "CREATE INDEX totals_n ON public.\"To\"\"tals\" USING btree (n) WHERE (n > 1);");
    db->run("DROP MATERIALIZED VIEW \"To\"\"tals\"; " + ddl + " REFRESH MATERIALIZED VIEW CONCURRENTLY \"To\"\"tals\"");
    EXPECT_EQ(repo().get_table_ddl("To\"tals", std::nullopt), ddl);
}

TEST_F(PostgresCatalog, QuotedNamesAreEscapedEverywhere) {
    db->run(R"sql(CREATE SCHEMA "odd""schema";
        CREATE TABLE "odd""schema"."we""ird" ("co""l" integer CONSTRAINT "p""k" PRIMARY KEY);
        COMMENT ON COLUMN "odd""schema"."we""ird"."co""l" IS 'it''s';
        CREATE VIEW "odd""schema"."vi""ew" AS SELECT 1 AS one;)sql");
    EXPECT_EQ(repo().get_table_ddl("we\"ird", std::string("odd\"schema")),
              "CREATE TABLE \"odd\"\"schema\".\"we\"\"ird\" (\n"
              "    \"co\"\"l\" integer NOT NULL,\n"
              "    CONSTRAINT \"p\"\"k\" PRIMARY KEY (\"co\"\"l\")\n"
              ");\n"
              "COMMENT ON COLUMN \"odd\"\"schema\".\"we\"\"ird\".\"co\"\"l\" IS 'it''s';");
    EXPECT_EQ(repo().get_table_ddl("vi\"ew", std::string("odd\"schema")),
              "CREATE VIEW \"odd\"\"schema\".\"vi\"\"ew\" AS\n SELECT 1 AS one;");
}

TEST_F(PostgresCatalog, ViewDdl) {
    EXPECT_EQ(repo().get_table_ddl("paid_orders", std::nullopt),
              "CREATE VIEW \"public\".\"paid_orders\" AS\n"
              " SELECT orders.id,\n    orders.total\n   FROM orders\n  WHERE orders.status = 'paid'::order_status;");
    std::string materialized = repo().get_table_ddl("order_totals", std::nullopt);
    EXPECT_EQ(materialized.rfind("CREATE MATERIALIZED VIEW \"public\".\"order_totals\" AS\n SELECT", 0), 0u)
        << materialized;
}

TEST_F(PostgresCatalog, DdlOfMissingObjects) {
    EXPECT_EQ(error_of([&] { repo().get_table_ddl("accounts", std::nullopt); }), "Object 'public.accounts' not found");
    EXPECT_EQ(error_of([&] { repo().get_table_ddl("Users", std::nullopt); }), "Object 'public.Users' not found");
}

TEST_F(PostgresCatalog, FunctionDdlByIdentityArguments) {
    std::string add = repo().get_function_ddl("add(integer, integer)", std::nullopt);
    EXPECT_EQ(add.rfind("CREATE OR REPLACE FUNCTION public.add(integer, integer)", 0), 0u) << add;
    EXPECT_NE(repo().get_function_ddl("add(a numeric, b numeric)", std::nullopt).find("RETURNS numeric"),
              std::string::npos);
    EXPECT_NE(repo().get_function_ddl("forty_two()", std::string("public")).find("SELECT 42"), std::string::npos);
    EXPECT_NE(repo().get_function_ddl("forty_two", std::nullopt).find("SELECT 42"), std::string::npos);
    EXPECT_NE(repo().get_function_ddl("archive_orders(IN before date)", std::nullopt).find("PROCEDURE"),
              std::string::npos);

    // The identity arguments are the server's text, parameter names included; without any
    // only a function without arguments matches.
    EXPECT_EQ(error_of([&] { repo().get_function_ddl("add(numeric, numeric)", std::nullopt); }),
              "Function not found: public.add(numeric, numeric)");
    EXPECT_EQ(error_of([&] { repo().get_function_ddl("add", std::nullopt); }), "Function not found: public.add");
    db->run("DROP FUNCTION public.add(integer, integer)");
    EXPECT_EQ(error_of([&] { repo().get_function_ddl("add(integer, integer)", std::nullopt); }),
              "Function not found: public.add(integer, integer)");
    EXPECT_EQ(error_of([&] { repo().get_function_ddl("add(integer, integer)", std::string("billing")); }),
              "Function not found: billing.add(integer, integer)");
}

TEST_F(PostgresCatalog, ErDiagramOfTheBaseTables) {
    Json er = repo().get_er_diagram(std::nullopt);
    std::vector<std::string> tables;
    for (const auto& t : er["tables"]) tables.push_back(t["name"]);
    EXPECT_EQ(tables, (std::vector<std::string>{"order_lines", "orders", "refunds", "users"}));

    std::map<std::string, Json> relationships;
    for (const auto& r : er["relationships"]) relationships[r["id"].get<std::string>()] = r;
    EXPECT_EQ(relationships.size(), 6u);
    EXPECT_EQ(relationships["orders-orders_user_id_fkey"], Json::parse(R"json(
        {"id":"orders-orders_user_id_fkey","name":"orders_user_id_fkey","fromTable":"orders","fromColumns":["user_id"],
         "toTable":"users","toSchema":"public","toColumns":["id"],"onDelete":"CASCADE"})json"));
    EXPECT_EQ(relationships["order_lines-order_lines_order_fkey"]["fromColumns"],
              Json::parse(R"json(["user_id","order_id"])json"));
    EXPECT_EQ(relationships["order_lines-order_lines_order_fkey"]["toColumns"], Json::parse(R"json(["user_id","id"])json"));
    EXPECT_EQ(relationships["order_lines-order_lines_order_fkey"]["onDelete"], "NO ACTION");
    // One constraint name on two tables stays two relationships.
    EXPECT_EQ(relationships["order_lines-owner_fkey"]["fromTable"], "order_lines");
    EXPECT_EQ(relationships["refunds-owner_fkey"]["fromTable"], "refunds");
    // Keys into another schema name the table with its schema, never a same-named table here.
    EXPECT_EQ(relationships["orders-orders_account_id_fkey"]["toTable"], "billing.accounts");
    EXPECT_EQ(relationships["orders-orders_account_id_fkey"]["toSchema"], "billing");
    EXPECT_EQ(relationships["refunds-refunds_billing_order_id_fkey"]["toTable"], "billing.orders");

    Json lines = find_named(er["tables"], "order_lines");
    EXPECT_EQ(lines["schema"], "public");
    EXPECT_EQ(lines["primaryKey"], Json::parse(R"json(["order_id","line"])json"));
    EXPECT_EQ(lines["columns"][2], Json::parse(R"json(
        {"name":"user_id","dataType":"integer","isNullable":false,"isPrimaryKey":false,"isForeignKey":true})json"));
    EXPECT_EQ(find_named(er["tables"], "orders")["columns"][3]["dataType"], "USER-DEFINED");

    // users is linked to three tables; refunds' link into billing does not join it to orders.
    EXPECT_EQ(find_named(er["tables"], "users")["position"], Json::parse(R"json({"x":80.0,"y":80.0})json"));

    Json empty = repo().get_er_diagram(std::string("empty_space"));
    EXPECT_EQ(empty, Json::parse(R"json({"tables":[],"relationships":[]})json"));
}

// A table may have no column at all; the diagram still draws it, in name order with the
// others, as the structure tree lists it. A key into another schema's table says which schema
// it reaches, so that a table of this schema named like it ("billing.accounts") is not taken
// for it.
TEST_F(PostgresCatalog, ErDiagramDrawsTablesWithoutColumnsAndTellsSchemasApart) {
    db->run("CREATE TABLE public.nothing ()");
    db->run("CREATE TABLE public.\"billing.accounts\" (id int PRIMARY KEY)");
    db->run("CREATE TABLE public.\"Zeta\" ()");
    Json er = repo().get_er_diagram(std::nullopt);
    std::vector<std::string> tables;
    for (const auto& t : er["tables"]) tables.push_back(t["name"]);
    EXPECT_EQ(tables, (std::vector<std::string>{"Zeta", "billing.accounts", "nothing", "order_lines", "orders",
                                                "refunds", "users"}));
    Json nothing = find_named(er["tables"], "nothing");
    EXPECT_EQ(nothing["schema"], "public");
    EXPECT_EQ(nothing["columns"], Json::array());
    EXPECT_EQ(nothing["primaryKey"], Json::array());
    int into_billing = 0;
    for (const auto& r : er["relationships"])
        if (r["toTable"] == "billing.accounts") {
            ++into_billing;
            EXPECT_EQ(r["toSchema"], "billing");
        }
    EXPECT_EQ(into_billing, 1);
}

// A relationship's id joins its table and its constraint with "-", which both names may hold:
// the key of a.b-c and that of a-b.c would read alike, and the page keeps one arrow per id.
TEST_F(PostgresCatalog, ErRelationshipIdsStayDistinctWhenTheNamesHoldTheDash) {
    db->run("CREATE TABLE public.\"a-b\" (id int PRIMARY KEY, u int CONSTRAINT c REFERENCES users (id))");
    db->run("CREATE TABLE public.a (id int PRIMARY KEY, u int CONSTRAINT \"b-c\" REFERENCES users (id))");
    Json er = repo().get_er_diagram(std::nullopt);
    std::set<std::string> ids;
    int dashed = 0;
    for (const auto& r : er["relationships"]) {
        EXPECT_TRUE(ids.insert(r["id"].get<std::string>()).second) << "two relationships have the id " << r["id"];
        if (r["fromTable"] == "a-b" || r["fromTable"] == "a") ++dashed;
    }
    EXPECT_EQ(dashed, 2);
    // An id no other relationship shares keeps its plain form.
    Json orders = nullptr;
    for (const auto& r : er["relationships"])
        if (r["fromTable"] == "orders" && r["toTable"] == "users") orders = r;
    ASSERT_FALSE(orders.is_null());
    EXPECT_EQ(orders["id"], "orders-" + orders["name"].get<std::string>());
}

}  // namespace
}  // namespace zentrova::infrastructure::database
