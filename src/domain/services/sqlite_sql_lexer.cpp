/*
 * Cuts SQLite text into tokens in one forward pass, choosing a branch by the character at the
 * position and at most one character after it. White space yields no token; everything else ends
 * up in exactly one, with its byte range. The helpers share the position: a branch first moves it
 * past the token, then push records it as the end. Unclosed quotes and block comments run to the
 * end of the text instead of failing.
 */
#include "domain/services/sqlite_sql_lexer.hpp"

namespace zentrova::domain::services {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The cast matters where char is signed: bytes of non-ASCII characters would be negative there and
// fail the comparison.
bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
bool is_parameter_space(char c) { return is_space(c) || c == '\v'; }

}  // namespace

// The result is at least begin + 1, even for a lone "$", so a caller that continues from it always
// moves forward.
std::size_t sqlite_parameter_end(std::string_view s, std::size_t begin) {
    std::size_t i = begin + 1;
    bool named = false;
    while (i < s.size() && s[i] != '\0') {
        const char c = s[i];
        if (is_id_char(c)) {
            named = true;
            ++i;
        } else if (c == '(' && named) {
            // The library's Tcl-style suffix: everything up to ")" or white space belongs to
            // the name, quotes and ";" included.
            ++i;
            while (i < s.size() && s[i] != '\0' && !is_parameter_space(s[i]) && s[i] != ')') ++i;
            // The ")" belongs to the parameter, but white space that ends the suffix does not:
            // `$a(b c)` ends after the "b".
            if (i < s.size() && s[i] == ')') ++i;
            return i;
        } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
            // "::" does not count as a name character, so a "(" straight after `$::` starts no
            // suffix.
            i += 2;
        } else {
            break;
        }
    }
    return i;
}

std::vector<SqlToken> lex_sqlite_sql(std::string_view s) {
    std::vector<SqlToken> tokens;
    // Texts hold about a token for every two or three bytes: one growth of the vector fewer
    // for long ones, and no memory touched beyond what the tokens use.
    tokens.reserve(s.size() / 2 + 8);
    std::size_t pos = 0;
    const std::size_t n = s.size();
    // Looking past the end gives '\0', which matches none of the characters tested for, so the
    // branches need no bounds check of their own.
    auto peek = [&](std::size_t ahead) { return pos + ahead < n ? s[pos + ahead] : '\0'; };
    auto push = [&](SqlToken::Kind kind, std::size_t begin, std::string text = {}) {
        tokens.push_back({kind, begin, pos, std::move(text)});
    };
    // Up to and including the closing quote; a doubled quote stays inside. Returns the body.
    auto quoted = [&](char close, bool doubling) {
        std::string body;
        // The position stands on the opening quote here and is left just after the closing one, or
        // at the end of the text.
        ++pos;
        while (pos < n) {
            if (s[pos] == close) {
                if (doubling && peek(1) == close) {
                    body += close;
                    pos += 2;
                    continue;
                }
                ++pos;
                return body;
            }
            body += s[pos++];
        }
        return body;
    };

    while (pos < n) {
        const char c = s[pos];
        const std::size_t begin = pos;
        if (is_space(c)) {
            ++pos;
        } else if (c == '-' && peek(1) == '-') {
            while (pos < n && s[pos] != '\n') ++pos;
            // The line feed stays outside the token and is skipped as white space in the next
            // round.
            push(SqlToken::Kind::Comment, begin);
        } else if (c == '/' && peek(1) == '*') {
            std::size_t close = s.find("*/", pos + 2);
            pos = close == std::string_view::npos ? n : close + 2;
            push(SqlToken::Kind::Comment, begin);
        } else if (c == '\'') {
            // The body is dropped: a String token carries no text, only its range.
            quoted('\'', true);
            push(SqlToken::Kind::String, begin);
        } else if ((c == 'x' || c == 'X') && peek(1) == '\'') {
            // Steps over the x so that quoted starts on the quote; this branch must precede the
            // word branch, which would take the x as a name.
            ++pos;
            quoted('\'', false);
            push(SqlToken::Kind::String, begin);
        } else if (c == '"' || c == '`') {
            std::string name = quoted(c, true);
            push(SqlToken::Kind::QuotedIdentifier, begin, std::move(name));
        } else if (c == '[') {
            std::string name = quoted(']', false);
            push(SqlToken::Kind::QuotedIdentifier, begin, std::move(name));
        } else if (c == '$' || c == ':' || c == '@' || c == '#') {
            // "$" is also a word character, so this test has to come before the word branch;
            // inside a word, as in a$b, it stays part of the word.
            pos = sqlite_parameter_end(s, pos);
            push(SqlToken::Kind::Other, begin, std::string(s.substr(begin, pos - begin)));
        } else if (c == '?') {
            ++pos;
            while (pos < n && is_digit(s[pos])) ++pos;
            push(SqlToken::Kind::Other, begin, std::string(s.substr(begin, pos - begin)));
        } else if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
            // Signs are not taken in, so 1.5e+3 becomes the three tokens "1.5e", "+" and "3".
            while (pos < n && (is_id_char(s[pos]) || s[pos] == '.') && static_cast<unsigned char>(s[pos]) < 0x80 &&
                   s[pos] != '$')
                ++pos;
            push(SqlToken::Kind::Other, begin, std::string(s.substr(begin, pos - begin)));
        } else if (is_id_char(c)) {
            while (pos < n && is_id_char(s[pos])) ++pos;
            std::string text(s.substr(begin, pos - begin));
            for (char& letter : text) letter = upper(letter);
            push(SqlToken::Kind::Word, begin, std::move(text));
        } else {
            ++pos;
            push(SqlToken::Kind::Other, begin, std::string(1, c));
        }
    }
    return tokens;
}

}  // namespace zentrova::domain::services
