// A script of statements, a table editor's transaction and a table page. None of them
// registers anything for Stop or pre-empts the editor's query on the connection.
#pragma once

#include "domain/entities/query_result.hpp"
#include "infrastructure/database/connection_pool.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::application::commands::query_execution {

// The statements of a script: split at every ";" (quotes and comments are not looked at),
// each trimmed of white space, empty ones dropped.
std::vector<std::string> split_script(std::string_view script);

// Grades every statement before running any, then runs them one after another, each
// committed on its own; the first failure ends the script without undoing the earlier ones.
std::vector<domain::entities::QueryResult> execute_queries(infrastructure::database::ConnectionPool& pool,
                                                           const std::string& connection_id,
                                                           const std::string& script, bool confirmed,
                                                           const std::optional<std::string>& database);

// Refuses the whole list when any statement is dangerous or blocked, or is a warning while
// `confirmed` is false; otherwise the driver runs it in one transaction, and a failing
// statement is reported in the result.
domain::entities::TransactionResult execute_transaction(infrastructure::database::ConnectionPool& pool,
                                                        const std::string& connection_id,
                                                        const std::vector<std::string>& queries, bool confirmed);

struct TablePageRequest {
    std::string connection_id;
    std::string table;
    std::string schema;
    std::optional<std::string> where_clause;
    std::optional<std::string> order_by;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
};

// The driver validates the filter and sort texts and builds the page query itself.
domain::entities::QueryResult execute_table_query(infrastructure::database::ConnectionPool& pool,
                                                  const TablePageRequest& request);

}  // namespace zentrova::application::commands::query_execution
