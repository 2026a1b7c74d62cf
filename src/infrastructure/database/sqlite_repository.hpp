// The driver for SQLite database files.
//
// SQLite has no server: there is no process to cancel (process id 0, cancel always false).
// A streamed statement that reads is stepped as its rows are handed on (first rows, growing
// chunks, a done chunk, as PostgreSQL's), so its memory stays bounded whatever its size, and
// its cancellation token stops it between rows; any other text runs to its end and arrives
// whole as the first result followed by one empty final chunk. Every operation borrows a
// pooled connection for its own duration (a transaction keeps one from its start to its end,
// a stream to its last row). The file is presented as one schema, "main"; schema arguments
// are ignored. The driver's operations write no log lines of their own.
#pragma once

#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/row_stream_pump.hpp"
#include "infrastructure/database/sqlite_pool.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database {

inline constexpr std::string_view kSqliteRepositoryTarget = "zentrova_lib::infrastructure::database::sqlite_repository";

class SqliteRepository : public domain::repositories::DatabaseRepository {
public:
    // SqliteRepository::new: opens the pool on the file the URL names ("sqlite://path",
    // "sqlite://:memory:"), connecting once eagerly; a file that does not exist is not
    // created. Every connection the pool opens gets foreign keys switched on (a failure
    // refuses the connection, and so fails the connect) and is asked for WAL journalling (a
    // failure is logged once as a warning and ignored).
    static std::shared_ptr<SqliteRepository> create(const std::string& url);
    static std::shared_ptr<SqliteRepository> create(const std::string& url, SqlitePoolSettings settings);

    explicit SqliteRepository(std::shared_ptr<SqlitePool> pool);

    domain::entities::DatabaseCapabilities capabilities() const override;
    domain::entities::QueryResult execute_query(const std::string& query) override;
    domain::entities::TransactionResult execute_transaction(const std::vector<std::string>& queries) override;
    // Builds one statement from the table and the two clauses. It must compile to exactly
    // one statement and runs on a query-only connection, so neither clause can end the
    // statement early or change data.
    domain::entities::QueryResult execute_table_query(const std::string& table, const std::string& schema,
                                                      const std::optional<std::string>& where_clause,
                                                      const std::optional<std::string>& order_by, std::int64_t limit,
                                                      std::int64_t offset) override;

    std::vector<domain::entities::SchemaInfo> get_schemas() override;
    std::vector<domain::entities::DatabaseObject> get_objects(const std::optional<std::string>& schema) override;
    domain::entities::TableInfo get_table_info(const std::string& table,
                                               const std::optional<std::string>& schema) override;
    std::vector<domain::entities::ColumnInfo> get_columns(const std::string& table,
                                                          const std::optional<std::string>& schema) override;
    domain::entities::TableColumnsMap get_all_columns(const std::optional<std::string>& schema) override;
    domain::entities::ERDiagramData get_er_diagram(const std::optional<std::string>& schema) override;
    std::string get_table_ddl(const std::string& table, const std::optional<std::string>& schema) override;
    std::string get_function_ddl(const std::string& function_name, const std::optional<std::string>& schema) override;

    domain::entities::QueryResult execute_query_cancellable(const std::string& query,
                                                            base::OneshotSender<std::int32_t> pid_sender) override;
    bool cancel_query(std::int32_t pid) override;
    void stream_query_rows(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                           base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                           base::Sender<domain::entities::StreamChunk> chunk_sender,
                           base::CancellationToken token,
                           std::optional<base::OneshotSender<std::int32_t>> pid_sender) override;

    // The statements SQLite runs for a text, and its own read-only check of one of them
    // (prepared on a pooled connection; "cannot tell" when none can be had in time).
    std::vector<std::string> split_statements(std::string_view text) const override;
    bool engine_reports_write(std::string_view statement) const override;
    std::vector<std::vector<domain::services::SqlToken>> grading_readings(std::string_view statement) const override;
    // The library's authorizer reading of the statement (sqlite_authorizer_grade.hpp).
    std::optional<domain::services::QueryAnalysis> engine_grade(std::string_view statement) const override;

    bool test_connection() override;
    std::string current_database() override;
    std::string server_version() override;

    // Runs a text for its rows or, when it is a mutation without RETURNING, for its effect.
    domain::entities::QueryResult execute_statement(const std::string& query);

    domain::entities::QueryResult execute_read_only_query(const std::string& query, std::uint64_t max_rows) override;

    const std::shared_ptr<SqlitePool>& pool() const { return pool_; }

private:
    // Streams a text that is one statement reading rows, stepping it as the rows are handed
    // on; false (nothing sent) for any other text.
    bool stream_single_read(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                            std::chrono::steady_clock::time_point start, FirstResultSlot& first,
                            base::Sender<domain::entities::StreamChunk>& chunk_sender,
                            const base::CancellationToken& token);

    std::shared_ptr<SqlitePool> pool_;
};

}  // namespace zentrova::infrastructure::database
