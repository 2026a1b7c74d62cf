// The commands that list, create, edit and remove saved connections, open and close their
// live drivers, try a connection form's settings, and export a saved connection as a URI.
//
// Passwords come from the call, the password cache or the keyring, in that order; the
// cache keeps what the keyring gave so that later connects and exports do not ask it again.
// Failures reply the failing step's own message; the wrapping texts are for the log only.
#include "application/commands/ai_sessions.hpp"
#include "application/commands/command_registry.hpp"
#include "application/commands/query_execution/preemption.hpp"
#include "application/state/shared_state.hpp"
#include "domain/entities/connection.hpp"
#include "domain/entities/connection_secret_options.hpp"
#include "domain/entities/connection_uri.hpp"
#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "infrastructure/persistence/secure_storage.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "base/logging.hpp"

#include <unordered_set>

namespace zentrova::application::commands {

using namespace domain::entities;
using application::state::PasswordCache;
using infrastructure::database::ConnectionPool;
using infrastructure::persistence::PasswordLookup;
using infrastructure::persistence::SecureCredentialStore;
using infrastructure::persistence::SqliteConnectionRepository;
namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "zentrova_lib::application::commands::connection_commands";

constexpr const char* kCorruptedCredentialMessage =
    "The stored credential is corrupted (invalid encoding). Please re-enter your password in connection settings.";

// Runs one step; on failure logs `failure_line` with the step's message and fails with that
// message alone.
template <class Call>
auto logged_step(std::string_view failure_line, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& error) {
        base::log::error(kTarget, "{}: {}", failure_line, error.what());
        throw CommandError::from(error);
    }
}

template <class Call>
auto unlogged_step(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& error) {
        throw CommandError::from(error);
    }
}

// The query maps a closing connection's runs are found in, read with the command's other
// shared objects before anything changes.
struct RunsOfConnections {
    std::shared_ptr<state::ActiveQueries> active_queries;
    std::shared_ptr<state::CancelTokens> cancel_tokens;
    query_execution::QueryTiming timing;

    explicit RunsOfConnections(const CommandContext& c)
        : active_queries(c.state<state::ActiveQueries>()),
          cancel_tokens(c.state<state::CancelTokens>()),
          timing(query_execution::query_timing(c.app().state())) {}

    // Ends what runs on the connection while its driver is still in the pool to cancel it.
    void stop(const std::shared_ptr<ConnectionPool>& pool, const std::string& id) const {
        query_execution::stop_runs_before_close(query_execution::QueryState{pool, active_queries, cancel_tokens, timing},
                                                id);
    }
};

Connection saved_connection(SqliteConnectionRepository& repo, const std::string& id) {
    auto found = unlogged_step([&] { return repo.get_by_id(id); });
    if (!found) {
        base::log::error(kTarget, "Connection not found: {}", id);
        throw CommandError("Connection not found");
    }
    return std::move(*found);
}

struct KeyringFailure {
    std::string code;
    std::string message;
};

// The code and message of a lookup that could not read the keyring; none for Found and
// NotFound.
std::optional<KeyringFailure> keyring_failure(const PasswordLookup& lookup) {
    switch (lookup.kind()) {
    case PasswordLookup::Kind::Unavailable: return KeyringFailure{"KEYCHAIN_UNAVAILABLE", lookup.message()};
    case PasswordLookup::Kind::Denied: return KeyringFailure{"KEYCHAIN_DENIED", lookup.message()};
    case PasswordLookup::Kind::Corrupted: return KeyringFailure{"KEYCHAIN_CORRUPTED", kCorruptedCredentialMessage};
    default: return std::nullopt;
    }
}

