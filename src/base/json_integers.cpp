#include "base/json_integers.hpp"

#include <charconv>
#include <cstdint>
#include <string>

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

// A decimal number as its significant digits (no leading or trailing zeros) and the power of
// ten of the last of them; zero has no digits. Two texts of one value have the same reading.
struct DecimalReading {
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;
    friend bool operator==(const DecimalReading&, const DecimalReading&) = default;
};

// False for a text that is no number or whose exponent is beyond any double anyway.
bool read_decimal(std::string_view text, DecimalReading& out) {
    std::size_t i = 0;
    out = {};
    if (i < text.size() && text[i] == '-') out.negative = true, ++i;
    std::int64_t fraction_digits = 0;
    bool in_fraction = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !in_fraction) {
            in_fraction = true;
        } else if (is_digit(c)) {
            if (!(out.digits.empty() && c == '0')) out.digits += c;
            if (in_fraction) ++fraction_digits;
        } else {
            break;
        }
    }
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && text[i] == '+') ++i;
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), exponent);
        if (ec != std::errc() || end != text.data() + text.size() || exponent > 100000 || exponent < -100000)
            return false;
    } else if (i != text.size()) {
        return false;
    }
    std::size_t trailing = 0;
    while (trailing < out.digits.size() && out.digits[out.digits.size() - 1 - trailing] == '0') ++trailing;
    out.digits.resize(out.digits.size() - trailing);
    out.exponent = exponent - fraction_digits + static_cast<std::int64_t>(trailing);
    if (out.digits.empty()) out = {};  // every zero is one value, its sign aside
    return true;
}

// At most 15 significant digits, well inside the range of normal doubles (a short text whose
// exponent is small): such a decimal always comes back from its nearest double as itself, which
// spares the common short numbers the conversions below.
bool surely_fits(std::string_view token) {
    if (token.size() > 32) return false;
    std::size_t digits = 0;
    std::size_t i = token.front() == '-' ? 1 : 0;
    for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i)
        if (is_digit(token[i]) && (digits > 0 || token[i] != '0')) ++digits;
    if (digits > 15) return false;
    if (i == token.size()) return true;
    std::int64_t exponent = 0;
    std::size_t from = i + 1 < token.size() && token[i + 1] == '+' ? i + 2 : i + 1;
    auto [end, ec] = std::from_chars(token.data() + from, token.data() + token.size(), exponent);
    return ec == std::errc() && end == token.data() + token.size() && exponent > -250 && exponent < 250;
}

// A number with a fraction or an exponent, read as nlohmann reads it (a double) and written
// back as the shortest text of that double.
bool decimal_fits(std::string_view token) {
    if (surely_fits(token)) return true;
    double value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size()) return false;
    char shortest[64];
    auto written = std::to_chars(shortest, shortest + sizeof shortest, value);
    if (written.ec != std::errc()) return false;
    DecimalReading literal, back;
    return read_decimal(token, literal) &&
           read_decimal(std::string_view(shortest, static_cast<std::size_t>(written.ptr - shortest)), back) &&
           literal == back;
}

// Every number literal outside strings passes `fits(token, integer)`.
template <class Fits>
bool every_number(std::string_view text, Fits fits) {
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
        if (!fits(text.substr(start, i - start), integer)) return false;
    }
    return true;
}

bool integer_token_fits(std::string_view token, bool integer) {
    // Fewer than 19 digits always fit; only longer literals need the exact test.
    return !integer || token.size() < 19 || integer_fits(token);
}

}  // namespace

bool json_integers_fit(std::string_view text) { return every_number(text, integer_token_fits); }

bool json_numbers_fit(std::string_view text) {
    return every_number(text, [](std::string_view token, bool integer) {
        return integer ? integer_token_fits(token, true) : decimal_fits(token);
    });
}

}  // namespace zentrova::base
