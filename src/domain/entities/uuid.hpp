// UUID v4 texts: 36 lower-case hexadecimal characters in 8-4-4-4-12 groups.
#pragma once

#include <string>
#include <string_view>

namespace zentrova::domain::entities {

// 128 random bits from the system's source with the version 4 and RFC 4122 variant bits set.
std::string new_uuid_v4();

// Whether `text` has exactly the form new_uuid_v4 produces.
bool is_uuid_v4(std::string_view text);

}  // namespace zentrova::domain::entities
