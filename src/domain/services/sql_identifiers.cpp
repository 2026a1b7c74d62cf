/*
 * Puts names in double quotes so that SQL reads them as identifiers, case and spaces kept.
 */
#include "domain/services/sql_identifiers.hpp"

namespace zentrova::domain::services {

std::string escape_identifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string qualify_identifier(std::string_view schema, std::string_view table) {
    return escape_identifier(schema) + "." + escape_identifier(table);
}

}  // namespace zentrova::domain::services
