// The log target of every line the application store writes.
#pragma once

#include <string_view>

namespace zentrova::infrastructure::persistence {

inline constexpr std::string_view kStoreTarget =
    "zentrova_lib::infrastructure::persistence::sqlite_connection_repository";

}  // namespace zentrova::infrastructure::persistence
