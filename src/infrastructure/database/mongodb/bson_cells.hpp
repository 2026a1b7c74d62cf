// BSON values as the page sees them: result cells, the JSON text of nested values, and
// the type names of inferred columns.
//
// Nested values (inside array and document cells, and the collection description) use
// plain JSON for numbers, strings, booleans and null, and the canonical Extended JSON
// object forms for every other type; a date is {"$date": {"$numberLong": "<ms>"}}.
#pragma once

#include "domain/entities/json.hpp"
#include "domain/entities/query_result.hpp"

#include <bson/bson.h>

#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb {

domain::entities::CellValue bson_to_cell(const bson_iter_t& value);

// The value in the nested form.
domain::entities::Json bson_nested_json(const bson_iter_t& value);
// A whole document in the nested form.
domain::entities::Json bson_document_json(const bson_t* document);

// The column type name of a value ("integer", "string", "objectId", ...).
std::string_view bson_type_name(bson_type_t type);

// A top-level date cell text: "2024-01-02 3:04:05.5 +00:00:00", or the signed millisecond
// count outside the years -9999 to 9999.
std::string date_cell_text(std::int64_t millis);

}  // namespace zentrova::infrastructure::database::mongodb
