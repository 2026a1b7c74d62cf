// JSON text appended value by value; see json_text.hpp for the forms written.
#include "domain/entities/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace zentrova::domain::entities {

namespace {

// The escape of an ASCII byte, or none for a byte written as it stands.
std::string_view ascii_escape(unsigned char byte, std::array<char, 6>& spare) {
    switch (byte) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    if (byte >= 0x20) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    spare = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0f]};
    // The view points into spare, so it has to be used before the next call overwrites it.
    return {spare.data(), spare.size()};
}

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF are refused, as nlohmann does).
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The bounds test comes first, so a sequence cut off by the end of the text gives false and
    // nothing is read past it.
    auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
        return k < text.size() && at(k) >= lo && at(k) <= hi;
    };
    unsigned char lead = at(i);
    // 0xc0 and 0xc1 are left out since they could only start overlong forms.
    if (lead >= 0xc2 && lead <= 0xdf) return cont(i + 1) ? 2 : 0;
    if (lead == 0xe0) return cont(i + 1, 0xa0) && cont(i + 2) ? 3 : 0;
    if ((lead >= 0xe1 && lead <= 0xec) || lead == 0xee || lead == 0xef) return cont(i + 1) && cont(i + 2) ? 3 : 0;
    // After 0xed a second byte from 0xa0 on would make a surrogate: ed a0 80 is U+D800.
    if (lead == 0xed) return cont(i + 1, 0x80, 0x9f) && cont(i + 2) ? 3 : 0;
    if (lead == 0xf0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (lead >= 0xf1 && lead <= 0xf3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    // f4 90 80 80 would be U+110000, one past the last code point, hence the limit 0x8f.
    if (lead == 0xf4) return cont(i + 1, 0x80, 0x8f) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    return 0;
}

}  // namespace

void append_json_value(std::string& out, const Json& value) {
    // The replace handler turns ill-formed UTF-8 into U+FFFD where the default one would throw.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                              nlohmann::detail::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

void append_json_string(std::string& out, std::string_view text) {
    // Remembered so that a bad sequence found midway can undo the part already written without
    // touching what out held before.
    const std::size_t start = out.size();
    out += '"';
    std::array<char, 6> spare{};
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            std::string_view escape = ascii_escape(byte, spare);
            if (!escape.empty()) {
                // Plain bytes are copied in runs: for a"b the run a goes out at the quote, then
                // the escape, and plain_from moves to 2, so the final append adds b.
                out.append(text.data() + plain_from, i - plain_from);
                out += escape;
                plain_from = i + 1;
            }
            ++i;
            continue;
        }
        std::size_t length = utf8_sequence(text, i);
        if (length == 0) {
            // Rare: let nlohmann's own replacement rules decide, so the bytes match dump_json.
            out.resize(start);
            append_json_value(out, Json(std::string(text)));
            return;
        }
        i += length;
    }
    out.append(text.data() + plain_from, text.size() - plain_from);
    out += '"';
}

void append_json_int(std::string& out, std::int64_t value) {
    // 24 is enough: the longest value, -9223372036854775808, takes 20 characters.
    std::array<char, 24> digits{};
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

void append_json_uint(std::string& out, std::uint64_t value) {
    std::array<char, 24> digits{};
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

void append_json_float(std::string& out, double value) {
    if (!std::isfinite(value)) return append_json_null(out);
    std::array<char, 64> digits{};
    // nlohmann's own routine keeps the digits equal to those of dump_json, for instance 1.0 and
    // not 1. It writes no terminator, so end marks the length.
    char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), end);
}

}  // namespace zentrova::domain::entities
