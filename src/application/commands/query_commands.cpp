#include "application/commands/command_registry.hpp"

namespace zentrova::application::commands {

void register_query_commands(CommandTable& table) {
    const std::string m = "query_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("execute_query", [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.arg<std::string>("query");
        c.optional_arg<bool>("confirmed");
        c.optional_arg<std::string>("database");
        not_available(c.command());
    });
    add("execute_query_stream", [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.arg<std::string>("query");
        c.arg<std::string>("streamId");
        c.optional_arg<bool>("confirmed");
        c.optional_arg<std::string>("database");
        not_available(c.command());
    });
    add("execute_queries", [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.arg<std::string>("queries");
        c.optional_arg<bool>("confirmed");
        c.optional_arg<std::string>("database");
        not_available(c.command());
    });
    add("execute_transaction", [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.arg<std::vector<std::string>>("queries");
        not_available(c.command());
    });
    add("execute_table_query", [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.arg<std::string>("table");
        c.arg<std::string>("schema");
        c.optional_arg<std::string>("whereClause");
        c.optional_arg<std::string>("orderBy");
        c.arg<std::int64_t>("limit");
        c.arg<std::int64_t>("offset");
        not_available(c.command());
    });
    add("cancel_query", [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        not_available(c.command());
    });
}

}  // namespace zentrova::application::commands
