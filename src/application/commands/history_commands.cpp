#include "application/commands/command_registry.hpp"

namespace zentrova::application::commands {

void register_history_commands(CommandTable& table) {
    const std::string m = "history_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("add_to_history", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        c.arg<std::string>("query");
        c.arg<std::string>("connectionId");
        c.arg<std::string>("connectionName");
        c.arg<std::string>("databaseName");
        c.arg<std::int64_t>("executedAt");
        c.arg<std::int64_t>("executionTimeMs");
        c.arg<std::int64_t>("rowCount");
        c.arg<std::string>("status");
        c.optional_arg<std::string>("errorMessage");
        not_available(c.command());
    });
    add("get_history", [](CommandContext& c) -> Json {
        c.optional_arg<std::string>("connectionId");
        c.optional_arg<std::string>("databaseName");
        c.optional_arg<std::string>("search");
        c.arg<bool>("favoritesOnly");
        c.optional_arg<std::int64_t>("limit");
        not_available(c.command());
    });
    for (const char* name : {"toggle_history_favorite", "delete_history_item", "delete_snippet", "use_snippet"}) {
        add(name, [](CommandContext& c) -> Json {
            c.arg<std::string>("id");
            not_available(c.command());
        });
    }
    add("clear_history", [](CommandContext& c) -> Json { not_available(c.command()); });
    add("update_history_title", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        c.optional_arg<std::string>("title");
        not_available(c.command());
    });
    add("update_history_tags", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        c.arg<std::vector<std::string>>("tags");
        not_available(c.command());
    });
    add("get_history_tags", [](CommandContext& c) -> Json { not_available(c.command()); });
    add("save_snippet", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        c.arg<std::string>("title");
        c.optional_arg<std::string>("description");
        c.arg<std::string>("query");
        c.arg<std::vector<std::string>>("tags");
        not_available(c.command());
    });
    add("get_snippets", [](CommandContext& c) -> Json { not_available(c.command()); });
}

}  // namespace zentrova::application::commands
