// The schema of the application store and the numbered steps that bring a file of any
// earlier version up to the current one (5). The version reached is recorded in
// `schema_version`, one row per applied step.
//
// Each step runs in one write transaction (BEGIN IMMEDIATE) together with the row that
// records it, and reads the version inside it: a step that fails half-way leaves the file
// exactly as it was before the step and is applied again, from its first statement, on the
// next start, and two instances opening one folder never apply the same step twice.
//
// A file of a version above the current one belongs to a newer program: it is refused, and
// nothing is written to it.
#pragma once

#include "infrastructure/persistence/sqlite_database.hpp"

#include <cstdint>

namespace zentrova::infrastructure::persistence {

inline constexpr std::int64_t kCurrentSchemaVersion = 5;

// Reads the version (an unreadable version counts as 0), creates `schema_version` if
// missing and applies every pending step in order. Throws SqliteError from the first
// failing step; later steps are not attempted. Throws StoreError "The data folder was
// written by a newer version of Zentrova (schema N)" for a newer file.
void apply_migrations(Database& db);

// Only the refusal of a newer file, with a read: for before anything else touches it.
void refuse_newer_schema(Database& db);

}  // namespace zentrova::infrastructure::persistence
