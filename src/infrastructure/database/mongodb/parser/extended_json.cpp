// Extended JSON wrappers to BSON values. Each wrapper form is matched on its exact key set;
// a wrapper whose value has the wrong shape is an error, not a document, because the user
// plainly meant the special type.
#include "infrastructure/database/mongodb/parser/extended_json.hpp"

#include "base/nesting_depth.hpp"
#include "infrastructure/database/mongodb/parser/iso_dates.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace zentrova::infrastructure::database::mongodb::parser {

namespace {

using domain::entities::Json;

// Raises BsonConversionError, the type is_type_wrapper catches. Being [[noreturn]], it lets
// value-returning helpers such as integral_json end in a call to it without a return statement.
[[noreturn]] void fail(std::string message) { throw BsonConversionError(std::move(message)); }

// BSON stores a key as NUL-terminated bytes, so a NUL inside would cut the key short, and libbson
// takes the length as an int. Both limits are checked before the cast. The length has to be passed
// along because a string_view need not end in a NUL.
int key_length(std::string_view key) {
    if (key.find('\0') != std::string_view::npos) fail(fmt::format("key {:?} contains a NUL byte", key));
    if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) fail("key too long");
    return static_cast<int>(key.size());
}

// Equal sizes plus the presence of each listed key leave no room for an extra one, provided the
// list holds no duplicates. Callers rely on this before they index, since nlohmann's const
// operator[] does not check for a missing key.
bool has_keys(const Json& object, std::initializer_list<std::string_view> keys) {
    if (object.size() != keys.size()) return false;
    for (auto key : keys)
        if (!object.contains(std::string(key))) return false;
    return true;
}

// The returned reference points into `value`, so it may be used only while that JSON value lives
// unchanged.
const std::string& string_field(const Json& value, std::string_view wrapper) {
    if (!value.is_string()) fail(fmt::format("{} requires a string value", wrapper));
    return value.get_ref<const std::string&>();
}

// The whole text must be the number. from_chars takes no leading space or plus sign, reports
// overflow through `ec` and stops at the first foreign character. "12x" ends one character early
// and "2147483648" is out of range for int32, so both fail.
template <class Int>
Int parse_integer(const std::string& text, std::string_view wrapper) {
    Int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        fail(fmt::format("invalid {} value {:?}", wrapper, text));
    return value;
}

// The three special names are matched first because the later test refuses infinities and NaN
// coming from strtod, whether spelled "inf" or produced by overflow as in "1e999". strtod stops at
// a NUL, so comparing `end` with the full size also refuses text that has one inside.
double parse_double(const std::string& text) {
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || std::isnan(value) || std::isinf(value))
        fail(fmt::format("invalid $numberDouble value {:?}", text));
    return value;
}

// A float is refused even when it is whole: 1 passes, 1.0 does not.
std::int64_t integral_json(const Json& value, std::string_view what) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    fail(fmt::format("{} must be an integer", what));
}

// nlohmann keeps parsed non-negative literals as unsigned, while values built from signed C++
// integers stay signed, so both kinds are range-checked before narrowing. 4294967295 passes;
// 4294967296 and -1 fail.
std::uint32_t uint32_json(const Json& value, std::string_view what) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
        value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(value.get<std::int64_t>());
    fail(fmt::format("{} must be an unsigned 32-bit integer", what));
}

// An ObjectId is 12 bytes, hence exactly 24 hex digits. The check has to come first, as
// bson_oid_init_from_string returns nothing that could report bad text.
void parse_oid(const std::string& hex, bson_oid_t& oid) {
    if (!bson_oid_is_valid(hex.c_str(), hex.size()) || hex.size() != 24)
        fail(fmt::format("invalid $oid value {:?}", hex));
    bson_oid_init_from_string(&oid, hex.c_str());
}

