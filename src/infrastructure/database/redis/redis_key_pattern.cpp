// Glob matching with the server's rules, including its readings of odd patterns: an
// unterminated `[` takes the rest of the pattern as its set, a range written backwards is
// the same range, and a trailing `\` is a literal backslash.
#include "infrastructure/database/redis/redis_key_pattern.hpp"

#include <utility>

namespace zentrova::infrastructure::database::redis {

namespace {

// The server compares bytes as C `char`s, which are signed here, so a range bound of 0x80 or
// above sorts below ASCII; the same comparison keeps the same sets.
int byte_at(std::string_view text, std::size_t i) { return static_cast<signed char>(text[i]); }

// One bracket set starting just after its `[`: whether the byte is in it, and where the
// pattern goes on (after the `]`, or at its end when there is none).
bool in_set(std::string_view pattern, std::size_t& p, int byte) {
    const bool negated = p < pattern.size() && pattern[p] == '^';
    if (negated) ++p;
    bool match = false;
    while (p < pattern.size() && pattern[p] != ']') {
        if (pattern[p] == '\\' && p + 1 < pattern.size()) {
            ++p;
            if (byte_at(pattern, p) == byte) match = true;
        } else if (p + 2 < pattern.size() && pattern[p + 1] == '-') {
            int start = byte_at(pattern, p);
            int end = byte_at(pattern, p + 2);
            if (start > end) std::swap(start, end);
            if (byte >= start && byte <= end) match = true;
            p += 2;
        } else if (byte_at(pattern, p) == byte) {
            match = true;
        }
        ++p;
    }
    if (p < pattern.size()) ++p;  // the closing `]`
    return negated ? !match : match;
}

// `give_up` is set once the pattern after some star matched from no place of the key's rest:
// a later start for an earlier star can only leave less of the key, so no earlier star is tried
// further either. Without it a pattern of many stars walks every way of placing them.
bool matches_from(std::string_view pattern, std::size_t p, std::string_view key, std::size_t k, int depth,
                  bool& give_up) {
    // A pattern of thousands of stars must not take the stack down with it.
    if (depth > 1000) return false;
    while (p < pattern.size() && k < key.size()) {
        switch (pattern[p]) {
            case '*': {
                while (p + 1 < pattern.size() && pattern[p + 1] == '*') ++p;
                if (p + 1 == pattern.size()) return true;
                for (std::size_t from = k; from < key.size(); ++from) {
                    if (matches_from(pattern, p + 1, key, from, depth + 1, give_up)) return true;
                    if (give_up) return false;
                }
                give_up = true;
                return false;
            }
            case '?':
                ++p;
                ++k;
                break;
            case '[': {
                ++p;
                if (!in_set(pattern, p, byte_at(key, k))) return false;
                ++k;
                break;
            }
            case '\\':
                if (p + 1 < pattern.size()) ++p;
                [[fallthrough]];
            default:
                if (pattern[p] != key[k]) return false;
                ++p;
                ++k;
                break;
        }
    }
    // The key is used up: only stars may be left of the pattern.
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size() && k == key.size();
}

}  // namespace

bool redis_pattern_matches(std::string_view pattern, std::string_view key) {
    bool give_up = false;
    return matches_from(pattern, 0, key, 0, 0, give_up);
}

}  // namespace zentrova::infrastructure::database::redis
