// The lexical layer of the statement classifier: SQL text to tokens, PostgreSQL's lexical
// rules in the places where a misreading could hide a statement.
//
//   words            letters, digits, "_", "$" and any byte above 0x7F (not a digit first)
//   quoted names     "…" and `…`, the quote doubled inside
//   strings          '…' with the quote doubled inside; E'…' also reads backslash escapes
//   dollar strings   $tag$…$tag$, the tag empty or a word without "$"
//   parameters       $1, and $name where no dollar string opens
//   comments         -- to the end of the line; /* … */
//
// Text that cannot be read fails with SqlSyntaxError: an unterminated string, quoted name,
// dollar string or block comment, a character no SQL token starts with, and a block comment
// that contains "/*": servers disagree on whether block comments nest, so such a comment
// could end at different places for the classifier and for the server.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::ai::sql_parser {

class SqlSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TokenKind {
    word,
    quoted_name,
    string,
    number,
    parameter,
    left_paren,
    right_paren,
    left_bracket,
    right_bracket,
    comma,
    semicolon,
    period,
    symbol,  // any other operator character, one per token
};

struct Token {
    TokenKind kind;
    std::string_view text;
    std::size_t offset;  // byte offset in the source
};

std::vector<Token> tokenize_sql(std::string_view sql);

// "Line: L, Column: C" of a byte offset, both counted from 1, columns in characters.
std::string describe_position(std::string_view sql, std::size_t offset);

// ASCII case-insensitive comparison of a word with an upper-case keyword.
bool is_keyword(const Token& token, std::string_view keyword);

}  // namespace zentrova::infrastructure::ai::sql_parser
