// The catalog readers of the SQLite driver: the one schema "main", its tables and views,
// columns, keys, indexes, row counts, stored CREATE texts and ER data.
//
// Each statement borrows a pooled connection for its own duration and nothing is cached, so
// a change made a moment ago shows at once. Names go into PRAGMA and COUNT texts quoted as
// identifiers; the sqlite_master lookups bind the name as a parameter. Foreign keys are
// gathered in maps keyed by their id, so they come out in id order.
#include "domain/services/sql_identifiers.hpp"
#include "domain/services/er_layout.hpp"
#include "infrastructure/database/sqlite_catalog_rows.hpp"
#include "infrastructure/database/sqlite_column_origins.hpp"
#include "infrastructure/database/sqlite_repository.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace zentrova::infrastructure::database {

namespace {

using domain::services::escape_identifier;
using domain::entities::ColumnInfo;
using domain::entities::DatabaseObject;
using domain::entities::DatabaseObjectType;
using domain::entities::ERColumnInfo;
using domain::entities::ERDiagramData;
using domain::entities::ERRelationship;
using domain::entities::ERTableNode;
using domain::entities::ForeignKey;
using domain::entities::IndexInfo;
using domain::entities::SchemaInfo;
using domain::entities::TableColumnsMap;
using domain::entities::TableInfo;

constexpr const char* kSchemaName = "main";

// Only names with SQLite's own prefix "sqlite_" are its internal tables: in LIKE an unescaped
// "_" stands for any character, which would hide a table of the user's called "sqlitebackup".
constexpr const char* kObjectList =
    "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
    "ORDER BY type, name";
constexpr const char* kStoredTableText =
    "SELECT sql FROM sqlite_master WHERE (type = 'table' OR type = 'view') AND name = ?1";
constexpr const char* kStoredIndexTexts =
    "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL ORDER BY name";

std::vector<SqliteCatalogRow> run(SqlitePool& pool, std::string_view sql,
                                  const std::optional<std::string>& parameter = std::nullopt) {
    SqliteLease lease = pool.acquire();
    return query_catalog(lease.get(), sql, parameter);
}

// Every name the catalog reads is one of the main database's own (the object list reads its
// schema table alone), and each read names that database: a temporary table of the same name,
// made in the editor on a pooled connection, is found first by the name alone on that
// connection, and the file's table would be described by the scratch table's columns and rows.
std::string table_info_sql(std::string_view table) {
    return fmt::format("PRAGMA main.table_info({})", escape_identifier(table));
}

// table_xinfo, unlike table_info, also lists generated columns, which SELECT * shows. Its
// "hidden" is 0 for an ordinary column, 1 for a hidden column of a virtual table (which
// SELECT * leaves out), 2 and 3 for a generated column (virtual or stored).
std::string table_columns_sql(std::string_view table) {
    return fmt::format("PRAGMA main.table_xinfo({})", escape_identifier(table));
}

std::vector<SqliteCatalogRow> shown_columns(std::vector<SqliteCatalogRow> rows) {
    std::erase_if(rows, [](const SqliteCatalogRow& row) { return row.integer("hidden").value_or(0) == 1; });
    return rows;
}

// What `read` gives, or nothing for an object SQLite cannot describe (a view over a table
// dropped since, a virtual table of a module this library lacks), so that one such object does
// not take every other object's columns with it. A busy or failing file still fails the caller.
template <class Read>
auto none_when_unreadable(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const SqliteError& error) {
        if (error.code() != SQLITE_ERROR) throw;
        return {};
    }
}

bool is_generated(const SqliteCatalogRow& row) {
    auto hidden = row.integer("hidden").value_or(0);
    return hidden == 2 || hidden == 3;
}

std::string foreign_key_list_sql(std::string_view table) {
    return fmt::format("PRAGMA main.foreign_key_list({})", escape_identifier(table));
}

struct MasterObject {
    std::string name;
    std::string type;
};

