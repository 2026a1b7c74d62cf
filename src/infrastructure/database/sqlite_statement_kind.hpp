// Decides whether the SQLite driver runs a text for its rows or only for its effect.
#pragma once

#include <string_view>

namespace zentrova::infrastructure::database {

// False for texts that read (after leading comments: SELECT, WITH, EXPLAIN, PRAGMA or VALUES
// followed by the separators those words take) and for any text that mentions RETURNING;
// true otherwise. A text that ends inside a leading comment counts as a read.
bool is_mutation_without_returning(std::string_view sql);

}  // namespace zentrova::infrastructure::database
