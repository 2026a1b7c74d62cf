// DatabaseRepository: the interface every database driver implements and every
// command working on an open connection calls.
//
// A driver object is held through std::shared_ptr, accepts calls from any thread and any
// number of concurrent calls, and lives until its last handle is released.
//
// The Part's "asynchronous" operations are expressed as blocking calls: commands run as tasks
// on the runtime's worker pool (which grows when every worker is busy), so a call that blocks
// on the server only holds its own task. An operation fails by throwing; the exception (a
// std::runtime_error carrying the driver's text, possibly with nested causes) is the error
// chain whose outermost message the calling command shows. The two "sync" operations
// (as_any, capabilities) never throw.
#pragma once

#include "domain/entities/catalog.hpp"
#include "domain/entities/connection.hpp"
#include "domain/entities/er_diagram.hpp"
#include "domain/entities/query_result.hpp"
#include "domain/services/statement_reader.hpp"
#include "base/runtime.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zentrova::domain::repositories {

// What a stream's first_sender carries: the first part of the result, or the error that
// ended the statement (the exception as thrown, to be rethrown by the receiver).
using StreamFirstResult = std::variant<entities::QueryResult, std::exception_ptr>;

// The first result itself, or the error rethrown.
inline entities::QueryResult take_first_result(StreamFirstResult first) {
    if (auto* error = std::get_if<std::exception_ptr>(&first)) std::rethrow_exception(*error);
    return std::get<entities::QueryResult>(std::move(first));
}

// Every driver is also the reader of its engine's statement texts (statement_reader.hpp): the
// safety gate grades exactly the statements the driver will hand to its engine. A driver
// that does not say otherwise reads texts by the shared rules.
// A bounded read found more rows than it may hold.
class ReadLimitExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DatabaseRepository : public services::StatementReader {
public:
    virtual ~DatabaseRepository() = default;

    // 1. as_any: the object as a concrete driver type, or nullptr when it is another driver.
    // Used by the Redis and MongoDB commands ("Not a Redis connection" otherwise).
    template <class Driver>
    Driver* as_any() noexcept {
        return dynamic_cast<Driver*>(this);
    }
    template <class Driver>
    const Driver* as_any() const noexcept {
        return dynamic_cast<const Driver*>(this);
    }

    // 2. The fixed capability row of the object's driver (DatabaseCapabilities::for_driver).
    virtual entities::DatabaseCapabilities capabilities() const = 0;

    // 3.
    virtual entities::QueryResult execute_query(const std::string& query) = 0;

    // 4. A failing statement is reported inside the result; throws only when the transaction
    // cannot be started or committed.
    virtual entities::TransactionResult execute_transaction(const std::vector<std::string>& queries) = 0;

    // 5. One page of a table.
    virtual entities::QueryResult execute_table_query(const std::string& table, const std::string& schema,
                                                      const std::optional<std::string>& where_clause,
                                                      const std::optional<std::string>& order_by,
                                                      std::int64_t limit, std::int64_t offset) = 0;

    // 6.
    virtual std::vector<entities::SchemaInfo> get_schemas() = 0;

    // 7. An absent schema means the driver's default.
    virtual std::vector<entities::DatabaseObject> get_objects(const std::optional<std::string>& schema) = 0;

    // 8.
    virtual entities::TableInfo get_table_info(const std::string& table,
                                               const std::optional<std::string>& schema) = 0;

    // 9.
    virtual std::vector<entities::ColumnInfo> get_columns(const std::string& table,
                                                          const std::optional<std::string>& schema) = 0;

    // 10. Table key (formed by the driver: schema, "." and table for the SQL drivers) -> columns.
    virtual entities::TableColumnsMap get_all_columns(const std::optional<std::string>& schema) = 0;

    // 11.
    virtual entities::ERDiagramData get_er_diagram(const std::optional<std::string>& schema) = 0;

    // 12.
    virtual std::string get_table_ddl(const std::string& table, const std::optional<std::string>& schema) = 0;

    // 13.
    virtual std::string get_function_ddl(const std::string& function_name,
                                         const std::optional<std::string>& schema) = 0;

    // 14. Sends the server process id of the session on pid_sender before the statement starts
    // (a fixed placeholder where there is none: 0 for SQLite, -1 for Redis and MongoDB), then
    // returns the result. The caller may pass the id to cancel_query meanwhile.
    virtual entities::QueryResult execute_query_cancellable(const std::string& query,
                                                            base::OneshotSender<std::int32_t> pid_sender) = 0;

