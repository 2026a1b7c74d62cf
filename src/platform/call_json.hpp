// Reading the JSON text of one call as the page's browser wrote it.
//
// JavaScript strings may hold lone UTF-16 surrogates (a broken emoji pasted into the editor),
// which JSON.stringify writes as "\ud800"; strict JSON readers refuse them, and a refused
// message would leave the page's call waiting for ever. They are read as U+FFFD, as browsers
// decode them, and so are byte sequences that are not UTF-8. A message that still cannot
// be read is answered when its id can be found in it.
#pragma once

#include "base/json.hpp"

#include <string_view>

namespace zentrova::platform {

// Whether the message nests deeper than a document argument may (the envelope and its
// arguments object add two levels); such a message is answered with base::kNestedTooDeeply
// and never parsed, so nothing walks a value deeper than the bound.
bool call_nested_too_deeply(std::string_view text);

// The parsed message, or a discarded value when it is not JSON even so.
base::Json parse_call_json(std::string_view text);

// The value of the top-level "id" key of a message that does not parse, read by itself
// (a number or a string); null when none can be found.
base::Json find_call_id(std::string_view text);

}  // namespace zentrova::platform
