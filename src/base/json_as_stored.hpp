// Reading a database's JSON text into Json only where Json holds it as the database does.
#pragma once

#include "base/json.hpp"

#include <optional>
#include <string_view>

namespace zentrova::base {

// The text's value, or none when Json would not hold it as written: nested deeper than the
// program's readers walk (every copy and dump recurses per level), a number that does not read
// back as itself through a double, a key named twice in one object (only one would be kept;
// asked with `keys_may_repeat`, for texts stored as written), an object whose keys the page's
// objects would list in another order (they list keys that read as array indexes first, in their
// numeric order), or not JSON at all. Such a text is best shown as the text itself, which the
// page reads without rounding or reordering.
std::optional<Json> read_json_as_stored(std::string_view text, bool keys_may_repeat);

}  // namespace zentrova::base
