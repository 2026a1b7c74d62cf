/*
 * Turns the ER diagram records into a JSON tree. Assigning a nested record or a vector of records
 * calls the overload for that record, so converting ERDiagramData reaches tables, columns,
 * positions and relationships by itself. er_diagram_text.cpp writes the same keys in the same
 * order by hand, so a key changed in one must change in the other.
 */
#include "domain/entities/er_diagram.hpp"

namespace zentrova::domain::entities {

void to_json(Json& j, const ERPosition& v) {
    j = Json::object();
    j["x"] = float_json(v.x);
    j["y"] = float_json(v.y);
}

void to_json(Json& j, const ERColumnInfo& v) {
    j = Json::object();
    j["name"] = v.name;
    j["dataType"] = v.data_type;
    j["isNullable"] = v.is_nullable;
    j["isPrimaryKey"] = v.is_primary_key;
    j["isForeignKey"] = v.is_foreign_key;
}

void to_json(Json& j, const ERTableNode& v) {
    j = Json::object();
    j["name"] = v.name;
    j["schema"] = optional_json(v.schema);
    j["columns"] = v.columns;
    j["primaryKey"] = v.primary_key;
    j["position"] = v.position;
}

void to_json(Json& j, const ERRelationship& v) {
    j = Json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["fromTable"] = v.from_table;
    j["fromColumns"] = v.from_columns;
    j["toTable"] = v.to_table;
    j["toSchema"] = optional_json(v.to_schema);
    j["toColumns"] = v.to_columns;
    j["onDelete"] = optional_json(v.on_delete);
}

void to_json(Json& j, const ERDiagramData& v) {
    j = Json::object();
    j["tables"] = v.tables;
    j["relationships"] = v.relationships;
}

}  // namespace zentrova::domain::entities
