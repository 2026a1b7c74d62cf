#include "application/commands/command_registry.hpp"
#include "domain/entities/folder.hpp"

namespace zentrova::application::commands {

using namespace domain::entities;

void register_folder_commands(CommandTable& table) {
    const std::string m = "folder_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("get_folders", [](CommandContext& c) -> Json { not_available(c.command()); });
    add("create_folder", [](CommandContext& c) -> Json {
        c.arg<FolderConfig>("config");
        not_available(c.command());
    });
    add("update_folder", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        c.arg<FolderConfig>("config");
        not_available(c.command());
    });
    add("delete_folder", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        not_available(c.command());
    });
    add("toggle_folder", [](CommandContext& c) -> Json {
        c.arg<std::string>("id");
        not_available(c.command());
    });
    add("move_connection", [](CommandContext& c) -> Json {
        c.arg<MoveConnectionRequest>("request");
        not_available(c.command());
    });
    add("reorder_folders", [](CommandContext& c) -> Json {
        c.arg<ReorderFoldersRequest>("request");
        not_available(c.command());
    });
    add("reorder_connections", [](CommandContext& c) -> Json {
        c.arg<ReorderConnectionsRequest>("request");
        not_available(c.command());
    });
}

}  // namespace zentrova::application::commands
