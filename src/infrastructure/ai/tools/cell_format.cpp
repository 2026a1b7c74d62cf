/*
 * Converts a result cell by its kind, either to a JSON value or to the text of a CSV field, where
 * text and JSON cells pass through csv_field for quoting.
 */
#include "infrastructure/ai/tools/cell_format.hpp"

#include "infrastructure/ai/tools/agent_block.hpp"

#include <charconv>
#include <cmath>

namespace zentrova::infrastructure::ai::tools {

using domain::entities::CellValue;
using domain::entities::Json;

Json cell_to_json(const CellValue& cell) {
    switch (cell.kind()) {
        case CellValue::Kind::Null: return nullptr;
        case CellValue::Kind::Bool: return cell.as_bool();
        case CellValue::Kind::Int: return cell.as_int();
        case CellValue::Kind::Float:
            if (!std::isfinite(cell.as_float())) return nullptr;
            return cell.as_float();
        case CellValue::Kind::Text: return cell.as_text();
        case CellValue::Kind::Json: return cell.as_json();
    }
    return nullptr;
}

// For example, a "b" becomes "a ""b""", while text without special characters is returned
// unchanged.
std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string cell_to_csv(const CellValue& cell) {
    switch (cell.kind()) {
        // A null and an empty text both come out as an empty field.
        case CellValue::Kind::Null: return "";
        case CellValue::Kind::Bool: return cell.as_bool() ? "true" : "false";
        case CellValue::Kind::Int: return std::to_string(cell.as_int());
        case CellValue::Kind::Float: {
            double v = cell.as_float();
            if (std::isnan(v)) return "NaN";
            if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
            // Fixed notation spells out every zero: 1e21 takes 22 digits, and 5e-324 takes "0."
            // plus 324 decimals, so 400 characters hold any finite double.
            char buffer[400];
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
            return std::string(buffer, end);
        }
        case CellValue::Kind::Text: return csv_field(cell.as_text());
        // Serialised first and quoted second, so {"a":1} becomes "{""a"":1}".
        case CellValue::Kind::Json: return csv_field(compact_json(cell.as_json()));
    }
    return "";
}

}  // namespace zentrova::infrastructure::ai::tools
