// The driver for MongoDB servers: databases are the schemas, collections the tables, the
// columns of a collection come from a sample of its documents, and documents are rows.
//
// Every operation leases one client of the connection's libmongoc pool for its duration.
// Query texts go through run_query_text. Statements of a transaction run inside a real
// server transaction where the server has them (a replica set or a sharded cluster, as its
// hello reply says); on a standalone server they run one after another, and a failure says
// how many were applied and that nothing was rolled back.
#pragma once

#include "domain/entities/connection.hpp"
#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/mongodb/bson_doc.hpp"
#include "infrastructure/database/mongodb/mongo_client_pool.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb {

inline constexpr std::string_view kMongoRepositoryTarget = "zentrova_lib::infrastructure::database::mongodb::repository";

// Whether a hello reply describes a server with transactions: a replica-set member
// (setName) or a sharded cluster's router (msg "isdbgrid").
bool supports_transactions(const bson_t* hello);

class MongoDBRepository : public domain::repositories::DatabaseRepository {
public:
    // MongoDBRepository::new for a saved connection: its driver URL (driver_url), the pool,
    // a ping on "admin" and the success line. Failures: "Failed to parse MongoDB connection
    // string: {}", "Failed to create MongoDB client: {}", "MongoDB ping failed: {}"; the
    // password never appears in them.
    static std::shared_ptr<MongoDBRepository> connect(const domain::entities::Connection& connection);
    static std::shared_ptr<MongoDBRepository> connect_url(const std::string& url, const std::string& secret = {});

    MongoDBRepository(std::shared_ptr<MongoClientPool> pool, std::string default_database);

    domain::entities::DatabaseCapabilities capabilities() const override;
    domain::entities::QueryResult execute_query(const std::string& query) override;
    domain::entities::TransactionResult execute_transaction(const std::vector<std::string>& queries) override;
    // The WHERE text is a relaxed JSON filter; one that does not read fails the page
    // ("Invalid filter '{}': {}") rather than showing unfiltered documents.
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
    // Ends the editor's calls that run now (execute_query_cancellable and its kin): the
    // socket each waits on is shut down and the call fails with kStoppedCallText; true when
    // there was one. The connection is dropped, and the next call opens a fresh one.
    bool cancel_query(std::int32_t pid) override;
    void stream_query_rows(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                           base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                           base::Sender<domain::entities::StreamChunk> chunk_sender,
                           base::CancellationToken token,
                           std::optional<base::OneshotSender<std::int32_t>> pid_sender) override;

    domain::entities::QueryResult execute_query_with_db(const std::string& query,
                                                        const std::optional<std::string>& database) override;
    // Only statements known to read run (read_statements.hpp); any other is refused.
    domain::entities::QueryResult execute_read_only_query(const std::string& query, std::uint64_t max_rows) override;
    domain::entities::QueryResult execute_read_only_query_cancellable(
        const std::string& query, std::uint64_t max_rows, const std::optional<std::string>& database,
        base::OneshotSender<std::int32_t> pid_sender) override;
    domain::entities::QueryResult execute_query_cancellable_with_db(
        const std::string& query, const std::optional<std::string>& database,
        base::OneshotSender<std::int32_t> pid_sender) override;
    void stream_query_rows_with_db(const std::string& query, const std::optional<std::string>& database,
                                   std::uint64_t first_rows, std::uint64_t first_ms,
                                   base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                                   base::Sender<domain::entities::StreamChunk> chunk_sender,
                                   base::CancellationToken token,
                                   std::optional<base::OneshotSender<std::int32_t>> pid_sender) override;

    // {ping: 1} on "admin"; failure "Ping failed: {}".
    bool test_connection() override;
    std::string current_database() override;
    std::string server_version() override;

    // The given database when present and not empty, else the connection's default.
    std::string resolve_db(const std::optional<std::string>& database) const;
    const std::string& default_database() const { return default_database_; }
    ClientLease lease() const { return pool_->lease(); }

    // Where the hello reply comes from (tests stand in a replica set's reply here).
    using HelloReader = std::function<BsonDoc(mongoc_client_t*)>;
    void set_hello_reader(HelloReader reader) { hello_reader_ = std::move(reader); }

private:
    // `written_rows`: find and aggregate answer with their reply text, not cells.
    // `stoppable`: cancel_query ends the call.
    domain::entities::QueryResult run_text(const std::string& query, const std::optional<std::string>& database,
                                           bool written_rows = false, bool stoppable = false);
    std::vector<std::string> collection_names(const std::string& database);

    std::shared_ptr<MongoClientPool> pool_;
    std::string default_database_;
    HelloReader hello_reader_;

    // The sockets of the clients that stoppable calls hold now.
    std::mutex stoppable_mutex_;
    std::multiset<std::shared_ptr<ClientSockets>> stoppable_;
};

}  // namespace zentrova::infrastructure::database::mongodb
