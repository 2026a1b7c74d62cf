// ER diagram records: table nodes with their columns and positions, and the
// foreign keys drawn as edges. Built by the drivers, positioned by the ER layout, only written.
#pragma once

#include "domain/entities/json.hpp"
#include "domain/entities/record_json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zentrova::domain::entities {

// Where a node is drawn; a non-finite coordinate is written as null.
struct ERPosition {
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const ERPosition&, const ERPosition&) = default;
};

struct ERColumnInfo {
    std::string name;
    std::string data_type;
    bool is_nullable = true;
    bool is_primary_key = false;
    bool is_foreign_key = false;  // part of at least one foreign key of the table

    friend bool operator==(const ERColumnInfo&, const ERColumnInfo&) = default;
};

struct ERTableNode {
    std::string name;
    std::optional<std::string> schema;
    std::vector<ERColumnInfo> columns;
    std::vector<std::string> primary_key;  // empty when none; written as [], never null
    ERPosition position;

    friend bool operator==(const ERTableNode&, const ERTableNode&) = default;
};

struct ERRelationship {
    std::string id;  // unique within the diagram, formed by the driver
    std::string name;
    std::string from_table;
    std::vector<std::string> from_columns;
    // A table of another schema is named "schema.table" here, which a table of the diagram's
    // own schema may be called too: to_schema, when set, tells the two apart.
    std::string to_table;
    std::vector<std::string> to_columns;
    std::optional<std::string> on_delete;
    std::optional<std::string> to_schema;  // the referenced table's schema; none where the engine has none

    friend bool operator==(const ERRelationship&, const ERRelationship&) = default;
};

struct ERDiagramData {
    std::vector<ERTableNode> tables;
    std::vector<ERRelationship> relationships;

    friend bool operator==(const ERDiagramData&, const ERDiagramData&) = default;
};

void to_json(Json& j, const ERPosition& v);
void to_json(Json& j, const ERColumnInfo& v);
void to_json(Json& j, const ERTableNode& v);
void to_json(Json& j, const ERRelationship& v);
void to_json(Json& j, const ERDiagramData& v);

}  // namespace zentrova::domain::entities