    // 15. Whether the server accepted the cancel request.
    virtual bool cancel_query(std::int32_t pid) = 0;

    // 16. Results travel on the senders:
    //  - pid_sender, if given, gets the process id as for execute_query_cancellable, or is
    //    dropped unsent;
    //  - first_sender gets at most one value: a QueryResult with the columns and the first rows
    //    (once first_rows rows were read or first_ms ms passed since the first row, or the
    //    whole result when it ends sooner), or the error that ended the statement; dropping it
    //    unsent means a lost stream;
    //  - chunk_sender gets the remaining rows in order, the last chunk with done = true
    //    (send blocks while the channel is full); the stream also ends when it is dropped;
    //  - the driver stops reading once `token` is cancelled.
    // Returns when the stream has ended; never throws for the statement's own failure.
    virtual void stream_query_rows(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                                   base::OneshotSender<StreamFirstResult> first_sender,
                                   base::Sender<entities::StreamChunk> chunk_sender,
                                   base::CancellationToken token,
                                   std::optional<base::OneshotSender<std::int32_t>> pid_sender) = 0;

    // 17. Default: ignores the database and forwards to execute_query.
    virtual entities::QueryResult execute_query_with_db(const std::string& query,
                                                        const std::optional<std::string>& database) {
        (void)database;
        return execute_query(query);
    }

    // 18. Default: ignores the database and forwards to execute_query_cancellable.
    virtual entities::QueryResult execute_query_cancellable_with_db(
        const std::string& query, const std::optional<std::string>& database,
        base::OneshotSender<std::int32_t> pid_sender) {
        (void)database;
        return execute_query_cancellable(query, std::move(pid_sender));
    }

    // 19. Default: ignores the database and forwards to stream_query_rows.
    virtual void stream_query_rows_with_db(const std::string& query, const std::optional<std::string>& database,
                                           std::uint64_t first_rows, std::uint64_t first_ms,
                                           base::OneshotSender<StreamFirstResult> first_sender,
                                           base::Sender<entities::StreamChunk> chunk_sender,
                                           base::CancellationToken token,
                                           std::optional<base::OneshotSender<std::int32_t>> pid_sender) {
        (void)database;
        stream_query_rows(query, first_rows, first_ms, std::move(first_sender), std::move(chunk_sender),
                          std::move(token), std::move(pid_sender));
    }

    // Runs one reading statement so that it cannot change stored data whatever it calls
    // (the AI assistant's read path): PostgreSQL inside a read-only transaction that is rolled
    // back, SQLite on a query-only connection and refusing a second statement. Reading stops
    // with ReadLimitExceeded once the result holds more than `max_rows` rows. Drivers without
    // such a mode refuse.
    // Why a read-only run would refuse `query` before it reaches the server (a call whose
    // effect no rolled-back transaction undoes), or none. Asked before a confirmation, which
    // could not change the answer. Default: none.
    virtual std::optional<std::string> read_only_refusal(std::string_view query) const {
        (void)query;
        return std::nullopt;
    }
    virtual entities::QueryResult execute_read_only_query(const std::string& query, std::uint64_t max_rows) {
        (void)query;
        (void)max_rows;
        throw std::runtime_error("Read-only queries are not available for this connection");
    }

    // The same read-only run for an editor text the user may stop (the assistant's editor
    // runs): the session's process id goes on pid_sender before the statement starts, as for
    // execute_query_cancellable; `database` as for execute_query_with_db. Drivers without
    // transactions run only the commands they know to read and refuse the rest. Default: no
    // process id (the sender is dropped), the database ignored, execute_read_only_query.
    virtual entities::QueryResult execute_read_only_query_cancellable(const std::string& query, std::uint64_t max_rows,
                                                                      const std::optional<std::string>& database,
                                                                      base::OneshotSender<std::int32_t> pid_sender) {
        (void)database;
        { auto dropped = std::move(pid_sender); }
        return execute_read_only_query(query, max_rows);
    }

    // 20. True when the server answered.
    virtual bool test_connection() = 0;

    // 21.
    virtual std::string current_database() = 0;

    // 22.
    virtual std::string server_version() = 0;

protected:
    DatabaseRepository() = default;
    DatabaseRepository(const DatabaseRepository&) = default;
    DatabaseRepository& operator=(const DatabaseRepository&) = default;
};

}  // namespace zentrova::domain::repositories
