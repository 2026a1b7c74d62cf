// Which columns of a page each document lacks. A page's rows share one set of columns, and
// a row holds null where its document has no such field; MongoDB tells a missing field from
// one that holds null, and so must the views.
#pragma once

#include "domain/entities/query_result.hpp"
#include "infrastructure/database/mongodb/bson_doc.hpp"

#include <string>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

// Per document, in order: the names of `columns` it has no top-level field for (in column
// order; empty when it has them all).
std::vector<std::vector<std::string>> absent_fields(const std::vector<BsonDoc>& documents,
                                                    const std::vector<domain::entities::Column>& columns);

}  // namespace zentrova::infrastructure::database::mongodb
