// JSON values appended straight to a text, byte for byte as dump_json would write them.
//
// Hot writers (a stream's chunks) use these to write rows without first building a JSON tree:
// strings escaped as nlohmann escapes them (", \, \b \f \n \r \t, other control bytes as
// \u00xx, everything else as it stands; invalid UTF-8 replaced as dump_json replaces it),
// integers with all digits, finite floats in nlohmann's shortest form, other floats as null.
#pragma once

#include "domain/entities/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::domain::entities {

void append_json_string(std::string& out, std::string_view text);
void append_json_int(std::string& out, std::int64_t value);
void append_json_uint(std::string& out, std::uint64_t value);
void append_json_float(std::string& out, double value);
inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void append_json_null(std::string& out) { out += "null"; }
// A string, or null when there is none.
inline void append_json_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text) append_json_string(out, *text);
    else append_json_null(out);
}
// An array of strings.
inline void append_json_string_array(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, texts[i]);
    }
    out += ']';
}
// Any value, through nlohmann's own serializer (no intermediate string).
void append_json_value(std::string& out, const Json& value);

}  // namespace zentrova::domain::entities