std::vector<MasterObject> list_master_objects(SqlitePool& pool) {
    std::vector<MasterObject> objects;
    for (const auto& row : run(pool, kObjectList))
        objects.push_back(MasterObject{row.required_text("name"), row.required_text("type")});
    return objects;
}

std::string declared_type(const SqliteCatalogRow& row) {
    std::string type = row.text("type").value_or("");
    return type.empty() ? "TEXT" : type;
}

ColumnInfo column_info(const SqliteCatalogRow& row) {
    ColumnInfo c;
    c.name = row.required_text("name");
    c.data_type = declared_type(row);
    c.is_nullable = row.required_integer("notnull") == 0;
    c.default_value = row.text("dflt_value");
    c.is_primary_key = row.required_integer("pk") > 0;
    c.is_unique = c.is_primary_key;
    c.ordinal_position = static_cast<std::int32_t>(row.required_integer("cid") + 1);
    c.is_generated = is_generated(row);
    return c;
}

// NO ACTION is SQLite's default and reads as no rule.
std::optional<std::string> referential_action(const SqliteCatalogRow& row, std::string_view column) {
    auto action = row.text(column);
    if (!action || *action == "NO ACTION") return std::nullopt;
    return action;
}

void append_unique(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

std::vector<SchemaInfo> SqliteRepository::get_schemas() {
    SchemaInfo schema{kSchemaName, {}, {}};
    for (auto& object : list_master_objects(*pool_)) {
        if (object.type == "table") schema.tables.push_back(std::move(object.name));
        else if (object.type == "view") schema.views.push_back(std::move(object.name));
    }
    return {schema};
}

std::vector<DatabaseObject> SqliteRepository::get_objects(const std::optional<std::string>&) {
    std::vector<DatabaseObject> objects;
    for (auto& object : list_master_objects(*pool_)) {
        auto type = object.type == "view" ? DatabaseObjectType::View : DatabaseObjectType::Table;
        objects.push_back(DatabaseObject{std::move(object.name), type, kSchemaName, std::nullopt});
    }
    return objects;
}

std::vector<ColumnInfo> SqliteRepository::get_columns(const std::string& table, const std::optional<std::string>&) {
    std::vector<ColumnInfo> columns;
    for (const auto& row : shown_columns(run(*pool_, table_columns_sql(table)))) columns.push_back(column_info(row));
    return columns;
}

TableInfo SqliteRepository::get_table_info(const std::string& table, const std::optional<std::string>& schema) {
    TableInfo info;
    info.name = table;
    info.schema = kSchemaName;
    info.columns = get_columns(table, schema);
    info.origin = sqlite_table_origin("main", table);

    std::vector<std::string> primary_key;
    for (const auto& row : run(*pool_, table_info_sql(table)))
        if (row.required_integer("pk") > 0) primary_key.push_back(row.required_text("name"));
    if (!primary_key.empty()) info.primary_key = std::move(primary_key);

    std::map<std::int64_t, ForeignKey> foreign_keys;
    for (const auto& row : run(*pool_, foreign_key_list_sql(table))) {
        std::int64_t id = row.required_integer("id");
        std::string from = row.required_text("from");
        // A reference to the parent's primary key written without column names has no "to".
        std::string to = row.text("to").value_or("");
        auto [it, first] = foreign_keys.try_emplace(id);
        ForeignKey& fk = it->second;
        if (first) {
            fk.name = fmt::format("fk_{}", id);
            fk.referenced_table = row.required_text("table");
            fk.on_delete = referential_action(row, "on_delete");
            fk.on_update = referential_action(row, "on_update");
        }
        fk.columns.push_back(std::move(from));
        fk.referenced_columns.push_back(std::move(to));
    }
    for (auto& [id, fk] : foreign_keys) info.foreign_keys.push_back(std::move(fk));

    for (const auto& row : run(*pool_, fmt::format("PRAGMA main.index_list({})", escape_identifier(table)))) {
        IndexInfo index;
        index.name = row.required_text("name");
        index.is_unique = row.required_integer("unique") != 0;
        index.is_primary = row.text("origin").value_or("") == "pk";
        index.index_type = "BTREE";
        // Expression parts of an index have no column name and are left out.
        for (const auto& part : run(*pool_, fmt::format("PRAGMA main.index_info({})", escape_identifier(index.name))))
            if (auto name = part.text("name")) index.columns.push_back(std::move(*name));
        info.indexes.push_back(std::move(index));
    }

    auto count = run(*pool_, fmt::format("SELECT COUNT(*) as cnt FROM main.{}", escape_identifier(table)));
    if (!count.empty()) info.row_count = count.front().integer("cnt");
    return info;
}

TableColumnsMap SqliteRepository::get_all_columns(const std::optional<std::string>& schema) {
    TableColumnsMap all;
    for (const auto& object : list_master_objects(*pool_))
        all[fmt::format("{}.{}", kSchemaName, object.name)] =
            none_when_unreadable([&] { return get_columns(object.name, schema); });
    return all;
}

std::string SqliteRepository::get_table_ddl(const std::string& table, const std::optional<std::string>&) {
    auto stored = run(*pool_, kStoredTableText, table);
    if (stored.empty()) throw std::runtime_error(fmt::format("Table '{}' not found", table));
    std::string ddl = stored.front().required_text("sql");
    for (const auto& row : run(*pool_, kStoredIndexTexts, table)) ddl += fmt::format("\n\n{};", row.required_text("sql"));
    return ddl;
}

ERDiagramData SqliteRepository::get_er_diagram(const std::optional<std::string>&) {
    ERDiagramData diagram;
    std::map<std::string, ERTableNode> nodes;
    for (const auto& object : list_master_objects(*pool_)) {
        if (object.type != "table") continue;
        const std::string& table = object.name;

        ERTableNode node;
        node.name = table;
        node.schema = kSchemaName;
        auto rows = none_when_unreadable([&] { return shown_columns(run(*pool_, table_columns_sql(table))); });
        for (const auto& row : rows) {
            ERColumnInfo column;
            column.name = row.required_text("name");
            column.data_type = declared_type(row);
            column.is_nullable = row.required_integer("notnull") == 0;
            column.is_primary_key = row.required_integer("pk") > 0;
            if (column.is_primary_key) node.primary_key.push_back(column.name);
            node.columns.push_back(std::move(column));
        }

        std::map<std::int64_t, ERRelationship> relationships;
        for (const auto& row : run(*pool_, foreign_key_list_sql(table))) {
            std::int64_t id = row.required_integer("id");
            std::string from = row.required_text("from");
            std::string to = row.text("to").value_or("");
            for (auto& column : node.columns)
                if (sqlite_folded_name(column.name) == sqlite_folded_name(from)) {
                    column.is_foreign_key = true;
                    from = column.name;
                }
            auto [it, first] = relationships.try_emplace(id);
            ERRelationship& rel = it->second;
            if (first) {
                rel.id = fmt::format("{}-fk-{}", table, id);
                rel.name = fmt::format("fk_{}_{}", table, id);
                rel.from_table = table;
                rel.to_table = row.required_text("table");
                rel.on_delete = referential_action(row, "on_delete");
            }
            append_unique(rel.from_columns, from);
            append_unique(rel.to_columns, to);
        }
        for (auto& [id, rel] : relationships) diagram.relationships.push_back(std::move(rel));
        nodes.emplace(table, std::move(node));
    }

    // The diagram links a key to its table by the table's name as declared.
    std::map<std::string, std::string> declared_name;
    for (const auto& [name, node] : nodes) declared_name.emplace(sqlite_folded_name(name), name);
    for (auto& rel : diagram.relationships)
        if (auto it = declared_name.find(sqlite_folded_name(rel.to_table)); it != declared_name.end()) rel.to_table = it->second;

    for (auto& [name, node] : nodes) diagram.tables.push_back(std::move(node));
    domain::services::calculate_layout(diagram.tables, diagram.relationships);
    return diagram;
}

}  // namespace zentrova::infrastructure::database
