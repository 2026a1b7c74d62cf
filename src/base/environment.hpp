// The process environment as the program sees it. glibc's setenv races the getenv of every
// library that reads variables on its own threads (libcurl, libpq, GLib), and a lock of ours
// cannot order their reads, so the program never writes the real environment once threads
// run. Its own variables (provider keys, the local model server's address) live in an
// overlay that `get_env` reads first; a removal masks an inherited value. Child processes
// inherit only the real environment, so no key reaches them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::base {

std::optional<std::string> get_env(std::string_view name);
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

}  // namespace zentrova::base
