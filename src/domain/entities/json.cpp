#include "domain/entities/json.hpp"

#include <fmt/format.h>

namespace zentrova::domain::entities {

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        double d = value.get<double>();
        std::string text = fmt::format("{}", d);
        // The reader names whole floats with a trailing ".0".
        if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
        return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string:
        return fmt::format("string {}", dump_json(value));
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "unit value";
    }
}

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

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

RecordReader::RecordReader(const Json& value, std::string_view record_name, std::size_t field_count,
                           std::size_t min_len)
    : value_(value), is_array_(value.is_array()) {
    std::string expected = fmt::format("struct {}", record_name);
    if (!value.is_object() && !value.is_array()) throw_invalid_type(value, expected);
    if (is_array_) {
        std::string shape =
            fmt::format("struct {} with {} element{}", record_name, field_count, field_count == 1 ? "" : "s");
        if (value.size() < min_len)
            throw JsonReadError(fmt::format("invalid length {}, expected {}", value.size(), shape));
        if (value.size() > field_count)
            throw JsonReadError(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
}

const Json* RecordReader::next(std::string_view key) {
    if (is_array_) {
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
