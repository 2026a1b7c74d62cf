// The driver for Redis servers.
//
// It holds one multiplexed connection (RedisConnection) shared by every caller: the editor's
// commands, the key browser and every tab. Typed text runs there unless it would change
// the connection's state or hold it (see redis_command_policy): such text runs whole on a
// short-lived connection of its own, with the same login and database, which a Stop or
// the next run of the same connection closes (kRedisStoppedText). The server's logical
// databases are presented as schemas; everything relational is refused with a fixed text.
#pragma once

#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/redis/redis_connection.hpp"
#include "infrastructure/database/redis/redis_endpoint.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database {

inline constexpr std::string_view kRedisRepositoryTarget = "zentrova_lib::infrastructure::database::redis_repository";
// What a command ended by a Stop fails with: the text the page reads as cancelled.
inline constexpr const char* kRedisStoppedText = "canceling statement due to user request";
inline constexpr const char* kRedisClosedText = "Redis connection closed";

class RedisRepository : public domain::repositories::DatabaseRepository {
public:
    // RedisRepository::new: reads the URL ("Failed to create Redis client: {}") and connects
    // with the retry policy ("Failed to connect to Redis: {}"). Neither text carries the URL
    // or the password; they name host:port.
    static std::shared_ptr<RedisRepository> create(const std::string& url,
                                                   redis::RedisRetryPolicy policy = redis::RedisRetryPolicy{});

    RedisRepository(std::unique_ptr<redis::RedisConnection> manager, std::string connection_url);

    domain::entities::DatabaseCapabilities capabilities() const override;
    domain::entities::QueryResult execute_query(const std::string& query) override;
    domain::entities::TransactionResult execute_transaction(const std::vector<std::string>& queries) override;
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
    // Only the commands known to read run; the first other one refuses the whole text.
    domain::entities::QueryResult execute_read_only_query(const std::string& query, std::uint64_t max_rows) override;
    domain::entities::QueryResult execute_read_only_query_cancellable(
        const std::string& query, std::uint64_t max_rows, const std::optional<std::string>& database,
        base::OneshotSender<std::int32_t> pid_sender) override;
    // Ends the editor's commands that run now (execute_query_cancellable and its kin): on the
    // shared connection each fails at once with kRedisStoppedText and the connection starts
    // afresh; a short-lived connection of its own is closed. True when there was one.
    bool cancel_query(std::int32_t pid) override;
    void stream_query_rows(const std::string& query, std::uint64_t first_rows, std::uint64_t first_ms,
                           base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                           base::Sender<domain::entities::StreamChunk> chunk_sender,
                           base::CancellationToken token,
                           std::optional<base::OneshotSender<std::int32_t>> pid_sender) override;
    bool test_connection() override;
    std::string current_database() override;
    std::string server_version() override;

    // The program is ending: the shared connection and the short-lived ones close, and the
    // shared one's I/O thread has ended when this returns.
    void shut_down();

    // The shared connection, for the key browser.
    redis::RedisConnection& connection() { return *manager_; }

private:
    // `stoppable`: cancel_query ends the call.
    domain::entities::QueryResult run_text(const std::string& query, bool stoppable);
    // `blocking`: the text holds a blocking command, which waits as long as it asks; anything
    // else has the shared connection's deadline.
    std::vector<redis::RedisValue> run_isolated(const std::vector<redis::RedisCommand>& commands, bool blocking);

    std::unique_ptr<redis::RedisConnection> manager_;
    std::string connection_url_;

    std::mutex isolated_mutex_;
    std::set<redis::RedisConnection*> isolated_;  // running short-lived connections
    std::uint64_t cancel_generation_ = 0;           // under isolated_mutex_
    std::multiset<std::uint64_t> stoppable_;      // stop tags of the calls on the shared connection, under isolated_mutex_
    std::atomic<std::uint64_t> next_stop_tag_{0};
};

}  // namespace zentrova::infrastructure::database