// Each character adds six bits to `buffer`, and a byte is taken off the top whenever eight or more
// are waiting. "TWE=" runs so: T (19) and W (22) make 1238 in 12 bits, whose upper eight are 77; E
// (4) brings the count to 10 bits and gives 97; the last two bits are dropped.
std::vector<std::uint8_t> decode_base64(const std::string& text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        auto index = kAlphabet.find(c);
        // Once a '=' has been seen, a further alphabet character is an error, so padding can stand
        // only at the end.
        if (index == std::string_view::npos || padding) fail(fmt::format("invalid base64 text {:?}", text));
        buffer = (buffer << 6) | static_cast<std::uint32_t>(index);
        bits += 6;
        // At most six bits are left over from the previous round, so no more than 12 low bits of
        // `buffer` matter. Older bits shifted out of the 32-bit value do no harm, and the mask
        // removes those still above the byte.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    // Padding is optional, but when present it must be one or two characters and bring the text to
    // a multiple of four.
    if (padding > 2 || (text.size() % 4 != 0 && padding)) fail(fmt::format("invalid base64 text {:?}", text));
    return out;
}

// The limit of two hex digits keeps the value within the single byte BSON has for a subtype. "80"
// gives 128; "0x" is refused because from_chars reads no prefix in base 16.
bson_subtype_t subtype_of(const std::string& hex) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (hex.empty() || hex.size() > 2 || ec != std::errc() || end != hex.data() + hex.size())
        fail(fmt::format("invalid binary subType {:?}", hex));
    return static_cast<bson_subtype_t>(value);
}

// Throws when libbson refuses the append, so the binary branches of append_wrapper can return true
// right after the call.
void append_binary(bson_t* parent, std::string_view key, bson_subtype_t subtype, const std::vector<std::uint8_t>& bytes) {
    if (!bson_append_binary(parent, key.data(), key_length(key), subtype, bytes.data(),
                            static_cast<std::uint32_t>(bytes.size())))
        fail("binary value too large");
}

// Takes the 8-4-4-4-12 form and returns its 16 bytes in text order, with no swapping of groups.
std::vector<std::uint8_t> uuid_bytes(const std::string& text) {
    std::string hex;
    for (char c : text)
        if (c != '-') hex.push_back(c);
    // The size test comes first, which keeps the fixed indexes in range. The later count of 32
    // characters without dashes rules out a dash anywhere else.
    bool shaped = text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
    if (!shaped || hex.size() != 32) fail(fmt::format("invalid $uuid value {:?}", text));
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < 32; i += 2) {
        unsigned byte = 0;
        auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
        // A pair such as "1g" parses as 1 without an error code; the comparison with the end of
        // the pair is what refuses it.
        if (ec != std::errc() || end != hex.data() + i + 2) fail(fmt::format("invalid $uuid value {:?}", text));
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    return bytes;
}

// Milliseconds since 1970 from any of four shapes: an RFC 3339 string, a {"$numberLong": "..."}
// object, a plain integer, or a finite float.
std::int64_t date_millis(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        auto millis = parse_rfc3339_millis(text);
        if (!millis) fail(fmt::format("invalid $date value {:?}", text));
        return *millis;
    }
    if (value.is_object() && has_keys(value, {"$numberLong"}))
        return parse_integer<std::int64_t>(string_field(value["$numberLong"], "$numberLong"), "$numberLong");
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // The bound lies just below the int64 maximum of about 9.22e18, since casting a larger double
    // would be undefined. The cast cuts toward zero: 12.9 becomes 12.
    if (value.is_number_float() && std::isfinite(value.get<double>()) &&
        std::abs(value.get<double>()) < 9.2e18)
        return static_cast<std::int64_t>(value.get<double>());
    fail(fmt::format("invalid $date value {}", value.dump()));
}

