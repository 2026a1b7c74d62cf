// The SQLite driver's catalog readers over the shop fixture (tests/fixtures/catalog), compared
// with the JSON the page receives.
#include "infrastructure/database/sqlite_repository.hpp"
#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::Json;
using tests::SqliteFile;

// Turns the outcome of a call into a string a test can compare whole: the exception's text, or the
// marker below when nothing was thrown. Only types derived from std::exception are caught;
// anything else leaves the helper and fails the test.
std::string error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    // Reached only when the body returned normally. A test that expects an error then fails by
    // showing this marker beside the message it wanted.
    return "(no error)";
}

// GoogleTest builds a new fixture object for each TEST_F, so shop_file() is called again for every
// test, and a table made in one of them is not carried over through these members.
class SqliteCatalog : public ::testing::Test {
protected:
    SqliteFile file = tests::shop_file();
    // Refers into the object that file.repo points to, so file must stay declared above it:
    // members are initialised in declaration order, and this line dereferences the pointer at
    // once.
    SqliteRepository& repo = *file.repo;
};

TEST_F(SqliteCatalog, OneSchemaMainWithoutInternalTables) {
    // Names come in byte order, not alphabetical order without regard to case: "B" (0x42) stands
    // before "a" (0x61). Tables and views are separate lists.
    EXPECT_EQ(Json(repo.get_schemas()), Json::parse(R"json([{"name":"main",
        "tables":["B","a","order_items","orders","shipments","users"],"views":["user_orders"]}])json"));

    // The schema asked for does not filter anything: "elsewhere" still gives the six tables and
    // the one view of main, seven objects, with the tables first and the view last.
    Json objects = repo.get_objects(std::string("elsewhere"));
    ASSERT_EQ(objects.size(), 7u);
    EXPECT_EQ(objects[0], Json::parse(R"json({"name":"B","objectType":"table","schema":"main","comment":null})json"));
    EXPECT_EQ(objects[6], Json::parse(R"json({"name":"user_orders","objectType":"view","schema":"main","comment":null})json"));
    // The fixture does hold sqlite_stat1, which InternalTablesAnswerWhenAskedByName reads by name,
    // so its absence here shows that the list leaves it out.
    for (const auto& o : objects) EXPECT_NE(o["name"], "sqlite_stat1");
}

TEST_F(SqliteCatalog, EmptyFileHasOneEmptySchema) {
    SqliteFile empty("");
    // The schema entry is still returned when it has nothing to list, with two empty arrays.
    EXPECT_EQ(Json(empty.repo->get_schemas()), Json::parse(R"json([{"name":"main","tables":[],"views":[]}])json"));
    EXPECT_TRUE(empty.repo->get_objects(std::nullopt).empty());
    EXPECT_TRUE(empty.repo->get_er_diagram(std::nullopt).tables.empty());
}

TEST_F(SqliteCatalog, ColumnsFromTheDeclaredTypes) {
    // isNullable follows a declared NOT NULL and not the key, so id is both primary key and
    // nullable. The email column has a UNIQUE constraint, yet isUnique is false for it here; that
    // constraint appears among the indexes of get_table_info instead.
    EXPECT_EQ(Json(repo.get_columns("users", std::nullopt)), Json::parse(R"json([
        {"name":"id","dataType":"INTEGER","isNullable":true,"defaultValue":null,"isPrimaryKey":true,"isUnique":true,
         "comment":null,"ordinalPosition":1,"enumValues":null},
        {"name":"email","dataType":"VARCHAR(255)","isNullable":false,"defaultValue":null,"isPrimaryKey":false,
         "isUnique":false,"comment":null,"ordinalPosition":2,"enumValues":null},
        {"name":"nickname","dataType":"TEXT","isNullable":true,"defaultValue":null,"isPrimaryKey":false,
         "isUnique":false,"comment":null,"ordinalPosition":3,"enumValues":null},
        {"name":"created_at","dataType":"DATETIME","isNullable":true,"defaultValue":"CURRENT_TIMESTAMP",
         "isPrimaryKey":false,"isUnique":false,"comment":null,"ordinalPosition":4,"enumValues":null}])json"));
    // A default is the SQL text of its expression, not its value. A string keeps its quotes, which
    // tells 'new' apart from a keyword such as CURRENT_TIMESTAMP.
    EXPECT_EQ(Json(repo.get_columns("orders", std::nullopt))[3]["defaultValue"], "'new'");
    EXPECT_EQ(repo.get_columns("user_orders", std::nullopt).size(), 2u);
    // An unknown name gives an empty list here and no error, unlike get_table_info and
    // get_table_ddl, which throw for one (see MissingTables).
    EXPECT_TRUE(repo.get_columns("missing", std::nullopt).empty());
}

