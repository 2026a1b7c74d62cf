// A tokenizer for PostgreSQL statement text, exact about the parts that hide text from a
// naive scan: quoted identifiers (also U&"..." with UESCAPE), string constants (standard,
// E'...' with backslash escapes, U&'...', dollar-quoted) and nested block comments.
//
// It serves the checks that must see what the server will see - whether a statement can
// change data, whether a table filter names a forbidden function - not parsing.
#pragma once

#include "domain/services/sql_token.hpp"

#include <string_view>
#include <type_traits>
#include <vector>

namespace zentrova::domain::services {

// `standard_conforming_strings`: the session setting; when off, plain '...' strings treat
// backslashes as escapes too.
std::vector<SqlToken> lex_sql(std::string_view sql, bool standard_conforming_strings = true);

// The same tokens handed to `sink` one at a time, in order, none of them kept.
using SqlTokenSink = void (*)(void* context, const SqlToken& token);
void lex_sql_into(std::string_view sql, bool standard_conforming_strings, SqlTokenSink sink, void* context);

template <class Each>
void lex_sql_each(std::string_view sql, bool standard_conforming_strings, Each&& each) {
    using Callable = std::remove_reference_t<Each>;
    lex_sql_into(
        sql, standard_conforming_strings,
        [](void* context, const SqlToken& token) { (*static_cast<Callable*>(context))(token); }, &each);
}

}  // namespace zentrova::domain::services
