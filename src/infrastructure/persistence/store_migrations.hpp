// The schema of the application store and the numbered steps that bring a file of any
// earlier version up to the current one (5). The version reached is recorded in
// `schema_version`, one row per applied step.
//
// Each step runs in one transaction together with the row that records it, so a step that
// fails half-way leaves the file exactly as it was before the step and is applied again,
// from its first statement, on the next start.
#pragma once

#include "infrastructure/persistence/sqlite_database.hpp"

#include <cstdint>

namespace zentrova::infrastructure::persistence {

inline constexpr std::int64_t kCurrentSchemaVersion = 5;

// Creates `schema_version` if missing, reads the version (an unreadable version counts as
// 0) and applies every pending step in order. Throws SqliteError from the first failing
// step; later steps are not attempted.
void apply_migrations(Database& db);

}  // namespace zentrova::infrastructure::persistence
