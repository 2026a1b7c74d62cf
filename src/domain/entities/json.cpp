/*
 * Words the errors of the JSON readers and steps through the fields of a record. A RecordReader
 * checks the shape once when built; after that each field read asks next for a pointer to its
 * value, where null means the field is missing. The calling read method then decides whether that
 * is an error, none or a default.
 */
#include "domain/entities/json.hpp"

#include <fmt/format.h>

namespace zentrova::domain::entities {

void throw_invalid_type(const Json& value, std::string_view expected) {
    throw JsonReadError(fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected));
}

void throw_invalid_integer_value(const Json& value, std::string_view expected) {
    throw JsonReadError(fmt::format("invalid value: {}, expected {}", describe_unexpected(value), expected));
}

void throw_missing_field(std::string_view key) {
    throw JsonReadError(fmt::format("missing field `{}`", key));
}

void throw_unknown_variant(std::string_view value, std::initializer_list<std::string_view> accepted) {
    std::string list;
    for (auto name : accepted) {
        if (!list.empty()) list += ", ";
        list += fmt::format("`{}`", name);
    }
    throw JsonReadError(fmt::format("unknown variant `{}`, expected one of {}", value, list));
}

RecordReader::RecordReader(const Json& value, std::string_view record_name, std::size_t field_count,
                           std::size_t min_len)
    : value_(value), is_array_(value.is_array()) {
    std::string expected = fmt::format("struct {}", record_name);
    if (!value.is_object() && !value.is_array()) throw_invalid_type(value, expected);
    if (is_array_) {
        std::string shape =
            fmt::format("struct {} with {} element{}", record_name, field_count, field_count == 1 ? "" : "s");
        // With field_count 3 and min_len 2, arrays of 2 or 3 elements pass, 1 is too short and 4
        // too long. Objects get no such check.
        if (value.size() < min_len)
            throw JsonReadError(fmt::format("invalid length {}, expected {}", value.size(), shape));
        if (value.size() > field_count)
            throw JsonReadError(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
}

// The pointer leads into the caller's value, which must outlive the reader.
const Json* RecordReader::next(std::string_view key) {
    if (is_array_) {
        // The index moves on even past the end, so each field must be read once and in order; a
        // skipped read would shift the later fields.
        std::size_t i = index_++;
        return i < value_.size() ? &value_[i] : nullptr;
    }
    ++index_;
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
}

}  // namespace zentrova::domain::entities

namespace zentrova::domain::entities {

void throw_unknown_variant(std::string_view value, std::span<const std::string_view> accepted) {
    std::string list;
    for (auto name : accepted) {
        if (!list.empty()) list += ", ";
        list += fmt::format("`{}`", name);
    }
    throw JsonReadError(fmt::format("unknown variant `{}`, expected one of {}", value, list));
}

}  // namespace zentrova::domain::entities
