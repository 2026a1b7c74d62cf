/*
 * Moves a legacy connection list into an empty store, splitting it three ways: rows go to the
 * database, passwords to the keyring, and a backup copy to a file beside the original.
 * migrate_from_json drives this. It reads and parses the list before opening the write
 * transaction, then does the inserts, the keyring calls and the backup inside it, and removes the
 * old file only after the commit. List elements, parsed connections and refusal flags are matched
 * by index, so their order must stay the same throughout.
 */
#include "infrastructure/persistence/legacy_import.hpp"

#include "domain/entities/url/percent_encoding.hpp"
#include "domain/error.hpp"
#include "infrastructure/persistence/connection_rows.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "infrastructure/persistence/store_log_target.hpp"
#include "base/logging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace zentrova::infrastructure::persistence {

namespace log = base::log;
namespace fs = std::filesystem;
using namespace domain::entities;

namespace {

// Text that does not parse as a date is thrown as JsonReadError, with the offending text in the
// message.
TimePoint read_time(const Json& value) {
    std::string text = JsonRead<std::string>::read(value);
    auto time = base::parse_rfc3339(text);
    if (!time) throw JsonReadError(fmt::format("invalid RFC 3339 date-time: `{}`", text));
    return *time;
}

// Thirteen fields are read, the password being the seventh. That is why without_passwords blanks
// index 6 of an element written as an array; a change to the field order has to be made in both
// places.
Connection read_old_connection(const Json& value) {
    RecordReader r(value, "OldConnection", 13, 13);
    Connection c;
    c.id = r.required<std::string>("id");
    c.name = r.required<std::string>("name");
    c.driver = r.required<DatabaseDriver>("driver");
    c.host = r.required<std::string>("host");
    c.port = r.required<std::uint16_t>("port");
    c.username = r.required<std::string>("username");
    c.password = r.optional<std::string>("password");
    c.database = r.required<std::string>("database");
    c.ssl_mode = r.required<SslMode>("ssl_mode");
    c.color = r.optional<std::string>("color");
    c.folder = r.optional<std::string>("folder");
    c.created_at = read_time(r.required<Json>("created_at"));
    c.updated_at = read_time(r.required<Json>("updated_at"));
    // No field of the old record is read for these four, so an imported connection gets fixed
    // values. The old folder text stays in `folder` and is not turned into a folder id here.
    c.folder_id = std::nullopt;
    c.sort_order = 0;
    c.use_srv = false;
    c.options = std::nullopt;
    return c;
}

// Opened as binary so the bytes arrive unchanged. Invalid UTF-8 is rejected here, before parsing,
// and so is reported as a failure to read rather than a failure to parse.
std::string read_utf8_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), path.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::system_error(errno, std::generic_category(), path.string());
    if (url::utf8_error(text)) throw std::runtime_error("stream did not contain valid UTF-8");
    return text;
}

// The list as it was, every field kept but the passwords that are in the keyring now. A
// password the keyring refused stays: the legacy file is removed, and the backup is then the
// only place that still has it.
std::string without_passwords(const Json& list, const std::vector<bool>& refused) {
    Json copy = list;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        // Flags and elements share their index: with refused = {false, true}, element 0 loses its
        // password and element 1 keeps it. An element beyond the end of the flags counts as not
        // refused.
        if (i < refused.size() && refused[i]) continue;
        Json& element = copy[i];
        // An object can drop the key. In the array form the value is set to null instead, because
        // removing it would shift the fields that follow.
        if (element.is_object()) element.erase("password");
        else if (element.is_array() && element.size() > 6) element[6] = nullptr;
    }
    return copy.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Written beside the target and renamed over it, so a backup is either the old one or
// complete; readable by the owner only.
void write_private_file(const fs::path& target, const std::string& text) {
    fs::path temporary = target;
    temporary += ".tmp";
    // A leftover from an interrupted run would make the O_EXCL open below fail. O_EXCL in turn
    // guarantees that the file is new, so mode 0600 applies to it; an existing file would keep its
    // own mode.
    fs::remove(temporary);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), temporary.string());
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // Interrupted by a signal before anything was written: try the same range again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close and remove may overwrite errno.
            int error = errno;
            ::close(fd);
            fs::remove(temporary);
            throw std::system_error(error, std::generic_category(), temporary.string());
        }
        // A write may take only part of the text. If 4096 of 10000 bytes were accepted, the next
        // round starts at offset 4096 with 5904 left.
        written += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that the final name is not given to a file whose contents have
    // yet to reach the disk.
    bool synced = ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    if (!synced) {
        fs::remove(temporary);
        throw std::system_error(error, std::generic_category(), temporary.string());
    }
    fs::rename(temporary, target);
}

