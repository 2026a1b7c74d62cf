// Redis command text as log lines show it: the arguments that carry a password (AUTH, the
// AUTH of HELLO and MIGRATE, CONFIG SET requirepass or masterauth, the passwords and hashes
// of ACL SETUSER) are replaced by ***. Lines without such an argument are kept as written.
#pragma once

#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::redis {

std::string with_passwords_masked(std::string_view text);

}  // namespace zentrova::infrastructure::database::redis
