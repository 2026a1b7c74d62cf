// Folders in the store, and the place of each connection among them.
//
// Positions made by creation and moves are the largest so far plus one; positions made by
// reordering are 0, 1, 2, ... in list order. The largest-position read and the write that
// uses it run under one hold of the store lock, so concurrent creations never share one.
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "infrastructure/persistence/store_log_target.hpp"
#include "base/logging.hpp"

namespace zentrova::infrastructure::persistence {

namespace log = base::log;
using namespace domain::entities;

namespace {

// One more than the largest position the query finds; 1 when it cannot be read.
std::int32_t next_position(Database& db, std::string_view sql, const std::optional<std::string>& folder_id = {},
                           bool bind_folder = false) {
    try {
        Statement read = db.prepare(sql);
        // A null folder_id is itself a value to search for, so bind_folder, not the optional,
        // tells whether the query has a parameter.
        if (bind_folder) read.bind_all(folder_id);
        if (!read.step()) return 1;
        // The queries turn the NULL of MAX over no rows into 0, so the first position is 1; after
        // a reorder to 0, 1, 2 the next is 3.
        return read.int32(0) + 1;
    } catch (const StoreError&) {
        return 1;
    }
}

}  // namespace

Folder SqliteConnectionRepository::create_folder(const std::string& name, const std::optional<std::string>& color) {
    return lock_->with([&](Database& db) {
        std::int32_t position = next_position(db, "SELECT COALESCE(MAX(sort_order), 0) FROM folders");
        Folder folder = Folder::create(name);
        folder.sort_order = position;
        folder.color = color;
        Statement insert = db.prepare(
            "INSERT INTO folders (id, name, color, sort_order, is_collapsed, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        insert.bind_all(folder.id, folder.name, folder.color, folder.sort_order, folder.is_collapsed,
                        base::format_rfc3339_plus(folder.created_at), base::format_rfc3339_plus(folder.updated_at));
        insert.run();
        base::log::info(kStoreTarget, "📁 Folder created: {} ({})", folder.name, folder.id);
        return folder;
    });
}

void SqliteConnectionRepository::update_folder(const std::string& id, const std::string& name,
                                               const std::optional<std::string>& color) {
    lock_->with([&](Database& db) {
        // Name and colour are written together, so a caller changing just the name must pass the
        // present colour as well.
        Statement update = db.prepare("UPDATE folders SET name = ?1, color = ?2, updated_at = ?3 WHERE id = ?4");
        update.bind_all(name, color, base::format_rfc3339_plus(base::utc_now()), id);
        update.run();
        base::log::info(kStoreTarget, "📁 Folder updated: {}", id);
    });
}

void SqliteConnectionRepository::delete_folder(const std::string& id) {
    lock_->with([&](Database& db) {
        // A DELETE that matches no row still succeeds in SQLite and the row count is not looked
        // at, so a repeated call ends like the first.
        Statement remove = db.prepare("DELETE FROM folders WHERE id = ?1");
        remove.bind_all(id);
        remove.run();
        base::log::info(kStoreTarget, "📁 Folder deleted: {}", id);
    });
}

std::vector<FolderInfo> SqliteConnectionRepository::get_all_folders() {
    return lock_->with([](Database& db) {
        // LEFT JOIN keeps folders without connections. Such a folder comes with one all-NULL
        // connection row, which COUNT(c.id) skips to give 0, where COUNT(*) would give 1. Folders
        // sharing a position are ordered by name.
        Statement select = db.prepare(
            "SELECT f.id, f.name, f.color, f.sort_order, f.is_collapsed, COUNT(c.id) AS connection_count "
            "FROM folders f LEFT JOIN connections c ON c.folder_id = f.id "
            "GROUP BY f.id ORDER BY f.sort_order, f.name");
        std::vector<FolderInfo> folders;
        while (select.step()) {
            try {
                // Built locally and added last, so a read that throws halfway leaves no
                // half-filled folder in the list.
                FolderInfo info;
                info.id = select.text(0);
                info.name = select.text(1);
                info.color = select.optional_text(2);
                info.sort_order = select.int32(3);
                info.is_collapsed = select.int64(4) != 0;
                info.connection_count = select.int32(5);
                folders.push_back(std::move(info));
            } catch (const StoreError&) {
                // An unreadable row is left out.
            }
        }
        return folders;
    });
}

bool SqliteConnectionRepository::toggle_folder_collapsed(const std::string& id) {
    return lock_->with([&](Database& db) {
        // The database does the flip, so the caller need not know the present state. The read
        // below runs under the same hold of the lock and gives the state this call made.
        Statement toggle =
            db.prepare("UPDATE folders SET is_collapsed = NOT is_collapsed, updated_at = ?1 WHERE id = ?2");
        toggle.bind_all(base::format_rfc3339_plus(base::utc_now()), id);
        toggle.run();
        Statement read = db.prepare("SELECT is_collapsed FROM folders WHERE id = ?1");
        read.bind_all(id);
        // An unknown id passes the UPDATE unnoticed, as it changes no row, and is reported here.
        if (!read.step()) throw NoRowsError();
        return read.int64(0) != 0;
    });
}

void SqliteConnectionRepository::move_connection(const std::string& connection_id,
                                                 const std::optional<std::string>& folder_id,
                                                 std::optional<std::int32_t> sort_order) {
    lock_->with([&](Database& db) {
        // A given position is stored as it is, and the other connections are not shifted. Without
        // one the connection goes last: with 0, 1, 2 in the folder it gets 3, even if it was
        // already one of them. The query uses IS because = NULL matches no row, and a null
        // folder_id has to find the connections outside folders.
        std::int32_t position =
            sort_order ? *sort_order
                       : next_position(db, "SELECT COALESCE(MAX(sort_order), 0) FROM connections WHERE folder_id IS ?1",
                                       folder_id, true);
        Statement move =
            db.prepare("UPDATE connections SET folder_id = ?1, sort_order = ?2, updated_at = ?3 WHERE id = ?4");
        move.bind_all(folder_id, position, base::format_rfc3339_plus(base::utc_now()), connection_id);
        move.run();
        base::log::info(kStoreTarget, "📁 Connection {} moved to folder {}", connection_id, base::log::optional_debug(folder_id));
    });
}

void SqliteConnectionRepository::reorder_folders(const std::vector<std::string>& folder_ids) {
    lock_->with([&](Database& db) {
        std::string now = base::format_rfc3339_plus(base::utc_now());
        Statement update = db.prepare("UPDATE folders SET sort_order = ?1, updated_at = ?2 WHERE id = ?3");
        // The list index becomes the position: for b, a the result is b 0 and a 1. Folders not in
        // the list keep their old number.
        for (std::size_t i = 0; i < folder_ids.size(); ++i) {
            update.bind_all(static_cast<std::int64_t>(i), now, folder_ids[i]);
            update.run();
            // SQLite refuses new bindings on a statement that was stepped and not reset, so this
            // has to come before the next bind_all.
            update.reset();
        }
        base::log::info(kStoreTarget, "📁 Folders reordered: {} folders", folder_ids.size());
    });
}

void SqliteConnectionRepository::reorder_connections(const std::optional<std::string>& folder_id,
                                                     const std::vector<std::string>& connection_ids) {
    lock_->with([&](Database& db) {
        std::string now = base::format_rfc3339_plus(base::utc_now());
        // The folder test keeps an outdated list from renumbering connections that now sit
        // elsewhere. Such an id still uses up its index: if the second of three is in another
        // folder, the others get 0 and 2, which keeps their order.
        Statement update = db.prepare(
            "UPDATE connections SET sort_order = ?1, updated_at = ?2 WHERE id = ?3 AND folder_id IS ?4");
        for (std::size_t i = 0; i < connection_ids.size(); ++i) {
            update.bind_all(static_cast<std::int64_t>(i), now, connection_ids[i], folder_id);
            update.run();
            update.reset();
        }
        base::log::info(kStoreTarget, "📁 Connections reordered in folder {}: {} connections", base::log::optional_debug(folder_id),
                  connection_ids.size());
    });
}

}  // namespace zentrova::infrastructure::persistence