TEST_F(SqliteCatalog, TableInfoWithKeysIndexesAndCount) {
    // The schema argument is ignored here too, and the answer says "main". The key is missing from
    // the indexes because an INTEGER PRIMARY KEY is the rowid itself and has no index of its own.
    // A foreign key is named by its number within the table, and a clause that was not declared,
    // such as ON DELETE, is null.
    EXPECT_EQ(Json(repo.get_table_info("orders", std::string("ignored"))), Json::parse(R"json({
        "name":"orders","schema":"main",
        "columns":[
          {"name":"id","dataType":"INTEGER","isNullable":true,"defaultValue":null,"isPrimaryKey":true,"isUnique":true,
           "comment":null,"ordinalPosition":1,"enumValues":null},
          {"name":"user_id","dataType":"INTEGER","isNullable":false,"defaultValue":null,"isPrimaryKey":false,
           "isUnique":false,"comment":null,"ordinalPosition":2,"enumValues":null},
          {"name":"total","dataType":"REAL","isNullable":true,"defaultValue":null,"isPrimaryKey":false,
           "isUnique":false,"comment":null,"ordinalPosition":3,"enumValues":null},
          {"name":"status","dataType":"TEXT","isNullable":true,"defaultValue":"'new'","isPrimaryKey":false,
           "isUnique":false,"comment":null,"ordinalPosition":4,"enumValues":null}],
        "primaryKey":["id"],
        "foreignKeys":[{"name":"fk_0","columns":["user_id"],"referencedTable":"users","referencedSchema":null,"referencedColumns":["id"],
                        "onDelete":null,"onUpdate":null}],
        "indexes":[
          {"name":"idx_orders_status","columns":["status","total"],"isUnique":false,"isPrimary":false,"indexType":"BTREE"},
          {"name":"idx_orders_user","columns":["user_id"],"isUnique":false,"isPrimary":false,"indexType":"BTREE"}],
        "rowCount":3,"origin":"main.orders"})json"));

    Json items = repo.get_table_info("order_items", std::nullopt);
    // PRIMARY KEY (line, order_id) lists the key in column order; the index keeps key order.
    EXPECT_EQ(items["primaryKey"], Json::parse(R"json(["order_id","line"])json"));
    // A key of two columns cannot be the rowid, so SQLite backs it with an automatic index.
    // isPrimary marks that index as the key's own.
    EXPECT_EQ(items["indexes"], Json::parse(R"json([{"name":"sqlite_autoindex_order_items_1","columns":["line","order_id"],
        "isUnique":true,"isPrimary":true,"indexType":"BTREE"}])json"));
    EXPECT_EQ(items["foreignKeys"][0]["onDelete"], "CASCADE");
    EXPECT_EQ(items["rowCount"], 2);

    Json shipments = repo.get_table_info("shipments", std::nullopt);
    // A key over two columns stays one entry whose lists match by position: order_id to order_id,
    // line to line. The two actions are reported independently: fk_0 acts only on update, fk_1
    // only on delete.
    EXPECT_EQ(shipments["foreignKeys"], Json::parse(R"json([
        {"name":"fk_0","columns":["order_id"],"referencedTable":"orders","referencedSchema":null,"referencedColumns":[""],
         "onDelete":null,"onUpdate":"CASCADE"},
        {"name":"fk_1","columns":["order_id","line"],"referencedTable":"order_items","referencedSchema":null,
         "referencedColumns":["order_id","line"],"onDelete":"SET NULL","onUpdate":null}])json"));
    EXPECT_EQ(shipments["rowCount"], 0);

    Json users = repo.get_table_info("users", std::nullopt);
    // This automatic index has the same kind of name as the one of order_items, but it backs a
    // UNIQUE constraint, so isPrimary must be false. The name alone does not tell the two apart.
    EXPECT_EQ(users["indexes"], Json::parse(R"json([{"name":"sqlite_autoindex_users_1","columns":["email"],
        "isUnique":true,"isPrimary":false,"indexType":"BTREE"}])json"));

    // A table without a key reports null, not an empty array.
    EXPECT_TRUE(Json(repo.get_table_info("a", std::nullopt))["primaryKey"].is_null());
}

