#include "application/commands/command_registry.hpp"
#include "domain/entities/ai.hpp"

namespace zentrova::application::commands {

void register_ai_commands(CommandTable& table) {
    const std::string m = "ai_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("ai_chat_stream", [](CommandContext& c) -> Json {
        c.arg<domain::entities::AiChatRequest>("request");
        not_available(c.command());
    });
    add("ai_chat_cancel", [](CommandContext& c) -> Json {
        c.arg<std::string>("streamId");
        not_available(c.command());
    });
    add("ai_get_providers", [](CommandContext& c) -> Json { not_available(c.command()); });
    add("ai_get_available_models", [](CommandContext& c) -> Json { not_available(c.command()); });
    add("ai_save_api_key", [](CommandContext& c) -> Json {
        c.arg<std::string>("providerId");
        c.arg<std::string>("apiKey");
        not_available(c.command());
    });
    add("ai_delete_api_key", [](CommandContext& c) -> Json {
        c.arg<std::string>("providerId");
        not_available(c.command());
    });
    add("ai_approve_mutation", [](CommandContext& c) -> Json {
        c.arg<std::string>("requestId");
        c.arg<bool>("approved");
        not_available(c.command());
    });
}

}  // namespace zentrova::application::commands
