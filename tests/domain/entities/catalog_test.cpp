// Catalog and ER records: every key present, null for absent optional values.
#include "domain/entities/catalog.hpp"
#include "domain/entities/er_diagram.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zentrova::domain::entities {
namespace {

// The same fact, no primary key, has two written forms: null for a table, whose key is an optional
// list, and [] for a diagram node, whose key is a plain list. Code that reads one form cannot
// assume the other.
TEST(CatalogJson, TableWithoutPrimaryKeyVersusErNode) {
    TableInfo table;
    table.name = "log";
    EXPECT_EQ(dump_json(Json(table)),
              R"({"name":"log","schema":null,"columns":[],"primaryKey":null,"foreignKeys":[],"indexes":[],"rowCount":null})");
    ERTableNode node;
    node.name = "log";
    // The coordinates are doubles and are written with a decimal part even when whole, hence 0.0
    // and not 0.
    EXPECT_EQ(dump_json(Json(node)),
              R"({"name":"log","schema":null,"columns":[],"primaryKey":[],"position":{"x":0.0,"y":0.0}})");
}

TEST(CatalogJson, FullTableInfo) {
    TableInfo t;
    t.name = "orders";
    t.schema = "public";
    // The values go in by position: name, type, nullable, default, primary key, unique, comment,
    // ordinal, enum labels. Inserting a member in the middle of ColumnInfo shifts the rest.
    ColumnInfo id{"id", "integer", false, "nextval('orders_id_seq'::regclass)", true, true, std::nullopt, 1, std::nullopt};
    ColumnInfo state{"state", "order_state", true, std::nullopt, false, false, "lifecycle", 2,
                     std::vector<std::string>{"new", "paid", "shipped"}};
    t.columns = {id, state};
    t.primary_key = std::vector<std::string>{"id"};
    // The six initialisers leave the referenced schema at its default. It is nevertheless written,
    // as null between `referencedTable` and `referencedColumns`, so the order of keys in the text
    // is not the order of the members.
    t.foreign_keys = {{"orders_user_fk", {"user_id"}, "users", {"id"}, "CASCADE", std::nullopt}};
    t.indexes = {{"orders_pkey", {"id"}, true, true, "btree"}};
    // Zero is a known count and must be written as 0; null is kept for a count that is not set, as
    // in the table without a primary key above. A writer testing the value for truth would confuse
    // the two.
    t.row_count = 0;
    // The line with the default value needs the `j` delimiter: its text contains `)"` after
    // `regclass`, which would end a plain raw string too early.
    EXPECT_EQ(dump_json(Json(t)),
              R"({"name":"orders","schema":"public","columns":[)"
              R"j({"name":"id","dataType":"integer","isNullable":false,"defaultValue":"nextval('orders_id_seq'::regclass)",)j"
              R"("isPrimaryKey":true,"isUnique":true,"comment":null,"ordinalPosition":1,"enumValues":null},)"
              R"({"name":"state","dataType":"order_state","isNullable":true,"defaultValue":null,"isPrimaryKey":false,)"
              R"("isUnique":false,"comment":"lifecycle","ordinalPosition":2,"enumValues":["new","paid","shipped"]}],)"
              R"("primaryKey":["id"],"foreignKeys":[{"name":"orders_user_fk","columns":["user_id"],"referencedTable":"users","referencedSchema":null,)"
              R"("referencedColumns":["id"],"onDelete":"CASCADE","onUpdate":null}],)"
              R"("indexes":[{"name":"orders_pkey","columns":["id"],"isUnique":true,"isPrimary":true,"indexType":"btree"}],)"
              R"("rowCount":0})");
}

TEST(CatalogJson, SchemaAndObjects) {
    EXPECT_EQ(dump_json(Json(SchemaInfo{"public", {"a", "b"}, {}})), R"({"name":"public","tables":["a","b"],"views":[]})");
    EXPECT_EQ(dump_json(Json(DatabaseObject{"f(integer)", DatabaseObjectType::Procedure, std::nullopt, std::nullopt})),
              R"j({"name":"f(integer)","objectType":"procedure","schema":null,"comment":null})j");
}

// `text` serves both as the expected JSON and as the test name, so it can hold only letters,
// digits and underscores.
struct TypeCase {
    DatabaseObjectType type;
    const char* text;
};

class ObjectTypeText : public ::testing::TestWithParam<TypeCase> {};

// Checks both directions with one row, so the writer and the parser cannot drift apart for a
// listed type.
TEST_P(ObjectTypeText, LowerCase) {
    EXPECT_EQ(Json(GetParam().type), GetParam().text);
    EXPECT_EQ(parse_database_object_type(GetParam().text), GetParam().type);
}

// The rows are listed by hand; a new enumerator is not covered until it gets a row here.
INSTANTIATE_TEST_SUITE_P(All, ObjectTypeText,
                         ::testing::Values(TypeCase{DatabaseObjectType::Schema, "schema"},
                                           TypeCase{DatabaseObjectType::Table, "table"},
                                           TypeCase{DatabaseObjectType::View, "view"},
                                           TypeCase{DatabaseObjectType::Function, "function"},
                                           TypeCase{DatabaseObjectType::Procedure, "procedure"},
                                           TypeCase{DatabaseObjectType::Index, "index"},
                                           TypeCase{DatabaseObjectType::Trigger, "trigger"},
                                           TypeCase{DatabaseObjectType::Sequence, "sequence"}),
                         [](const auto& info) { return std::string(info.param.text); });

TEST(CatalogJson, TableColumnsMapIsAnObject) {
    TableColumnsMap m;
    m["public.a"] = {ColumnInfo{"x", "int", true, std::nullopt, false, false, std::nullopt, 1, std::nullopt}};
    m["public.b"] = {};
    Json j = m;
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["public.a"][0]["name"], "x");
    // A table with no columns keeps its key and maps to an empty array, not to null.
    EXPECT_EQ(j["public.b"], Json::array());
}

TEST(ErJson, EmptyDiagram) { EXPECT_EQ(dump_json(Json(ERDiagramData{})), R"({"tables":[],"relationships":[]})"); }

TEST(ErJson, NodesAndEdges) {
    ERDiagramData d;
    // The column flags are nullable, primary key, foreign key, in that order. The integer -40 is
    // converted to a double, so it is written as -40.0.
    d.tables = {ERTableNode{"users", "public", {{"id", "int4", false, true, false}}, {"id"}, {120.5, -40}}};
    // The seventh initialiser is the delete action. The target schema is not given and keeps its
    // default, yet it appears as `"toSchema":null`.
    d.relationships = {ERRelationship{"fk_1", "orders_user_fk", "orders", {"user_id"}, "users", {"id"}, std::nullopt}};
    EXPECT_EQ(dump_json(Json(d)),
              R"({"tables":[{"name":"users","schema":"public","columns":[{"name":"id","dataType":"int4","isNullable":false,)"
              R"("isPrimaryKey":true,"isForeignKey":false}],"primaryKey":["id"],"position":{"x":120.5,"y":-40.0}}],)"
              R"("relationships":[{"id":"fk_1","name":"orders_user_fk","fromTable":"orders","fromColumns":["user_id"],)"
              R"("toTable":"users","toSchema":null,"toColumns":["id"],"onDelete":null}]})");
}

// JSON has no notation for NaN or infinity; writing null keeps the document parseable when a
// position is not a finite number.
TEST(ErJson, NonFinitePositionIsNull) {
    EXPECT_EQ(dump_json(Json(ERPosition{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})),
              R"({"x":null,"y":null})");
}

}  // namespace
}  // namespace zentrova::domain::entities
