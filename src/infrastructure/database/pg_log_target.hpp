#pragma once

#include <string_view>

namespace zentrova::infrastructure::database {

// Every line of the PostgreSQL driver is logged under its module's path.
inline constexpr std::string_view kPostgresTarget = "zentrova_lib::infrastructure::database::postgres_repository";

}  // namespace zentrova::infrastructure::database
