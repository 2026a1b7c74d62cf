// One token of a SQL text as an engine's lexer reads it (pg_sql_lexer, sqlite_sql_lexer).
#pragma once

#include <cstddef>
#include <string>

namespace zentrova::domain::services {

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

}  // namespace zentrova::domain::services
