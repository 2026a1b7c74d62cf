// The fixed table of every command the page can call, built once at start-up.
#pragma once

#include "application/commands/mod.hpp"

namespace zentrova::application::commands {

// Each command area registers its own handlers.
void register_connection_commands(CommandTable& table);
void register_folder_commands(CommandTable& table);
void register_query_commands(CommandTable& table);
void register_database_commands(CommandTable& table);
void register_history_commands(CommandTable& table);
void register_safety_commands(CommandTable& table);
void register_ai_commands(CommandTable& table);
void register_docker_commands(CommandTable& table);
void register_redis_commands(CommandTable& table);
void register_mongo_commands(CommandTable& table);

// All 84 commands, in the order of the areas above.
const CommandTable& command_table();

}  // namespace zentrova::application::commands
