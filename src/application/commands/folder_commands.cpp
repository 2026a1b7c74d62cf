// The folder commands: thin layers over the store's folder operations. Each logs what it is
// about to do, calls the store once and logs the outcome; a store failure is logged with
// the command's own prefix and replied unchanged.
#include "application/commands/command_registry.hpp"
#include "domain/entities/folder.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "base/logging.hpp"

namespace zentrova::application::commands {

using namespace domain::entities;
using infrastructure::persistence::SqliteConnectionRepository;
namespace log = base::log;

namespace {

// Lets the page list, edit, toggle and reorder folders and move connections between them. A
// handler collects its arguments and the shared repository, then passes a lambda to call_store,
// which runs it and deals with failure in one place. The success line is reached only when
// call_store returns, so a failed call leaves its start line followed by an error line. Handlers
// keep nothing between calls; state lives in the repository.
constexpr std::string_view kTarget = "zentrova_lib::application::commands::folder_commands";

// Runs one store call; on failure logs `failure_line` with the store's message and fails
// with that message alone.
template <class Call>
auto call_store(std::string_view failure_line, Call&& call) -> decltype(call()) {
    // With the failure line "Failed to create folder" and a store message "disk full", the log
    // gets "Failed to create folder: disk full" and the page gets {"message": "disk full"}. The
    // return type follows the call, so lambdas that return nothing work too.
    try {
        return call();
    } catch (const std::exception& error) {
        base::log::error(kTarget, "{}: {}", failure_line, error.what());
        throw CommandError::from(error);
    }
}

}  // namespace

void register_folder_commands(CommandTable& table) {
    const std::string m = "folder_commands";
    // CommandTable::add replaces an entry of the same name, so reusing a name here would silently
    // drop the earlier command instead of failing.
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };

    add("get_folders", [](CommandContext& c) -> Json {
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::info(kTarget, "📁 Getting all folders...");
        auto folders = call_store("Failed to get folders", [&] { return repo->get_all_folders(); });
        base::log::info(kTarget, "✅ Returning {} folders", folders.size());
        return Json(folders);
    });

    add("create_folder", [](CommandContext& c) -> Json {
        // Read before the first log line and outside call_store, so an unreadable config is
        // rejected with its plain text and leaves no trace in this log.
        auto config = c.arg<FolderConfig>("config");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::info(kTarget, "➕ Creating new folder: {}", config.name);
        // The reply is the Folder the store returns, not the config, because the new folder's id
        // comes with it.
        Folder folder =
            call_store("Failed to create folder", [&] { return repo->create_folder(config.name, config.color); });
        base::log::info(kTarget, "✅ Folder created: {} ({})", folder.name, folder.id);
        return Json(folder);
    });

    add("update_folder", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("id");
        auto config = c.arg<FolderConfig>("config");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::info(kTarget, "✏️ Updating folder: {}", id);
        // Name and color both go out as config holds them; this handler doesn't merge them with
        // the stored values.
        call_store("Failed to update folder", [&] { repo->update_folder(id, config.name, config.color); });
        base::log::info(kTarget, "✅ Folder updated: {}", id);
        return nullptr;
    });

    add("delete_folder", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("id");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::info(kTarget, "🗑️ Deleting folder: {}", id);
        call_store("Failed to delete folder", [&] { repo->delete_folder(id); });
        base::log::info(kTarget, "✅ Folder deleted: {}", id);
        return nullptr;
    });

    add("toggle_folder", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("id");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::info(kTarget, "📁 Toggling folder: {}", id);
        // The store returns the state after the flip: true is logged as "collapsed" and replied as
        // true. The page can follow this answer instead of working out the new state itself.
        bool collapsed = call_store("Failed to toggle folder", [&] { return repo->toggle_folder_collapsed(id); });
        base::log::info(kTarget, "✅ Folder {} is now {}", id, collapsed ? "collapsed" : "expanded");
        return collapsed;
    });

    add("move_connection", [](CommandContext& c) -> Json {
        // The ids sit inside "request", while the dispatcher looks for a connectionId at the top
        // level of the arguments, so this call isn't counted against the connection it moves.
        auto request = c.arg<MoveConnectionRequest>("request");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::info(kTarget, "📁 Moving connection {} to folder {}", request.connection_id,
                  base::log::optional_debug(request.folder_id));
        call_store("Failed to move connection",
                   [&] { repo->move_connection(request.connection_id, request.folder_id, request.sort_order); });
        base::log::info(kTarget, "✅ Connection moved");
        return nullptr;
    });

    add("reorder_folders", [](CommandContext& c) -> Json {
        auto request = c.arg<ReorderFoldersRequest>("request");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::info(kTarget, "📁 Reordering {} folders", request.folder_ids.size());
        // The ids go on in the order the page sent them, and that order is the whole message. An
        // empty list is still sent, after the log line "Reordering 0 folders".
        call_store("Failed to reorder folders", [&] { repo->reorder_folders(request.folder_ids); });
        base::log::info(kTarget, "✅ Folders reordered");
        return nullptr;
    });

    add("reorder_connections", [](CommandContext& c) -> Json {
        auto request = c.arg<ReorderConnectionsRequest>("request");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::info(kTarget, "📁 Reordering {} connections in folder {}", request.connection_ids.size(),
                  base::log::optional_debug(request.folder_id));
        // The folder comes first here, whereas move_connection takes the connection first and the
        // folder second.
        call_store("Failed to reorder connections",
                   [&] { repo->reorder_connections(request.folder_id, request.connection_ids); });
        base::log::info(kTarget, "✅ Connections reordered");
        return nullptr;
    });
}

}  // namespace zentrova::application::commands
