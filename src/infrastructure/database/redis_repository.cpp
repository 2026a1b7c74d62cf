// RedisRepository: typed text, the catalog answers and the connection's lifecycle.
#include "infrastructure/database/redis_repository.hpp"

#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/redis/redis_command_policy.hpp"
#include "infrastructure/database/redis/redis_command_text.hpp"
#include "infrastructure/database/redis/redis_read_commands.hpp"
#include "infrastructure/database/redis/redis_error.hpp"
#include "infrastructure/database/redis/redis_reply_format.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <stdexcept>

namespace zentrova::infrastructure::database {

namespace log = base::log;
using namespace domain::entities;
using redis::RedisValue;

namespace {

// Being noreturn lets the methods below that return a value end in this call without a return
// statement.
[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

// Anything but a bulk or status reply, a server error included, becomes an empty string, which
// get_schemas treats as a server without listed databases.
std::string reply_text(const RedisValue& value) {
    if (value.is_text()) return value.text;
    return {};
}

// Never throws. "12" and "+12" give 12; an empty text, "12x" or a number beyond 64 bits gives 0.
// The plus is removed by hand because from_chars does not accept one.
std::uint64_t parse_key_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return n;
}

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// newline adds no empty line, while empty lines in between are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Parsing and connecting have separate try blocks, so the message tells a malformed URL from a
// server that could not be reached.
std::shared_ptr<RedisRepository> RedisRepository::create(const std::string& url, redis::RedisRetryPolicy policy) {
    redis::RedisEndpoint endpoint;
    try {
        endpoint = redis::parse_redis_url(url);
    } catch (const std::exception& error) {
        throw std::runtime_error(fmt::format("Failed to create Redis client: {}", error.what()));
    }
    // The log gets the endpoint's address and not the URL, which may carry a password.
    base::log::debug(kRedisRepositoryTarget, "Connecting to Redis at {} (tls={}, db={})", endpoint.address(), endpoint.tls,
               endpoint.database);
    std::unique_ptr<redis::RedisConnection> connection;
    try {
        connection = redis::RedisConnection::open(endpoint, policy);
    } catch (const std::exception& error) {
        throw std::runtime_error(fmt::format("Failed to connect to Redis: {}", error.what()));
    }
    return std::make_shared<RedisRepository>(std::move(connection), url);
}

RedisRepository::RedisRepository(std::unique_ptr<redis::RedisConnection> manager, std::string connection_url)
    : manager_(std::move(manager)), connection_url_(std::move(connection_url)) {}

DatabaseCapabilities RedisRepository::capabilities() const {
    return DatabaseCapabilities::for_driver(DatabaseDriver::Redis);
}

QueryResult RedisRepository::execute_query(const std::string& query) { return run_text(query, false); }

// Splits the text, routes each line, runs the commands and shapes the replies. `stoppable` matters
// only on the shared connection; an isolated run can be stopped either way.
QueryResult RedisRepository::run_text(const std::string& query, bool stoppable) {
    const auto start = std::chrono::steady_clock::now();
    auto text = domain::services::trim_unicode(query);
    if (text.empty()) fail("Empty command");
    auto lines = redis::split_command_lines(text);
    if (lines.empty() || lines.front().tokens.empty()) fail("Empty command");

    bool isolated = false;
    bool blocking = false;
    std::size_t command_lines = 0;
    // Lines without tokens do not count, so one command beside such lines still gets the
    // single-command routing.
    for (const auto& line : lines) command_lines += line.tokens.empty() ? 0 : 1;
    // All lines are judged before any is sent: a refusal on the third line means the first two
    // have not run either.
    for (const auto& line : lines) {
        auto decision = command_lines == 1 ? redis::route_single_command(line.tokens) : redis::route_command(line.tokens);
        if (!decision.refusal.empty()) throw std::runtime_error(decision.refusal);
        if (decision.route == redis::RedisRoute::refused)
            throw std::runtime_error(fmt::format("{} is not supported in the command editor", decision.refused_name));
        // One isolated line moves the whole text to a connection of its own, and one blocking line
        // lifts the usual deadline for all of that isolated run.
        if (decision.route == redis::RedisRoute::isolated) isolated = true;
        blocking = blocking || decision.blocks;
    }

    std::vector<redis::RedisCommand> commands;
    for (const auto& line : lines)
        if (!line.tokens.empty()) commands.push_back(line.tokens);
    // This check needs the complete sequence, so it waits until all commands are collected, but it
    // still comes before anything is sent.
    if (auto refusal = redis::unfinished_transaction(commands); !refusal.empty()) throw std::runtime_error(refusal);

    std::vector<RedisValue> replies;
    if (isolated) {
        replies = run_isolated(commands, blocking);
    } else if (!stoppable) {
        replies = manager_->pipeline(commands);
    } else {
        // Known to cancel_query while it runs.
        const std::uint64_t tag = ++next_stop_tag_;
        {
            std::lock_guard lock(isolated_mutex_);
            // Registered before the pipeline starts, so a cancel_query that arrives in between
            // already finds the tag.
            stoppable_.insert(tag);
        }
        // The destructor removes the tag on return and on throw alike. Left behind, it would make
        // cancel_query report a finished run as one it stopped.
        struct Forget {
            RedisRepository* self;
            std::uint64_t tag;
            ~Forget() {
                std::lock_guard lock(self->isolated_mutex_);
                self->stoppable_.erase(self->stoppable_.find(tag));
            }
        } forget{this, tag};
        // The mutex is not held here; otherwise cancel_query would have to wait for the very run
        // it is meant to stop.
        replies = manager_->pipeline(commands, std::nullopt, tag);
    }
    QueryResult result;
    if (commands.size() == 1) {
        // With a single command, an error anywhere in its reply, even nested in an array, fails
        // the run. With several, the replies go on to shaping with their errors inside.
        if (const auto* error = replies.front().first_error()) throw std::runtime_error(error->text);
        result = redis::shape_single_reply(commands.front(), replies.front());
    } else {
        result = redis::shape_pipeline_replies(lines, replies);
    }
    // The clock started before parsing, so the time includes opening an isolated connection and
    // shaping the reply.
    result.execution_time_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    result.query = std::string(text);
    return result;
}

// The connection is opened for this call and destroyed with it, so whatever state the commands
// leave on it does not reach the shared one.
std::vector<RedisValue> RedisRepository::run_isolated(const std::vector<redis::RedisCommand>& commands,
                                                      bool blocking) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(isolated_mutex_);
        // Remembers the count of stops so far. If it is 5 now and a Stop makes it 6 during the
        // opening, the check below refuses the run; cancel_query could not have found the
        // connection, as it was not registered yet.
        generation = cancel_generation_;
    }
    redis::RedisRetryPolicy policy = redis::RedisRetryPolicy::once();
    policy.request_timeout = manager_->policy().request_timeout;
    // Opened without the mutex, because connecting can take long and would hold up cancel_query
    // and other runs.
    auto connection = redis::RedisConnection::open(manager_->endpoint(), policy);
    {
        std::lock_guard lock(isolated_mutex_);
        // A Stop that came while the connection was being opened still applies.
        if (cancel_generation_ != generation) throw redis::RedisError(kRedisStoppedText);
        isolated_.insert(connection.get());
    }
    // Declared after `connection` and therefore destroyed before it: the raw pointer leaves
    // isolated_ while the object still exists, on a throw as well.
    struct Unregister {
        RedisRepository* self;
        redis::RedisConnection* connection;
        ~Unregister() {
            std::lock_guard lock(self->isolated_mutex_);
            self->isolated_.erase(connection);
        }
    } unregister{this, connection.get()};
    // Blocking commands wait as long as they ask (BLPOP k 0: for ever); Stop ends them by
    // closing this connection, so no deadline of its own applies to them. Any other text keeps
    // the deadline it has on the shared connection: a script that never ends, or a host gone
    // silent, must not hold the run until someone presses Stop.
    if (blocking) return connection->pipeline(commands, std::chrono::hours(24 * 365));
    return connection->pipeline(commands);
}

