// Optional texts as the log lines of the folder operations write them: None, or Some("id")
// with the text in double quotes, escaped as a debug string is (\" \\ \n \t \r \0, other
// control characters as \u{..}).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::persistence {

std::string debug_quoted(std::string_view text);
std::string debug_optional(const std::optional<std::string>& text);

}  // namespace zentrova::infrastructure::persistence
