// A tokenizer for PostgreSQL statement text, exact about the parts that hide text from a
// naive scan: quoted identifiers (also U&"..." with UESCAPE), string constants (standard,
// E'...' with backslash escapes, U&'...', dollar-quoted) and nested block comments.
//
// It serves the checks that must see what the server will see - whether a statement can
// change data, whether a table filter names a forbidden function - not parsing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

struct SqlToken {
    enum class Kind {
        Word,              // keyword or bare identifier; `text` upper-cased (ASCII)
        QuotedIdentifier,  // `text` is the name the server reads (quotes removed, escapes decoded)
        String,            // any string constant, unclosed ones included
        Comment,
        Other,             // one punctuation character, or a number
    };
    Kind kind;
    std::size_t begin;  // byte range in the statement
    std::size_t end;
    std::string text;
};

// `standard_conforming_strings`: the session setting; when off, plain '...' strings treat
// backslashes as escapes too.
std::vector<SqlToken> lex_sql(std::string_view sql, bool standard_conforming_strings = true);

}  // namespace zentrova::infrastructure::database
