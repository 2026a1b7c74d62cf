// The small questions the token readings ask of a statement's tokens at a position, asked
// alike by the risk rules and the read-only policy: past the end, every answer is no.
#pragma once

#include "domain/services/sql_token.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace zentrova::domain::services::sql_tokens {

using Tokens = std::span<const SqlToken>;

// The keyword or bare name `word` (upper case, as the lexers give words).
inline bool is_word(Tokens t, std::size_t i, std::string_view word) {
    return i < t.size() && t[i].kind == SqlToken::Kind::Word && t[i].text == word;
}

// The one punctuation character `c`.
inline bool is_punct(Tokens t, std::size_t i, char c) {
    return i < t.size() && t[i].kind == SqlToken::Kind::Other && t[i].text.size() == 1 && t[i].text[0] == c;
}

// A name, bare or quoted.
inline bool is_name(Tokens t, std::size_t i) {
    return i < t.size() && (t[i].kind == SqlToken::Kind::Word || t[i].kind == SqlToken::Kind::QuotedIdentifier);
}

}  // namespace zentrova::domain::services::sql_tokens
