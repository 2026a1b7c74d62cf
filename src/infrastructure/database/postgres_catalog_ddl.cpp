// DDL texts and ER data of the PostgreSQL driver.
//
// A table's CREATE statement is rebuilt from four catalog reads run side by side; a view's
// and a function's definitions are the server's own. Every name written into the text goes
// through escape_identifier, so names holding double quotes stay valid SQL.
//
// ER data of a schema comes from two statements. Foreign keys are grouped by their table
// and constraint name (constraint names are unique per table only), and a key referencing a
// table of another schema names that table with its schema, so that it can never be drawn
// to a same-named table of this schema.
#include "domain/services/sql_identifiers.hpp"
#include "domain/services/er_layout.hpp"
#include "infrastructure/database/postgres_catalog_rows.hpp"
#include "infrastructure/database/postgres_catalog_sql.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace zentrova::infrastructure::database {

namespace {

namespace sql = pg_catalog_sql;
using domain::services::escape_identifier;
using domain::entities::ERColumnInfo;
using domain::entities::ERDiagramData;
using domain::entities::ERRelationship;
using domain::entities::ERTableNode;

std::string schema_or_public(const std::optional<std::string>& schema) { return schema.value_or("public"); }

std::string quote_literal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out;
}

void append_unique(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// "CREATE TABLE schema.table (\n    definitions\n);" followed by the plain indexes and the
// comments.
std::string table_ddl(const std::string& schema, const std::string& table, const std::vector<PgResult>& parts) {
    PgCatalogRows columns(parts[0]);
    PgCatalogRows constraints(parts[1]);
    PgCatalogRows indexes(parts[2]);
    PgCatalogRows comments(parts[3]);

    std::vector<std::string> lines;
    for (int r = 0; r < columns.size(); ++r) {
        std::string line =
            fmt::format("    {} {}", escape_identifier(columns.text(r, "col_name")), columns.text(r, "col_type"));
        if (auto def = columns.optional_text(r, "col_default")) line += " DEFAULT " + *def;
        if (columns.boolean(r, "not_null")) line += " NOT NULL";
        lines.push_back(std::move(line));
    }
    for (int r = 0; r < constraints.size(); ++r)
        lines.push_back(
            fmt::format("    CONSTRAINT {} {}", escape_identifier(constraints.text(r, "name")), constraints.text(r, "def")));

    std::string qualified = escape_identifier(schema) + "." + escape_identifier(table);
    std::string ddl = fmt::format("CREATE TABLE {} (\n{}\n);", qualified, fmt::join(lines, ",\n"));
    for (int r = 0; r < indexes.size(); ++r) ddl += fmt::format("\n\n{};", indexes.text(r, "def"));
    for (int r = 0; r < comments.size(); ++r) {
        std::string description = quote_literal_text(comments.text(r, "description"));
        if (comments.text(r, "kind") == "TABLE")
            ddl += fmt::format("\n\nCOMMENT ON TABLE {} IS '{}';", qualified, description);
        else
            ddl += fmt::format("\nCOMMENT ON COLUMN {}.{} IS '{}';", qualified,
                               escape_identifier(comments.text(r, "col_name")), description);
    }
    return ddl;
}

}  // namespace

std::string PostgresRepository::get_table_ddl(const std::string& table, const std::optional<std::string>& schema_arg) {
    std::string schema = schema_or_public(schema_arg);
    PgResult kind_result = run_params(sql::kObjectKind, {table, schema});
    PgCatalogRows kind(kind_result);
    if (kind.size() == 0) throw std::runtime_error(fmt::format("Object '{}.{}' not found", schema, table));

    std::string relkind = kind.text(0, "relkind");
    const char* view_kind = relkind.rfind('m', 0) == 0 ? "MATERIALIZED VIEW" : relkind.rfind('v', 0) == 0 ? "VIEW" : nullptr;
    if (view_kind) {
        std::string qualified = escape_identifier(schema) + "." + escape_identifier(table);
        PgResult def_result = run_params(sql::kViewDefinition, {qualified});
        PgCatalogRows def(def_result);
        if (def.size() != 1) throw std::runtime_error(fmt::format("No definition returned for '{}.{}'", schema, table));
        return fmt::format("CREATE {} {} AS\n{}", view_kind, qualified, def.text(0, "def"));
    }

    auto parts = run_all({{sql::kTableColumns, {table, schema}},
                          {sql::kTableConstraints, {table, schema}},
                          {sql::kPlainIndexes, {table, schema}},
                          {sql::kComments, {table, schema}}});
    return table_ddl(schema, table, parts);
}

