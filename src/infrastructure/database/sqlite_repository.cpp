// Statements, transactions, table pages and the small informational operations of the
// SQLite driver. The catalog readers are in sqlite_catalog.cpp.
#include "infrastructure/database/sqlite_repository.hpp"

#include "domain/services/sqlite_sql_lexer.hpp"

#include "domain/services/sql_identifiers.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/sqlite_authorizer_grade.hpp"
#include "infrastructure/database/sqlite_catalog_rows.hpp"
#include "infrastructure/database/sqlite_execution.hpp"
#include "infrastructure/database/sqlite_row_stream.hpp"
#include "infrastructure/database/sqlite_statement_splitter.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace zentrova::infrastructure::database {

namespace {

namespace log = base::log;
using domain::entities::DatabaseCapabilities;
using domain::entities::DatabaseDriver;
using domain::entities::QueryExecutionResult;
using domain::entities::QueryResult;
using domain::entities::StreamChunk;
using domain::entities::TransactionResult;
using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The settings every pooled connection needs. Foreign keys are a per-connection switch in
// SQLite, so setting them on one connection would leave the others unchecked. WAL is a
// property of the file; asking again on a new connection costs nothing once it holds, and
// a database that refuses it is reported only once. Switching the mode is also the first
// read of the file: a file that is not a database at all fails the connect there, rather than
// answering "SELECT 1" and failing at the first look at its tables. Any other refusal (a lock,
// a read-only file, a folder where the -wal file cannot be made) leaves a readable database.
SqlitePool::Setup connection_setup() {
    auto warned = std::make_shared<std::atomic<bool>>(false);
    return [warned](sqlite3* db) {
        execute_script(db, "PRAGMA foreign_keys = ON");
        try {
            execute_script(db, "PRAGMA journal_mode = WAL");
        } catch (const std::exception& error) {
            const auto* refused = dynamic_cast<const SqliteError*>(&error);
            if (refused && refused->code() == SQLITE_NOTADB) throw;
            if (!warned->exchange(true))
                base::log::warn(kSqliteRepositoryTarget, "Could not enable WAL journal mode ({}), continuing with default",
                          error.what());
        }
    };
}

// A statement of the caller's that leaves its connection in a transaction (BEGIN, or a
// SAVEPOINT outside one) opened it: the connection goes back to the pool after this one
// statement and the transaction is rolled back there, unseen, so a later COMMIT or ROLLBACK
// would find none and what ran between would stay done. It is ended here and the statement
// reported failed, so that a script stops before the statements it meant to hold.
bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// Whether the text after a statement holds no statement of its own (white space, comments or
// empty statements only).
bool nothing_but_comments(sqlite3* db, std::string_view rest) {
    while (!is_blank(rest)) {
        try {
            SqlitePrepared prepared = prepare_first_statement(db, rest);
            if (prepared.statement) return false;
            if (prepared.rest.size() == rest.size()) return true;
            rest = prepared.rest;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

void refuse_opened_transaction(sqlite3* db) {
    if (sqlite3_get_autocommit(db)) return;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw std::runtime_error(
        "The transaction was not opened: each statement run here is committed by itself on a pooled connection, "
        "so a later COMMIT or ROLLBACK would find no transaction and the statements between would stay done.");
}

}  // namespace

std::shared_ptr<SqliteRepository> SqliteRepository::create(const std::string& url) {
    return create(url, SqlitePoolSettings{});
}

std::shared_ptr<SqliteRepository> SqliteRepository::create(const std::string& url, SqlitePoolSettings settings) {
    return std::make_shared<SqliteRepository>(SqlitePool::open(SqliteTarget::from_url(url), settings, connection_setup()));
}

SqliteRepository::SqliteRepository(std::shared_ptr<SqlitePool> pool) : pool_(std::move(pool)) {}

DatabaseCapabilities SqliteRepository::capabilities() const {
    return DatabaseCapabilities::for_driver(DatabaseDriver::SQLite);
}

QueryResult SqliteRepository::execute_statement(const std::string& query) {
    auto start = Clock::now();
    SqliteLease lease = pool_->acquire();
    SqliteRun run = run_statements(lease.get(), query);
    refuse_opened_transaction(lease.get());
    if (run.for_rows) return rows_to_query_result(std::move(run.rows), elapsed_ms(start), query);
    QueryResult result;
    result.affected_rows = run.changed;
    result.execution_time_ms = elapsed_ms(start);
    result.query = query;
    return result;
}

QueryResult SqliteRepository::execute_query(const std::string& query) { return execute_statement(query); }

QueryResult SqliteRepository::execute_read_only_query(const std::string& query, std::uint64_t max_rows) {
    auto start = Clock::now();
    SqliteLease lease = pool_->acquire();
    // SQLite would run every statement of the text, so a second one is refused outright.
    SqliteRows rows = fetch_single_read_only(lease, query, max_rows, "Multiple statements are not allowed.");
    return rows_to_query_result(std::move(rows), elapsed_ms(start), query);
}

QueryResult SqliteRepository::execute_query_cancellable(const std::string& query,
                                                        base::OneshotSender<std::int32_t> pid_sender) {
    pid_sender.send(0);
    return execute_statement(query);
}

bool SqliteRepository::cancel_query(std::int32_t) { return false; }

void SqliteRepository::stream_query_rows(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                                         base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                                         base::Sender<StreamChunk> chunk_sender, base::CancellationToken token,
                                         std::optional<base::OneshotSender<std::int32_t>> pid_sender) {
    if (pid_sender) pid_sender->send(0);
    const auto start = Clock::now();
    FirstResultSlot first(std::move(first_sender));
    std::uint64_t total_rows = 0;
    try {
        if (stream_single_read(query, first_rows, first_ms, start, first, chunk_sender, token)) return;
        // Anything else runs to its end and goes out whole, as execute_query gives it.
        QueryResult result = execute_statement(query);
        total_rows = result.rows.size();
        first->send(std::move(result));
    } catch (...) {
        if (first) first->send(std::current_exception());
    }
    StreamChunk last;
    last.chunk_index = 0;
    last.total_rows_so_far = total_rows;
    last.done = true;
    chunk_sender.send(std::move(last));
}

bool SqliteRepository::stream_single_read(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                                          Clock::time_point start, FirstResultSlot& first,
                                          base::Sender<StreamChunk>& chunk_sender,
                                          const base::CancellationToken& token) {
    SqliteLease lease = pool_->acquire();
    sqlite3* db = lease.get();
    SqlitePrepared prepared = prepare_first_statement(db, query);
    sqlite3_stmt* statement = prepared.statement.get();
    // Only a lone statement that reads is stepped row by row: one that writes (RETURNING)
    // would hold the database's write lock for as long as the page takes to read its rows,
    // and the statements of a script run in order, each to its end.
    if (!statement || sqlite3_column_count(statement) == 0 || !sqlite3_stmt_readonly(statement) ||
        !nothing_but_comments(db, prepared.rest))
        return false;

    StreamOptions options{query, first_rows, first_ms, start, [] { return StreamTime::now(); }};
    {
        SqliteRowStream rows(db, statement, token);
        auto outcome = pump_stream(rows, options, first, chunk_sender);
        // A failure after the first rows went out ended the stream with a done chunk naming it.
        if (outcome.end == StreamOutcome::End::Failed && !outcome.first_sent) {
            first->send(outcome.error);
            first.reset();
            StreamChunk last;
            last.done = true;
            chunk_sender.send(std::move(last));
        }
    }
    // A read leaves no transaction open; a connection that somehow holds one is not lent again.
    prepared.statement.reset();
    if (!sqlite3_get_autocommit(db)) lease.discard();
    return true;
}

TransactionResult SqliteRepository::execute_transaction(const std::vector<std::string>& queries) {
    auto start = Clock::now();
    TransactionResult outcome;
    outcome.results.reserve(queries.size());

    SqliteLease lease = pool_->acquire();
    sqlite3* db = lease.get();
    execute_script(db, "BEGIN");
    for (std::size_t i = 0; i < queries.size(); ++i) {
        std::string statement(domain::services::trim_unicode(queries[i]));
        if (statement.empty()) continue;
        auto statement_start = Clock::now();
        try {
            std::uint64_t changed = execute_for_effect(db, statement);
            outcome.total_rows_affected += changed;
            outcome.results.push_back(QueryExecutionResult{statement, changed, elapsed_ms(statement_start)});
        } catch (const std::exception& error) {
            // Returning the lease rolls the open transaction back.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            outcome.success = false;
            outcome.queries_executed = i;
            outcome.execution_time_ms = elapsed_ms(start);
            outcome.error = error.what();
            outcome.failed_at_index = i;
            return outcome;
        }
    }
    execute_script(db, "COMMIT");
    outcome.success = true;
    outcome.queries_executed = outcome.results.size();
    outcome.execution_time_ms = elapsed_ms(start);
    return outcome;
}

QueryResult SqliteRepository::execute_table_query(const std::string& table, const std::string&,
                                                  const std::optional<std::string>& where_clause,
                                                  const std::optional<std::string>& order_by, std::int64_t limit,
                                                  std::int64_t offset) {
    // The table is one of the main database's (the catalog lists no other); named alone, a
    // temporary table of that name on the borrowed connection would be read instead.
    std::string sql = "SELECT * FROM \"main\"." + domain::services::escape_identifier(table);
    if (where_clause && !where_clause->empty()) sql += " WHERE " + *where_clause;
    if (order_by && !order_by->empty()) sql += " " + *order_by;
    sql += fmt::format(" LIMIT {} OFFSET {}", limit, offset);

    auto start = Clock::now();
    SqliteLease lease = pool_->acquire();
    SqliteRows rows = fetch_single_read_only(lease, sql);
    return rows_to_query_result(std::move(rows), elapsed_ms(start), sql);
}

std::vector<std::string> SqliteRepository::split_statements(std::string_view text) const {
    return split_sqlite_statements(text);
}

std::vector<std::vector<domain::services::SqlToken>> SqliteRepository::grading_readings(
    std::string_view statement) const {
    return {domain::services::lex_sqlite_sql(statement)};
}

bool SqliteRepository::engine_reports_write(std::string_view statement) const {
    try {
        SqliteLease lease = pool_->acquire();
        return sqlite_statement_writes(lease.get(), statement);
    } catch (const std::exception&) {
        // No connection to ask: the rules' grade stands, and the run meets the same failure.
        return false;
    }
}

std::optional<domain::services::QueryAnalysis> SqliteRepository::engine_grade(std::string_view statement) const {
    try {
        SqliteLease lease = pool_->acquire();
        return sqlite_authorizer_grade(lease.get(), statement);
    } catch (const std::exception&) {
        // No connection to ask: the rules' grade stands, and the run meets the same failure.
        return std::nullopt;
    }
}

bool SqliteRepository::test_connection() {
    SqliteLease lease = pool_->acquire();
    if (query_catalog(lease.get(), "SELECT 1").empty()) throw std::runtime_error("SELECT 1 returned no row");
    return true;
}

std::string SqliteRepository::current_database() {
    SqliteLease lease = pool_->acquire();
    auto rows = query_catalog(lease.get(), "PRAGMA database_list");
    if (rows.empty()) return "sqlite";
    std::string file = rows.front().text("file").value_or("");
    if (file.empty()) return ":memory:";
    std::string name = std::filesystem::path(file).filename().string();
    return name.empty() ? file : name;
}

std::string SqliteRepository::server_version() {
    SqliteLease lease = pool_->acquire();
    auto rows = query_catalog(lease.get(), "SELECT sqlite_version() as version");
    if (rows.empty()) throw std::runtime_error("sqlite_version() returned no row");
    return "SQLite " + rows.front().required_text("version");
}

std::string SqliteRepository::get_function_ddl(const std::string&, const std::optional<std::string>&) {
    throw std::runtime_error("SQLite does not support user-defined stored functions");
}

}  // namespace zentrova::infrastructure::database
