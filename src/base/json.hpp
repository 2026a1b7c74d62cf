// The JSON type every layer speaks, and the two helpers that never throw on odd input.
//
// Records are written with nlohmann's ordered_json so that keys come out in declared order,
// which is part of the IPC contract. Reading records (with the wording the page expects)
// is the domain's job; this file only names the type and dumps and describes values.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace zentrova::base {

using Json = nlohmann::ordered_json;

// How an unexpected JSON value is named in an "invalid type" reason: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_unexpected(const Json& value);

// Serialises without ever throwing on invalid UTF-8 (bad bytes become U+FFFD).
std::string dump_json(const Json& value);

}  // namespace zentrova::base
