// An ER diagram written straight to its JSON text, without the tree: a schema of tens of
// thousands of tables would otherwise be held as records, as a tree and as text at once. The
// text is exactly dump_json(Json(diagram)).
#pragma once

#include "domain/entities/er_diagram.hpp"

#include <string>

namespace zentrova::domain::entities {

void append_er_diagram_json(std::string& out, const ERDiagramData& diagram);

}  // namespace zentrova::domain::entities
