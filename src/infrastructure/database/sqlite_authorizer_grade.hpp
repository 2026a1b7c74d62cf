// The gate's grade of a SQLite statement from what the library itself reports while it
// compiles it: each statement of the text is prepared (never stepped) under an authorizer
// that records every action the compiled program would take (the tables it inserts into,
// updates or deletes from, the objects it drops, the triggers it creates, the files it
// attaches, the pragmas with their values, the functions it calls), and the prepare's own
// tail says where the library ends the statement. Nothing is run or created: ATTACH and
// VACUUM INTO open their files only when stepped.
//
// The actions of trigger programs are left out (they were asked about when the trigger
// was made), and so are the library's own bookkeeping writes to its schema tables.
#pragma once

#include "domain/services/query_validator.hpp"

#include <sqlite3.h>

#include <optional>
#include <string_view>

namespace zentrova::infrastructure::database {

// The gravest grade of the actions the library reports for `statement` and any statement
// it finds after it in the same text; none when the first statement cannot be prepared (it
// may name a table an earlier statement of the script creates). A later statement that
// cannot be prepared is graded by the token rules from where the library stopped.
std::optional<domain::services::QueryAnalysis> sqlite_authorizer_grade(sqlite3* db, std::string_view statement);

}  // namespace zentrova::infrastructure::database
