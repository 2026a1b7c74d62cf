/*
 * Finds password strings in shell-style MongoDB text and hands them on to be replaced by a masked
 * literal. Two scanners, one for pwd keys and one for changeUserPassword calls, walk the text by
 * byte offset and append to a shared list of spans. The spans are then merged into one mark per
 * byte, so the scanners may run in either order and may overlap.
 */
#include "infrastructure/database/mongodb/mongo_log_text.hpp"

#include "domain/services/masked_text.hpp"

#include <vector>

namespace zentrova::infrastructure::database::mongodb {

namespace {

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Returns text.size() when only blanks remain, so callers check the bound before they index.
std::size_t skip_blanks(std::string_view text, std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return i;
}

// The end (one past the closing quote) of the string literal opening at `i`, or npos.
std::size_t literal_end(std::string_view text, std::size_t i) {
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'' && text[i] != '`')) return std::string_view::npos;
    const char quote = text[i];
    for (std::size_t k = i + 1; k < text.size(); ++k) {
        if (text[k] == '\\') {
            // Steps over the escaped byte, so in "a\"b" the inner quote does not end the literal.
            ++k;
            continue;
        }
        if (text[k] == quote) return k + 1;
    }
    return text.size();  // unclosed: the rest of the text is the string
}

// Half-open range that includes both quotes; end never exceeds the text's size, even for an
// unclosed literal.
struct Span {
    std::size_t begin;
    std::size_t end;
};

// The string after `pwd` (bare or quoted key) and a colon.
void pwd_values(std::string_view text, std::vector<Span>& out) {
    for (std::size_t at = text.find("pwd"); at != std::string_view::npos; at = text.find("pwd", at + 3)) {
        std::size_t after = at + 3;
        char before = at > 0 ? text[at - 1] : ' ';
        if (before == '"' || before == '\'') {
            // A quoted key must close with the same quote right after pwd: "pwd" passes, "pwdHash"
            // does not.
            if (after >= text.size() || text[after] != before) continue;
            // Unquoted, pwd must stand as a whole word, so oldpwd, $pwd and pwd2 are passed over.
            ++after;
        } else if (is_word_byte(before) || (after < text.size() && is_word_byte(text[after]))) {
            continue;
        }
        std::size_t colon = skip_blanks(text, after);
        if (colon >= text.size() || text[colon] != ':') continue;
        std::size_t value = skip_blanks(text, colon + 1);
        std::size_t end = literal_end(text, value);
        if (end != std::string_view::npos) out.push_back({value, end});
    }
}

// The second argument of changeUserPassword(user, password).
void changed_passwords(std::string_view text, std::vector<Span>& out) {
    constexpr std::string_view kCall = "changeUserPassword";
    for (std::size_t at = text.find(kCall); at != std::string_view::npos; at = text.find(kCall, at + kCall.size())) {
        std::size_t open = skip_blanks(text, at + kCall.size());
        if (open >= text.size() || text[open] != '(') continue;
        std::size_t user = skip_blanks(text, open + 1);
        std::size_t user_end = literal_end(text, user);
        // The user must be a quoted literal too, since its end is where the comma is looked for.
        if (user_end == std::string_view::npos) continue;
        std::size_t comma = skip_blanks(text, user_end);
        if (comma >= text.size() || text[comma] != ',') continue;
        std::size_t value = skip_blanks(text, comma + 1);
        std::size_t end = literal_end(text, value);
        if (end != std::string_view::npos) out.push_back({value, end});
    }
}

}  // namespace

std::string with_passwords_masked(std::string_view text) {
    std::vector<Span> spans;
    pwd_values(text, spans);
    changed_passwords(text, spans);
    if (spans.empty()) return std::string(text);
    std::vector<bool> masked(text.size(), false);
    // Marking bytes lets nested spans count once: in changeUserPassword("u", "a pwd: 'x'") both
    // scanners report a span, the inner one within the outer.
    for (const auto& span : spans)
        for (std::size_t i = span.begin; i < span.end; ++i) masked[i] = true;
    return domain::services::with_marked_runs_replaced(text, masked, "\"***\"");
}

}  // namespace zentrova::infrastructure::database::mongodb