// SELECT * shows generated columns, so the column list names them too, marked as filled by
// the database: the grid must not offer them for editing, and a new row leaves them out. The
// hidden columns of a virtual table are not in SELECT * and stay out of the list.
TEST(SqliteCatalogColumns, GeneratedColumnsAreListedAndMarked) {
    // Both kinds of generated column are here, VIRTUAL (total) and STORED (label), with a plain
    // column after them, so that a reader which skips either kind also shows up in the positions
    // that follow.
    tests::SqliteFile file(
        "CREATE TABLE lines (id INTEGER PRIMARY KEY, qty INT, price REAL, "
        "total REAL GENERATED ALWAYS AS (qty * price) VIRTUAL, label GENERATED ALWAYS AS ('#' || id) STORED, note TEXT);"
        "INSERT INTO lines (id, qty, price, note) VALUES (1, 2, 1.5, 'n');"
        "CREATE VIRTUAL TABLE docs USING fts5(title, body);");
    auto& repo = *file.repo;
    std::vector<std::string> shown;
    // The expected names come from running the query, not from a written list, so the catalog is
    // held to what SELECT * really returns, order included.
    for (const auto& c : repo.execute_query("SELECT * FROM lines").columns) shown.push_back(c.name);
    std::vector<std::string> listed;
    std::vector<std::string> generated;
    for (const auto& c : repo.get_columns("lines", std::nullopt)) {
        listed.push_back(c.name);
        if (c.is_generated) generated.push_back(c.name);
    }
    EXPECT_EQ(listed, shown);
    EXPECT_EQ(generated, (std::vector<std::string>{"total", "label"}));
    // Index 3 is total, after id, qty and price. The isGenerated field is written only for
    // generated columns: the exact comparisons for users and orders above have no such field.
    Json total = Json(repo.get_table_info("lines", std::nullopt))["columns"][3];
    EXPECT_EQ(total, Json::parse(R"json({"name":"total","dataType":"REAL","isNullable":true,"defaultValue":null,
        "isPrimaryKey":false,"isUnique":false,"comment":null,"ordinalPosition":4,"enumValues":null,
        "isGenerated":true})json"));
    // Generated columns count in the numbering: total is 4, label is 5, so note at index 5 has
    // position 6.
    EXPECT_EQ(Json(repo.get_table_info("lines", std::nullopt))["columns"][5]["ordinalPosition"], 6);

    auto er = repo.get_er_diagram(std::nullopt);
    auto node = std::find_if(er.tables.begin(), er.tables.end(), [](const auto& t) { return t.name == "lines"; });
    // Stops the test before the iterator is dereferenced below, which would be undefined if the
    // table were not in the diagram.
    ASSERT_NE(node, er.tables.end());
    EXPECT_EQ(node->columns.size(), 6u);

    // An fts5 table also has hidden columns, one named like the table itself and one named rank.
    // Only the two declared columns may come back.
    std::vector<std::string> docs;
    for (const auto& c : repo.get_columns("docs", std::nullopt)) docs.push_back(c.name);
    EXPECT_EQ(docs, (std::vector<std::string>{"title", "body"}));
}

