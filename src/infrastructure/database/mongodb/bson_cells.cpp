// Cells and the nested JSON form of BSON values.
#include "infrastructure/database/mongodb/bson_cells.hpp"

#include "infrastructure/database/mongodb/parser/iso_dates.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using domain::entities::CellValue;
using domain::entities::Json;

std::string oid_hex(const bson_oid_t* oid) {
    // 24 hex digits and the terminating zero.
    char hex[25];
    bson_oid_to_string(oid, hex);
    return hex;
}

// Reads three bytes as one 24-bit number and cuts it into four 6-bit indexes. A short last group
// is filled up with zero bits and marked with '='. The single byte 0x4D gives the chunk 0x4D0000,
// indexes 19 and 16, and so "TQ=="; two bytes end in one '='. Empty input gives an empty string.
std::string base64(const std::uint8_t* data, std::uint32_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (std::uint32_t i = 0; i < length; i += 3) {
        std::uint32_t chunk = static_cast<std::uint32_t>(data[i]) << 16;
        if (i + 1 < length) chunk |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (i + 2 < length) chunk |= data[i + 2];
        out.push_back(kAlphabet[(chunk >> 18) & 63]);
        out.push_back(kAlphabet[(chunk >> 12) & 63]);
        out.push_back(i + 1 < length ? kAlphabet[(chunk >> 6) & 63] : '=');
        out.push_back(i + 2 < length ? kAlphabet[chunk & 63] : '=');
    }
    return out;
}

// Keeps every digit of the decimal. Both the cell and the nested form start from this text, but
// only the nested form always passes it on unchanged.
std::string decimal_text(const bson_iter_t* it) {
    bson_decimal128_t dec;
    bson_iter_decimal128(it, &dec);
    char text[BSON_DECIMAL128_STRING];
    bson_decimal128_to_string(&dec, text);
    return text;
}

// Calls bson_nested_json for each child, which calls back here for documents and arrays, so the
// recursion goes as deep as the value is nested. A value that cannot be entered gives an empty
// container. In an object, a repeated key keeps its last value.
Json children_json(const bson_iter_t* it, bool array) {
    bson_iter_t child;
    Json out = array ? Json::array() : Json::object();
    if (!bson_iter_recurse(it, &child)) return out;
    while (bson_iter_next(&child)) {
        if (array)
            out.push_back(bson_nested_json(child));
        else
            out[bson_iter_key(&child)] = bson_nested_json(child);
    }
    return out;
}

// Serves both code types but returns the source only; the scope is read and dropped here, and
// bson_nested_json fetches it separately for "$scope".
std::string code_text(const bson_iter_t* it) {
    std::uint32_t length = 0, scope_length = 0;
    const std::uint8_t* scope = nullptr;  // libbson writes through these pointers
    const char* code = BSON_ITER_HOLDS_CODE(it) ? bson_iter_code(it, &length)
                                                : bson_iter_codewscope(it, &length, &scope_length, &scope);
    return std::string(code ? code : "", length);
}

// Copies an iterator so that the const interface can be kept: libbson's getters take a
// non-const pointer but do not move the iterator.
bson_iter_t* mutable_iter(const bson_iter_t& value) { return const_cast<bson_iter_t*>(&value); }

}  // namespace

// Formats milliseconds since 1970-01-01 UTC, negative for earlier dates. 1500 gives day 0 and 1500
// ms within it, hence "1970-01-01 00:00:01.5 +00:00:00".
std::string date_cell_text(std::int64_t millis) {
    // Division rounds towards zero, but a moment before 1970 belongs to the day that began before
    // it, so negatives are rounded down by hand. For -1 this gives day -1 and 86,399,999 ms within
    // it, the last millisecond of 1969. Adding 1 before negating also keeps the smallest int64
    // from overflowing.
    std::int64_t days = millis >= 0 ? millis / 86'400'000 : -((-(millis + 1)) / 86'400'000) - 1;
    std::int64_t in_day = millis - days * 86'400'000;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    parser::civil_from_days(days, year, month, day);
    // A year that does not fit four digits is shown as the plain millisecond count instead of a
    // date.
    if (year < -9999 || year > 9999) return fmt::format("{}", millis);
    // Padded to three digits before the trailing zeros go, so 50 ms becomes "050" and then "05",
    // not "5". One digit is always left, so a whole second ends in ".0".
    std::string fraction = fmt::format("{:03}", in_day % 1000);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    // The sign is written separately because the width of 4 would count it: -5 would come out as
    // "-005" instead of "-0005".
    std::string year_text = year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
    std::int64_t seconds = in_day / 1000;
    return fmt::format("{}-{:02}-{:02} {}:{:02}:{:02}.{} +00:00:00", year_text, month, day, seconds / 3600,
                       seconds / 60 % 60, seconds % 60, fraction);
}

