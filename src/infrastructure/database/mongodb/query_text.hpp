// Query texts of a MongoDB connection: the shell's "show" commands, one shell statement,
// or a bare JSON document run as a database command, each answered as a QueryResult.
#pragma once

#include "domain/entities/query_result.hpp"
#include "infrastructure/database/mongodb/bson_doc.hpp"
#include "infrastructure/database/mongodb/parser/mql.hpp"

#include <mongoc/mongoc.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb {

// The help text shown with every statement that cannot be read (19 lines).
extern const std::string_view MONGO_HELP_TEXT;

// What one call runs on: a leased client, the connection's default database and, inside a
// transaction, the session every operation is bound to.
struct MongoCall {
    mongoc_client_t* client = nullptr;
    std::string default_database;
    mongoc_client_session_t* session = nullptr;
    // Find and aggregate results come back as the reply's text (QueryResult::written) rather
    // than as cells: for the page, which reads nothing else of them.
    bool written_rows = false;
};

using StartMark = std::chrono::steady_clock::time_point;

// `database` absent or empty: the connection's default database. Throws std::runtime_error
// with the message the user sees.
domain::entities::QueryResult run_query_text(const MongoCall& call, std::string_view text,
                                             const std::optional<std::string>& database);

domain::entities::QueryResult execute_mql(const MongoCall& call, mongoc_database_t* db, const parser::MqlQuery& query,
                                          const std::string& text, StartMark start);

domain::entities::QueryResult run_database_command(const MongoCall& call, mongoc_database_t* db, const bson_t* command,
                                                   const std::string& text, StartMark start);

domain::entities::QueryResult collection_names_result(const MongoCall& call, mongoc_database_t* db,
                                                      const std::string& text, StartMark start);

domain::entities::QueryResult update_result_to_qr(std::int64_t matched, std::int64_t modified, const std::string& text,
                                                  std::uint64_t elapsed_ms);
domain::entities::QueryResult delete_result_to_qr(std::int64_t deleted, const std::string& text,
                                                  std::uint64_t elapsed_ms);

// The options document of one operation: empty, or holding the call's session id.
BsonDoc operation_opts(const MongoCall& call);

// Every document of a cursor, copied, with the cursor destroyed. An error before any document
// arrived is the operation's own failure (`first_failure`, "{}" the driver's message); a later
// one is a failure while reading (`read_failure`).
std::vector<BsonDoc> read_all(mongoc_cursor_t* cursor, std::string_view first_failure, std::string_view read_failure);

// The same, each document turned into its row as it arrives; with `written`, into its row's
// text (QueryResult::written).
domain::entities::QueryResult read_rows(mongoc_cursor_t* cursor, std::string_view first_failure,
                                        std::string_view read_failure, std::string query, StartMark start,
                                        bool written = false);

std::uint64_t elapsed_ms(StartMark start);

}  // namespace zentrova::infrastructure::database::mongodb
