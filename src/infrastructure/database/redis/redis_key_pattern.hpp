// The glob patterns of SCAN ... MATCH, matched here the way the server matches them, byte for
// byte: `*` any run of bytes, `?` one byte, `[abc]`, `[^abc]` and `[a-z]` one byte of (or not
// of) a set, and `\` taking the next byte literally. The key browser filters the keys of each
// SCAN step itself so that it knows how many keys a step walked, which MATCH would hide.
#pragma once

#include <string_view>

namespace zentrova::infrastructure::database::redis {

bool redis_pattern_matches(std::string_view pattern, std::string_view key);

}  // namespace zentrova::infrastructure::database::redis