// Gives the flat value of one grid cell. Numbers, booleans and null keep their kind; the other
// types become text, some of it only a label from which the value cannot be rebuilt.
// bson_nested_json is the form that keeps the type.
CellValue bson_to_cell(const bson_iter_t& value) {
    bson_iter_t* it = mutable_iter(value);
    switch (bson_iter_type(it)) {
    case BSON_TYPE_DOUBLE:
        return CellValue::floating(bson_iter_double(it));
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(it, &length);
        // Built with the stored length, since a BSON string may contain zero bytes that would
        // otherwise cut it short.
        return CellValue::text(std::string(text, length));
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
        // Compact, on one line. With the replace handler, invalid UTF-8 in a string turns into
        // replacement characters; the default handler would throw and the cell would be lost.
        return CellValue::text(bson_nested_json(value).dump(-1, ' ', false, Json::error_handler_t::replace));
    case BSON_TYPE_BOOL:
        return CellValue::boolean(bson_iter_bool(it));
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
        return CellValue::null();
    case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(it, &options);
        return CellValue::text(fmt::format("/{}/{}", pattern ? pattern : "", options ? options : ""));
    }
    case BSON_TYPE_CODE:
    case BSON_TYPE_CODEWSCOPE:
        return CellValue::text(code_text(it));
    case BSON_TYPE_INT32:
        return CellValue::integer(bson_iter_int32(it));
    case BSON_TYPE_INT64:
        return CellValue::integer(bson_iter_int64(it));
    case BSON_TYPE_TIMESTAMP: {
        std::uint32_t t = 0, i = 0;
        bson_iter_timestamp(it, &t, &i);
        return CellValue::text(fmt::format("Timestamp({}, {})", t, i));
    }
    case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        std::uint32_t length = 0;
        const std::uint8_t* data = nullptr;
        bson_iter_binary(it, &subtype, &length, &data);
        // Only the size is shown; the bytes themselves appear in the nested form.
        return CellValue::text(fmt::format("<binary {} bytes>", length));
    }
    case BSON_TYPE_OID:
        return CellValue::text(oid_hex(bson_iter_oid(it)));
    case BSON_TYPE_DATE_TIME:
        return CellValue::text(date_cell_text(bson_iter_date_time(it)));
    case BSON_TYPE_SYMBOL: {
        std::uint32_t length = 0;
        const char* symbol = bson_iter_symbol(it, &length);
        return CellValue::text(fmt::format("Symbol(\"{}\")", std::string_view(symbol ? symbol : "", length)));
    }
    case BSON_TYPE_DECIMAL128: {
        // The special values are matched by name first, with the sign taken off so that
        // "-Infinity" is found too. Other text becomes a double, which holds about 17 significant
        // digits of the up to 34 a decimal128 can have.
        std::string text = decimal_text(it);
        std::string_view view = text;
        bool negative = view.starts_with('-');
        std::string_view body = negative ? view.substr(1) : view;
        if (body == "NaN") return CellValue::floating(std::nan(""));
        if (body == "Infinity") return CellValue::floating(negative ? -HUGE_VAL : HUGE_VAL);
        char* end = nullptr;
        double number = std::strtod(text.c_str(), &end);
        // The number counts only if strtod consumed the whole text; otherwise the text itself
        // becomes the cell.
        if (!text.empty() && end == text.c_str() + text.size()) return CellValue::floating(number);
        return CellValue::text(text);
    }
    case BSON_TYPE_MINKEY:
        return CellValue::text("MinKey");
    case BSON_TYPE_MAXKEY:
        return CellValue::text("MaxKey");
    case BSON_TYPE_DBPOINTER: {
        std::uint32_t length = 0;
        const char* collection = nullptr;
        const bson_oid_t* oid = nullptr;
        bson_iter_dbpointer(it, &length, &collection, &oid);
        return CellValue::text(
            fmt::format("DbPointer({}, {})", std::string_view(collection ? collection : "", length), oid ? oid_hex(oid) : ""));
    }
    default:
        return CellValue::null();
    }
}

