/*
 * Names JSON values for error messages and serialises them; strings are described through the
 * serialiser, so quotes and control characters come out escaped.
 */
#include "base/json.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace zentrova::base {

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Parsed non-negative integers are stored unsigned, so those above the int64 maximum keep
    // their value here.
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        double d = value.get<double>();
        // 5.0 formats as "5" and ends as "5.0"; 1e+20 has an "e", and the "n" leaves "inf" and
        // "nan" alone.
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
    // Binary and discarded values end up here.
    default:
        return "unit value";
    }
}

std::string dump_json(const Json& value) {
    // Indent -1 keeps the output on one line; false leaves non-ASCII characters unescaped.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zentrova::base
