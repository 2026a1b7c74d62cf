// Lenient reading of call messages: lone surrogate escapes and bytes that are not UTF-8 read
// as U+FFFD; the id of an unreadable message found by a scan of its top level.
#include "platform/call_json.hpp"

#include "base/nesting_depth.hpp"

#include <glib.h>

#include <optional>
#include <string>

namespace zentrova::platform {

using base::Json;

namespace {

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with every \uXXXX escape of a surrogate that has no partner written as \ufffd;
// escapes are only looked for inside strings, where they can stand.
std::string mend_lone_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        if (text[i + 1] != 'u') {
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        auto unit = hex4(text, i + 2);
        if (!unit || (!is_high(*unit) && !is_low(*unit))) {
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (is_high(*unit) && i + 12 <= text.size() && text.substr(i + 6, 2) == "\\u") {
            if (auto next = hex4(text, i + 8); next && is_low(*next)) {
                out.append(text.substr(i, 12));
                i += 12;
                continue;
            }
        }
        out += "\\ufffd";
        i += 6;
    }
    return out;
}

// The end of the JSON value starting at `from` at the top level of the object: the next ","
// or "}" outside strings and nested brackets.
std::size_t end_of_member_value(std::string_view text, std::size_t from) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return i;
            --depth;
        } else if (c == ',' && depth == 0) {
            return i;
        }
    }
    return text.size();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One past the closing quote of the string opening at `from`, or the end of the text.
std::size_t end_of_string(std::string_view text, std::size_t from) {
    for (std::size_t i = from + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return text.size();
}

}  // namespace

bool call_nested_too_deeply(std::string_view text) {
    return base::nested_deeper_than(text, base::kMaxNestingDepth + 2);
}

Json parse_call_json(std::string_view text) {
    std::string readable(text);
    if (!g_utf8_validate(readable.data(), static_cast<gssize>(readable.size()), nullptr)) {
        // Bad bytes read as U+FFFD, as a browser decodes them.
        gchar* valid = g_utf8_make_valid(readable.data(), static_cast<gssize>(readable.size()));
        readable = valid;
        g_free(valid);
    }
    readable = mend_lone_surrogates(readable);
    return Json::parse(readable.begin(), readable.end(), nullptr, false);
}

Json find_call_id(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '{') return nullptr;
    ++i;
    // Walks the members of the top-level object: key, ":", value, ",".
    while (i < text.size()) {
        while (i < text.size() && (is_space(text[i]) || text[i] == ',')) ++i;
        if (i >= text.size() || text[i] != '"') return nullptr;
        const std::size_t key_end = end_of_string(text, i);
        std::size_t colon = key_end;
        while (colon < text.size() && is_space(text[colon])) ++colon;
        if (colon >= text.size() || text[colon] != ':') return nullptr;
        Json key = parse_call_json(text.substr(i, key_end - i));
        const std::size_t value_end = end_of_member_value(text, colon + 1);
        if (key.is_string() && key.get<std::string>() == "id") {
            Json id = parse_call_json(text.substr(colon + 1, value_end - colon - 1));
            if (id.is_number() || id.is_string()) return id;
            return nullptr;
        }
        if (value_end >= text.size() || text[value_end] == '}') return nullptr;
        i = value_end + 1;
    }
    return nullptr;
}

}  // namespace zentrova::platform