// SQLite keeps a view whose table was dropped; reading its columns fails. The columns of every
// other object still come back (the structure tree and completion take them all at once), and
// the broken view has none. Asked for by name, it still reports its error.
TEST(SqliteCatalogColumns, ABrokenViewDoesNotHideTheOtherColumns) {
    tests::SqliteFile file(
        "CREATE TABLE gone (x); CREATE VIEW stale AS SELECT x FROM gone; DROP TABLE gone;"
        "CREATE TABLE kept (id INTEGER PRIMARY KEY, name TEXT);");
    auto& repo = *file.repo;
    domain::entities::TableColumnsMap all;
    ASSERT_NO_THROW(all = repo.get_all_columns(std::nullopt));
    // The broken view keeps its entry, with an empty list, beside the table. A caller can
    // therefore look it up with at(), which would throw if the key were left out.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at("main.kept").size(), 2u);
    EXPECT_TRUE(all.at("main.stale").empty());
    // Reading one object lets the library's error through. This differs from a name that belongs
    // to nothing, for which get_columns returns an empty list.
    EXPECT_EQ(error_of([&] { repo.get_columns("stale", std::nullopt); }), "no such table: main.gone");
}

// A virtual table of an extension this library does not have (a vector or spatial index, say)
// is listed, but nothing can read its columns: the ER diagram still draws the other tables,
// and that one without columns.
TEST(SqliteCatalogColumns, AVirtualTableOfAnUnknownModuleDoesNotHideTheDiagram) {
    // CREATE VIRTUAL TABLE would fail for a module the library lacks, so the row is written
    // straight into the schema table. SQLite refuses that INSERT unless writable_schema is on. The
    // root page is 0, as for any virtual table, which has no b-tree of its own.
    tests::SqliteFile file(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY); CREATE TABLE child (id INTEGER PRIMARY KEY, "
        "parent_id INTEGER REFERENCES parent(id));"
        "PRAGMA writable_schema = ON;"
        "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) "
        "VALUES ('table', 'ghost', 'ghost', 0, 'CREATE VIRTUAL TABLE ghost USING nosuchmodule(a, b)');"
        "PRAGMA writable_schema = OFF;");
    auto& repo = *file.repo;
    // Shows first that the table really cannot be read; otherwise the diagram below would prove
    // nothing about surviving the error.
    EXPECT_EQ(error_of([&] { repo.get_columns("ghost", std::nullopt); }), "no such module: nosuchmodule");
    domain::entities::ERDiagramData er;
    ASSERT_NO_THROW(er = repo.get_er_diagram(std::nullopt));
    std::map<std::string, std::size_t> columns;
    // Keyed by name, so the comparison does not depend on the order of the nodes. A count of 0
    // means the node is present without columns, whereas a missing node would have no entry.
    for (const auto& node : er.tables) columns[node.name] = node.columns.size();
    EXPECT_EQ(columns, (std::map<std::string, std::size_t>{{"child", 2}, {"ghost", 0}, {"parent", 1}}));
    ASSERT_EQ(er.relationships.size(), 1u);
    EXPECT_EQ(er.relationships[0].to_table, "parent");
    EXPECT_TRUE(repo.get_all_columns(std::nullopt).at("main.ghost").empty());
}

// Only "sqlite_" begins SQLite's own tables; a user's table or view may begin "sqlite" all the
// same, in any case, and is listed everywhere the catalog is read.
TEST(SqliteCatalogNames, TablesNamedLikeInternalOnesAreTheUsers) {
    // In a LIKE pattern "_" matches any single character and ASCII case is ignored, so 'sqlite_%'
    // without an escape would also match sqliteusers, SQLiteBackup and sqlite1. ANALYZE creates
    // sqlite_stat1, so there is also a real internal table to leave out.
    tests::SqliteFile file(
        "CREATE TABLE sqliteusers (id INTEGER PRIMARY KEY); CREATE TABLE SQLiteBackup (x);"
        "CREATE VIEW sqlite1 AS SELECT 1 AS one; CREATE TABLE plain (y); CREATE INDEX plain_y ON plain (y);"
        "INSERT INTO plain VALUES (1), (2); ANALYZE;");
    auto& repo = *file.repo;
    EXPECT_EQ(Json(repo.get_schemas()), Json::parse(R"json([{"name":"main",
        "tables":["SQLiteBackup","plain","sqliteusers"],"views":["sqlite1"]}])json"));
    std::vector<std::string> objects;
    for (const auto& o : repo.get_objects(std::nullopt)) objects.push_back(o.name);
    EXPECT_EQ(objects, (std::vector<std::string>{"SQLiteBackup", "plain", "sqliteusers", "sqlite1"}));
    std::vector<std::string> drawn;
    for (const auto& t : repo.get_er_diagram(std::nullopt).tables) drawn.push_back(t.name);
    EXPECT_EQ(drawn, (std::vector<std::string>{"SQLiteBackup", "plain", "sqliteusers"}));
    // Three tables and one view; a fifth entry would be sqlite_stat1.
    EXPECT_EQ(repo.get_all_columns(std::nullopt).size(), 4u);
}

