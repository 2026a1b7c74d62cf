#include "application/commands/command_registry.hpp"

namespace zentrova::application::commands {

void register_redis_commands(CommandTable& table) {
    const std::string m = "redis_commands";
    table.add("redis_browse_keys", m, RunMode::Task, [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.optional_arg<std::string>("pattern");
        c.optional_arg<std::string>("cursor");
        c.optional_arg<std::uint64_t>("count");
        not_available(c.command());
    });
    table.add("redis_get_key_detail", m, RunMode::Task, [](CommandContext& c) -> Json {
        c.arg<std::string>("connectionId");
        c.arg<std::string>("key");
        not_available(c.command());
    });
}

}  // namespace zentrova::application::commands