// The id is ignored, since runs report -1 as theirs: a Stop reaches every registered run of this
// repository. False means nothing was registered, yet a connection being opened at that moment is
// still refused through the generation.
bool RedisRepository::cancel_query(std::int32_t) {
    std::lock_guard lock(isolated_mutex_);
    ++cancel_generation_;
    // The mutex keeps these pointers valid: a run must take it to unregister before its connection
    // is destroyed.
    for (auto* connection : isolated_) connection->close(kRedisStoppedText);
    for (std::uint64_t tag : stoppable_) manager_->stop(tag, kRedisStoppedText);
    return !isolated_.empty() || !stoppable_.empty();
}

void RedisRepository::shut_down() {
    {
        std::lock_guard lock(isolated_mutex_);
        // One being opened now is refused as it registers, as after a Stop.
        ++cancel_generation_;
        for (auto* connection : isolated_) connection->close(kRedisClosedText);
    }
    // Called after the mutex is released, because the runs ending now need it to unregister.
    manager_->close_and_join(kRedisClosedText);
}

TransactionResult RedisRepository::execute_transaction(const std::vector<std::string>&) {
    fail("Transactions are not supported for Redis");
}

QueryResult RedisRepository::execute_table_query(const std::string&, const std::string&,
                                                 const std::optional<std::string>&, const std::optional<std::string>&,
                                                 std::int64_t, std::int64_t) {
    fail("Table queries are not supported for Redis");
}