// A key may name its table and columns in another case than they were declared in, which
// SQLite accepts: the diagram still draws it to that table and marks the column.
TEST(SqliteCatalogNames, KeysNamingTheirTableInAnotherCaseAreDrawnToIt) {
    tests::SqliteFile file(
        "CREATE TABLE Parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (id INTEGER PRIMARY KEY, Parent_Ref INTEGER, FOREIGN KEY (parent_ref) REFERENCES PARENT(ID));");
    auto er = file.repo->get_er_diagram(std::nullopt);
    ASSERT_EQ(er.relationships.size(), 1u);
    // The declared spelling is returned, not PARENT or parent_ref as the key wrote them, so that
    // these names match those of the diagram's tables and columns exactly.
    EXPECT_EQ(er.relationships[0].to_table, "Parent");
    EXPECT_EQ(er.relationships[0].from_columns, (std::vector<std::string>{"Parent_Ref"}));
    std::map<std::string, domain::entities::ERPosition> at;
    for (const auto& t : er.tables) {
        at[t.name] = t.position;
        if (t.name == "child") {
            EXPECT_TRUE(t.columns.at(1).is_foreign_key);
        }
    }
    // Linked, the two stand in one column; unlinked they would stand side by side.
    EXPECT_EQ(at["Parent"].x, at["child"].x);
}

// The catalog lists the file's own tables; a temporary table of one of their names, made in
// the editor, lives on one pooled connection and there the name alone finds it first. Reading
// that connection, the table's columns, key, indexes, count and diagram were the scratch
// table's, and the file's columns were missing from the grid's editors.
TEST(SqliteCatalogNames, ATemporaryTableOfTheSameNameIsNotDescribedInstead) {
    tests::SqliteFile file(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE orders (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id), total REAL);"
        "CREATE INDEX orders_total ON orders (total); INSERT INTO parent VALUES (1);"
        "INSERT INTO orders VALUES (1, 1, 10), (2, 1, 20);");
    auto& repo = *file.repo;
    // The scratch table shares no column name with the file's table, and it holds one row against
    // two, so each check below can tell which of the two was read.
    repo.execute_query("CREATE TEMP TABLE orders (scratch TEXT, other INTEGER)");
    repo.execute_query("CREATE INDEX temp.scratch_ix ON orders (scratch)");
    repo.execute_query("INSERT INTO temp.orders VALUES ('copy', 1)");
    // A temporary table exists only on the connection that made it. With exactly one connection
    // open, the reads below meet the scratch table; on another connection they would pass without
    // testing anything.
    ASSERT_EQ(repo.pool()->open_connections(), 1u);

    const std::vector<std::string> file_columns{"id", "parent_id", "total"};
    std::vector<std::string> names;
    for (const auto& c : repo.get_columns("orders", std::nullopt)) names.push_back(c.name);
    EXPECT_EQ(names, file_columns);

    auto info = repo.get_table_info("orders", std::nullopt);
    names.clear();
    for (const auto& c : info.columns) names.push_back(c.name);
    EXPECT_EQ(names, file_columns);
    EXPECT_EQ(info.primary_key, (std::vector<std::string>{"id"}));
    ASSERT_EQ(info.foreign_keys.size(), 1u);
    EXPECT_EQ(info.foreign_keys[0].columns, (std::vector<std::string>{"parent_id"}));
    ASSERT_EQ(info.indexes.size(), 1u);
    EXPECT_EQ(info.indexes[0].name, "orders_total");
    EXPECT_EQ(info.indexes[0].columns, (std::vector<std::string>{"total"}));
    // The scratch table would give 1.
    EXPECT_EQ(info.row_count, 2);

    EXPECT_EQ(repo.get_all_columns(std::nullopt).at("main.orders").size(), 3u);
    auto er = repo.get_er_diagram(std::nullopt);
    for (const auto& t : er.tables) {
        if (t.name == "orders") {
            EXPECT_EQ(t.columns.size(), 3u);
        }
    }
    ASSERT_EQ(er.relationships.size(), 1u);
    EXPECT_EQ(er.relationships[0].from_columns, (std::vector<std::string>{"parent_id"}));
}

