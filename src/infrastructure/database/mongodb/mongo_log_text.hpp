// MongoDB statement text as log lines show it: the string given for a pwd field
// (createUser, updateUser, db.createUser({... pwd: "..."})) and the new password of
// db.changeUserPassword(user, password) are replaced by "***"; the rest is kept as written.
#pragma once

#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb {

std::string with_passwords_masked(std::string_view text);

}  // namespace zentrova::infrastructure::database::mongodb
