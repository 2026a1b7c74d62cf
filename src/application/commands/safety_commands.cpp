#include "application/commands/command_registry.hpp"

namespace zentrova::application::commands {

void register_safety_commands(CommandTable& table) {
    const std::string m = "safety_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Inline, std::move(handler)); };
    auto one_query = [](CommandContext& c) -> Json {
        c.arg<std::string>("query");
        not_available(c.command());
    };
    auto query_list = [](CommandContext& c) -> Json {
        c.arg<std::vector<std::string>>("queries");
        not_available(c.command());
    };
    add("analyze_query_safety", one_query);
    add("analyze_queries_safety", query_list);
    add("query_requires_confirmation", one_query);
    add("queries_require_confirmation", query_list);
}

}  // namespace zentrova::application::commands
