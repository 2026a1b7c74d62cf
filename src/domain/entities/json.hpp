// JSON reading and writing shared by every record.
//
// The JSON type itself lives in the base; this file reads records from it. Reading reproduces the wording of the reader the page
// was built against: "invalid type: {unexpected}, expected {expected}", "missing field `x`",
// "unknown variant `x`, expected one of `a`, `b`", "invalid length N, expected ..." and
// "invalid value: integer `N`, expected i32". Callers prefix these reasons as they see fit.
#pragma once

#include "base/json.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zentrova::domain::entities {

using base::describe_unexpected;
using base::dump_json;
using base::Json;

// A value could not be read as the wanted type. what() is the reader's reason.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_invalid_type(const Json& value, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view key);
[[noreturn]] void throw_unknown_variant(std::string_view value,
                                        std::initializer_list<std::string_view> accepted);

// JsonRead<T>::read(value) reads one value; JsonRead<T>::expected() names T in reasons.
// Records provide `static T from_json_value(const Json&)` and `static constexpr const char*
// json_name`; enumerations provide the same through their own specialisation.
template <class T, class = void>
struct JsonRead;

template <>
struct JsonRead<std::string> {
    static std::string expected() { return "a string"; }
    static std::string read(const Json& v) {
        if (!v.is_string()) throw_invalid_type(v, expected());
        return v.get<std::string>();
    }
};

template <>
struct JsonRead<bool> {
    static std::string expected() { return "a boolean"; }
    static bool read(const Json& v) {
        if (!v.is_boolean()) throw_invalid_type(v, expected());
        return v.get<bool>();
    }
};

template <>
struct JsonRead<double> {
    static std::string expected() { return "f64"; }
    static double read(const Json& v) {
        if (!v.is_number()) throw_invalid_type(v, expected());
        return v.get<double>();
    }
};

template <>
struct JsonRead<float> {
    static std::string expected() { return "f32"; }
    static float read(const Json& v) {
        if (!v.is_number()) throw_invalid_type(v, expected());
        return static_cast<float>(v.get<double>());
    }
};

template <class T>
constexpr const char* integer_type_name() {
    if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else return "u64";
}

[[noreturn]] void throw_invalid_integer_value(const Json& value, std::string_view expected);

// Integers: a JSON integer within the type's range. A float is an invalid type; an integer
// out of range is an invalid value, as the page's reader reports them.
template <class T>
struct JsonRead<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static std::string expected() { return integer_type_name<T>(); }
    static T read(const Json& v) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                throw_invalid_integer_value(v, expected());
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0) throw_invalid_integer_value(v, expected());
                if (static_cast<std::uint64_t>(i) >
                    static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    throw_invalid_integer_value(v, expected());
            } else {
                if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                    throw_invalid_integer_value(v, expected());
            }
            return static_cast<T>(i);
        }
        throw_invalid_type(v, expected());
    }
};

template <class T>
struct JsonRead<std::vector<T>> {
    static std::string expected() { return "a sequence"; }
    static std::vector<T> read(const Json& v) {
        if (!v.is_array()) throw_invalid_type(v, expected());
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(JsonRead<T>::read(item));
        return out;
    }
};

template <class T>
struct JsonRead<std::map<std::string, T>> {
    static std::string expected() { return "a map"; }
    static std::map<std::string, T> read(const Json& v) {
        if (!v.is_object()) throw_invalid_type(v, expected());
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), JsonRead<T>::read(it.value()));
        return out;
    }
};

// Any JSON value is accepted as it stands.
template <>
struct JsonRead<Json> {
    static std::string expected() { return "any valid JSON value"; }
    static Json read(const Json& v) { return v; }
};

// Null reads as none; anything else must be a T.
template <class T>
struct JsonRead<std::optional<T>> {
    static std::string expected() { return JsonRead<T>::expected(); }
    static std::optional<T> read(const Json& v) {
        if (v.is_null()) return std::nullopt;
        return JsonRead<T>::read(v);
    }
};

// Records: any type with a static from_json_value and a json_name.
template <class T>
struct JsonRead<T, std::void_t<decltype(T::from_json_value(std::declval<const Json&>())),
                               decltype(T::json_name)>> {
    static std::string expected() { return std::string("struct ") + T::json_name; }
    static T read(const Json& v) { return T::from_json_value(v); }
};

template <class T>
T read_json(const Json& v) {
    return JsonRead<T>::read(v);
}

// Reads one record from either of its two accepted forms: an object keyed by field name, or
// the sequence form, an array of the fields in declared order. `min_len` is the shortest
// array accepted; fields past it may be left off the end and then read as missing.
//
// Use: construct, then read each field in declared order with required/optional/or_default.
class RecordReader {
public:
    RecordReader(const Json& value, std::string_view record_name, std::size_t field_count,
                 std::size_t min_len);

    template <class T>
    T required(std::string_view key) {
        const Json* v = next(key);
        if (!v) throw_missing_field(key);
        return JsonRead<T>::read(*v);
    }

    // Missing or null: none.
    template <class T>
    std::optional<T> optional(std::string_view key) {
        const Json* v = next(key);
        if (!v || v->is_null()) return std::nullopt;
        return JsonRead<T>::read(*v);
    }

    // Missing: the default. Null is a type error, as for a required field.
    template <class T>
    T or_default(std::string_view key, T fallback) {
        const Json* v = next(key);
        if (!v) return fallback;
        return JsonRead<T>::read(*v);
    }

    // Missing or null: the default (for fields the record declares as tolerant of null).
    template <class T>
    T or_default_nullable(std::string_view key, T fallback) {
        const Json* v = next(key);
        if (!v || v->is_null()) return fallback;
        return JsonRead<T>::read(*v);
    }

private:
    const Json* next(std::string_view key);

    const Json& value_;
    bool is_array_;
    std::size_t index_ = 0;
};

}  // namespace zentrova::domain::entities

namespace zentrova::domain::entities {

// As above, for callers that hold the accepted names in an array (the enumeration tables of
// the entity headers).
[[noreturn]] void throw_unknown_variant(std::string_view value, std::span<const std::string_view> accepted);

}  // namespace zentrova::domain::entities
