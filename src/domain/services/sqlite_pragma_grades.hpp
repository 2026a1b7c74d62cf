// How far a SQLite PRAGMA reaches. Settings of the connection it runs on (foreign_keys = ON,
// busy_timeout, cache_size, optimize, wal_checkpoint, ...) and the reading pragmas are safe;
// one that writes the database file or its schema (journal_mode, writable_schema,
// user_version = ..., page_size = ...) or that switches off a check on the data asks, naming
// the pragma. A pragma the list does not know asks when it is given a value.
#pragma once

#include "domain/services/query_validator.hpp"

#include <optional>
#include <string_view>

namespace zentrova::domain::services {

// `name` and `value` as written (any case); no value for the reading form "PRAGMA name".
QueryAnalysis grade_sqlite_pragma(std::string_view name, std::optional<std::string_view> value);

// Whether the pragma `name` (any case) only reads even when given an argument, such as
// table_info(t): for every other pragma an argument is a value it sets.
bool sqlite_pragma_reads_with_argument(std::string_view name);

}  // namespace zentrova::domain::services
