// The MongoDB editor statements known to only read, for the runs that must not change anything
// (the assistant's editor runs): the "show" commands and the shell calls that read. A database
// command (runCommand or a bare document) and an aggregation that writes ($out, $merge) are no
// reads; neither is a text the parser cannot read.
#pragma once

#include <string_view>

namespace zentrova::infrastructure::database::mongodb {

bool is_known_read_statement(std::string_view text);

}  // namespace zentrova::infrastructure::database::mongodb