// Gives a value as it appears inside a document. Types that JSON has are written plainly; the
// others are wrapped in an object whose "$" key names the type, so an object id cannot be taken
// for a string. The doubled braces matter: a list of key and value pairs makes a Json object.
Json bson_nested_json(const bson_iter_t& value) {
    bson_iter_t* it = mutable_iter(value);
    switch (bson_iter_type(it)) {
    case BSON_TYPE_DOUBLE: {
        double v = bson_iter_double(it);
        // JSON has no notation for NaN or the infinities, so they become null here, while a cell
        // keeps them as floating values.
        return std::isfinite(v) ? Json(v) : Json(nullptr);
    }
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(it, &length);
        return Json(std::string(text, length));
    }
    case BSON_TYPE_DOCUMENT:
        return children_json(it, false);
    case BSON_TYPE_ARRAY:
        return children_json(it, true);
    case BSON_TYPE_BOOL:
        return Json(bson_iter_bool(it));
    case BSON_TYPE_NULL:
        return Json(nullptr);
    case BSON_TYPE_UNDEFINED:
        // Kept apart from null here, although both give a null cell.
        return Json{{"$undefined", true}};
    case BSON_TYPE_INT32:
        return Json(bson_iter_int32(it));
    case BSON_TYPE_INT64:
        return Json(bson_iter_int64(it));
    case BSON_TYPE_OID:
        return Json{{"$oid", oid_hex(bson_iter_oid(it))}};
    case BSON_TYPE_DATE_TIME:
        // The milliseconds are written as a string, so a reader that holds JSON numbers as doubles
        // loses no digits.
        return Json{{"$date", Json{{"$numberLong", std::to_string(bson_iter_date_time(it))}}}};
    case BSON_TYPE_DECIMAL128:
        return Json{{"$numberDecimal", decimal_text(it)}};
    case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        std::uint32_t length = 0;
        const std::uint8_t* data = nullptr;
        bson_iter_binary(it, &subtype, &length, &data);
        // The subtype is two hex digits, so 4 becomes "04"; the cast makes the enum print as a
        // number.
        return Json{{"$binary", Json{{"base64", base64(data, length)}, {"subType", fmt::format("{:02x}", static_cast<unsigned>(subtype))}}}};
    }
    case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(it, &options);
        return Json{{"$regularExpression", Json{{"pattern", pattern ? pattern : ""}, {"options", options ? options : ""}}}};
    }
    case BSON_TYPE_TIMESTAMP: {
        std::uint32_t t = 0, i = 0;
        bson_iter_timestamp(it, &t, &i);
        return Json{{"$timestamp", Json{{"t", t}, {"i", i}}}};
    }
    case BSON_TYPE_SYMBOL: {
        std::uint32_t length = 0;
        const char* symbol = bson_iter_symbol(it, &length);
        return Json{{"$symbol", std::string(symbol ? symbol : "", length)}};
    }
    case BSON_TYPE_CODE:
        return Json{{"$code", code_text(it)}};
    case BSON_TYPE_CODEWSCOPE: {
        std::uint32_t length = 0, scope_length = 0;
        const std::uint8_t* scope_data = nullptr;
        bson_iter_codewscope(it, &length, &scope_length, &scope_data);
        Json scope = Json::object();
        bson_t scope_doc;
        // bson_init_static only views the bytes inside the parent value, so the scope is converted
        // at once, while they are valid. If they do not form a document, "$scope" stays an empty
        // object.
        if (scope_data && bson_init_static(&scope_doc, scope_data, scope_length)) scope = bson_document_json(&scope_doc);
        return Json{{"$code", code_text(it)}, {"$scope", scope}};
    }
    case BSON_TYPE_MINKEY:
        return Json{{"$minKey", 1}};
    case BSON_TYPE_MAXKEY:
        return Json{{"$maxKey", 1}};
    case BSON_TYPE_DBPOINTER: {
        std::uint32_t length = 0;
        const char* collection = nullptr;
        const bson_oid_t* oid = nullptr;
        bson_iter_dbpointer(it, &length, &collection, &oid);
        return Json{{"$dbPointer", Json{{"$ref", std::string(collection ? collection : "", length)},
                                        {"$id", Json{{"$oid", oid ? oid_hex(oid) : ""}}}}}};
    }
    default:
        return Json(nullptr);
    }
}

// Converts a whole document, field by field; also used for the scope of code values. A document
// that cannot be read gives an empty object, and a repeated field name keeps its last value.
Json bson_document_json(const bson_t* document) {
    Json out = Json::object();
    bson_iter_t it;
    if (!bson_iter_init(&it, document)) return out;
    while (bson_iter_next(&it)) out[bson_iter_key(&it)] = bson_nested_json(it);
    return out;
}

// Several BSON types share a name, in line with their cells: both integer widths are "integer",
// and a decimal counts as "float" because its cell is normally a double. Types without a name of
// their own, such as regex, timestamp and code, fall to "mixed".
std::string_view bson_type_name(bson_type_t type) {
    switch (type) {
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_DECIMAL128:
        return "float";
    case BSON_TYPE_UTF8:
        return "string";
    case BSON_TYPE_ARRAY:
        return "array";
    case BSON_TYPE_DOCUMENT:
        return "object";
    case BSON_TYPE_BOOL:
        return "boolean";
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
        return "null";
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
        return "integer";
    case BSON_TYPE_BINARY:
        return "binary";
    case BSON_TYPE_OID:
        return "objectId";
    case BSON_TYPE_DATE_TIME:
        return "date";
    default:
        return "mixed";
    }
}

}  // namespace zentrova::infrastructure::database::mongodb
