#include "application/commands/query_execution/batch_queries.hpp"

#include "application/commands/mod.hpp"
#include "application/commands/query_execution/engine_gate.hpp"
#include "application/commands/query_execution/query_state.hpp"
#include "application/commands/query_execution/statement_log_text.hpp"
#include "domain/repositories/database_repository.hpp"
#include "domain/services/query_validator.hpp"
#include "domain/services/unicode_text.hpp"
#include "base/logging.hpp"

namespace zentrova::application::commands::query_execution {

namespace log = base::log;
using domain::services::QueryRiskLevel;

namespace {

// As the log lines show an optional text: None, or Some("…") around its quoted form.
std::string optional_text(const std::optional<std::string>& text) {
    return text ? "Some(" + base::log::quoted(*text) + ")" : "None";
}

// Engines whose pieces are statements of one SQL script (not Redis lines or MongoDB calls).
bool reads_sql_scripts(const domain::repositories::DatabaseRepository& engine) {
    const auto capabilities = engine.capabilities();
    return capabilities.has_sql && capabilities.editor_language != "redis" && capabilities.editor_language != "javascript";
}

// Refuses a text the gate does not let through as it was sent.
void check_piece(std::string_view text, const domain::services::QueryAnalysis& analysis, bool confirmed) {
    if (analysis.risk_level == QueryRiskLevel::blocked)
        throw gate_refusal(analysis.message.value_or("Operation blocked"), analysis);
    if (analysis.risk_level != QueryRiskLevel::safe && !confirmed)
        throw gate_refusal(fmt::format("Query '{}...' requires confirmation before execution.",
                                       base::log::truncate_utf8(text, 50)),
                           analysis);
}

// Each piece is handed to the engine as one text, so each is graded as the engine splits it;
// a SQL script is graded whole too, as what one piece sets up (a prepared statement, a
// function it creates) a later piece runs. The refusal carries the gravest of those grades,
// the earliest piece's on equal levels, so that it says what the script's own grade says.
void check_script(const domain::repositories::DatabaseRepository& engine, std::string_view script,
                  const std::vector<std::string>& statements, bool confirmed) {
    const bool whole_script = statements.size() >= 2 && reads_sql_scripts(engine);
    for (const auto& statement : statements) {
        auto analysis = analyze_for_engine(engine, statement);
        const bool refused = analysis.risk_level == QueryRiskLevel::blocked ||
                             (analysis.risk_level != QueryRiskLevel::safe && !confirmed);
        if (!refused) continue;
        if (whole_script && analysis.risk_level != QueryRiskLevel::blocked)
            if (auto whole = analyze_for_engine(engine, script); whole.risk_level > analysis.risk_level)
                analysis = std::move(whole);
        return check_piece(statement, analysis, confirmed);
    }
    if (whole_script) check_piece(script, analyze_for_engine(engine, script), confirmed);
}

}  // namespace

std::vector<std::string> split_script(std::string_view script) {
    std::vector<std::string> statements;
    std::size_t start = 0;
    while (start <= script.size()) {
        std::size_t end = script.find(';', start);
        if (end == std::string_view::npos) end = script.size();
        auto statement = domain::services::trim_unicode(script.substr(start, end - start));
        if (!statement.empty()) statements.emplace_back(statement);
        start = end + 1;
    }
    return statements;
}

std::vector<domain::entities::QueryResult> execute_queries(infrastructure::database::ConnectionPool& pool,
                                                           const std::string& connection_id,
                                                           const std::string& script, bool confirmed,
                                                           const std::optional<std::string>& database) {
    base::log::info(kQueryCommandsTarget, "🔍 Executing multiple queries on connection: {}", connection_id);
    auto driver = get_repo(pool, connection_id);

    auto statements = split_script(script);
    check_script(*driver, script, statements, confirmed);

    std::vector<domain::entities::QueryResult> results;
    results.reserve(statements.size());
    for (const auto& statement : statements) {
        if (base::log::enabled(base::log::Level::Debug, kQueryCommandsTarget))
            base::log::debug(kQueryCommandsTarget, "Executing: {}", statement_for_log(statement));
        try {
            results.push_back(driver->execute_query_with_db(statement, database));
        } catch (const std::exception& error) {
            base::log::error(kQueryCommandsTarget, "Query failed: {}", error.what());
            throw CommandError(fmt::format(
                "Error executing query '{}': {}. Note: {} previous queries were already executed and NOT rolled back.",
                statement, error.what(), results.size()));
        }
        base::log::info(kQueryCommandsTarget, "Query result: {} rows", results.back().rows.size());
    }
    base::log::info(kQueryCommandsTarget, "✅ Executed {} queries", results.size());
    return results;
}

domain::entities::TransactionResult execute_transaction(infrastructure::database::ConnectionPool& pool,
                                                        const std::string& connection_id,
                                                        const std::vector<std::string>& queries, bool confirmed) {
    base::log::info(kQueryCommandsTarget, "🔄 Starting transaction with {} queries on connection: {}", queries.size(),
              connection_id);
    // Destructive statements are refused first, confirmed or not; then a warning anywhere
    // needs the caller's confirmation.
    auto refuse = [](const domain::services::QueryAnalysis& analysis) {
        return gate_refusal(analysis.message.value_or(fmt::format(
                                "This {} operation is not allowed in table editor transactions.", analysis.operation_type)),
                            analysis);
    };
    std::vector<domain::services::QueryAnalysis> grades;
    grades.reserve(queries.size());
    for (const auto& query : queries) {
        grades.push_back(analyze_for_engine(pool, connection_id, query));
        const auto& analysis = grades.back();
        if (analysis.risk_level < QueryRiskLevel::dangerous) continue;
        base::log::warn(kQueryCommandsTarget, "Rejected {} query in transaction: {}", analysis.operation_type,
                  base::log::truncate_utf8(statement_for_log(query), 100));
        throw refuse(analysis);
    }
    if (queries.size() > 1 && reads_sql_scripts(*get_repo(pool, connection_id))) {
        // Read as one SQL script too: a function one query creates runs its body where a later
        // query calls it. Line breaks keep a query's closing line comment its own.
        std::string script;
        for (const auto& query : queries) script += query + "\n;\n";
        auto whole = analyze_for_engine(pool, connection_id, script);
        if (whole.risk_level >= QueryRiskLevel::dangerous) throw refuse(whole);
        if (whole.risk_level > QueryRiskLevel::safe) grades.push_back(std::move(whole));
    }
    for (std::size_t i = 0; i < grades.size() && !confirmed; ++i) {
        if (grades[i].risk_level != QueryRiskLevel::warning) continue;
        const std::string shown = i < queries.size() ? statement_for_log(queries[i])
                                                     : std::string("the whole script");
        base::log::warn(kQueryCommandsTarget, "Unconfirmed dangerous query rejected: {}",
                        base::log::truncate_utf8(shown, 100));
        throw gate_refusal(fmt::format("This {} operation requires confirmation. Please confirm before executing.",
                                       grades[i].operation_type),
                           grades[i]);
    }

    auto driver = get_repo(pool, connection_id);
    domain::entities::TransactionResult result;
    try {
        result = driver->execute_transaction(queries);
    } catch (const std::exception& error) {
        base::log::error(kQueryCommandsTarget, "Transaction failed: {}", error.what());
        throw CommandError::from(error);
    }
    if (result.success)
        base::log::info(kQueryCommandsTarget, "✅ Transaction committed: {} queries, {} rows affected, {}ms",
                  result.queries_executed, result.total_rows_affected, result.execution_time_ms);
    else
        base::log::info(kQueryCommandsTarget, "❌ Transaction rolled back at query {}: {}",
                  result.failed_at_index.value_or(0) + 1, result.error.value_or("Unknown error"));
    return result;
}

domain::entities::QueryResult execute_table_query(infrastructure::database::ConnectionPool& pool,
                                                  const TablePageRequest& request) {
    base::log::info(kQueryCommandsTarget, "🔍 Executing table query: {}.{}", request.schema, request.table);
    base::log::debug(kQueryCommandsTarget, "Where: {}, Order: {}, Limit: {}, Offset: {}",
               optional_text(request.where_clause), optional_text(request.order_by), request.limit,
               request.offset);
    // SQLite reads a negative LIMIT as none and a negative OFFSET as 0: a page must never pull
    // a whole table, nor come back as another page than the one asked for.
    if (request.limit < 0)
        throw CommandError(
            fmt::format("Failed to read the table page: the limit must be 0 or more, got {}", request.limit));
    if (request.offset < 0)
        throw CommandError(
            fmt::format("Failed to read the table page: the offset must be 0 or more, got {}", request.offset));
    auto driver = get_repo(pool, request.connection_id);

    domain::entities::QueryResult result;
    try {
        result = driver->execute_table_query(request.table, request.schema, request.where_clause, request.order_by,
                                             request.limit, request.offset);
    } catch (const std::exception& error) {
        base::log::error(kQueryCommandsTarget, "Table query failed: {}", error.what());
        throw CommandError::from(error);
    }
    base::log::info(kQueryCommandsTarget, "✅ Table query executed: {} rows, {}ms", result.rows.size(),
              result.execution_time_ms);
    return result;
}

}  // namespace zentrova::application::commands::query_execution
