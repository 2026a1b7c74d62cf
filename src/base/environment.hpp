// The process environment behind one lock. glibc's getenv and setenv are not safe against
// each other, and provider keys are written while other threads read variables, so every
// read and write in the program goes through here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::base {

std::optional<std::string> get_env(std::string_view name);
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

}  // namespace zentrova::base
