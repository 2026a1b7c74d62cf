#include "application/commands/command_registry.hpp"
#include "domain/entities/docker.hpp"

namespace zentrova::application::commands {

void register_docker_commands(CommandTable& table) {
    const std::string m = "docker_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    auto no_args = [](CommandContext& c) -> Json { not_available(c.command()); };
    auto env_only = [](CommandContext& c) -> Json {
        c.arg<std::string>("envId");
        not_available(c.command());
    };
    add("docker_check_available", no_args);
    add("docker_list_environments", no_args);
    add("docker_create_environment", [](CommandContext& c) -> Json {
        c.arg<domain::entities::CreateEnvironmentRequest>("request");
        not_available(c.command());
    });
    add("docker_start_environment", env_only);
    add("docker_stop_environment", env_only);
    add("docker_restart_environment", env_only);
    add("docker_delete_environment", [](CommandContext& c) -> Json {
        c.arg<std::string>("envId");
        c.arg<bool>("removeVolume");
        not_available(c.command());
    });
    add("docker_get_logs", [](CommandContext& c) -> Json {
        c.arg<std::string>("envId");
        c.optional_arg<std::uint32_t>("tail");
        not_available(c.command());
    });
    add("docker_get_stats", env_only);
    add("docker_get_engines", no_args);
    add("docker_list_images", no_args);
}

}  // namespace zentrova::application::commands
