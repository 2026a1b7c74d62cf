#include "application/commands/command_registry.hpp"
#if __has_include("domain/entities/folder.hpp")
#include "domain/entities/folder.hpp"
#define ZT_RECORDS_READY 1
#endif

namespace zentrova::application::commands {

using namespace domain::entities;

void register_folder_commands(CommandTable& table) {
#ifdef ZT_RECORDS_READY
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
#else
    (void)table;
#endif
}

}  // namespace zentrova::application::commands
