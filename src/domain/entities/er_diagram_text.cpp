/*
 * Writes an ER diagram as compact JSON straight into a string. The entry point first sizes the
 * buffer from the diagram, then appends the tables and the relationships in the order the vectors
 * hold them, each through its own helper. Keys and punctuation are literals, while names and
 * numbers go through the append_json functions, which do the escaping and formatting.
 */
#include "domain/entities/er_diagram_text.hpp"

#include "domain/entities/json_text.hpp"

namespace zentrova::domain::entities {

namespace {

void append_table(std::string& out, const ERTableNode& table) {
    out += "{\"name\":";
    append_json_string(out, table.name);
    out += ",\"schema\":";
    append_json_optional_string(out, table.schema);
    out += ",\"columns\":[";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const auto& column = table.columns[i];
        // The comma is written before every column but the first, so an empty list gives [] and
        // the last column has no trailing comma.
        out += i ? ",{\"name\":" : "{\"name\":";
        append_json_string(out, column.name);
        out += ",\"dataType\":";
        append_json_string(out, column.data_type);
        out += ",\"isNullable\":";
        append_json_bool(out, column.is_nullable);
        out += ",\"isPrimaryKey\":";
        append_json_bool(out, column.is_primary_key);
        out += ",\"isForeignKey\":";
        append_json_bool(out, column.is_foreign_key);
        out += '}';
    }
    out += "],\"primaryKey\":";
    append_json_string_array(out, table.primary_key);
    out += ",\"position\":{\"x\":";
    append_json_float(out, table.position.x);
    out += ",\"y\":";
    append_json_float(out, table.position.y);
    out += "}}";
}

// toSchema goes between toTable and toColumns, as in to_json, although the struct declares
// to_schema last.
void append_relationship(std::string& out, const ERRelationship& rel) {
    out += "{\"id\":";
    append_json_string(out, rel.id);
    out += ",\"name\":";
    append_json_string(out, rel.name);
    out += ",\"fromTable\":";
    append_json_string(out, rel.from_table);
    out += ",\"fromColumns\":";
    append_json_string_array(out, rel.from_columns);
    out += ",\"toTable\":";
    append_json_string(out, rel.to_table);
    out += ",\"toSchema\":";
    append_json_optional_string(out, rel.to_schema);
    out += ",\"toColumns\":";
    append_json_string_array(out, rel.to_columns);
    out += ",\"onDelete\":";
    append_json_optional_string(out, rel.on_delete);
    out += '}';
}

// Room for the whole text, a little more than it takes unescaped: the text then never grows by
// doubling, which for a large schema would hold the old and the new buffer at once, about twice
// the text at its largest. Room that is never written costs no memory.
std::size_t room_for(const ERDiagramData& diagram) {
    auto names = [](const std::vector<std::string>& list) {
        std::size_t n = 0;
        // 3 covers the two quotes and the comma of a list entry.
        for (const auto& name : list) n += name.size() + 3;
        return n;
    };
    std::size_t n = 64;
    for (const auto& table : diagram.tables) {
        n += 128 + table.name.size() + (table.schema ? table.schema->size() : 0) + names(table.primary_key);
        // The fixed text of a column takes 87 characters with its comma and three times false, so
        // 96 leaves a small margin.
        for (const auto& column : table.columns) n += 96 + column.name.size() + column.data_type.size();
    }
    for (const auto& rel : diagram.relationships)
        n += 128 + rel.id.size() + rel.name.size() + rel.from_table.size() + rel.to_table.size() +
             (rel.to_schema ? rel.to_schema->size() : 0) + names(rel.from_columns) + names(rel.to_columns) +
             (rel.on_delete ? rel.on_delete->size() : 0);
    // Escapes are not counted above; the extra eighth absorbs some of them, and beyond that the
    // string simply grows. An empty diagram gets 64 + 8 = 72 for a text of 32.
    return n + n / 8;
}

}  // namespace

void append_er_diagram_json(std::string& out, const ERDiagramData& diagram) {
    // The existing length is added because the text goes behind what out already holds.
    out.reserve(out.size() + room_for(diagram));
    out += "{\"tables\":[";
    for (std::size_t i = 0; i < diagram.tables.size(); ++i) {
        if (i) out += ',';
        append_table(out, diagram.tables[i]);
    }
    out += "],\"relationships\":[";
    for (std::size_t i = 0; i < diagram.relationships.size(); ++i) {
        if (i) out += ',';
        append_relationship(out, diagram.relationships[i]);
    }
    out += "]}";
}

}  // namespace zentrova::domain::entities
