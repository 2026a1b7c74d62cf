// Quoting of SQL identifiers for text built from names the page or a catalog hands us.
//
// Every statement the program composes (table pages, DDL, catalog pragmas) names tables and
// columns through these helpers, so a name holding a double quote stays one identifier.
#pragma once

#include <string>
#include <string_view>

namespace zentrova::domain::services {

// "name" with inner double quotes doubled.
std::string escape_identifier(std::string_view name);
// escape_identifier(schema) + "." + escape_identifier(table)
std::string qualify_identifier(std::string_view schema, std::string_view table);

}  // namespace zentrova::domain::services
