// The Redis commands known to only read, for the runs that must not change anything (the
// assistant's editor runs): a command not in the list, or a subcommand of a mixed command
// (MEMORY, OBJECT, CONFIG ...) not known to read, is no read.
#pragma once

#include <string>
#include <vector>

namespace zentrova::infrastructure::database::redis {

bool is_known_read(const std::vector<std::string>& tokens);

}  // namespace zentrova::infrastructure::database::redis
