// How one result cell is written into a block row and into a CSV field.
#pragma once

#include "domain/entities/query_result.hpp"

#include <string>
#include <string_view>

namespace zentrova::infrastructure::ai::tools {

// Non-finite numbers become null: JSON has no spelling for them.
domain::entities::Json cell_to_json(const domain::entities::CellValue& cell);

// Numbers in plain decimal notation, the shortest that reads back; "NaN", "inf", "-inf".
std::string cell_to_csv(const domain::entities::CellValue& cell);

// A text as one CSV field: quoted, inner quotes doubled, when it holds a comma, a double
// quote, a line feed or a carriage return.
std::string csv_field(std::string_view text);

}  // namespace zentrova::infrastructure::ai::tools
