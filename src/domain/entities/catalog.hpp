// Catalog records: schemas, objects,
// columns, indexes, foreign keys and tables, as the drivers describe a database's structure.
// Built by the drivers, only written to JSON; every key is always present, an absent optional
// value is null and an empty list is [].
#pragma once

#include "domain/entities/json.hpp"
#include "domain/entities/record_json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::domain::entities {

struct SchemaInfo {
    std::string name;
    std::vector<std::string> tables;
    std::vector<std::string> views;

    friend bool operator==(const SchemaInfo&, const SchemaInfo&) = default;
};

enum class DatabaseObjectType { Schema, Table, View, Function, Procedure, Index, Trigger, Sequence };

inline constexpr EnumTexts<DatabaseObjectType, 8> kDatabaseObjectTypeTexts{
    "DatabaseObjectType",
    {"schema", "table", "view", "function", "procedure", "index", "trigger", "sequence"}};

inline std::string_view to_string(DatabaseObjectType v) { return kDatabaseObjectTypeTexts.text(v); }
inline std::optional<DatabaseObjectType> parse_database_object_type(std::string_view text) {
    return kDatabaseObjectTypeTexts.parse(text);
}

template <>
struct JsonRead<DatabaseObjectType> {
    static std::string expected() { return kDatabaseObjectTypeTexts.expected(); }
    static DatabaseObjectType read(const Json& v) { return kDatabaseObjectTypeTexts.read(v); }
};

struct DatabaseObject {
    std::string name;  // PostgreSQL functions and procedures carry their identity arguments
    DatabaseObjectType object_type = DatabaseObjectType::Table;
    std::optional<std::string> schema;
    std::optional<std::string> comment;

    friend bool operator==(const DatabaseObject&, const DatabaseObject&) = default;
};

struct ColumnInfo {
    std::string name;
    std::string data_type;
    bool is_nullable = true;
    std::optional<std::string> default_value;
    bool is_primary_key = false;
    bool is_unique = false;
    std::optional<std::string> comment;
    std::int32_t ordinal_position = 0;  // counted from 1
    std::optional<std::vector<std::string>> enum_values;  // labels in defined order
    // The server fills the column itself (an identity, or a generated column it computes):
    // a new row leaves it out.
    bool is_identity = false;
    bool is_generated = false;
    // The type as declared, with its length, precision or array form (numeric(8,2),
    // character varying(255), integer[]), where that says more than data_type.
    std::optional<std::string> full_type;

    friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};

struct IndexInfo {
    std::string name;
    std::vector<std::string> columns;
    bool is_unique = false;
    bool is_primary = false;
    std::optional<std::string> index_type;

    friend bool operator==(const IndexInfo&, const IndexInfo&) = default;
};

struct ForeignKey {
    std::string name;
    std::vector<std::string> columns;
    std::string referenced_table;
    std::vector<std::string> referenced_columns;  // paired by position with `columns`
    std::optional<std::string> on_delete;
    std::optional<std::string> on_update;
    // The referenced table's schema, which may be another than the table's own; none where the
    // engine has no schemas (the table is then one of the same database).
    std::optional<std::string> referenced_schema;

    friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

struct TableInfo {
    std::string name;
    std::optional<std::string> schema;
    std::vector<ColumnInfo> columns;
    std::optional<std::vector<std::string>> primary_key;  // none (null) without a primary key
    std::vector<ForeignKey> foreign_keys;
    std::vector<IndexInfo> indexes;
    std::optional<std::int64_t> row_count;
    // The driver's name for this very table, as a result column's origin gives it: a result
    // whose key columns come from another table of the same name is not this table's rows.
    std::optional<std::string> origin;

    friend bool operator==(const TableInfo&, const TableInfo&) = default;
};

// The result of get_all_columns: table key (formed by the driver) -> the table's columns.
// Written as a JSON object; its key order carries no meaning.
using TableColumnsMap = std::map<std::string, std::vector<ColumnInfo>>;

void to_json(Json& j, const SchemaInfo& v);
void to_json(Json& j, DatabaseObjectType v);
void to_json(Json& j, const DatabaseObject& v);
void to_json(Json& j, const ColumnInfo& v);
void to_json(Json& j, const IndexInfo& v);
void to_json(Json& j, const ForeignKey& v);
void to_json(Json& j, const TableInfo& v);

}  // namespace zentrova::domain::entities