// The connection's options whole: the values of its masked secrets come from the keyring,
// read as its password is, with the same failures.
void reveal_secret_options(Connection& connection) {
    if (!has_masked_secret(connection.options)) return;
    PasswordLookup lookup = SecureCredentialStore().get_secret_options(connection.id);
    if (auto failure = keyring_failure(lookup)) {
        base::log::warn(kTarget, "Credential store error for the options of {}: [{}] {}", connection.id, failure->code,
                        failure->message);
        throw CommandError(fmt::format("{}: {}", failure->code, failure->message));
    }
    if (!lookup.is_found())
        base::log::warn(kTarget, "The secret options of {} are not in the credential store; left out", connection.id);
    connection.options =
        fill_secret_options(connection.options, lookup.is_found() ? std::optional(lookup.password()) : std::nullopt);
}

std::string id_list(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", ids[i]);
    return out + "]";
}

Json get_connections(CommandContext& c) {
    auto repo = c.state<SqliteConnectionRepository>();
    auto pool = c.state<ConnectionPool>();
    base::log::info(kTarget, "Getting all connections...");
    auto connections = logged_step("Failed to get connections", [&] { return repo->get_all(); });
    auto live = pool->active_connections();
    base::log::debug(kTarget, "Active connections: {}", id_list(live));
    std::unordered_set<std::string> live_ids(live.begin(), live.end());
    Json out = Json::array();
    for (const auto& connection : connections) {
        ConnectionInfo info = ConnectionInfo::from(connection);
        info.is_connected = live_ids.count(connection.id) > 0;
        out.push_back(info);
    }
    base::log::info(kTarget, "Returning {} connections", out.size());
    return out;
}

Json create_connection(CommandContext& c) {
    auto config = c.arg<ConnectionConfig>("config");
    auto repo = c.state<SqliteConnectionRepository>();
    auto cache = c.state<PasswordCache>();
    base::log::info(kTarget, "Creating new connection: {}", config.name);
    std::optional<std::string> password = config.password;
    Connection connection = Connection::create(std::move(config));
    logged_step("Failed to save connection", [&] { repo->save(connection); });
    if (password && !password->empty()) {
        cache->put(connection.id, *password);
        base::log::debug(kTarget, "Password cached for connection: {}", connection.id);
    }
    base::log::info(kTarget, "Connection created: {}", connection.id);
    return ConnectionInfo::from(connection);
}

Json update_connection(CommandContext& c) {
    auto id = c.arg<std::string>("id");
    auto config = c.arg<ConnectionConfig>("config");
    auto repo = c.state<SqliteConnectionRepository>();
    auto cache = c.state<PasswordCache>();
    base::log::info(kTarget, "Updating connection: {}", id);
    std::optional<std::string> password = config.password;
    Connection connection = saved_connection(*repo, id);
    connection.name = std::move(config.name);
    connection.driver = config.driver;
    connection.host = std::move(config.host);
    connection.port = config.port;
    connection.username = std::move(config.username);
    connection.password = std::move(config.password);
    connection.database = std::move(config.database);
    connection.ssl_mode = config.ssl_mode;
    connection.color = std::move(config.color);
    connection.folder_id = std::move(config.folder_id);
    connection.use_srv = config.use_srv;
    connection.options = std::move(config.options);
    connection.updated_at = base::utc_now();
    logged_step("Failed to update connection", [&] { repo->update(connection); });
    if (password && !password->empty()) {
        cache->put(id, *password);
        base::log::debug(kTarget, "Password cache updated for connection: {}", id);
    } else {
        cache->remove(id);
    }
    base::log::info(kTarget, "Connection updated: {}", id);
    // The page lists the reply in place of the connection; an open one stays open.
    ConnectionInfo info = ConnectionInfo::from(connection);
    info.is_connected = c.state<ConnectionPool>()->is_connected(id);
    return info;
}

Json delete_connection(CommandContext& c) {
    auto id = c.arg<std::string>("id");
    auto repo = c.state<SqliteConnectionRepository>();
    auto pool = c.state<ConnectionPool>();
    auto cache = c.state<PasswordCache>();
    RunsOfConnections runs(c);
    base::log::info(kTarget, "Deleting connection: {}", id);
    runs.stop(pool, id);
    stop_ai_sessions_of(id);
    // Removed before its session is closed: a connect still on its way registers its session
    // before it looks for the connection again, so one of the two always finds the other.
    logged_step("Failed to delete connection", [&] { repo->remove(id); });
    pool->disconnect(id);
    cache->remove(id);
    base::log::info(kTarget, "Connection deleted: {}", id);
    return nullptr;
}

