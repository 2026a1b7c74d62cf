// The driver of a connected PostgreSQL connection.
//
// It owns the pool of sessions (2 to 10, pg_connection_pool.hpp) and runs every operation
// on sessions taken from it: statements and transactions here, streaming, table paging,
// and the catalog, DDL and ER reading (whose definitions live in postgres_catalog.cpp).
//
// For the catalog operations two helpers run the driver's own statements:
//   - run_params(sql, params): one statement with text parameters ($1, $2, ...; none means
//     NULL) on a pooled session; the result comes in text form as a PgResult. Throws
//     PgError carrying the server's message.
//       PgResult r = run_params("SELECT relname FROM pg_class WHERE relnamespace = $1::regnamespace", {schema});
//       for (int i = 0; i < r.rows(); ++i) use(r.text(i, 0));
//   - run_all(statements): several statements started together, each on a pooled session of
//     its own (so one call may hold as many sessions as it has statements); it returns when
//     every one has finished, results in the order given, and throws the failure of the
//     first failing statement (in that order) only after all have finished.
#pragma once

#include "domain/entities/connection.hpp"
#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/pg_connection_pool.hpp"
#include "infrastructure/database/pg_result.hpp"
#include "infrastructure/database/pg_running_statements.hpp"
#include "infrastructure/database/pg_statement.hpp"
#include "infrastructure/database/row_stream_pump.hpp"
#include "infrastructure/database/pg_table_query.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova::infrastructure::database {

struct PgStatement {
    std::string sql;
    PgParams params;
};

class PostgresRepository : public domain::repositories::DatabaseRepository {
public:
    // Opens the pool for a saved connection (its password filled in) and connects it
    // eagerly; fails with libpq's message or the pool's time-out text.
    static std::shared_ptr<PostgresRepository> connect(const domain::entities::Connection& connection);

    explicit PostgresRepository(std::shared_ptr<PgConnectionPool> pool);

    domain::entities::DatabaseCapabilities capabilities() const override;
    domain::entities::QueryResult execute_query(const std::string& query) override;
    domain::entities::TransactionResult execute_transaction(const std::vector<std::string>& queries) override;
    domain::entities::QueryResult execute_table_query(const std::string& table, const std::string& schema,
                                                      const std::optional<std::string>& where_clause,
                                                      const std::optional<std::string>& order_by,
                                                      std::int64_t limit, std::int64_t offset) override;

    // Catalog, DDL and ER reading: postgres_catalog.cpp.
    std::vector<domain::entities::SchemaInfo> get_schemas() override;
    std::vector<domain::entities::DatabaseObject> get_objects(const std::optional<std::string>& schema) override;
    domain::entities::TableInfo get_table_info(const std::string& table,
                                               const std::optional<std::string>& schema) override;
    std::vector<domain::entities::ColumnInfo> get_columns(const std::string& table,
                                                          const std::optional<std::string>& schema) override;
    domain::entities::TableColumnsMap get_all_columns(const std::optional<std::string>& schema) override;
    domain::entities::ERDiagramData get_er_diagram(const std::optional<std::string>& schema) override;
    std::string get_table_ddl(const std::string& table, const std::optional<std::string>& schema) override;
    std::string get_function_ddl(const std::string& function_name,
                                 const std::optional<std::string>& schema) override;

    domain::entities::QueryResult execute_query_cancellable(
        const std::string& query, base::OneshotSender<std::int32_t> pid_sender) override;
    bool cancel_query(std::int32_t pid) override;
    void stream_query_rows(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                           base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                           base::Sender<domain::entities::StreamChunk> chunk_sender,
                           base::CancellationToken token,
                           std::optional<base::OneshotSender<std::int32_t>> pid_sender) override;
    // The statements the server runs for a text (pg_statement_splitter), and whether one
    // that reads as a query can write (statement_can_write).
    std::vector<std::string> split_statements(std::string_view text) const override;
    bool engine_reports_write(std::string_view statement) const override;
    // Comments as the server reads them: block comments nest, line comments end at a line
    // feed or a carriage return.
    std::vector<std::vector<domain::services::SqlToken>> grading_readings(std::string_view statement) const override;
    // The server's own grammar (pg_statement_grading.hpp), with the session's
    // standard_conforming_strings and version, read once per connection.
    domain::services::EngineParse parse_statements(std::string_view text) const override;
    std::optional<bool> engine_says_reads(std::string_view statement) const override;
    domain::services::ScriptParse parse_script(std::string_view text) const override;
    bool script_parse_splits(std::string_view text) const override;

