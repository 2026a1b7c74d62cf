/*
 * Turns the records of a database's structure into JSON objects, one to_json overload per type.
 * TableInfo is the widest: assigning its columns, foreign keys and indexes brings in the overloads
 * of those records for the elements. Absent optionals mostly become null through optional_json,
 * while a few keys are left out instead. The functions share no state and only read the record.
 */
#include "domain/entities/catalog.hpp"

namespace zentrova::domain::entities {

void to_json(Json& j, const SchemaInfo& v) {
    // Replaces whatever j held before, so no key of an earlier value survives.
    j = Json::object();
    j["name"] = v.name;
    j["tables"] = v.tables;
    j["views"] = v.views;
}

void to_json(Json& j, DatabaseObjectType v) { j = std::string(to_string(v)); }

void to_json(Json& j, const DatabaseObject& v) {
    j = Json::object();
    j["name"] = v.name;
    j["objectType"] = v.object_type;
    j["schema"] = optional_json(v.schema);
    j["comment"] = optional_json(v.comment);
}

void to_json(Json& j, const ColumnInfo& v) {
    j = Json::object();
    j["name"] = v.name;
    j["dataType"] = v.data_type;
    j["isNullable"] = v.is_nullable;
    j["defaultValue"] = optional_json(v.default_value);
    j["isPrimaryKey"] = v.is_primary_key;
    j["isUnique"] = v.is_unique;
    j["comment"] = optional_json(v.comment);
    j["ordinalPosition"] = v.ordinal_position;
    // An absent label list gives null, an empty one [].
    j["enumValues"] = optional_json(v.enum_values);
    // Present only when set, so that the record of an ordinary column keeps its keys.
    if (v.is_identity) j["isIdentity"] = true;
    // Missing means false: a reader of this key must not expect an explicit false.
    if (v.is_generated) j["isGenerated"] = true;
    if (v.full_type) j["fullType"] = *v.full_type;
}

void to_json(Json& j, const IndexInfo& v) {
    j = Json::object();
    j["name"] = v.name;
    j["columns"] = v.columns;
    j["isUnique"] = v.is_unique;
    j["isPrimary"] = v.is_primary;
    j["indexType"] = optional_json(v.index_type);
}

void to_json(Json& j, const ForeignKey& v) {
    j = Json::object();
    j["name"] = v.name;
    j["columns"] = v.columns;
    j["referencedTable"] = v.referenced_table;
    j["referencedSchema"] = optional_json(v.referenced_schema);
    // Order matters: columns [a, b] with referencedColumns [x, y] means a refers to x and b to y.
    j["referencedColumns"] = v.referenced_columns;
    j["onDelete"] = optional_json(v.on_delete);
    j["onUpdate"] = optional_json(v.on_update);
}

void to_json(Json& j, const TableInfo& v) {
    j = Json::object();
    j["name"] = v.name;
    j["schema"] = optional_json(v.schema);
    j["columns"] = v.columns;
    j["primaryKey"] = optional_json(v.primary_key);
    j["foreignKeys"] = v.foreign_keys;
    j["indexes"] = v.indexes;
    j["rowCount"] = optional_json(v.row_count);
    // Left out, not null, when the driver gave none.
    if (v.origin) j["origin"] = *v.origin;
}

}  // namespace zentrova::domain::entities