// A failed command does not surface here: an exception, an error reply and an empty answer all end
// in the single "db0" entry below.
std::vector<SchemaInfo> RedisRepository::get_schemas() {
    std::string text;
    try {
        text = reply_text(manager_->command({"INFO", "keyspace"}));
    } catch (const std::exception&) {
    }
    std::vector<SchemaInfo> schemas;
    for (auto line : lines_of(text)) {
        // Skips the section's heading and empty lines. "db0:keys=12,expires=3" becomes the schema
        // "db0" with the one entry "12 keys".
        if (!line.starts_with("db")) continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        SchemaInfo schema;
        schema.name = "db" + std::string(line.substr(2, colon - 2));
        std::uint64_t keys = 0;
        auto rest = line.substr(colon + 1);
        std::size_t start = 0;
        // Without a further comma, `end` is the size and `start` becomes size + 1, which ends the
        // loop. The <= lets substr be called at the very end, where it yields an empty piece.
        while (start <= rest.size()) {
            auto end = rest.find(',', start);
            if (end == std::string_view::npos) end = rest.size();
            auto piece = rest.substr(start, end - start);
            if (piece.starts_with("keys=")) {
                keys = parse_key_count(piece.substr(5));
                break;
            }
            start = end + 1;
        }
        // The table list carries a text for display here, not the name of a table that could be
        // queried.
        schema.tables.push_back(fmt::format("{} keys", keys));
        schemas.push_back(std::move(schema));
    }
    // The server lists only databases that hold keys, so an empty one names none; callers still
    // get one schema to show.
    if (schemas.empty()) schemas.push_back(SchemaInfo{"db0", {}, {}});
    return schemas;
}

// Answers with an empty list, as get_all_columns does, so code that loads a whole catalog can go
// on; requests for one particular table throw instead.
std::vector<DatabaseObject> RedisRepository::get_objects(const std::optional<std::string>&) { return {}; }

TableInfo RedisRepository::get_table_info(const std::string&, const std::optional<std::string>&) {
    fail("Table info is not available for Redis");
}

std::vector<ColumnInfo> RedisRepository::get_columns(const std::string&, const std::optional<std::string>&) {
    fail("Column info is not available for Redis");
}

TableColumnsMap RedisRepository::get_all_columns(const std::optional<std::string>&) { return {}; }

ERDiagramData RedisRepository::get_er_diagram(const std::optional<std::string>&) {
    fail("ER diagrams are not available for Redis");
}

std::string RedisRepository::get_table_ddl(const std::string&, const std::optional<std::string>&) {
    fail("DDL is not available for Redis");
}

std::string RedisRepository::get_function_ddl(const std::string&, const std::optional<std::string>&) {
    fail("Function DDL is not available for Redis");
}

