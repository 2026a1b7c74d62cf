/*
 * Turns one PostgreSQL cell, in binary or text format, into a CellValue. A PgCellDecoder looks its
 * type name up in kGroups once, and decode then goes to decode_binary or decode_text, which switch
 * on that group. Dates, times, addresses and escaped bytea sent as text are brought to the
 * spelling the binary side gives. Binary data of the wrong length becomes a null cell or goes
 * through cell_text_fallback, depending on the group, while date and time text in a layout that is
 * not recognised is kept as the server wrote it.
 */
#include "infrastructure/database/pg_cell_decoder.hpp"

#include "base/json_as_stored.hpp"
#include "infrastructure/database/pg_value_text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentrova::infrastructure::database {

using domain::entities::CellValue;
using domain::entities::Json;

namespace {

using Group = PgCellDecoder::Group;

struct NamedGroup {
    std::string_view name;
    Group group;
};

// Names are compared exactly, so a lower-case name finds no row. Aliases get a row each, as do
// array spellings such as INT4[] and _INT4. The types under Group::Fallback decode just as
// unlisted ones do, through cell_text_fallback in binary and unchanged in text.
constexpr std::array kGroups = {
    NamedGroup{"INT2", Group::Int2}, NamedGroup{"SMALLINT", Group::Int2}, NamedGroup{"SMALLSERIAL", Group::Int2},
    NamedGroup{"INT4", Group::Int4}, NamedGroup{"INT", Group::Int4}, NamedGroup{"INTEGER", Group::Int4},
    NamedGroup{"SERIAL", Group::Int4}, NamedGroup{"INT8", Group::Int8}, NamedGroup{"BIGINT", Group::Int8},
    NamedGroup{"BIGSERIAL", Group::Int8}, NamedGroup{"FLOAT4", Group::Float4}, NamedGroup{"REAL", Group::Float4},
    NamedGroup{"FLOAT8", Group::Float8}, NamedGroup{"DOUBLE PRECISION", Group::Float8},
    NamedGroup{"BOOL", Group::Bool}, NamedGroup{"BOOLEAN", Group::Bool}, NamedGroup{"JSON", Group::Json},
    NamedGroup{"JSONB", Group::Jsonb}, NamedGroup{"TEXT", Group::Text}, NamedGroup{"VARCHAR", Group::Text},
    NamedGroup{"CHAR", Group::Text}, NamedGroup{"BPCHAR", Group::Text}, NamedGroup{"NAME", Group::Text},
    NamedGroup{"CITEXT", Group::Text}, NamedGroup{"XML", Group::Text}, NamedGroup{"DATE", Group::Date},
    NamedGroup{"TIME", Group::Time}, NamedGroup{"TIME WITHOUT TIME ZONE", Group::Time},
    NamedGroup{"TIMESTAMP", Group::Timestamp}, NamedGroup{"TIMESTAMP WITHOUT TIME ZONE", Group::Timestamp},
    NamedGroup{"TIMESTAMPTZ", Group::TimestampTz}, NamedGroup{"TIMESTAMP WITH TIME ZONE", Group::TimestampTz},
    NamedGroup{"UUID", Group::Uuid}, NamedGroup{"INET", Group::Inet}, NamedGroup{"CIDR", Group::Inet},
    NamedGroup{"MACADDR", Group::MacAddr}, NamedGroup{"MACADDR8", Group::MacAddr},
    NamedGroup{"NUMERIC", Group::Numeric}, NamedGroup{"DECIMAL", Group::Numeric}, NamedGroup{"OID", Group::Oid},
    NamedGroup{"BYTEA", Group::Bytea}, NamedGroup{"TEXT[]", Group::Array}, NamedGroup{"_TEXT", Group::Array},
    NamedGroup{"INT4[]", Group::Array}, NamedGroup{"_INT4", Group::Array}, NamedGroup{"INTEGER[]", Group::Array},
    NamedGroup{"INT8[]", Group::Array}, NamedGroup{"_INT8", Group::Array}, NamedGroup{"BIGINT[]", Group::Array},
    NamedGroup{"FLOAT8[]", Group::Array}, NamedGroup{"_FLOAT8", Group::Array}, NamedGroup{"BOOL[]", Group::Array},
    NamedGroup{"_BOOL", Group::Array}, NamedGroup{"UUID[]", Group::Array}, NamedGroup{"_UUID", Group::Array},
    NamedGroup{"MONEY", Group::Fallback}, NamedGroup{"INTERVAL", Group::Fallback},
    NamedGroup{"TIMETZ", Group::Fallback}, NamedGroup{"TIME WITH TIME ZONE", Group::Fallback},
    NamedGroup{"BIT", Group::Fallback}, NamedGroup{"VARBIT", Group::Fallback},
    NamedGroup{"BIT VARYING", Group::Fallback}, NamedGroup{"POINT", Group::Fallback},
    NamedGroup{"LINE", Group::Fallback}, NamedGroup{"LSEG", Group::Fallback}, NamedGroup{"BOX", Group::Fallback},
    NamedGroup{"PATH", Group::Fallback}, NamedGroup{"POLYGON", Group::Fallback},
    NamedGroup{"CIRCLE", Group::Fallback}, NamedGroup{"INT4RANGE", Group::Fallback},
    NamedGroup{"INT8RANGE", Group::Fallback}, NamedGroup{"NUMRANGE", Group::Fallback},
    NamedGroup{"TSRANGE", Group::Fallback}, NamedGroup{"TSTZRANGE", Group::Fallback},
    NamedGroup{"DATERANGE", Group::Fallback}, NamedGroup{"TSVECTOR", Group::Fallback},
    NamedGroup{"TSQUERY", Group::Fallback},
};

// A linear search, which a PgCellDecoder does once and keeps, so decoding many cells with one
// decoder pays for it once.
Group group_of(std::string_view name) {
    for (const auto& entry : kGroups)
        if (entry.name == name) return entry.group;
    return Group::Default;
}

// ---- binary reading -------------------------------------------------------------------

class Reader {
public:
    // Reads big-endian fields from bytes it does not own; the data must outlive it. pos_ has to
    // stay at or below length_, or the subtraction in has() would wrap.
    Reader(const unsigned char* data, std::size_t length) : data_(data), length_(length) {}
    bool has(std::size_t n) const { return length_ - pos_ >= n; }
    std::size_t left() const { return length_ - pos_; }
    const unsigned char* here() const { return data_ + pos_; }
    // Does not check: the caller must have asked has(n) first.
    void skip(std::size_t n) { pos_ += n; }