// The wrapper forms; true when `object` was one and has been appended.
bool append_wrapper(bson_t* parent, std::string_view key, const Json& object) {
    // Each wrapper form consists of "$" keys alone, so a first key without "$" settles the matter
    // before the string comparisons below.
    if (object.empty() || object.begin().key().empty() || object.begin().key()[0] != '$') return false;
    const char* k = key.data();
    int len = key_length(key);
    if (has_keys(object, {"$oid"})) {
        bson_oid_t oid;
        parse_oid(string_field(object["$oid"], "$oid"), oid);
        return bson_append_oid(parent, k, len, &oid);
    }
    if (has_keys(object, {"$numberInt"}))
        return bson_append_int32(parent, k, len,
                                 parse_integer<std::int32_t>(string_field(object["$numberInt"], "$numberInt"), "$numberInt"));
    if (has_keys(object, {"$numberLong"}))
        return bson_append_int64(
            parent, k, len, parse_integer<std::int64_t>(string_field(object["$numberLong"], "$numberLong"), "$numberLong"));
    if (has_keys(object, {"$numberDouble"}))
        return bson_append_double(parent, k, len, parse_double(string_field(object["$numberDouble"], "$numberDouble")));
    if (has_keys(object, {"$numberDecimal"})) {
        const auto& text = string_field(object["$numberDecimal"], "$numberDecimal");
        bson_decimal128_t dec;
        if (!bson_decimal128_from_string(text.c_str(), &dec)) fail(fmt::format("invalid $numberDecimal value {:?}", text));
        return bson_append_decimal128(parent, k, len, &dec);
    }
    if (has_keys(object, {"$date"})) return bson_append_date_time(parent, k, len, date_millis(object["$date"]));
    // The object test is part of the match: a lone "$binary" holding something else falls through
    // and is copied as an ordinary document.
    if (has_keys(object, {"$binary"}) && object["$binary"].is_object()) {
        const Json& b = object["$binary"];
        if (!has_keys(b, {"base64", "subType"})) fail("$binary requires the keys base64 and subType");
        append_binary(parent, key, subtype_of(string_field(b["subType"], "subType")),
                      decode_base64(string_field(b["base64"], "base64")));
        return true;
    }
    // The older two-key form counts only when both values are strings. {"$binary": "AQID",
    // "$type": "00"} becomes binary, while a numeric "$type" leaves the object a document.
    if (has_keys(object, {"$binary", "$type"}) && object["$binary"].is_string() && object["$type"].is_string()) {
        append_binary(parent, key, subtype_of(object["$type"].get<std::string>()),
                      decode_base64(object["$binary"].get<std::string>()));
        return true;
    }
    if (has_keys(object, {"$uuid"})) {
        append_binary(parent, key, BSON_SUBTYPE_UUID, uuid_bytes(string_field(object["$uuid"], "$uuid")));
        return true;
    }
    if (has_keys(object, {"$timestamp"})) {
        const Json& t = object["$timestamp"];
        if (!t.is_object() || !has_keys(t, {"t", "i"})) fail("$timestamp requires the keys t and i");
        return bson_append_timestamp(parent, k, len, uint32_json(t["t"], "$timestamp.t"), uint32_json(t["i"], "$timestamp.i"));
    }
    if (has_keys(object, {"$regularExpression"})) {
        const Json& r = object["$regularExpression"];
        if (!r.is_object() || !has_keys(r, {"pattern", "options"}))
            fail("$regularExpression requires the keys pattern and options");
        const auto& pattern = string_field(r["pattern"], "pattern");
        const auto& options = string_field(r["options"], "options");
        // BSON stores the pattern as NUL-terminated bytes and c_str() hands it over the same way,
        // so a NUL would silently shorten it.
        if (pattern.find('\0') != std::string::npos) fail("regular expression contains a NUL byte");
        return bson_append_regex(parent, k, len, pattern.c_str(), options.c_str());
    }
    if (has_keys(object, {"$minKey"})) {
        if (integral_json(object["$minKey"], "$minKey") != 1) fail("$minKey must be 1");
        return bson_append_minkey(parent, k, len);
    }
    if (has_keys(object, {"$maxKey"})) {
        if (integral_json(object["$maxKey"], "$maxKey") != 1) fail("$maxKey must be 1");
        return bson_append_maxkey(parent, k, len);
    }
    if (has_keys(object, {"$undefined"})) {
        if (object["$undefined"] != true) fail("$undefined must be true");
        return bson_append_undefined(parent, k, len);
    }
    if (has_keys(object, {"$symbol"})) {
        const auto& text = string_field(object["$symbol"], "$symbol");
        return bson_append_symbol(parent, k, len, text.c_str(), static_cast<int>(text.size()));
    }
    if (has_keys(object, {"$code"})) {
        const auto& code = string_field(object["$code"], "$code");
        return bson_append_code(parent, k, len, code.c_str());
    }
    // The exact key match keeps this form apart from the lone "$code" above. The scope is built as
    // a complete document of its own, so wrappers inside it are converted too, and `scope` has to
    // live until the append has copied it.
    if (has_keys(object, {"$code", "$scope"})) {
        const auto& code = string_field(object["$code"], "$code");
        if (!object["$scope"].is_object()) fail("$scope must be a document");
        BsonDoc scope = extended_json_to_bson(object["$scope"]);
        return bson_append_code_with_scope(parent, k, len, code.c_str(), scope.get());
    }
    if (has_keys(object, {"$dbPointer"})) {
        const Json& p = object["$dbPointer"];
        // The tests run from left to right, each one making the next lookup valid; "$id" may be
        // indexed only after `p` is known to have it.
        if (!p.is_object() || !has_keys(p, {"$ref", "$id"}) || !p["$id"].is_object() || !has_keys(p["$id"], {"$oid"}))
            fail("$dbPointer requires the keys $ref and $id (an $oid)");
        bson_oid_t oid;
        parse_oid(string_field(p["$id"]["$oid"], "$oid"), oid);
        return bson_append_dbpointer(parent, k, len, string_field(p["$ref"], "$ref").c_str(), &oid);
    }
    // Query and update operators such as {"$gt": 5} end here and are then written as documents by
    // append_container.
    return false;
}

