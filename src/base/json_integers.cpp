#include "base/json_integers.hpp"

#include <charconv>
#include <cstdint>

namespace zentrova::base {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer literal (no fraction, no exponent) held exactly by int64 or uint64.
bool integer_fits(std::string_view token) {
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (token.front() == '-') {
        std::int64_t value = 0;
        return std::from_chars(first, last, value).ec == std::errc();
    }
    std::uint64_t value = 0;
    return std::from_chars(first, last, value).ec == std::errc();
}

}  // namespace

bool json_integers_fit(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++i;
            continue;
        }
        std::size_t start = i;
        bool integer = true;
        for (++i; i < text.size(); ++i) {
            char d = text[i];
            if (d == '.' || d == 'e' || d == 'E' || d == '+' || d == '-') integer = false;
            else if (!is_digit(d)) break;
        }
        std::string_view token = text.substr(start, i - start);
        // Fewer than 19 digits always fit; only longer literals need the exact test.
        if (integer && token.size() >= 19 && !integer_fits(token)) return false;
    }
    return true;
}

}  // namespace zentrova::base
