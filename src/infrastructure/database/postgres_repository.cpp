#include "infrastructure/database/postgres_repository.hpp"

#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/pg_bounded_read.hpp"
#include "infrastructure/database/pg_log_target.hpp"
#include "infrastructure/database/pg_query_classifier.hpp"
#include "infrastructure/database/pg_session_calls.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

namespace zentrova::infrastructure::database {

namespace log = base::log;
using domain::entities::DatabaseCapabilities;
using domain::entities::DatabaseDriver;
using domain::entities::QueryExecutionResult;
using domain::entities::QueryResult;
using domain::entities::TransactionResult;

namespace {

constexpr int kReadOnlyStatementTimeoutMs = 30'000;

std::uint64_t ms_since(PgClock::time_point start) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(PgClock::now() - start).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t command_rows(const PGresult* result) {
    const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
    if (!tuples || !*tuples) return 0;
    return std::stoull(tuples);
}

// The single value of a one-row, one-column text result.
std::string single_text(PgConnection& conn, const std::string& sql) {
    PgResultHandle result = conn.exec_params(sql, {}, 0);
    if (PQntuples(result.get()) < 1 || PQnfields(result.get()) < 1)
        throw PgError(PgError::Kind::Decode, "no rows returned by a query that expected to return at least one row");
    if (PQgetisnull(result.get(), 0, 0)) throw PgError(PgError::Kind::Decode, "unexpected null value");
    return PQgetvalue(result.get(), 0, 0);
}

constexpr const char* kTransactionNotOpenedMessage =
    "The transaction was not opened: each statement run here is committed by itself on a pooled session, so a "
    "later COMMIT or ROLLBACK would find no transaction and the statements between would stay done. Run them "
    "together in one DO block instead.";

// A statement of the caller's that leaves its session in a transaction block (BEGIN, START
// TRANSACTION) opened it: the session goes back to the pool after this one statement and the
// block is rolled back there, unseen. It is ended here and the statement reported failed, so
// that a script stops before the statements it meant to hold.
constexpr const char* kClientEncodingKeptMessage =
    "client_encoding stays UTF8 here: the statements are read and shown as UTF-8, and a session that reads "
    "them otherwise would run other text than was checked.";

// A statement whose session was given up after its cancel fails as the cancelled statement it
// is, not as a lost session (which a read would be run again for). Called in a catch block.
[[noreturn]] void rethrow_unless_given_up(const PgRunningStatements::Registration& running) {
    if (running.abandoned()) throw PgError(PgError::Kind::Cancelled, kGivenUpAfterCancelText);
    throw;
}

void refuse_opened_transaction(PgConnection& conn) {
    auto tx = PQtransactionStatus(conn.raw());
    if (tx != PQTRANS_INTRANS && tx != PQTRANS_INERROR) return;
    conn.exec_simple("ROLLBACK");
    throw PgError(PgError::Kind::Server, kTransactionNotOpenedMessage);
}

}  // namespace

std::shared_ptr<PostgresRepository> PostgresRepository::connect(const domain::entities::Connection& connection) {
    auto pool = std::make_shared<PgConnectionPool>(PgConnectParams::from_connection(connection));
    pool->connect_eagerly();
    return std::make_shared<PostgresRepository>(std::move(pool));
}

PostgresRepository::PostgresRepository(std::shared_ptr<PgConnectionPool> pool) : pool_(std::move(pool)) {}

DatabaseCapabilities PostgresRepository::capabilities() const {
    return DatabaseCapabilities::for_driver(DatabaseDriver::PostgreSQL);
}

QueryResult PostgresRepository::run_user_statement(PgConnection& conn, const std::string& sql,
                                                   PgClock::time_point start, Guard guard) {
    if (guard != Guard::ReadOnlyStandardStrings) conn.note_user_statement();
    if (guard == Guard::ReadOnly) conn.exec_simple("BEGIN READ ONLY");
    if (guard == Guard::ReadOnlyStandardStrings)
        conn.exec_simple("BEGIN READ ONLY; SET LOCAL standard_conforming_strings = on");
    // The editor's statements are kept prepared on their session: one run again (the same
    // text, as a user re-runs a query) is bound and executed in one round trip instead of two.
    const bool keep = guard == Guard::None;
    std::shared_ptr<const PgPreparedStatement> statement = keep ? conn.prepared(sql) : nullptr;
    PgResultHandle result;
    if (statement) {
        try {
            send_statement(conn, sql, statement->shape, /*single_row=*/false, statement->name);
            result = finish_statement(conn);
        } catch (const PgError& error) {
            if (!kept_statement_is_stale(error)) throw;
            conn.forget_prepared(sql);
            statement = nullptr;
        }
    }
    if (!statement) {
        auto prepared = std::make_shared<PgPreparedStatement>();
        if (keep) prepared->name = conn.next_statement_name();
        prepared->shape = describe_statement(conn, sql, type_names_, prepared->name);
        if (keep)
            if (auto pushed_out = conn.keep_prepared(sql, prepared)) conn.exec_simple("DEALLOCATE " + *pushed_out);
        statement = std::move(prepared);
        send_statement(conn, sql, statement->shape, /*single_row=*/false, statement->name);
        result = finish_statement(conn);
    }
    // The user's DEALLOCATE or DISCARD may have taken the kept statements with it.
    if (const char* tag = PQcmdStatus(result.get());
        tag && (std::strncmp(tag, "DEALLOCATE", 10) == 0 || std::strncmp(tag, "DISCARD", 7) == 0))
        conn.forget_all_prepared();
    const PgStatementShape& shape = statement->shape;
    std::uint64_t ms = ms_since(start);
    if (guard == Guard::None) refuse_opened_transaction(conn);
    // A table page only reads: rolling back also undoes a setting its filter changed.
    if (guard == Guard::ReadOnlyStandardStrings) conn.exec_simple("ROLLBACK");
    else if (guard != Guard::None) conn.exec_simple("COMMIT");
    // A statement that returns no rows reports what it did in its command tag: SELECT ... INTO
    // reads like a query and still creates and fills a table. The server's result says which it
    // is; the text's first word cannot (a parenthesised SELECT, EXPLAIN or VALUES on a line of
    // its own, CALL with INOUT arguments all return rows).
    const bool no_rows = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    if (no_rows) {
        QueryResult out;
        out.affected_rows = command_rows(result.get());
        out.execution_time_ms = ms;
        out.query = sql;
        return out;
    }
    return rows_to_query_result(result.get(), shape, ms, sql);
}

PooledConnection PostgresRepository::acquire_as_opened() const {
    PooledConnection conn = pool_->acquire(nullptr, PgSessionPreference::Untouched);
    // An editor statement may have switched this session's role or settings (SET ROLE hides the
    // catalog's rows, IntervalStyle writes the cast columns' text, statement_timeout stops the
    // read): it is read as the connection opened it.
    if (conn->ran_user_statements() &&
        !conn->discard_session_state(PgClock::now() + pool_->settings().acquire_timeout)) {
        std::string why = pg_connection_message(conn->raw());
        conn.discard();
        throw PgError(PgError::Kind::ConnectionLost, why.empty() ? "the session could not be reset" : why);
    }
    return conn;
}

QueryResult PostgresRepository::execute_once(const std::string& sql, Guard guard) {
    auto start = PgClock::now();
    const bool page = guard == Guard::ReadOnlyStandardStrings;
    PooledConnection conn = page ? acquire_as_opened() : pool_->acquire(nullptr, PgSessionPreference::UserTouched);
    // A table page's filter may call what changes the session (a setting, a lock): it must not
    // reach the next holder of the connection.
    if (page) conn.reset_session_on_return();
    return run_user_statement(*conn, sql, start, guard);
}

QueryResult PostgresRepository::execute_with_retry(const std::string& sql, Guard guard) {
    try {
        return execute_once(sql, guard);
    } catch (const std::exception& error) {
        if (!is_read_only_query(sql) || !is_connection_error(error)) throw;
        base::log::warn(kPostgresTarget, "Recoverable error on read-only query, retrying once: {}", error.what());
    }
    // The second run cannot write even if the statement calls a function that would.
    return execute_once(sql, guard == Guard::None ? Guard::ReadOnly : guard);
}

QueryResult PostgresRepository::read_only_once(const std::string& query, std::uint64_t max_rows,
                                               std::optional<base::OneshotSender<std::int32_t>> pid_sender) {
    if (auto refusal = read_only_refusal(query)) throw std::runtime_error(*refusal);
    auto start = PgClock::now();
    PooledConnection conn = acquire_as_opened();
    // Whatever the statement did to the session (a lock, a setting) goes with it.
    conn.reset_session_on_return();
    conn->note_user_statement();
    PgRunningStatements::Registration running;
    if (pid_sender) {
        const std::int32_t pid = conn->backend_pid();
        running = running_.add(pid, conn->raw());
        pid_sender->send(pid);
    }
    // A read the assistant starts ends by itself: a statement that sleeps or loops is stopped
    // by the server.
    conn->exec_simple(fmt::format("BEGIN READ ONLY; SET LOCAL statement_timeout = {}", kReadOnlyStatementTimeoutMs));
    // Whatever the statement did, nothing of it is kept: the transaction is always rolled back.
    auto roll_back = [&] {
        if (!conn) return;  // closed already, and the transaction with it
        try {
            conn->exec_simple("ROLLBACK");
        } catch (const std::exception&) {
            running = {};  // its socket is closed next
            conn.discard();
        }
    };
    try {
        PgStatementShape shape = describe_statement(*conn, query, type_names_);
        // Row by row: a statement that returns millions of rows is stopped at the limit rather
        // than held whole first.
        send_statement(*conn, query, shape, /*single_row=*/true);
        auto rows = read_rows_up_to(conn, shape, max_rows);
        std::uint64_t ms = ms_since(start);
        roll_back();
        if (!rows) throw domain::repositories::ReadLimitExceeded("the result holds more rows than may be read");
        return rows_to_query_result(std::move(*rows), shape, ms, query);
    } catch (const domain::repositories::ReadLimitExceeded&) {
        throw;
    } catch (...) {
        const bool given_up = running.abandoned();
        roll_back();
        if (given_up) throw PgError(PgError::Kind::Cancelled, kGivenUpAfterCancelText);
        throw;
    }
}

std::optional<std::string> PostgresRepository::read_only_refusal(std::string_view query) const {
    if (auto call = find_session_acting_call(query, session_reading().standard_strings))
        return session_acting_call_refusal(*call);
    return std::nullopt;
}

QueryResult PostgresRepository::execute_read_only_query(const std::string& query, std::uint64_t max_rows) {
    return read_only_once(query, max_rows, std::nullopt);
}

QueryResult PostgresRepository::execute_read_only_query_cancellable(const std::string& query, std::uint64_t max_rows,
                                                                    const std::optional<std::string>&,
                                                                    base::OneshotSender<std::int32_t> pid_sender) {
    return read_only_once(query, max_rows, std::move(pid_sender));
}

QueryResult PostgresRepository::execute_query(const std::string& query) {
    return execute_with_retry(query, Guard::None);
}

QueryResult PostgresRepository::execute_cancellable_once(
    const std::string& sql, std::optional<base::OneshotSender<std::int32_t>>& pid_sender, Guard guard,
    std::optional<std::int32_t>& known_as) {
    PooledConnection conn = pool_->acquire(nullptr, PgSessionPreference::UserTouched);
    std::int32_t pid = conn->backend_pid();
    PgRunningStatements::Registration running;
    if (pid_sender) {
        running = running_.add(pid, conn->raw());
        pid_sender->send(pid);
        pid_sender.reset();
        known_as = pid;
    } else if (known_as) {
        // A retry on another session: a Stop names the first one's id. Without this the retry
        // ran beyond every Stop (a garbled reply that left libpq waiting for bytes that never
        // come was answered only when the server went away).
        running = running_.add(*known_as, conn->raw());
    }
    try {
        return run_user_statement(*conn, sql, PgClock::now(), guard);
    } catch (...) {
        rethrow_unless_given_up(running);
    }
}

QueryResult PostgresRepository::execute_query_cancellable(const std::string& query,
                                                          base::OneshotSender<std::int32_t> pid_sender) {
    std::optional<base::OneshotSender<std::int32_t>> sender(std::move(pid_sender));
    std::optional<std::int32_t> known_as;
    try {
        return execute_cancellable_once(query, sender, Guard::None, known_as);
    } catch (const std::exception& error) {
        if (!is_read_only_query(query) || !is_connection_error(error)) throw;
        base::log::warn(kPostgresTarget, "Recoverable error on read-only query, retrying once: {}", error.what());
    }
    // A sender the first attempt did not use goes now: the retry reports no process id.
    sender.reset();
    return execute_cancellable_once(query, sender, Guard::ReadOnly, known_as);
}

bool PostgresRepository::cancel_query(std::int32_t pid) {
    // By the running session's own key (pg_running_statements.hpp); an id whose statement has
    // ended names nothing to cancel.
    return running_.cancel(pid).value_or(false);
}

TransactionResult PostgresRepository::execute_transaction(const std::vector<std::string>& queries) {
    auto start = PgClock::now();
    TransactionResult out;
    out.results.reserve(queries.size());
    // Grid edits name a query result's table as its query did: they run where the user's
    // statements ran, under the search_path those may have set.
    PooledConnection conn = pool_->acquire(nullptr, PgSessionPreference::UserTouched);
    conn->exec_simple("BEGIN");
    for (std::size_t i = 0; i < queries.size(); ++i) {
        std::string statement(domain::services::trim_unicode(queries[i]));
        if (statement.empty()) continue;
        auto statement_start = PgClock::now();
        try {
            PgResultHandle result = conn->exec_params(statement, {}, 0);
            // The later statements were graded as UTF-8: the server must go on reading them so.
            if (!conn->reads_utf8()) throw PgError(PgError::Kind::Server, kClientEncodingKeptMessage);
            std::uint64_t rows = command_rows(result.get());
            std::uint64_t ms = ms_since(statement_start);
            out.total_rows_affected += rows;
            out.results.push_back(QueryExecutionResult{statement, rows, ms});
            base::log::debug(kPostgresTarget, "Transaction query {}/{}: {} rows affected in {}ms", i + 1, queries.size(),
                       rows, ms);
        } catch (const PgError& error) {
            base::log::error(kPostgresTarget, "Transaction failed at query {}: {}", i + 1, error.what());
            try {
                conn->exec_simple("ROLLBACK");
            } catch (const PgError&) {
                conn.discard();  // the server ends the transaction with the session
            }
            out.success = false;
            out.queries_executed = out.results.size();
            out.execution_time_ms = ms_since(start);
            out.error = error.what();
            out.failed_at_index = i;
            return out;
        }
    }
    conn->exec_simple("COMMIT");
    out.success = true;
    out.queries_executed = out.results.size();
    out.execution_time_ms = ms_since(start);
    base::log::info(kPostgresTarget, "Transaction completed: {} queries, {} rows affected, {}ms", out.queries_executed,
              out.total_rows_affected, out.execution_time_ms);
    return out;
}

bool PostgresRepository::test_connection() {
    PooledConnection conn = pool_->acquire();
    single_text(*conn, "SELECT 1");
    return true;
}

std::string PostgresRepository::current_database() {
    PooledConnection conn = pool_->acquire();
    return single_text(*conn, "SELECT current_database()");
}

std::string PostgresRepository::server_version() {
    PooledConnection conn = pool_->acquire();
    return single_text(*conn, "SELECT version()");
}

std::vector<TableColumnType> PostgresRepository::table_column_types(const std::string& table,
                                                                    const std::string& schema) {
    const std::string key = fmt::format("{}.{}", schema, table);
    {
        std::shared_lock lock(column_type_cache_mutex_);
        if (auto it = column_type_cache_.find(key); it != column_type_cache_.end()) return it->second;
    }
    PgResult rows = run_params(kTableColumnTypesSql, {table, schema});
    std::vector<TableColumnType> columns;
    columns.reserve(static_cast<std::size_t>(rows.rows()));
    for (int r = 0; r < rows.rows(); ++r) {
        if (rows.is_null(r, 0) || rows.is_null(r, 1) || rows.is_null(r, 2))
            throw PgError(PgError::Kind::Decode, "unexpected null value in the column catalog");
        columns.push_back({std::string(rows.text(r, 0)), std::string(rows.text(r, 1)), std::string(rows.text(r, 2)),
                           rows.is_null(r, 3) ? 0 : std::atoi(std::string(rows.text(r, 3)).c_str()),
                           rows.is_null(r, 4) ? std::string() : std::string(rows.text(r, 4))});
    }
    {
        std::unique_lock lock(column_type_cache_mutex_);
        column_type_cache_[key] = columns;
    }
    return columns;
}

QueryResult PostgresRepository::execute_table_query(const std::string& table, const std::string& schema,
                                                    const std::optional<std::string>& where_clause,
                                                    const std::optional<std::string>& order_by, std::int64_t limit,
                                                    std::int64_t offset) {
    // The filter and sort are checked before the catalog is asked anything.
    check_table_query_clauses(where_clause, order_by);
    auto columns = table_column_types(table, schema);
    std::string statement = build_table_query(table, schema, where_clause, order_by, limit, offset, columns);
    base::log::debug(kPostgresTarget, "Executing table query with casts: {}", statement);
    return execute_with_retry(statement, Guard::ReadOnlyStandardStrings);
}

PgResult PostgresRepository::run_params(const std::string& sql, const PgParams& params) const {
    PooledConnection conn = acquire_as_opened();
    return PgResult(conn->exec_params(sql, params, 0));
}

std::vector<PgResult> PostgresRepository::run_all(const std::vector<PgStatement>& statements) const {
    std::vector<std::future<PgResult>> pending;
    pending.reserve(statements.size());
    for (const auto& statement : statements) {
        auto task = std::make_shared<std::packaged_task<PgResult()>>(
            [this, &statement] { return run_params(statement.sql, statement.params); });
        pending.push_back(task->get_future());
        base::spawn([task] { (*task)(); });
    }
    std::vector<PgResult> results;
    results.reserve(statements.size());
    std::exception_ptr first_failure;
    for (auto& future : pending) {
        try {
            results.push_back(future.get());
        } catch (...) {
            if (!first_failure) first_failure = std::current_exception();
            results.emplace_back();
        }
    }
    if (first_failure) std::rethrow_exception(first_failure);
    return results;
}

}  // namespace zentrova::infrastructure::database