TEST_F(SqliteCatalog, InternalTablesAnswerWhenAskedByName) {
    // Internal tables are hidden from the lists but not from a lookup by name, so both the columns
    // and the stored text can still be read.
    EXPECT_EQ(repo.get_table_info("sqlite_stat1", std::nullopt).columns.size(), 3u);
    EXPECT_EQ(repo.get_table_ddl("sqlite_stat1", std::nullopt), "CREATE TABLE sqlite_stat1(tbl,idx,stat)");
    auto all = repo.get_all_columns(std::nullopt);
    EXPECT_EQ(all.count("main.sqlite_stat1"), 0u);
}

TEST_F(SqliteCatalog, MissingTables) {
    EXPECT_EQ(error_of([&] { repo.get_table_info("missing", std::nullopt); }), "no such table: main.missing");
    // The stored text is looked up by exact spelling: the fixture's table is "orders", and
    // "Orders" does not find it, although SQL itself ignores case in table names.
    EXPECT_EQ(error_of([&] { repo.get_table_ddl("Orders", std::nullopt); }), "Table 'Orders' not found");
}

TEST_F(SqliteCatalog, AllColumnsKeyedByMainAndName) {
    auto all = repo.get_all_columns(std::string("other"));
    std::vector<std::string> keys;
    for (const auto& [key, columns] : all) keys.push_back(key);
    // Tables and views share one map, and the keys start with main whatever schema was asked for.
    // The order is by bytes: "_" (0x5F) sorts before "s" (0x73), so order_items precedes orders
    // and user_orders precedes users.
    EXPECT_EQ(keys, (std::vector<std::string>{"main.B", "main.a", "main.order_items", "main.orders", "main.shipments",
                                              "main.user_orders", "main.users"}));
    // A view column takes its type from the table column it selects, here orders.total.
    EXPECT_EQ(Json(all["main.user_orders"])[1]["dataType"], "REAL");
}

TEST_F(SqliteCatalog, DdlIsTheStoredTextThenTheIndexes) {
    // The table's text comes back as it was written, line breaks and indentation included. Each
    // index statement follows after a blank line.
    EXPECT_EQ(repo.get_table_ddl("orders", std::nullopt),
              "CREATE TABLE orders (\n"
              "    id INTEGER PRIMARY KEY,\n"
              "    user_id INTEGER NOT NULL REFERENCES users(id),\n"
              "    total REAL,\n"
              "    status TEXT DEFAULT 'new'\n"
              ")\n\n"
              "CREATE INDEX idx_orders_status ON orders(status, total);\n\n"
              "CREATE INDEX idx_orders_user ON orders(user_id);");
    // The UNIQUE constraint's automatic index has no stored text.
    EXPECT_EQ(repo.get_table_ddl("users", std::nullopt).find("CREATE INDEX"), std::string::npos);
    EXPECT_EQ(repo.get_table_ddl("user_orders", std::nullopt),
              "CREATE VIEW user_orders AS SELECT u.email, o.total FROM users u JOIN orders o ON o.user_id = u.id");
}

