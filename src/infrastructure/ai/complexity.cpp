/*
 * Grades a chat message by phrases, length and the page's context, and turns the grade into the
 * limits of a run. The message is lower-cased once, and both the phrase tests and the word count
 * work on that copy. Signs of a complex task are tested first and win over simple phrases; what
 * fits neither Complex nor Medium is Simple.
 */
#include "infrastructure/ai/complexity.hpp"

#include "domain/services/unicode_text.hpp"

#include <glib.h>

#include <array>
#include <memory>

namespace zentrova::infrastructure::ai {

namespace {

// Keep entries in lower case, as they are sought in lower-cased text, and the array size equal to
// their number: a spare slot would be an empty string, which is found in every message. Matches
// are plain substrings, so "audit" is also found in "auditor".
constexpr std::array<std::string_view, 21> kComplexPhrases{
    "report", "dashboard", "compare and", "migrate", "migration", "analyze all", "every table",
    "all tables", "full analysis", "step by step", "comprehensive", "complete analysis", "refactor",
    "redesign", "audit", "benchmark", "multiple tables", "several tables", "across all", "generate a",
    "build a"};

// A hit here only keeps a message from being Medium; it does not undo a Complex grade. Substrings
// count too: "view" is found in "review".
constexpr std::array<std::string_view, 24> kSimplePhrases{
    "show", "view", "open", "list", "describe", "what is", "how many", "count", "schema", "tables",
    "columns", "fix this", "filter", "run this", "execute", "explain this", "sort by", "order by",
    "muestra", "muéstrame", "dame", "abre", "filtra", "ordena"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
    for (auto phrase : phrases)
        if (text.find(phrase) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string_view to_string(TaskComplexity c) {
    switch (c) {
        case TaskComplexity::Simple: return "Simple";
        case TaskComplexity::Medium: return "Medium";
        case TaskComplexity::Complex: return "Complex";
    }
    // Reached only by a value outside the enumeration, which is treated as Simple here and in the
    // two functions below.
    return "Simple";
}

std::uint32_t turn_limit(TaskComplexity c) {
    switch (c) {
        case TaskComplexity::Simple: return 4;
        case TaskComplexity::Medium: return 8;
        case TaskComplexity::Complex: return 15;
    }
    return 4;
}

double temperature_floor(TaskComplexity c) {
    switch (c) {
        case TaskComplexity::Simple: return 0.0;
        case TaskComplexity::Medium: return 0.1;
        case TaskComplexity::Complex: return 0.2;
    }
    return 0.0;
}

bool offers_extended_tools(TaskComplexity c) { return c != TaskComplexity::Simple; }

std::string unicode_lower(std::string_view text) {
    // g_utf8_strdown wants valid UTF-8; a page text that is not stays as it is byte for byte
    // apart from ASCII letters.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // The copy belongs to GLib and must go back through g_free. Validation with a length also
    // refuses NUL bytes, so reading the result as a C string cannot cut it short.
    std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), g_free);
    return lowered ? std::string(lowered.get()) : std::string(text);
}

std::size_t unicode_word_count(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // GLib answers -1 for a malformed sequence and -2 for an incomplete one. Either is stepped
        // over as a single byte that belongs to a word.
        gunichar c = g_utf8_get_char_validated(p, end - p);
        std::size_t step = 1;
        bool space = false;
        if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2)) {
            step = static_cast<std::size_t>(g_utf8_next_char(p) - p);
            space = domain::services::is_unicode_white_space(static_cast<char32_t>(c));
        }
        if (space) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++words;
        }
        p += step;
    }
    return words;
}

TaskComplexity classify_complexity(std::string_view message, const std::optional<domain::entities::AgentContext>& context) {
    const std::string lower = unicode_lower(message);
    const std::size_t words = unicode_word_count(lower);
    if (contains_any(lower, kComplexPhrases)) return TaskComplexity::Complex;
    // 60 words are not yet enough, 61 are; two mentioned tables make even a short message Complex.
    if (words > 60 || (context && context->mentioned_tables.size() >= 2)) return TaskComplexity::Complex;

    bool no_errors = !context || context->recent_errors.empty();
    bool names_active_table = false;
    if (context && context->active_tab && context->active_tab->table_name) {
        names_active_table = lower.find(unicode_lower(*context->active_tab->table_name)) != std::string::npos;
    }
    // All four must hold: 20 words with no simple phrase are Medium, but the same message is
    // Simple when the context has recent errors or the message names the open table.
    if (!contains_any(lower, kSimplePhrases) && words >= 12 && no_errors && !names_active_table) return TaskComplexity::Medium;
    return TaskComplexity::Simple;
}

}  // namespace zentrova::infrastructure::ai
