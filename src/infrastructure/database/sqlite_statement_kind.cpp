/*
 * Classifies a SQL text by its first keyword, without a connection and without parsing it. Leading
 * comments are skipped, what remains is upper-cased and matched against the words that begin a
 * read, and only a text that fails this match is searched for RETURNING.
 */
#include "infrastructure/database/sqlite_statement_kind.hpp"

#include "domain/services/unicode_text.hpp"

#include <glib.h>

#include <cctype>
#include <memory>
#include <string>

namespace zentrova::infrastructure::database {

namespace {

using domain::services::trim_start_unicode;
using domain::services::trim_unicode;

// Full Unicode upper-casing, under which a few letters outside ASCII become ASCII ones (the
// long s becomes S, the dotless i becomes I). Bytes that are not UTF-8 are upper-cased as
// ASCII only.
std::string unicode_upper(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        // g_utf8_strup allocates its result, so it is held with g_free as deleter until the copy
        // below is made.
        std::unique_ptr<gchar, decltype(&g_free)> upper(g_utf8_strup(text.data(), static_cast<gssize>(text.size())),
                                                         &g_free);
        return std::string(upper.get());
    }
    std::string out(text);
    // The cast to unsigned char matters: std::toupper is undefined for the negative values a plain
    // char can hold.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The strict size test keeps text[word.size()] in range, so a bare word with nothing after it does
// not match, nor does "SELECTED" for "SELECT".
bool followed_by(std::string_view text, std::string_view word, std::string_view separators) {
    return text.size() > word.size() && starts_with(text, word) &&
           separators.find(text[word.size()]) != std::string_view::npos;
}

// Expects text already upper-cased and free of leading comments.
bool starts_as_read(std::string_view upper) {
    if (upper.size() >= 7 && followed_by(upper, "SELECT", " \n\t")) return true;
    if (upper.size() >= 5 && followed_by(upper, "WITH", " \n")) return true;
    if (upper.size() >= 8 && starts_with(upper, "EXPLAIN ")) return true;
    if (upper.size() >= 7 &&
        (starts_with(upper, "PRAGMA ") || starts_with(upper, "VALUES ") || starts_with(upper, "VALUES(")))
        return true;
    return false;
}

}  // namespace

bool is_mutation_without_returning(std::string_view sql) {
    std::string_view rest = trim_unicode(sql);
    while (rest.size() >= 2) {
        if (starts_with(rest, "--")) {
            auto end = rest.find('\n');
            if (end == std::string_view::npos) return false;
            rest = trim_start_unicode(rest.substr(end + 1));
        } else if (starts_with(rest, "/*")) {
            auto end = rest.find("*/");
            if (end == std::string_view::npos) return false;
            rest = trim_start_unicode(rest.substr(end + 2));
        } else {
            break;
        }
    }
    if (starts_as_read(unicode_upper(rest))) return false;
    return unicode_upper(sql).find("RETURNING") == std::string::npos;
}

}  // namespace zentrova::infrastructure::database
