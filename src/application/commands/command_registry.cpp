#include "application/commands/command_registry.hpp"

namespace zentrova::application::commands {

const CommandTable& command_table() {
    // Built on first use and never destroyed: detached tasks may still hold specs at exit.
    static const CommandTable* table = [] {
        auto built = std::make_unique<CommandTable>();
        register_connection_commands(*built);
        register_folder_commands(*built);
        register_query_commands(*built);
        register_database_commands(*built);
        register_history_commands(*built);
        register_safety_commands(*built);
        register_ai_commands(*built);
        register_docker_commands(*built);
        register_redis_commands(*built);
        register_mongo_commands(*built);
        return built.release();
    }();
    return *table;
}

}  // namespace zentrova::application::commands
