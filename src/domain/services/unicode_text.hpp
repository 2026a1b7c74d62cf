// Unicode white space on UTF-8 text: the trimming that statement grading and splitting
// share. Bytes that are not valid UTF-8 are never white space, so trimming stops at them.
#pragma once

#include <string_view>
#include <vector>

namespace zentrova::domain::services {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// `text` without its leading white space.
std::string_view trim_start_unicode(std::string_view text);

// `text` without leading and trailing white space.
std::string_view trim_unicode(std::string_view text);

// The non-empty pieces of `text` between runs of white space.
std::vector<std::string_view> split_at_unicode_white_space(std::string_view text);

}  // namespace zentrova::domain::services
