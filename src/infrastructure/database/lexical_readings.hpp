// How PostgreSQL and SQLite read a text when no connection to either is at hand: where each
// ends its statements, the tokens it grades, and whether its own rules call a statement a
// write. Used to grade a text for an engine that is named but not connected.
#pragma once

#include "domain/services/statement_reader.hpp"

namespace zentrova::infrastructure::database {

const domain::services::StatementReader& postgres_lexical_reading();
const domain::services::StatementReader& sqlite_lexical_reading();

}  // namespace zentrova::infrastructure::database