std::string PostgresRepository::get_function_ddl(const std::string& function_name,
                                                 const std::optional<std::string>& schema_arg) {
    std::string schema = schema_or_public(schema_arg);
    std::string name = function_name;
    std::string arguments;
    if (auto open = function_name.find('('); open != std::string::npos) {
        name = function_name.substr(0, open);
        std::string rest = function_name.substr(open + 1);
        if (!rest.empty()) rest.pop_back();  // the closing parenthesis
        arguments = std::move(rest);
    }
    PgResult result = run_params(sql::kFunctionDefinition, {schema, name, arguments});
    PgCatalogRows rows(result);
    if (rows.size() == 0) throw std::runtime_error(fmt::format("Function not found: {}.{}", schema, function_name));
    return rows.text(0, "ddl");
}

ERDiagramData PostgresRepository::get_er_diagram(const std::optional<std::string>& schema_arg) {
    std::string schema = schema_or_public(schema_arg);
    auto results = run_all({{sql::kErColumns, {schema}}, {sql::kErForeignKeys, {schema}}});

    ERDiagramData diagram;
    PgCatalogRows columns(results[0]);
    std::unordered_map<std::string, std::size_t> node_of;
    for (int r = 0; r < columns.size(); ++r) {
        std::string table = columns.text(r, "table_name");
        auto [it, first] = node_of.try_emplace(table, diagram.tables.size());
        if (first) {
            ERTableNode node;
            node.name = table;
            node.schema = schema;
            diagram.tables.push_back(std::move(node));
        }
        ERTableNode& node = diagram.tables[it->second];
        ERColumnInfo column;
        column.name = columns.text(r, "column_name");
        column.data_type = columns.text(r, "data_type");
        column.is_nullable = columns.text(r, "is_nullable") == "YES";
        column.is_primary_key = columns.boolean(r, "is_pk");
        column.is_foreign_key = columns.boolean(r, "is_fk");
        if (column.is_primary_key) append_unique(node.primary_key, column.name);
        node.columns.push_back(std::move(column));
    }

    PgCatalogRows keys(results[1]);
    std::unordered_map<std::string, std::size_t> relationship_of;  // "table\0constraint"
    for (int r = 0; r < keys.size(); ++r) {
        std::string constraint = keys.text(r, "constraint_name");
        std::string from_table = keys.text(r, "from_table");
        std::string key = from_table + '\0' + constraint;
        auto [it, first] = relationship_of.try_emplace(key, diagram.relationships.size());
        if (first) {
            std::string to_schema = keys.text(r, "to_schema");
            std::string to_table = keys.text(r, "to_table");
            ERRelationship rel;
            rel.id = fmt::format("{}-{}", from_table, constraint);
            rel.name = constraint;
            rel.from_table = from_table;
            rel.to_table = to_schema == schema ? to_table : to_schema + "." + to_table;
            rel.on_delete = keys.optional_text(r, "delete_rule");
            diagram.relationships.push_back(std::move(rel));
        }
        ERRelationship& rel = diagram.relationships[it->second];
        append_unique(rel.from_columns, keys.text(r, "from_column"));
        append_unique(rel.to_columns, keys.text(r, "to_column"));
    }

    // The rows are all in the records now. A schema of tens of thousands of tables holds tens of
    // megabytes of them, which would otherwise stay allocated through the layout and add to its
    // peak; and memory freed at the peak is what the next call can reuse.
    results.clear();
    results.shrink_to_fit();
    domain::services::calculate_layout(diagram.tables, diagram.relationships);
    return diagram;
}

}  // namespace zentrova::infrastructure::database