// Containers open on this thread below the top-level document, which is level 1. The
// conversion recurses once per level; the text readers bound the depth before parsing, and
// this holds for values that reach here by any other way.
thread_local std::size_t open_containers = 0;

// Holds one nesting level for the lifetime of a container. The destructor also runs while an
// exception unwinds, so a failed conversion leaves the thread's count as it found it. Copying is
// disabled because a copy would decrement twice.
struct ContainerLevel {
    ContainerLevel() {
        // The new container would be level open_containers + 2. With a limit of 100, the check
        // lets it in at 98 open ones (level 100) and refuses it at 99. It stands before the
        // increment because a constructor that throws gets no destructor call.
        if (open_containers + 1 >= base::kMaxNestingDepth) fail(std::string(base::kNestedTooDeeply));
        ++open_containers;
    }
    ~ContainerLevel() { --open_containers; }
    ContainerLevel(const ContainerLevel&) = delete;
    ContainerLevel& operator=(const ContainerLevel&) = delete;
};

// Writes an object or array in place: `child` shares the parent's buffer between begin and end, so
// nothing may be appended to `parent` until the child is closed. Elements go back through
// append_extended_json, which makes the two functions mutually recursive.
void append_container(bson_t* parent, std::string_view key, const Json& value) {
    ContainerLevel level;
    bson_t child;
    bool is_array = value.is_array();
    if (is_array)
        bson_append_array_begin(parent, key.data(), key_length(key), &child);
    else
        bson_append_document_begin(parent, key.data(), key_length(key), &child);
    std::size_t index = 0;
    for (auto it = value.begin(); it != value.end(); ++it, ++index) {
        if (is_array) {
            // libbson may point `index_key` at a string of its own or into `buffer`, so the buffer
            // must outlive the append. Ten digits are the most a 32-bit index needs.
            const char* index_key = nullptr;
            char buffer[16];
            std::size_t length = bson_uint32_to_string(static_cast<std::uint32_t>(index), &index_key, buffer, sizeof buffer);
            append_extended_json(&child, std::string_view(index_key, length), *it);
        } else {
            append_extended_json(&child, it.key(), it.value());
        }
    }
    bool closed = is_array ? bson_append_array_end(parent, &child) : bson_append_document_end(parent, &child);
    if (!closed) fail("document too large");
}

}  // namespace

