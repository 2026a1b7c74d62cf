// The schema and object commands: read access to the structure of a connected database
// (schemas, objects, table information, columns, DDL, current database, server version, a
// preview of a table's rows, ER data) and the capabilities of a saved connection.
//
// Every command but get_connection_capabilities follows one flow: read the arguments, write
// its first log line (before the pool lookup, so a call for a connection that is not
// connected is logged too), look the live driver up, call one driver operation, and turn a
// driver failure into "prefix: outermost message".
#include "application/commands/command_registry.hpp"
#include "domain/entities/catalog_text.hpp"
#include "domain/entities/er_diagram_text.hpp"
#include "domain/repositories/database_repository.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zentrova::application::commands {

namespace {

namespace log = base::log;
using domain::entities::DatabaseCapabilities;
using domain::repositories::DatabaseRepository;
using infrastructure::database::ConnectionPool;
using infrastructure::persistence::SqliteConnectionRepository;

// Handlers take their arguments and shared objects from a CommandContext, and
// register_database_commands binds each one to the name it is called by. Those that need a live
// driver get it from get_repo and run the driver operation inside call_driver, which turns a
// std::exception into a CommandError. Most replies go back as Json, while the columns of all
// tables and the ER diagram are written straight into text. The handlers keep no state of their
// own between calls.
constexpr std::string_view kTarget = "zentrova_lib::application::commands::database_commands";
constexpr std::int32_t kDefaultPreviewLimit = 100;

// The schema as the "{schema}.{table}" log lines show it.
std::string schema_or_public(const std::optional<std::string>& schema) { return schema.value_or("public"); }

// Runs one driver operation, giving its failure the command's prefix.
template <class Operation>
auto call_driver(std::string_view failure_prefix, Operation&& operation) -> decltype(operation()) {
    // Only the operation passed in gets the prefix: a failure "timeout" under "Failed to get DDL"
    // becomes "Failed to get DDL: timeout". The handlers call get_repo outside this wrapper, so
    // whatever it throws keeps its own message.
    try {
        return std::forward<Operation>(operation)();
    } catch (const std::exception& error) {
        throw CommandError(fmt::format("{}: {}", failure_prefix, error.what()));
    }
}

Json get_schemas(CommandContext& c) {
    // The quoted argument names are the caller's contract and are spelled in camelCase; the local
    // variable can be renamed freely, the string cannot.
    auto connection_id = c.arg<std::string>("connectionId");
    auto pool = c.state<ConnectionPool>();
    base::log::info(kTarget, "📂 Getting schemas for connection: {}", connection_id);
    auto repo = get_repo(*pool, connection_id);
    // The lambda captures locals by reference, which holds because call_driver runs it before
    // returning and does not store it.
    auto schemas = call_driver("Failed to get schemas", [&] { return repo->get_schemas(); });
    base::log::info(kTarget, "✅ Found {} schemas", schemas.size());
    for (const auto& schema : schemas)
        base::log::debug(kTarget, "Schema: {} ({} tables, {} views)", schema.name, schema.tables.size(), schema.views.size());
    // The conversion to Json happens here, outside call_driver, so a failure in it would not carry
    // the "Failed to get schemas" prefix.
    return schemas;
}

Json get_database_objects(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto schema = c.optional_arg<std::string>("schema");
    auto pool = c.state<ConnectionPool>();
    base::log::info(kTarget, "📋 Getting database objects for connection: {}, schema: {}", connection_id,
              base::log::optional_debug(schema));
    auto repo = get_repo(*pool, connection_id);
    // A missing schema reaches the driver as an empty optional, so the driver decides what that
    // covers; no default is filled in here.
    auto objects = call_driver("Failed to get objects", [&] { return repo->get_objects(schema); });
    base::log::info(kTarget, "✅ Found {} objects", objects.size());
    return objects;
}

Json get_table_info(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto table = c.arg<std::string>("table");
    auto schema = c.optional_arg<std::string>("schema");
    auto pool = c.state<ConnectionPool>();
    // The "public" fallback is for this log line only. With no schema given the log shows
    // "public.users" for table users, yet the driver call below still receives the empty optional.
    base::log::info(kTarget, "ℹ️ Getting table info: {}.{}", schema_or_public(schema), table);
    auto repo = get_repo(*pool, connection_id);
    auto info = call_driver("Failed to get table info", [&] { return repo->get_table_info(table, schema); });
    base::log::info(kTarget, "✅ Table info: {} columns, {} indexes", info.columns.size(), info.indexes.size());
    return info;
}

Json get_table_ddl(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto table = c.arg<std::string>("table");
    auto schema = c.optional_arg<std::string>("schema");
    auto pool = c.state<ConnectionPool>();
    base::log::debug(kTarget, "Getting DDL for: {}.{}", schema_or_public(schema), table);
    auto repo = get_repo(*pool, connection_id);
    // The driver's DDL is returned as it comes, with no success line in the log, so a missing
    // result line there does not mean the call failed.
    return call_driver("Failed to get DDL", [&] { return repo->get_table_ddl(table, schema); });
}

Json get_function_ddl(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto function_name = c.arg<std::string>("functionName");
    auto schema = c.optional_arg<std::string>("schema");
    auto pool = c.state<ConnectionPool>();
    base::log::debug(kTarget, "Getting function DDL for: {}.{}", schema_or_public(schema), function_name);
    auto repo = get_repo(*pool, connection_id);
    return call_driver("Failed to get function DDL", [&] { return repo->get_function_ddl(function_name, schema); });
}

// Fetches the columns of one table; get_table_info returns its indexes as well, and
// get_all_table_columns covers many tables in a single driver call.
Json get_table_columns(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto table = c.arg<std::string>("table");
    auto schema = c.optional_arg<std::string>("schema");
    auto pool = c.state<ConnectionPool>();
    base::log::info(kTarget, "📊 Getting columns for table: {}.{}", schema_or_public(schema), table);
    auto repo = get_repo(*pool, connection_id);
    auto columns = call_driver("Failed to get columns", [&] { return repo->get_columns(table, schema); });
    base::log::info(kTarget, "✅ Found {} columns", columns.size());
    return columns;
}

// Returns a CommandResult instead of Json because the reply is already serialised text when it
// leaves here.
CommandResult get_all_table_columns(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto schema = c.optional_arg<std::string>("schema");
    auto pool = c.state<ConnectionPool>();
    base::log::info(kTarget, "📊 Getting all columns for schema: {}", base::log::optional_debug(schema));
    auto repo = get_repo(*pool, connection_id);
    auto columns = call_driver("Failed to get all columns", [&] { return repo->get_all_columns(schema); });
    // The result is grouped by table, so its size counts tables, not columns.
    base::log::info(kTarget, "✅ Found columns for {} tables", columns.size());
    std::string text;
    // The writer appends to its target, so the text has to start empty for the reply to hold this
    // JSON alone.
    domain::entities::append_table_columns_json(text, columns);
    return CommandResult::written(std::move(text));
}

Json get_current_database(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto pool = c.state<ConnectionPool>();
    base::log::debug(kTarget, "Getting current database for connection: {}", connection_id);
    auto repo = get_repo(*pool, connection_id);
    auto name = call_driver("Failed to get current database", [&] { return repo->current_database(); });
    base::log::debug(kTarget, "Current database: {}", name);
    return name;
}

Json get_server_version(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto pool = c.state<ConnectionPool>();
    base::log::debug(kTarget, "Getting server version for connection: {}", connection_id);
    auto repo = get_repo(*pool, connection_id);
    auto version = call_driver("Failed to get server version", [&] { return repo->server_version(); });
    base::log::debug(kTarget, "Server version: {}", version);
    return version;
}

Json preview_table_data(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto table = c.arg<std::string>("table");
    auto schema = c.optional_arg<std::string>("schema");
    // An absent limit becomes 100, but an explicit 0 is kept and gives "LIMIT 0", which returns no
    // rows. The sign is checked only after the log line, so a rejected value is logged too.
    std::int32_t limit = c.optional_arg<std::int32_t>("limit").value_or(kDefaultPreviewLimit);
    auto pool = c.state<ConnectionPool>();
    base::log::info(kTarget, "👀 Previewing table: {}.{} (limit: {})", schema_or_public(schema), table, limit);
    // SQLite reads LIMIT -1 as no limit at all: a preview must never pull a whole table.
    if (limit < 0)
        throw CommandError(fmt::format("Failed to preview table: the limit must be 0 or more, got {}", limit));
    // Looked up after the limit check, so a negative limit gives the same error whether or not the
    // connection is open.
    auto repo = get_repo(*pool, connection_id);
    // Here the "public" default does reach the database: where the driver has schemas, a missing
    // one is qualified as public. Where it has none, only the table name is used and the schema
    // argument plays no part. Identifiers cannot be bound as query parameters, so both names go
    // through the quoting helpers before they enter the SQL text.
    std::string reference = repo->capabilities().has_schemas
                                ? qualify_identifier(schema_or_public(schema), table)
                                : escape_identifier(table);
    // The limit is an integer already known to be 0 or more, so formatting it adds only digits to
    // the statement.
    std::string query = fmt::format("SELECT * FROM {} LIMIT {}", reference, limit);
    base::log::debug(kTarget, "Preview query: {}", query);
    auto result = call_driver("Failed to preview table", [&] { return repo->execute_query(query); });
    base::log::info(kTarget, "✅ Preview loaded: {} rows", result.rows.size());
    return result;
}

// Written straight to text: a schema of tens of thousands of tables makes a tree of several
// times the diagram's size.
CommandResult get_er_diagram(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto schema = c.optional_arg<std::string>("schema");
    auto pool = c.state<ConnectionPool>();
    base::log::info(kTarget, "📊 Getting ER diagram for schema: {}", base::log::optional_debug(schema));
    auto repo = get_repo(*pool, connection_id);
    auto diagram = call_driver("Failed to get ER diagram", [&] { return repo->get_er_diagram(schema); });
    base::log::info(kTarget, "✅ ER diagram: {} tables, {} relationships", diagram.tables.size(),
              diagram.relationships.size());
    std::string text;
    // Serialised after the log line has read the counts, and outside call_driver, so the driver's
    // failure prefix covers only the fetch.
    domain::entities::append_er_diagram_json(text, diagram);
    return CommandResult::written(std::move(text));
}

// Answers from the saved connection alone, so it works for connections that are not open.
Json get_connection_capabilities(CommandContext& c) {
    auto connection_id = c.arg<std::string>("connectionId");
    auto store = c.state<SqliteConnectionRepository>();
    // Not wrapped in call_driver: a failure of the store passes on with its own message and no
    // prefix.
    auto connection = store->get_by_id(connection_id);
    // An unknown id is an error and does not fall back to some default set of capabilities.
    if (!connection) throw CommandError("Connection not found");
    // Depends on the saved driver kind alone, so two connections with the same driver get the same
    // answer whatever their servers are.
    return DatabaseCapabilities::for_driver(connection->driver);
}

}  // namespace

// Adds twelve commands to the table. The total stated beside command_table's declaration includes
// them, so adding or removing one here means updating that number.
void register_database_commands(CommandTable& table) {
    const std::string m = "database_commands";
    // CommandHandler accepts both handler shapes, those returning Json and the two returning
    // CommandResult, so one helper registers them all with the same module name and run mode.
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("get_schemas", get_schemas);
    add("get_database_objects", get_database_objects);
    add("get_table_info", get_table_info);
    add("get_table_ddl", get_table_ddl);
    add("get_function_ddl", get_function_ddl);
    add("get_table_columns", get_table_columns);
    add("get_all_table_columns", get_all_table_columns);
    add("get_current_database", get_current_database);
    add("get_server_version", get_server_version);
    add("preview_table_data", preview_table_data);
    add("get_er_diagram", get_er_diagram);
    add("get_connection_capabilities", get_connection_capabilities);
}

}  // namespace zentrova::application::commands