    template <class T>
    bool read(T& out) {
        if (!has(sizeof(T))) return false;
        // The bytes are gathered in the unsigned type, most significant first, and the sign
        // appears only in the last cast: FF FE read as int16 is 0xFFFE, which becomes -2.
        std::make_unsigned_t<T> v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<decltype(v)>((v << 8) | data_[pos_ + i]);
        pos_ += sizeof(T);
        out = static_cast<T>(v);
        return true;
    }

private:
    const unsigned char* data_;
    std::size_t length_;
    std::size_t pos_ = 0;
};

template <class T>
std::optional<T> read_exact(const unsigned char* data, std::size_t length) {
    // With the length equal to the type's size the read below cannot fail, so its result is not
    // looked at. No value means a cell of the wrong length, and the caller chooses what that
    // becomes.
    if (length != sizeof(T)) return std::nullopt;
    Reader r(data, length);
    T v{};
    r.read(v);
    return v;
}

// Besides the bit patterns this refuses spellings longer than needed, surrogates and values past
// 10FFFF. C0 80 has valid patterns but gives cp 0, below the 0x80 a two-byte form must reach, so
// it fails.
bool valid_utf8(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07;
        else return false;
        // The sequence needs extra + 1 bytes, so n - i must be greater than extra before s[i + k]
        // is read.
        if (n - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string as_string(const unsigned char* data, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Rebuilds a numeric from its base-10000 digits. `weight` is the power of 10000 of the first digit
// and `dscale` the number of decimals to show: digits 1, 2345, 6780 with weight 1 and dscale 3
// give 12345.678.
std::optional<std::string> numeric_text(const unsigned char* data, std::size_t length) {
    Reader r(data, length);
    std::int16_t ndigits, weight, dscale;
    std::uint16_t sign;
    if (!r.read(ndigits) || !r.read(weight) || !r.read(sign) || !r.read(dscale)) return std::nullopt;
    // Tested before the vector is sized: a negative count would turn into a huge size, and has()
    // ties the count to bytes that are really there.
    if (ndigits < 0 || dscale < 0 || !r.has(static_cast<std::size_t>(ndigits) * 2)) return std::nullopt;
    // NaN and the infinities live in the sign field alone, so they return before any digit is
    // read.
    switch (sign) {
    case 0xC000: return std::string("NaN");
    case 0xD000: return std::string("Infinity");
    case 0xF000: return std::string("-Infinity");
    case 0x0000: case 0x4000: break;
    default: return std::nullopt;
    }
    std::vector<std::int16_t> digits(static_cast<std::size_t>(ndigits));
    for (auto& d : digits) {
        r.read(d);
        if (d < 0 || d > 9999) return std::nullopt;
    }
    // Positions outside the stored digits count as zero. The server drops trailing zero digits, so
    // 10000 arrives as the single digit 1 with weight 1, and the missing group supplies 0000.
    auto digit_at = [&](int k) -> int { return k >= 0 && k < ndigits ? digits[static_cast<std::size_t>(k)] : 0; };

    std::string out;
    if (sign == 0x4000) out += '-';
    if (weight < 0) {
        out += '0';
    } else {
        // The first group goes without padding, the later ones with four places, or 1 and 5 would
        // read 15 in place of 10005.
        out += std::to_string(digit_at(0));
        for (int k = 1; k <= weight; ++k) out += fmt::format("{:04}", digit_at(k));
    }
    if (dscale > 0) {
        out += '.';
        int written = 0;
        for (int j = 1; written < dscale; ++j) {
            // Groups start after the one with weight 0. For 0.00001234 the weight is -2: j = 1
            // asks for position -1 and writes 0000, j = 2 asks for position 0 and writes 1234.
            std::string group = fmt::format("{:04}", digit_at(weight + j));
            for (char c : group) {
                if (written == dscale) break;
                out += c;
                ++written;
            }
        }
    }
    return out;
}

std::optional<std::string> inet_text(const unsigned char* data, std::size_t length) {
    Reader r(data, length);
    std::uint8_t family, bits, is_cidr, nb;
    if (!r.read(family) || !r.read(bits) || !r.read(is_cidr) || !r.read(nb) || !r.has(nb)) return std::nullopt;
    char buffer[INET6_ADDRSTRLEN];
    if (family == 2 && nb == 4) {
        if (!inet_ntop(AF_INET, r.here(), buffer, sizeof buffer)) return std::nullopt;
    } else if (family == 3 && nb == 16) {
        if (!inet_ntop(AF_INET6, r.here(), buffer, sizeof buffer)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return fmt::format("{}/{}", buffer, bits);
}

// Renders one element of a binary array in PostgreSQL's array-text spelling.
bool append_binary_element(std::string& out, std::uint32_t element_type, const unsigned char* data,
                           std::size_t length) {
    // False, for a length that does not fit or a type without a case, makes array_text give up,
    // and the cell becomes null rather than an array with gaps.
    switch (element_type) {
    case 16:
        if (length != 1) return false;
        out += data[0] ? 't' : 'f';
        return true;
    case 21:
        if (auto v = read_exact<std::int16_t>(data, length)) return out += std::to_string(*v), true;
        return false;
    case 23:
        if (auto v = read_exact<std::int32_t>(data, length)) return out += std::to_string(*v), true;
        return false;
    case 20:
        if (auto v = read_exact<std::int64_t>(data, length)) return out += std::to_string(*v), true;
        return false;
    case 701:
        if (auto v = read_exact<std::uint64_t>(data, length)) {
            double d;
            std::memcpy(&d, &*v, sizeof d);
            out += pg_float8_text(d);
            return true;
        }
        return false;
    case 2950:
        if (length != 16) return false;
        out += format_uuid(data);
        return true;
    case 19: case 25: case 1042: case 1043:
        append_array_element(out, std::string_view(reinterpret_cast<const char*>(data), length));
        return true;
    default:
        return false;
    }
}

// Builds text such as {{1,2},{3,4}} from a header, one size and lower bound per dimension, then
// the elements, each behind its own length.
std::optional<std::string> array_text(const unsigned char* data, std::size_t length) {
    Reader r(data, length);
    std::int32_t ndim, flags;
    std::uint32_t element_type;
    if (!r.read(ndim) || !r.read(flags) || !r.read(element_type)) return std::nullopt;
    if (ndim < 0 || ndim > 6) return std::nullopt;
    if (ndim == 0) return std::string("{}");
    std::vector<std::int32_t> dims(static_cast<std::size_t>(ndim)), lower(static_cast<std::size_t>(ndim));
    bool default_bounds = true;
    for (int i = 0; i < ndim; ++i) {
        if (!r.read(dims[i]) || !r.read(lower[i]) || dims[i] < 0) return std::nullopt;
        default_bounds = default_bounds && lower[i] == 1;
    }
    std::string out;
    // Bounds are written only when a dimension does not start at 1: lower bound 0 with 3 elements
    // gives [0:2]=. The wider type keeps the sum from overflowing.
    if (!default_bounds) {
        for (int i = 0; i < ndim; ++i)
            out += fmt::format("[{}:{}]", lower[i], static_cast<std::int64_t>(lower[i]) + dims[i] - 1);
        out += '=';
    }
    // Walks the elements in storage order, opening and closing braces as each dimension's
    // counter rolls over.
    std::vector<std::int32_t> index(static_cast<std::size_t>(ndim), 0);
    std::int64_t total = 1;
    for (auto d : dims) total *= d;
    for (int i = 0; i < ndim; ++i) out += '{';
    for (std::int64_t n = 0; n < total; ++n) {
        std::int32_t element_length;
        if (!r.read(element_length)) return std::nullopt;
        // A negative length marks a NULL element, which has no bytes after it.
        if (element_length < 0) {
            out += "NULL";
        } else {
            if (!r.has(static_cast<std::size_t>(element_length))) return std::nullopt;
            if (!append_binary_element(out, element_type, r.here(), static_cast<std::size_t>(element_length)))
                return std::nullopt;
            r.skip(static_cast<std::size_t>(element_length));
        }
        // Advance the multi-dimensional counter; close and reopen braces where it carries.
        int level = ndim - 1;
        ++index[level];
        int closed = 0;
        // Stops at the outermost dimension. In a 2 by 2 array the second element brings index[1]
        // to 2: it returns to 0, index[0] rises and closed is 1, which writes },{ between the
        // second and third elements.
        while (level > 0 && index[level] == dims[level]) {
            index[level] = 0;
            --level;
            ++index[level];
            ++closed;
        }
        // No separator follows the last element; the loop after this one closes the braces that
        // are still open.
        if (n + 1 < total) {
            if (closed == 0) {
                out += ',';
            } else {
                for (int c = 0; c < closed; ++c) out += '}';
                out += ',';
                for (int c = 0; c < closed; ++c) out += '{';
            }
        }
    }
    for (int i = 0; i < ndim; ++i) out += '}';
    return out;
}

// ---- text reading ---------------------------------------------------------------------

class Cursor {
public:
    // Reads text left to right without copying it. A failed number() does not step back, so a
    // parser that fails gives the whole text up.
    explicit Cursor(std::string_view s) : s_(s) {}
    bool done() const { return pos_ == s_.size(); }
    bool eat(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) return ++pos_, true;
        return false;
    }
    bool eat(std::string_view word) {
        if (s_.substr(pos_, word.size()) == word) return pos_ += word.size(), true;
        return false;
    }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    // At least `min_digits` decimal digits.
    bool number(std::int64_t& out, std::size_t min_digits, std::size_t max_digits = 18) {
        // The default of 18 digits keeps the value within 64 bits. With min and max both 2 exactly
        // two digits are taken, and a third is left for the next step to trip over.
        std::size_t start = pos_;
        out = 0;
        while (pos_ < s_.size() && pos_ - start < max_digits && s_[pos_] >= '0' && s_[pos_] <= '9')
            out = out * 10 + (s_[pos_++] - '0');
        return pos_ - start >= min_digits;
    }
    void skip_fraction() {
        if (eat('.'))
            while (peek() >= '0' && peek() <= '9') ++pos_;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

struct ParsedDate {
    std::int64_t year;
    unsigned month, day;
};

bool parse_date(Cursor& c, ParsedDate& d) {
    std::int64_t y, m, day;
    // The year may be longer than four digits; month and day take exactly two. A layout such as
    // 31/12/2024 fails here at the year, and the cell then keeps the server's text.
    if (!c.number(y, 4) || !c.eat('-') || !c.number(m, 2, 2) || !c.eat('-') || !c.number(day, 2, 2)) return false;
    if (m < 1 || m > 12 || day < 1 || day > 31) return false;
    d = {y, static_cast<unsigned>(m), static_cast<unsigned>(day)};
    return true;
}

bool parse_time_of_day(Cursor& c, std::int64_t& seconds) {
    std::int64_t h, m, s;
    if (!c.number(h, 2, 2) || !c.eat(':') || !c.number(m, 2, 2) || !c.eat(':') || !c.number(s, 2, 2)) return false;
    c.skip_fraction();
    seconds = h * 3600 + m * 60 + s;
    return true;
}

// A trailing " BC" turns the year astronomical (1 BC is year 0).
bool finish_era(Cursor& c, ParsedDate& d) {
    // 44 BC becomes 1 - 44 = -43. The done() below also refuses whatever else trails, so this has
    // to be the last step of a parse.
    if (c.eat(" BC")) d.year = 1 - d.year;
    return c.done();
}

std::optional<std::string> iso_date_text(std::string_view text) {
    Cursor c(text);
    ParsedDate d;
    if (!parse_date(c, d) || !finish_era(c, d)) return std::nullopt;
    return format_date({d.year, d.month, d.day});
}

std::optional<std::string> iso_time_text(std::string_view text) {
    Cursor c(text);
    std::int64_t seconds;
    if (!parse_time_of_day(c, seconds) || !c.done()) return std::nullopt;
    return format_time_micros(seconds * 1'000'000);
}

// Converts a zoned time to UTC: 2024-01-01 02:00:00+05:30 has 7200 seconds and an offset of 19800,
// so the difference of -12600 lands on 2023-12-31 20:30. Without with_zone a trailing offset is
// refused.
std::optional<std::string> iso_timestamp_text(std::string_view text, bool with_zone) {
    Cursor c(text);
    ParsedDate d;
    std::int64_t seconds;
    if (!parse_date(c, d) || !c.eat(' ') || !parse_time_of_day(c, seconds)) return std::nullopt;
    std::int64_t offset = 0;
    if (with_zone) {
        int sign = c.eat('+') ? 1 : c.eat('-') ? -1 : 0;
        std::int64_t h = 0, m = 0, s = 0;
        if (sign == 0 || !c.number(h, 2, 2)) return std::nullopt;
        if (c.eat(':')) {
            if (!c.number(m, 2, 2)) return std::nullopt;
            if (c.eat(':') && !c.number(s, 2, 2)) return std::nullopt;
        }
        offset = sign * (h * 3600 + m * 60 + s);
    }
    // The era comes after the zone, as in 0044-03-15 12:00:00+00 BC, hence the check waits until
    // here.
    if (!finish_era(c, d)) return std::nullopt;
    // Moves the day count to the epoch of the server's binary timestamps, so both formats share
    // format_timestamp_micros.
    std::int64_t days = unix_days_from_civil(d.year, d.month, d.day) - kPgEpochDaysFromUnix;
    std::int64_t micros = (days * 86'400 + seconds - offset) * 1'000'000;
    std::string out = format_timestamp_micros(micros);
    if (with_zone) out += "+00:00";
    return out;
}

// bytea in the "escape" output form: octal escapes and doubled backslashes.
std::optional<std::string> bytea_escape_to_hex(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (i + 3 < text.size()) {
            int v = 0;
            for (int k = 1; k <= 3; ++k) {
                char c = text[i + k];
                if (c < '0' || c > '7') return std::nullopt;
                v = v * 8 + (c - '0');
            }
            bytes += static_cast<char>(v);
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    std::string out = "\\x";
    append_hex(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return out;
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end is compared too: 12abc is
    // refused, not read as 12. It does accept NaN and Infinity for floating types, which
    // float_cell then turns into text.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// NaN and the infinities have no JSON number: as a float cell they reached the page as null,
// read NULL, and a duplicated row inserted NULL for them. They are the server's own words.
CellValue float_cell(double value) {
    if (std::isfinite(value)) return CellValue::floating(value);
    return CellValue::text(pg_float8_text(value));
}

CellValue text_or_null(std::optional<std::string> text) {
    return text ? CellValue::text(std::move(*text)) : CellValue::null();
}

// A document Json cannot hold as the server holds it (too deep to walk, a number that does not
// read back as itself, a key named twice in one object of a json value, which keeps every key
// as written) comes as the server's text, which the page reads without rounding; so does one
// Json fails to read at all.
CellValue parse_json(std::string_view text, bool keys_may_repeat) {
    if (auto document = base::read_json_as_stored(text, keys_may_repeat)) return CellValue::json(std::move(*document));
    return CellValue::text(std::string(text));
}

}  // namespace

// Shows text as text and other bytes in hex between [binary: and ], so the result is readable text
// whatever arrives. Empty input counts as valid and gives empty text.
CellValue cell_text_fallback(const char* data, std::size_t length) {
    auto bytes = reinterpret_cast<const unsigned char*>(data);
    if (valid_utf8(bytes, length)) return CellValue::text(std::string(data, length));
    std::string out = "[binary: ";
    append_hex(out, bytes, length);
    out += ']';
    return CellValue::text(std::move(out));
}

PgCellDecoder::PgCellDecoder(std::string_view type_name, PgFormat format)
    : group_(group_of(type_name)), format_(format) {}

// `data` must not stand for NULL; extract_cell_value deals with that before it comes here.
CellValue PgCellDecoder::decode(const char* data, std::size_t length) const {
    if (format_ == PgFormat::Binary) return decode_binary(reinterpret_cast<const unsigned char*>(data), length);
    return decode_text(std::string_view(data, length));
}

CellValue PgCellDecoder::decode_binary(const unsigned char* data, std::size_t length) const {
    switch (group_) {
    case Group::Int2:
        if (auto v = read_exact<std::int16_t>(data, length)) return CellValue::integer(*v);
        return CellValue::null();
    case Group::Int4:
        if (auto v = read_exact<std::int32_t>(data, length)) return CellValue::integer(*v);
        return CellValue::null();
    case Group::Int8:
        if (auto v = read_exact<std::int64_t>(data, length)) return CellValue::integer(*v);
        return CellValue::null();
    case Group::Oid:
        // Read unsigned, so numbers from 2147483648 up do not turn negative.
        if (auto v = read_exact<std::uint32_t>(data, length)) return CellValue::integer(*v);
        return cell_text_fallback(reinterpret_cast<const char*>(data), length);
    case Group::Float4:
        if (auto v = read_exact<std::uint32_t>(data, length)) {
            float f;
            std::memcpy(&f, &*v, sizeof f);
            return float_cell(static_cast<double>(f));
        }
        return CellValue::null();
    case Group::Float8:
        if (auto v = read_exact<std::uint64_t>(data, length)) {
            double d;
            std::memcpy(&d, &*v, sizeof d);
            return float_cell(d);
        }
        return CellValue::null();
    case Group::Bool:
        if (length == 1) return CellValue::boolean(data[0] != 0);
        return CellValue::null();
    case Group::Json:
        return parse_json(std::string_view(reinterpret_cast<const char*>(data), length), /*keys_may_repeat=*/true);
    case Group::Jsonb:
        // Binary jsonb opens with a version byte; only version 1 is read, and the document starts
        // after it. The text format has no such byte.
        if (length >= 1 && data[0] == 1)
            return parse_json(std::string_view(reinterpret_cast<const char*>(data) + 1, length - 1),
                              /*keys_may_repeat=*/false);
        return CellValue::null();
    case Group::Text:
        return CellValue::text(as_string(data, length));
    case Group::Date:
        if (auto v = read_exact<std::int32_t>(data, length)) {
            // The two extremes stand for the infinities and must be caught before the epoch shift,
            // which would make a date of them.
            if (*v == std::numeric_limits<std::int32_t>::max()) return CellValue::text("infinity");
            if (*v == std::numeric_limits<std::int32_t>::min()) return CellValue::text("-infinity");
            return CellValue::text(format_date(civil_from_unix_days(*v + kPgEpochDaysFromUnix)));
        }
        return CellValue::null();
    case Group::Time:
        if (auto v = read_exact<std::int64_t>(data, length)) return CellValue::text(format_time_micros(*v));
        return CellValue::null();
    case Group::Timestamp:
    case Group::TimestampTz:
        if (auto v = read_exact<std::int64_t>(data, length)) {
            if (*v == std::numeric_limits<std::int64_t>::max()) return CellValue::text("infinity");
            if (*v == std::numeric_limits<std::int64_t>::min()) return CellValue::text("-infinity");
            std::string out = format_timestamp_micros(*v);
            if (group_ == Group::TimestampTz) out += "+00:00";
            return CellValue::text(std::move(out));
        }
        return CellValue::null();
    case Group::Uuid:
        if (length == 16) return CellValue::text(format_uuid(data));
        return CellValue::null();
    case Group::Inet:
        return text_or_null(inet_text(data, length));
    case Group::MacAddr:
        if (length == 6) {
            std::string out;
            for (std::size_t i = 0; i < 6; ++i) {
                if (i) out += ':';
                append_hex(out, data + i, 1, /*upper=*/true);
            }
            return CellValue::text(std::move(out));
        }
        return cell_text_fallback(reinterpret_cast<const char*>(data), length);
    case Group::Numeric:
        return text_or_null(numeric_text(data, length));
    case Group::Bytea: {
        std::string out = "\\x";
        append_hex(out, data, length);
        return CellValue::text(std::move(out));
    }
    case Group::Array:
        return text_or_null(array_text(data, length));
    case Group::Fallback:
    case Group::Default:
        break;
    }
    return cell_text_fallback(reinterpret_cast<const char*>(data), length);
}

CellValue PgCellDecoder::decode_text(std::string_view text) const {
    switch (group_) {
    case Group::Int2:
    case Group::Int4:
    case Group::Int8:
        if (auto v = parse_number<std::int64_t>(text)) return CellValue::integer(*v);
        return CellValue::null();
    case Group::Oid:
        if (auto v = parse_number<std::int64_t>(text)) return CellValue::integer(*v);
        return CellValue::text(std::string(text));
    case Group::Float4:
        // Parsed as float and then widened, as the binary case does; read as double straight away,
        // 0.1 would give a different number from the 0.10000000149 a float4 holds.
        if (auto v = parse_number<float>(text)) return float_cell(static_cast<double>(*v));
        return CellValue::null();
    case Group::Float8:
        if (auto v = parse_number<double>(text)) return float_cell(*v);
        return CellValue::null();
    case Group::Bool:
        if (text == "t") return CellValue::boolean(true);
        if (text == "f") return CellValue::boolean(false);
        return CellValue::null();
    case Group::Json:
        return parse_json(text, /*keys_may_repeat=*/true);
    case Group::Jsonb:
        return parse_json(text, /*keys_may_repeat=*/false);
    case Group::Date:
        // A refused layout leaves the switch by break and reaches the return of the unchanged text
        // at the end; infinity goes that way too and so reads the same as in binary.
        if (auto v = iso_date_text(text)) return CellValue::text(std::move(*v));
        break;
    case Group::Time:
        if (auto v = iso_time_text(text)) return CellValue::text(std::move(*v));
        break;
    case Group::Timestamp:
        if (auto v = iso_timestamp_text(text, false)) return CellValue::text(std::move(*v));
        break;
    case Group::TimestampTz:
        if (auto v = iso_timestamp_text(text, true)) return CellValue::text(std::move(*v));
        break;
    case Group::Inet:
        if (text.find('/') == std::string_view::npos)
            return CellValue::text(fmt::format("{}/{}", text, text.find(':') == std::string_view::npos ? 32 : 128));
        break;
    case Group::MacAddr: {
        std::string out(text);
        // Raises a to f to the upper case of the binary spelling; in ASCII the two cases lie 32
        // apart.
        for (char& c : out)
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
        return CellValue::text(std::move(out));
    }
    case Group::Bytea:
        // Already in hex. The escape form doubles each backslash, so it cannot begin with \x
        // itself.
        if (text.substr(0, 2) == "\\x") break;
        if (auto v = bytea_escape_to_hex(text)) return CellValue::text(std::move(*v));
        break;
    default:
        break;
    }
    // Everything else, and layouts other than ISO (a session's DateStyle), as the server
    // wrote it.
    return CellValue::text(std::string(text));
}

CellValue extract_cell_value(std::string_view type_name, PgFormat format, const char* data, std::size_t length,
                             bool is_null) {
    // NULL is settled before `data` is looked at. The decoder made below lives for one cell, so
    // the type search runs on every call that gets past this line.
    if (is_null) return CellValue::null();
    return PgCellDecoder(type_name, format).decode(data, length);
}

}  // namespace zentrova::infrastructure::database