QueryResult RedisRepository::execute_query_cancellable(const std::string& query,
                                                       base::OneshotSender<std::int32_t> pid_sender) {
    // Sent before the run starts, so the receiver is not kept waiting for the query. There is no
    // server process id to give, and cancel_query does not need one.
    pid_sender.send(-1);
    return run_text(query, true);
}

namespace {

// The text is trimmed and split just as run_text does it, so the lines checked are the lines that
// run. One line that is not a known read refuses the whole text.
void require_reads_only(const std::string& query) {
    for (const auto& line : redis::split_command_lines(domain::services::trim_unicode(query)))
        if (!redis::is_known_read(line.tokens))
            throw std::runtime_error(fmt::format(
                "{} may change data: only reading commands run without the user.", redis::upper_ascii(line.tokens[0])));
}

// The assistant's read holds at most `max_rows` rows, as the SQL drivers' do: a whole list or
// every key of a database is not handed on to it whole. (An editor run goes to the grid,
// where the user sees it, as the same text run by the user would.)
QueryResult within(QueryResult result, std::uint64_t max_rows) {
    // A result of exactly `max_rows` passes: with a limit of 100, 100 rows are returned and 101
    // throw. Nothing is cut short silently.
    if (result.rows.size() > max_rows)
        throw domain::repositories::ReadLimitExceeded("the result holds more rows than may be read");
    return result;
}

}  // namespace

QueryResult RedisRepository::execute_read_only_query(const std::string& query, std::uint64_t max_rows) {
    // Must come before the run, since a command that changes data could not be taken back
    // afterwards.
    require_reads_only(query);
    return within(execute_query(query), max_rows);
}

QueryResult RedisRepository::execute_read_only_query_cancellable(const std::string& query, std::uint64_t,
                                                                 const std::optional<std::string>&,
                                                                 base::OneshotSender<std::int32_t> pid_sender) {
    // A refusal throws before `pid_sender` is used, so no id is sent for a run that never starts.
    require_reads_only(query);
    return execute_query_cancellable(query, std::move(pid_sender));
}

// The complete result travels as the first message; the page sizes and the cancellation token are
// not used.
void RedisRepository::stream_query_rows(const std::string& query, std::uint64_t, std::uint64_t,
                                        base::OneshotSender<domain::repositories::StreamFirstResult> first_sender,
                                        base::Sender<StreamChunk> chunk_sender, base::CancellationToken,
                                        std::optional<base::OneshotSender<std::int32_t>> pid_sender) {
    if (pid_sender) pid_sender->send(-1);
    try {
        first_sender.send(execute_query(query));
    } catch (...) {
        // The failure goes to the receiver as an exception pointer instead of leaving this method,
        // so whoever waits for the first result gets an answer.
        first_sender.send(std::current_exception());
    }
    // No chunk follows: dropping the sender ends the stream.
    auto dropped = std::move(chunk_sender);
}

// A failed connection or an error reply throws with its reason; false is left for a reply that
// arrived but is not "PONG".
bool RedisRepository::test_connection() {
    RedisValue reply;
    try {
        reply = manager_->command({"PING"});
    } catch (const std::exception& error) {
        throw std::runtime_error(fmt::format("PING failed: {}", error.what()));
    }
    // A server error can also arrive as an ordinary reply, which the catch above does not see.
    if (reply.is_error()) throw std::runtime_error(fmt::format("PING failed: {}", reply.text));
    return reply.is_text() && reply.text == "PONG";
}

// Taken from the URL without asking the server, so it names the database configured there.
std::string RedisRepository::current_database() { return redis::redis_url_database(connection_url_); }

std::string RedisRepository::server_version() {
    RedisValue reply;
    try {
        reply = manager_->command({"INFO", "server"});
    } catch (const std::exception& error) {
        throw std::runtime_error(fmt::format("INFO failed: {}", error.what()));
    }
    if (reply.is_error()) throw std::runtime_error(fmt::format("INFO failed: {}", reply.text));
    for (auto line : lines_of(reply.text)) {
        // The prefix has 14 characters, so "redis_version:7.2.4" yields "7.2.4".
        if (line.size() >= 14 && line.starts_with("redis_version:"))
            return std::string(domain::services::trim_unicode(line.substr(14)));
    }
    return "unknown";
}

}  // namespace zentrova::infrastructure::database
