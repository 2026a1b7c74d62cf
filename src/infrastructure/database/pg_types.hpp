// The names of PostgreSQL's built-in types as result columns carry them, and which of them
// the cell readers decode in binary form.
//
// Built-in types are named in upper case ("INT4", "CHAR" for bpchar, "\"CHAR\"" for the
// one-byte char), their arrays with "[]" after the element's name. Every other type
// (enumerations, composite and extension types, xml, the reg* types, arrays of those) is
// named as its catalog row spells it, which only the server can say.
#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string_view>

namespace zentrova::infrastructure::database {

// The column name of a built-in type, or none when the catalog must be asked.
std::optional<std::string_view> builtin_type_name(Oid oid);

// Whether values of the type are read from the binary transfer format. A statement whose
// columns are all such types is fetched in binary; any other column makes the whole
// statement come in text form (libpq asks one format for all columns), which renders
// intervals, money, ranges, geometric and the other types exactly as PostgreSQL does.
bool reads_binary(Oid oid);

}  // namespace zentrova::infrastructure::database