// Undoes the keyring writes of a failed import. Each failure is caught separately, so one refused
// deletion neither stops the remaining ones nor replaces the exception the caller is about to
// rethrow.
void forget_passwords(const SecureCredentialStore& credentials, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        try {
            credentials.delete_password(id);
        } catch (const CredentialStoreError&) {
            // The id was accepted when the password was stored; nothing more to do.
        }
    }
}

}  // namespace

// Yields one connection per element, in list order, which the refusal flags rely on. The first bad
// element throws, so no partial list is returned.
std::vector<Connection> read_legacy_connections(const Json& list) {
    if (!list.is_array()) throw_invalid_type(list, "a sequence");
    std::vector<Connection> connections;
    connections.reserve(list.size());
    for (const auto& element : list) connections.push_back(read_old_connection(element));
    return connections;
}

void migrate_from_json(const fs::path& data_dir, StoreLock& lock, const SecureCredentialStore& credentials) {
    const fs::path legacy = data_dir / kLegacyFileName;
    // With an error_code argument, status does not throw for a path it cannot examine.
    std::error_code status_error;
    if (!fs::exists(fs::status(legacy, status_error))) {
        base::log::debug(kStoreTarget, "No JSON file to migrate from");
        return;
    }

    // Used twice: once as a cheap check before the file is read, and again inside the transaction,
    // where the answer decides.
    auto count_connections = [](Database& db) {
        Statement count = db.prepare("SELECT COUNT(*) FROM connections");
        count.step();
        return count.int64(0);
    };
    auto already_filled = [](std::int64_t existing) {
        if (existing == 0) return false;
        base::log::debug(kStoreTarget, "Database already has {} connections, skipping JSON migration", existing);
        return true;
    };
    if (already_filled(lock.with(count_connections))) return;

    base::log::info(kStoreTarget, "📦 Migrating connections from JSON to SQLite...");
    std::string text = domain::with_context("Failed to read connections.json", [&] { return read_utf8_file(legacy); });
    Json list;
    // The raw JSON is kept along with the parsed connections because the backup is written from
    // it, not rebuilt from the connections.
    std::vector<Connection> connections = domain::with_context("Failed to parse connections.json", [&] {
        list = Json::parse(text);
        return read_legacy_connections(list);
    });
    base::log::info(kStoreTarget, "Found {} connections to migrate", connections.size());

    const fs::path backup = data_dir / kLegacyBackupName;
    // Setup runs this before any command can use the store, so holding the lock across the
    // keyring calls keeps nobody waiting.
    bool imported = lock.with([&](Database& db) {
        // IMMEDIATE takes the write lock at the start instead of at the first insert, so no other
        // writer can add rows between the recount and the inserts.
        Transaction transaction(db, "BEGIN IMMEDIATE");
        // Another instance started on the same folder may have imported the list while this
        // one read it: counted again under the write lock, its rows are left as they are.
        if (already_filled(count_connections(db))) return false;
        // Rows go in before any keyring call: an id that is already taken fails here, while there
        // is nothing in the keyring to undo.
        for (const auto& connection : connections) insert_connection_row(db, connection);

        std::vector<std::string> stored;
        std::vector<bool> refused(connections.size(), false);
        try {
            for (std::size_t i = 0; i < connections.size(); ++i) {
                const Connection& connection = connections[i];
                if (!connection.password) continue;
                try {
                    credentials.store_password(connection.id, *connection.password);
                    // store_password skips an empty password without writing, so there is no item
                    // of this import to delete later. Listing the id anyway could delete an item
                    // that was there before.
                    if (!connection.password->empty()) stored.push_back(connection.id);
                } catch (const CredentialStoreError& error) {
                    // Only CredentialStoreError is tolerated per connection. Any other exception
                    // reaches the outer handler and abandons the import.
                    refused[i] = true;
                    base::log::warn(kStoreTarget, "Failed to store password for {}: {}", connection.name, error.what());
                }
            }
            // Must succeed before the commit: once rows are committed, the next start finds the
            // store filled and does not import again.
            domain::with_context("Failed to backup old connections.json",
                                 [&] { write_private_file(backup, without_passwords(list, refused)); });
            transaction.commit();
        } catch (...) {
            // The transaction covers only the rows, so the keyring has to be cleaned up by hand.
            forget_passwords(credentials, stored);
            throw;
        }
        return true;
    });
    if (!imported) return;
    base::log::info(kStoreTarget, "✅ Migrated {} connections from JSON to SQLite", connections.size());

    // Until the commit has succeeded, this file is what a retry would read.
    domain::with_context("Failed to backup old connections.json", [&] { fs::remove(legacy); });
    base::log::info(kStoreTarget, "📁 Old JSON file backed up to: {}", base::log::quoted(backup.string()));
}

}  // namespace zentrova::infrastructure::persistence
