#include "application/commands/command_registry.hpp"
#include "domain/entities/connection.hpp"

namespace zentrova::application::commands {

using domain::entities::ConnectionConfig;

void register_connection_commands(CommandTable& table) {
    const std::string m = "connection_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("get_connections", [](CommandContext& c) -> Json { not_available(c.command()); });
    add("create_connection", [](CommandContext& c) -> Json {
        c.arg<ConnectionConfig>("config");
        not_available(c.command());
    });
    add("update_connection", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        c.arg<ConnectionConfig>("config");
        not_available(c.command());
    });
    add("delete_connection", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        not_available(c.command());
    });
    add("connect_to_database", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        c.optional_arg<std::string>("password");
        not_available(c.command());
    });
    add("disconnect_from_database", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        not_available(c.command());
    });
    add("test_connection", [](CommandContext& c) -> Json {
        c.arg<ConnectionConfig>("config");
        not_available(c.command());
    });
    add("is_connected", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        not_available(c.command());
    });
    add("get_connection_uri", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        c.arg<bool>("includePassword");
        not_available(c.command());
    });
    add("parse_connection_url", [](CommandContext& c) -> Json {
        c.arg<std::string>("url");
        c.optional_arg<std::string>("name");
        not_available(c.command());
    });
}

}  // namespace zentrova::application::commands