TEST_F(SqliteCatalog, ErDiagramOfTheTablesLaidOut) {
    Json er = repo.get_er_diagram(std::nullopt);
    // The number in id and name restarts for each table, so the table name is what keeps them
    // unique: orders-fk-0 and shipments-fk-0 differ only by it. A relationship carries onDelete
    // but not onUpdate, so the CASCADE on update of the first shipments key does not appear.
    EXPECT_EQ(er["relationships"], Json::parse(R"json([
        {"id":"order_items-fk-0","name":"fk_order_items_0","fromTable":"order_items","fromColumns":["order_id"],
         "toTable":"orders","toSchema":null,"toColumns":["id"],"onDelete":"CASCADE"},
        {"id":"orders-fk-0","name":"fk_orders_0","fromTable":"orders","fromColumns":["user_id"],
         "toTable":"users","toSchema":null,"toColumns":["id"],"onDelete":null},
        {"id":"shipments-fk-0","name":"fk_shipments_0","fromTable":"shipments","fromColumns":["order_id"],
         "toTable":"orders","toSchema":null,"toColumns":[""],"onDelete":null},
        {"id":"shipments-fk-1","name":"fk_shipments_1","fromTable":"shipments","fromColumns":["order_id","line"],
         "toTable":"order_items","toSchema":null,"toColumns":["order_id","line"],"onDelete":"SET NULL"}])json"));

    // orders links three tables and is the root; the two tables without links follow.
    std::map<std::string, Json> positions;
    for (const auto& t : er["tables"]) positions[t["name"].get<std::string>()] = t["position"];
    // Checked before the lookups below, because operator[] on the map would quietly add a null
    // entry for a missing name.
    EXPECT_EQ(positions.size(), 6u);
    // The root stands at 80, 80. The tables linked to it share the row 350 lower, at 430, in steps
    // of 360: 80, 440, 800. Each table without links then starts 440 further right on the top row:
    // 800 + 440 = 1240, and 1240 + 440 = 1680. The link between shipments and order_items adds no
    // further row, since both are linked to orders directly.
    EXPECT_EQ(positions["orders"], Json::parse(R"json({"x":80.0,"y":80.0})json"));
    EXPECT_EQ(positions["order_items"], Json::parse(R"json({"x":80.0,"y":430.0})json"));
    EXPECT_EQ(positions["shipments"], Json::parse(R"json({"x":440.0,"y":430.0})json"));
    EXPECT_EQ(positions["users"], Json::parse(R"json({"x":800.0,"y":430.0})json"));
    EXPECT_EQ(positions["B"], Json::parse(R"json({"x":1240.0,"y":80.0})json"));
    EXPECT_EQ(positions["a"], Json::parse(R"json({"x":1680.0,"y":80.0})json"));

    Json orders;
    // If no table matched, orders would stay null and the comparisons below would fail.
    for (const auto& t : er["tables"])
        if (t["name"] == "orders") orders = t;
    EXPECT_EQ(orders["schema"], "main");
    EXPECT_EQ(orders["primaryKey"], Json::parse(R"json(["id"])json"));
    // A diagram column has fewer fields than one from get_columns: no default, comment or
    // position, but an isForeignKey flag, set here for user_id alone.
    EXPECT_EQ(orders["columns"], Json::parse(R"json([
        {"name":"id","dataType":"INTEGER","isNullable":true,"isPrimaryKey":true,"isForeignKey":false},
        {"name":"user_id","dataType":"INTEGER","isNullable":false,"isPrimaryKey":false,"isForeignKey":true},
        {"name":"total","dataType":"REAL","isNullable":true,"isPrimaryKey":false,"isForeignKey":false},
        {"name":"status","dataType":"TEXT","isNullable":true,"isPrimaryKey":false,"isForeignKey":false}])json"));
    for (const auto& t : er["tables"]) EXPECT_NE(t["name"], "user_orders");
}

TEST_F(SqliteCatalog, ChangesShowAtOnce) {
    repo.execute_query("CREATE TABLE fresh (id INTEGER PRIMARY KEY)");
    // The fixture's six tables and the new one; the view is counted in its own list. Nothing is
    // refreshed between the CREATE and this read, so the catalog must answer from the file's
    // present state.
    EXPECT_EQ(repo.get_schemas()[0].tables.size(), 7u);
    EXPECT_EQ(repo.get_columns("fresh", std::nullopt).size(), 1u);
}

}  // namespace
}  // namespace zentrova::infrastructure::database