Json parse_connection_url(CommandContext& c) {
    auto url = c.arg<std::string>("url");
    auto name = c.optional_arg<std::string>("name");
    base::log::info(kTarget, "Parsing connection URL...");
    return logged_step("Failed to parse URL", [&] { return connection_config_from_url(url, name); });
}

Json connect_to_database(CommandContext& c) {
    auto id = c.arg<std::string>("id");
    auto given = c.optional_arg<std::string>("password");
    auto repo = c.state<SqliteConnectionRepository>();
    auto pool = c.state<ConnectionPool>();
    auto cache = c.state<PasswordCache>();
    base::log::info(kTarget, "Connecting to database: {}", id);
    Connection connection = saved_connection(*repo, id);

    std::optional<std::string> password;
    if (given && !given->empty()) {
        base::log::debug(kTarget, "Using user-provided password");
        password = std::move(given);
    } else if (auto cached = cache->get(id)) {
        base::log::debug(kTarget, "Using cached password for connection: {}", id);
        password = std::move(cached);
    } else {
        base::log::debug(kTarget, "Retrieving password from credential store...");
        PasswordLookup lookup = SecureCredentialStore().get_password_detailed(id);
        if (auto failure = keyring_failure(lookup)) {
            base::log::warn(kTarget, "Credential store error for {}: [{}] {}", id, failure->code, failure->message);
            throw CommandError(fmt::format("{}: {}", failure->code, failure->message));
        }
        if (lookup.is_found()) {
            base::log::debug(kTarget, "Password retrieved from credential store");
            cache->put(id, lookup.password());
            password = lookup.password();
        } else {
            base::log::debug(kTarget, "No password stored in credential store");
        }
    }
    connection.password = std::move(password);
    reveal_secret_options(connection);

    base::log::debug(kTarget, "Connecting: {}@{}:{}/{}", connection.username, connection.host, connection.port,
               connection.database);
    logged_step("Failed to connect", [&] { pool->connect(connection); });
    // Deleted while the server was answering: the delete found no session to close, and this
    // one belongs to no connection any more.
    if (!unlogged_step([&] { return repo->get_by_id(id); })) {
        pool->disconnect(id);
        cache->remove(id);
        base::log::warn(kTarget, "Connection deleted while connecting, its session closed: {}", id);
        throw CommandError("Connection not found");
    }
    ConnectionInfo info = ConnectionInfo::from(connection);
    info.is_connected = true;
    base::log::info(kTarget, "Connected to database: {}", id);
    return info;
}

Json disconnect_from_database(CommandContext& c) {
    auto id = c.arg<std::string>("id");
    auto pool = c.state<ConnectionPool>();
    auto cache = c.state<PasswordCache>();
    RunsOfConnections runs(c);
    base::log::info(kTarget, "Disconnecting from database: {}", id);
    runs.stop(pool, id);
    stop_ai_sessions_of(id);
    bool removed = pool->disconnect(id);
    if (removed) {
        cache->remove(id);
        base::log::debug(kTarget, "Password cache cleared for disconnected connection: {}", id);
    }
    base::log::info(kTarget, "Disconnected: {}", removed);
    return removed;
}

Json is_connected(CommandContext& c) {
    auto id = c.arg<std::string>("id");
    bool connected = c.state<ConnectionPool>()->is_connected(id);
    base::log::debug(kTarget, "Connection {} is_connected: {}", id, connected);
    return connected;
}

// The password of a saved connection, for a test of its edited settings whose password field
// was left empty: the cache, else the keyring (what it finds is cached, as for a connect).
std::optional<std::string> stored_password(PasswordCache& cache, const std::string& id) {
    if (auto cached = cache.get(id); cached && !cached->empty()) return cached;
    PasswordLookup lookup = SecureCredentialStore().get_password_detailed(id);
    if (auto failure = keyring_failure(lookup)) {
        base::log::warn(kTarget, "Credential store error for {}: [{}] {}", id, failure->code, failure->message);
        throw CommandError(fmt::format("{}: {}", failure->code, failure->message));
    }
    if (!lookup.is_found() || lookup.password().empty()) return std::nullopt;
    cache.put(id, lookup.password());
    return lookup.password();
}