// Dispatches on the JSON type. Scalars are appended here and share the check of `ok` at the end;
// objects are first tried as wrappers, and whatever remains goes to append_container, which raises
// its own errors.
void append_extended_json(bson_t* parent, std::string_view key, const Json& value) {
    const char* k = key.data();
    int len = key_length(key);
    bool ok = true;
    switch (value.type()) {
    case Json::value_t::null:
        ok = bson_append_null(parent, k, len);
        break;
    case Json::value_t::boolean:
        ok = bson_append_bool(parent, k, len, value.get<bool>());
        break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        // Must come before the int64 read, which would turn such a value negative.
        // 9223372036854775808 becomes a double, 2147483648 an int64 and 2147483647 an int32.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            ok = bson_append_double(parent, k, len, static_cast<double>(value.get<std::uint64_t>()));
            break;
        }
        std::int64_t v = value.get<std::int64_t>();
        if (v >= INT32_MIN && v <= INT32_MAX)
            ok = bson_append_int32(parent, k, len, static_cast<std::int32_t>(v));
        else
            ok = bson_append_int64(parent, k, len, v);
        break;
    }
    case Json::value_t::number_float:
        ok = bson_append_double(parent, k, len, value.get<double>());
        break;
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        // libbson takes the length as an int. Passing it explicitly, unlike relying on the
        // terminator, keeps any bytes after an embedded NUL.
        if (text.size() > static_cast<std::size_t>(INT32_MAX)) fail("string too long");
        ok = bson_append_utf8(parent, k, len, text.data(), static_cast<int>(text.size()));
        break;
    }
    case Json::value_t::object:
        if (append_wrapper(parent, key, value)) return;
        append_container(parent, key, value);
        return;
    case Json::value_t::array:
        append_container(parent, key, value);
        return;
    default:
        fail("unsupported JSON value");
    }
    if (!ok) fail("document too large");
}

// Runs the real conversion into a throwaway document, so this answer follows the same key sets as
// append_wrapper. {"$oid": "xyz"} is true through the catch, {"$gt": 5} is false. The cost is a
// full decoding of the value.
bool is_type_wrapper(const Json& value) {
    // No wrapper form has more than two keys, so larger objects are ruled out without a probe.
    if (!value.is_object() || value.empty() || value.size() > 2 || value.begin().key().size() < 2 ||
        value.begin().key()[0] != '$')
        return false;
    BsonDoc probe;
    try {
        return append_wrapper(probe.get(), "v", value);
    } catch (const BsonConversionError&) {
        return true;  // a wrapper key set with a bad value is still a wrapper
    }
}

// The top level is not tested for wrappers: {"$oid": "..."} passed here becomes a document with a
// field named "$oid". Its values and array elements do go through append_extended_json, so
// wrappers below the top are converted.
BsonDoc extended_json_to_bson(const Json& value) {
    BsonDoc doc;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) append_extended_json(doc.get(), it.key(), it.value());
    } else if (value.is_array()) {
        std::size_t index = 0;
        for (const auto& element : value) {
            const char* index_key = nullptr;
            char buffer[16];
            std::size_t length = bson_uint32_to_string(static_cast<std::uint32_t>(index++), &index_key, buffer, sizeof buffer);
            append_extended_json(doc.get(), std::string_view(index_key, length), element);
        }
    } else {
        fail("not a document or an array");
    }
    return doc;
}

}  // namespace zentrova::infrastructure::database::mongodb::parser
