// Constructor rewrites. Each rule is a PCRE2 pattern compiled once per process; a rule is
// applied to the whole text left to right, skipping matches that begin inside a single- or
// double-quoted string (a backslash escapes the next byte there, as in the comment pass).
#include "infrastructure/database/mongodb/parser/bson_constructors.hpp"

#include "infrastructure/database/mongodb/parser/iso_dates.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <bson/bson.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zentrova::infrastructure::database::mongodb::parser {

namespace {

using Groups = std::array<std::string_view, 3>;  // whole match, group 1, group 2
using Rewrite = std::function<std::string(const Groups&)>;

std::string json_quoted(std::string_view text) { return fmt::format("\"{}\"", text); }

std::string new_object_id() {
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    char hex[25];
    bson_oid_to_string(&oid, hex);
    return hex;
}

std::string millis_date(std::string_view digits) {
    std::int64_t millis = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), millis);
    if (ec != std::errc() || end != digits.data() + digits.size()) millis = 0;  // beyond 64 bits
    auto text = rfc3339_from_millis(millis);
    return text ? *text : rfc3339_now();
}

std::string subtype_hex(std::string_view digits) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) value = 0;
    return fmt::format("{:02x}", value);
}

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// The table is a static that is destroyed at exit: each rule frees its pattern with it.
struct Rule {
    std::unique_ptr<pcre2_code, CodeFree> code;
    Rewrite rewrite;
};

pcre2_code* compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) std::abort();  // the patterns are fixed; a failure here is a build fault
    return code;
}

const std::vector<Rule>& rules() {
    static const std::vector<Rule> table = [] {
        std::vector<Rule> r;
        auto add = [&](std::string_view pattern, Rewrite rewrite) { r.push_back({std::unique_ptr<pcre2_code, CodeFree>(compile(pattern)), std::move(rewrite)}); };
        add(R"((?:new\s+)?ObjectId\(\s*["']([0-9a-fA-F]{24})["']\s*\))",
            [](const Groups& g) { return "{\"$oid\":" + json_quoted(g[1]) + "}"; });
        add(R"((?:new\s+)?ObjectId\(\s*\))", [](const Groups&) { return "{\"$oid\":" + json_quoted(new_object_id()) + "}"; });
        add(R"(Date\.now\(\s*\))", [](const Groups&) { return "{\"$date\":" + json_quoted(rfc3339_now()) + "}"; });
        add(R"((?:new\s+)?(?:ISODate|Date)\(\s*(-?\d+)\s*\))",
            [](const Groups& g) { return "{\"$date\":" + json_quoted(millis_date(g[1])) + "}"; });
        add(R"((?:new\s+)?(?:ISODate|Date)\(\s*["']([^"']+)["']\s*\))",
            [](const Groups& g) { return "{\"$date\":" + json_quoted(rewrite_date_text(g[1])) + "}"; });
        add(R"((?:new\s+)?(?:ISODate|Date)\(\s*\))",
            [](const Groups&) { return "{\"$date\":" + json_quoted(rfc3339_now()) + "}"; });
        add(R"((?:new\s+)?UUID\(\s*["']([0-9a-fA-F\-]+)["']\s*\))",
            [](const Groups& g) { return "{\"$uuid\":" + json_quoted(g[1]) + "}"; });
        add(R"((?:new\s+)?Timestamp\(\s*(\d+)\s*,\s*(\d+)\s*\))", [](const Groups& g) {
            return fmt::format("{{\"$timestamp\":{{\"t\":{},\"i\":{}}}}}", g[1], g[2]);
        });
        add(R"((?:new\s+)?BinData\(\s*(\d+)\s*,\s*["']([A-Za-z0-9+/=]+)["']\s*\))", [](const Groups& g) {
            return fmt::format("{{\"$binary\":{{\"base64\":{},\"subType\":{}}}}}", json_quoted(g[2]),
                               json_quoted(subtype_hex(g[1])));
        });
        add(R"((?:new\s+)?MinKey\(\s*\))", [](const Groups&) { return std::string("{\"$minKey\":1}"); });
        add(R"((?:new\s+)?MaxKey\(\s*\))", [](const Groups&) { return std::string("{\"$maxKey\":1}"); });
        add(R"(NumberDecimal\(\s*["']([^"']+)["']\s*\))",
            [](const Groups& g) { return "{\"$numberDecimal\":" + json_quoted(g[1]) + "}"; });
        add(R"(NumberLong\(\s*["']?(-?\d+)["']?\s*\))",
            [](const Groups& g) { return "{\"$numberLong\":" + json_quoted(g[1]) + "}"; });
        add(R"(NumberInt\(\s*["']?(-?\d+)["']?\s*\))",
            [](const Groups& g) { return "{\"$numberInt\":" + json_quoted(g[1]) + "}"; });
        return r;
    }();
    return table;
}

struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

// Advances `scanned` to `target`, tracking whether that position lies inside a string.
// Returns the position where the string that contains `target` ends, or `target` itself
// when it lies outside any string.
std::size_t skip_to(std::string_view text, std::size_t& scanned, char& open_quote, std::size_t target) {
    while (scanned < target) {
        char c = text[scanned];
        if (open_quote) {
            if (c == '\\') {
                scanned += 2;
                continue;
            }
            if (c == open_quote) open_quote = 0;
        } else if (c == '"' || c == '\'') {
            open_quote = c;
        }
        ++scanned;
    }
    if (!open_quote) return target;
    // Inside a string: find its end.
    std::size_t i = scanned;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        ++i;
        if (c == open_quote) break;
    }
    return std::min(i, text.size());
}

std::string apply_rule(const Rule& rule, std::string_view text) {
    MatchData match(rule.code.get());
    std::string out;
    std::size_t copied = 0;   // text[copied..] not yet written
    std::size_t scanned = 0;  // string state known up to here
    char open_quote = 0;
    std::size_t from = 0;
    bool changed = false;
    const std::uint32_t groups = 3;
    while (from <= text.size()) {
        int rc = pcre2_match(rule.code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, match.data,
                             nullptr);
        if (rc < 0) break;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.data);
        std::size_t begin = ov[0], end = ov[1];
        std::size_t outside = skip_to(text, scanned, open_quote, begin);
        if (outside != begin) {  // the match starts inside a string literal
            from = outside;
            continue;
        }
        Groups g;
        for (std::uint32_t k = 0; k < groups; ++k) {
            if (static_cast<std::uint32_t>(rc) > k && ov[2 * k] != PCRE2_UNSET)
                g[k] = text.substr(ov[2 * k], ov[2 * k + 1] - ov[2 * k]);
        }
        out.append(text.substr(copied, begin - copied));
        out.append(rule.rewrite(g));
        copied = end;
        // The match consumed whole quoted arguments; what follows is outside any string.
        scanned = end;
        open_quote = 0;
        changed = true;
        from = end > begin ? end : end + 1;
    }
    if (!changed) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string rewrite_constructors(std::string_view text) {
    std::string current(text);
    for (const auto& rule : rules()) current = apply_rule(rule, current);
    return current;
}

}  // namespace zentrova::infrastructure::database::mongodb::parser