    bool test_connection() override;
    std::string current_database() override;
    std::string server_version() override;

    PgResult run_params(const std::string& sql, const PgParams& params = {}) const;
    std::vector<PgResult> run_all(const std::vector<PgStatement>& statements) const;

    PgConnectionPool& pool() const { return *pool_; }
    // How long a statement may go on after its first cancel request before its session is
    // given up (10 s; tests shorten it).
    void set_cancel_grace(std::chrono::milliseconds grace) {
        running_.set_cancel_grace(grace);
        cancel_grace_ = grace;
    }

    // A session still held by a call the grace after the close is given up: a statement that
    // no Stop reaches (a table page, a save, the tree's reads) on a server that stopped
    // answering would otherwise hold its call and worker until the server answers again.
    void disconnected() { pool_->give_up_held_after(cancel_grace_); }
    // The program is ending: the pool closes now (PgConnectionPool::close).
    void shut_down() { pool_->close(); }

    std::optional<std::string> read_only_refusal(std::string_view query) const override;
    domain::entities::QueryResult execute_read_only_query(const std::string& query, std::uint64_t max_rows) override;
    domain::entities::QueryResult execute_read_only_query_cancellable(
        const std::string& query, std::uint64_t max_rows, const std::optional<std::string>& database,
        base::OneshotSender<std::int32_t> pid_sender) override;

private:
    // How a statement is wrapped: alone, or in a read-only transaction (a retry after a lost
    // session, and table pages, whose filter text must not be able to write), with
    // standard string quoting forced for the page filters' checks to hold.
    enum class Guard { None, ReadOnly, ReadOnlyStandardStrings };

    // A session for the program's own reads, without what the user's statements changed in it.
    PooledConnection acquire_as_opened() const;
    domain::entities::QueryResult execute_with_retry(const std::string& sql, Guard guard);
    domain::entities::QueryResult execute_once(const std::string& sql, Guard guard);
    domain::entities::QueryResult run_user_statement(PgConnection& conn, const std::string& sql,
                                                     PgClock::time_point start, Guard guard);
    // `known_as`: the process id the caller already holds (the first attempt's), under which a
    // retry is registered so that a Stop still reaches it.
    domain::entities::QueryResult execute_cancellable_once(
        const std::string& sql, std::optional<base::OneshotSender<std::int32_t>>& pid_sender, Guard guard,
        std::optional<std::int32_t>& known_as);
    std::exception_ptr stream_once(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                                   FirstResultSlot& first, base::Sender<domain::entities::StreamChunk> chunks,
                                   const base::CancellationToken& token,
                                   std::optional<base::OneshotSender<std::int32_t>>& pid_slot, Guard guard);
    domain::entities::QueryResult read_only_once(const std::string& query, std::uint64_t max_rows,
                                                 std::optional<base::OneshotSender<std::int32_t>> pid_sender);
    std::vector<TableColumnType> table_column_types(const std::string& table, const std::string& schema);

    // What the session tells of how it reads a text, asked once: standard_conforming_strings
    // and the server's major version (none when no session could be had).
    struct SessionReading {
        bool standard_strings = true;
        std::optional<int> server_major;
        std::string user;  // the session's role, whose name "$user" in the search path stands for
    };
    const SessionReading& session_reading() const;
    // Whether a relation name without schema finds an existing relation outside the temporary
    // schema, in the schemas a session of the user's statements searches; false when no session
    // answers (the grade then reads the statement alone).
    bool finds_relation_outside_temp(std::string_view name) const;
    // Whether a relation of `name` made in `schema` (empty: the first schema of the search path
    // that exists) hides an existing one of a schema a session of the user's statements searches
    // after it (RelationLookup); false when no session answers. `search_path` keeps, for one
    // text, the schemas that session searches, in order: the catalog is asked of a name only
    // where the new relation's schema comes before another of them.
    bool finds_relation_after(std::string_view name, std::string_view schema,
                              std::optional<std::vector<std::string>>& search_path) const;

    std::shared_ptr<PgConnectionPool> pool_;
    mutable std::once_flag session_reading_once_;
    mutable SessionReading session_reading_;
    std::shared_mutex column_type_cache_mutex_;
    std::unordered_map<std::string, std::vector<TableColumnType>> column_type_cache_;
    mutable PgTypeNames type_names_;
    PgRunningStatements running_;
    std::chrono::milliseconds cancel_grace_{10'000};
};

}  // namespace zentrova::infrastructure::database