Json test_connection(CommandContext& c) {
    auto config = c.arg<ConnectionConfig>("config");
    // The saved connection being edited, if any: its stored password stands in for an empty field.
    auto id = c.optional_arg<std::string>("id");
    base::log::info(kTarget, "Testing connection: {}", config.name);
    base::log::debug(kTarget, "Test config: host={}, port={}, user={}, db={}", config.host, config.port, config.username,
               config.database);
    if (id && (!config.password || config.password->empty())) {
        saved_connection(*c.state<SqliteConnectionRepository>(), *id);
        config.password = stored_password(*c.state<PasswordCache>(), *id);
    }
    // Options as the page got them stand for the secrets stored with the connection.
    if (id && has_masked_secret(config.options)) {
        Connection stored = saved_connection(*c.state<SqliteConnectionRepository>(), *id);
        reveal_secret_options(stored);
        config.options = fill_secret_options(config.options, split_secret_options(stored.options).secrets);
    }
    Connection connection = Connection::create(std::move(config));
    ConnectionPool private_pool;
    auto driver = logged_step("Test connection failed", [&] { return private_pool.connect(connection); });
    base::log::info(kTarget, "Connected, testing query...");
    std::optional<std::string> failure;
    try {
        // A test that answers without confirming the server is a failed test too.
        if (!driver->test_connection()) failure = "Connection test failed: the server did not confirm the test query";
    } catch (const std::exception& error) {
        failure = error.what();
    }
    private_pool.disconnect(connection.id);
    driver.reset();
    if (failure) {
        base::log::error(kTarget, "Test query failed: {}", *failure);
        throw CommandError(*failure);
    }
    base::log::info(kTarget, "Test connection successful!");
    return true;
}

Json get_connection_uri(CommandContext& c) {
    auto id = c.arg<std::string>("id");
    bool include_password = c.arg<bool>("includePassword");
    auto repo = c.state<SqliteConnectionRepository>();
    auto cache = c.state<PasswordCache>();
    base::log::info(kTarget, "Exporting connection URI: {}", id);
    Connection connection = saved_connection(*repo, id);

    std::optional<std::string> password;
    if (include_password) {
        if (auto cached = cache->get(id); cached && !cached->empty()) {
            password = std::move(cached);
        } else {
            PasswordLookup lookup = SecureCredentialStore().get_password_detailed(id);
            if (auto failure = keyring_failure(lookup)) {
                base::log::warn(kTarget, "Credential store error for URI export {}: [{}] {}", id, failure->code,
                          failure->message);
                throw CommandError(fmt::format("{}: {}", failure->code, failure->message));
            }
            if (lookup.is_found() && !lookup.password().empty()) {
                cache->put(id, lookup.password());
                password = lookup.password();
            }
        }
    }
    bool included = password.has_value();
    connection.password = std::move(password);
    if (include_password) reveal_secret_options(connection);
    // A URI copied without its password leaves out the options that are passwords too.
    if (!include_password) connection.options = options_without_secrets(connection.options);
    Json out = Json::object();
    out["uri"] = connection_string(connection);
    out["includedPassword"] = included;
    return out;
}

}  // namespace

void register_connection_commands(CommandTable& table) {
    const std::string m = "connection_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("get_connections", get_connections);
    add("create_connection", create_connection);
    add("update_connection", update_connection);
    add("delete_connection", delete_connection);
    add("connect_to_database", connect_to_database);
    add("disconnect_from_database", disconnect_from_database);
    add("test_connection", test_connection);
    add("is_connected", is_connected);
    add("get_connection_uri", get_connection_uri);
    add("parse_connection_url", parse_connection_url);
}

}  // namespace zentrova::application::commands
