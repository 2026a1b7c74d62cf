#include "application/commands/command_registry.hpp"

namespace zentrova::application::commands {

void register_database_commands(CommandTable& table) {
    const std::string m = "database_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    auto connection_only = [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        not_available(c.command());
    };
    auto connection_and_schema = [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.optional_arg<std::string>("schema");
        not_available(c.command());
    };
    auto table_and_schema = [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.arg<std::string>("table");
        c.optional_arg<std::string>("schema");
        not_available(c.command());
    };
    add("get_schemas", connection_only);
    add("get_database_objects", connection_and_schema);
    add("get_table_info", table_and_schema);
    add("get_table_ddl", table_and_schema);
    add("get_function_ddl", [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.arg<std::string>("functionName");
        c.optional_arg<std::string>("schema");
        not_available(c.command());
    });
    add("get_table_columns", table_and_schema);
    add("get_all_table_columns", connection_and_schema);
    add("get_current_database", connection_only);
    add("get_server_version", connection_only);
    add("preview_table_data", [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.arg<std::string>("table");
        c.optional_arg<std::string>("schema");
        c.optional_arg<std::int64_t>("limit");
        not_available(c.command());
    });
    add("get_er_diagram", connection_and_schema);
    add("get_connection_capabilities", connection_only);
}

}  // namespace zentrova::application::commands
