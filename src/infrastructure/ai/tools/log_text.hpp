// Statement texts as the tools' log lines show them: every string constant (quoted, E'...',
// U&'...', dollar-quoted) is replaced by '***', since a statement may carry a password or
// another secret in one (ALTER ROLE ... PASSWORD '...', a connection string).
#pragma once

#include <string>
#include <string_view>

namespace zentrova::infrastructure::ai::tools {

std::string with_literals_masked(std::string_view sql);

}  // namespace zentrova::infrastructure::ai::tools
