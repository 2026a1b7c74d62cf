#include "domain/services/sql_statement_splitter.hpp"

#include "domain/services/unicode_text.hpp"

namespace zentrova::domain::services {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The end (one past) of the region that starts at `pos` and is closed by `closer`, searched
// from `search_from`; the end of the text when it is never closed.
std::size_t end_of(std::string_view text, std::string_view closer, std::size_t search_from) {
    std::size_t found = text.find(closer, search_from);
    return found == std::string_view::npos ? text.size() : found + closer.size();
}

// A quoted text opened by text[pos]: ends after the first lone matching quote.
std::size_t end_of_quoted(std::string_view text, std::size_t pos) {
    const char quote = text[pos];
    std::size_t i = pos + 1;
    while (i < text.size()) {
        if (text[i] == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return text.size();
}

// The length of the dollar-quote tag opening at text[pos] ("$", "$$" or "$name$"), or 0.
std::size_t dollar_tag_length(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 1;
    if (i < text.size() && text[i] == '$') return 2;
    if (i >= text.size() || !(is_ascii_letter(text[i]) || text[i] == '_')) return 0;
    ++i;
    while (i < text.size() && (is_ascii_letter(text[i]) || is_ascii_digit(text[i]) || text[i] == '_')) ++i;
    if (i < text.size() && text[i] == '$') return i + 1 - pos;
    return 0;
}

void keep_if_not_empty(std::vector<std::string>& out, std::string_view statement) {
    std::string_view trimmed = trim_unicode(statement);
    if (!trimmed.empty()) out.emplace_back(trimmed);
}

}  // namespace

std::vector<std::string> split_sql_statements(std::string_view text) {
    std::vector<std::string> statements;
    std::size_t start = 0;  // where the current statement began
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '-' && next == '-') {
            i = end_of(text, "\n", i + 2);
        } else if (c == '/' && next == '*') {
            i = end_of(text, "*/", i + 2);
        } else if (c == '\'' || c == '"') {
            i = end_of_quoted(text, i);
        } else if (c == '$') {
            std::size_t tag = dollar_tag_length(text, i);
            i = tag == 0 ? i + 1 : end_of(text, text.substr(i, tag), i + tag);
        } else if (c == ';') {
            keep_if_not_empty(statements, text.substr(start, i - start));
            start = ++i;
        } else {
            ++i;
        }
    }
    keep_if_not_empty(statements, text.substr(start));
    return statements;
}

}  // namespace zentrova::domain::services
