/*
 * Writes a map of tables to their columns as JSON text appended to the caller's string. The size
 * is estimated first and reserved in one step, then the tables are walked in map order and each
 * column is written by append_column_info_json. Nothing is cleared, so text already in the string
 * stays in front.
 */
#include "domain/entities/catalog_text.hpp"

#include "domain/entities/json_text.hpp"

namespace zentrova::domain::entities {

namespace {

// Room for the whole text, a little more than it takes unescaped, so that it never grows by
// doubling (which holds the old and the new buffer at once); room never written costs nothing.
std::size_t room_for(const TableColumnsMap& columns) {
    std::size_t n = 2;
    for (const auto& [table, list] : columns) {
        // Six characters around each name: two quotes, a colon, two brackets and a comma.
        n += table.size() + 6;
        for (const auto& c : list) {
            // The 160 stands for a column's keys, punctuation and short values; only the texts of
            // varying length are counted on top.
            n += 160 + c.name.size() + c.data_type.size() + (c.default_value ? c.default_value->size() : 0) +
                 (c.comment ? c.comment->size() : 0);
            if (c.enum_values)
                for (const auto& label : *c.enum_values) n += label.size() + 3;
        }
    }
    // An eighth more leaves space for escapes: 800 becomes 900. An estimate that is too low costs
    // a reallocation, not correctness.
    return n + n / 8;
}

}  // namespace

void append_column_info_json(std::string& out, const ColumnInfo& column) {
    out += "{\"name\":";
    append_json_string(out, column.name);
    out += ",\"dataType\":";
    append_json_string(out, column.data_type);
    out += ",\"isNullable\":";
    append_json_bool(out, column.is_nullable);
    out += ",\"defaultValue\":";
    append_json_optional_string(out, column.default_value);
    out += ",\"isPrimaryKey\":";
    append_json_bool(out, column.is_primary_key);
    out += ",\"isUnique\":";
    append_json_bool(out, column.is_unique);
    out += ",\"comment\":";
    append_json_optional_string(out, column.comment);
    out += ",\"ordinalPosition\":";
    append_json_int(out, column.ordinal_position);
    out += ",\"enumValues\":";
    if (column.enum_values) append_json_string_array(out, *column.enum_values);
    else append_json_null(out);
    out += '}';
}

void append_table_columns_json(std::string& out, const TableColumnsMap& columns) {
    // reserve takes the total capacity, so the text already present has to be added in.
    out.reserve(out.size() + room_for(columns));
    out += '{';
    // The comma goes before every entry but the first, which leaves none trailing; an empty map
    // gives {} and a table without columns gives [].
    bool first_table = true;
    for (const auto& [table, list] : columns) {
        if (!first_table) out += ',';
        first_table = false;
        append_json_string(out, table);
        out += ":[";
        bool first = true;
        for (const auto& column : list) {
            if (!first) out += ',';
            first = false;
            append_column_info_json(out, column);
        }
        out += ']';
    }
    out += '}';
}

}  // namespace zentrova::domain::entities
