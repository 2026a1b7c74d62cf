// Opening the store, and the saved connections in it.
#include "infrastructure/persistence/sqlite_connection_repository.hpp"

#include "domain/entities/connection_secret_options.hpp"
#include "domain/error.hpp"
#include "infrastructure/persistence/connection_rows.hpp"
#include "infrastructure/persistence/legacy_import.hpp"
#include "infrastructure/persistence/store_log_target.hpp"
#include "infrastructure/persistence/store_migrations.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace zentrova::infrastructure::persistence {

namespace log = base::log;
namespace fs = std::filesystem;
using namespace domain::entities;

namespace {

// The directory holds the store and, until it is imported, a legacy list with passwords in
// it: only its owner may enter it. Missing parents get ordinary permissions; an existing
// directory is used as it is.
void create_data_dir(const fs::path& dir) {
    if (fs::is_directory(dir)) return;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path());
    if (::mkdir(dir.c_str(), 0700) != 0) {
        int error = errno;
        if (error == EEXIST && fs::is_directory(dir)) return;
        throw std::system_error(error, std::generic_category(), dir.string());
    }
}

constexpr int kBusyTimeoutMs = 5000;

// Switching a new file to WAL needs it to itself for a moment; another instance starting on
// the same folder may be doing the same. SQLite answers busy at once for the journal switch
// in some states, so it is retried here for as long as the busy time-out.
void switch_to_wal(Database& db) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        try {
            db.exec("PRAGMA journal_mode=WAL;");
            return;
        } catch (const SqliteError& error) {
            if ((error.code() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void apply_pragmas(Database& db) {
    switch_to_wal(db);
    for (const char* pragma : {"PRAGMA foreign_keys=ON;", "PRAGMA secure_delete=ON;", "PRAGMA busy_timeout=5000;"})
        db.exec(pragma);
    base::log::debug(kStoreTarget, "SQLite configured with security pragmas");
}

}  // namespace

std::shared_ptr<SqliteConnectionRepository> SqliteConnectionRepository::open(const fs::path& data_dir) {
    return open(data_dir, SecureCredentialStore());
}

std::shared_ptr<SqliteConnectionRepository> SqliteConnectionRepository::open(const fs::path& data_dir,
                                                                             SecureCredentialStore credentials) {
    domain::with_context("Failed to create app data directory", [&] { create_data_dir(data_dir); });

    fs::path path = data_dir / kStoreFileName;
    base::log::info(kStoreTarget, "📂 Opening SQLite database: {}", base::log::quoted(path.string()));
    Database db = domain::with_context("Failed to open SQLite database", [&] {
        return Database::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    });
    // Waits for another instance's lock from the first statement on, the version read included.
    sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
    refuse_newer_schema(db);
    apply_pragmas(db);

    auto lock = std::make_unique<StoreLock>(std::move(db));
    lock->with([](Database& locked) { apply_migrations(locked); });
    migrate_from_json(data_dir, *lock, credentials);

    auto repo = std::make_shared<SqliteConnectionRepository>(Token{}, std::move(lock), std::move(credentials));
    repo->move_clear_secret_options();
    base::log::info(kStoreTarget, "✅ SQLite connection repository initialized");
    return repo;
}

void SqliteConnectionRepository::move_clear_secret_options() {
    for (const Connection& c : get_all()) {
        if (has_masked_secret(c.options)) continue;
        SplitOptions split = split_secret_options(c.options);
        if (!split.secrets) continue;
        try {
            credentials_.store_secret_options(c.id, *split.secrets);
        } catch (const CredentialStoreError& error) {
            // They still serve from the row, and move on a later start or save.
            base::log::warn(kStoreTarget, "Secret options of connection {} left in the store: {}", c.id, error.what());
            continue;
        }
        lock_->with([&](Database& db) {
            Statement update = db.prepare("UPDATE connections SET options = ?1 WHERE id = ?2");
            update.bind_all(split.kept, c.id);
            update.run();
        });
        base::log::info(kStoreTarget, "Secret options of connection {} moved to the keychain", c.id);
    }
}

SqliteConnectionRepository::SqliteConnectionRepository(Token, std::unique_ptr<StoreLock> lock,
                                                       SecureCredentialStore credentials)
    : lock_(std::move(lock)), credentials_(std::move(credentials)) {}

void SqliteConnectionRepository::save(const Connection& connection) {
    // The options that are credentials go to the keyring with the password; the row holds
    // them masked.
    SplitOptions options = split_secret_options(connection.options);
    Connection row = connection;
    row.options = options.kept;
    const bool has_password = connection.password && !connection.password->empty();
    if (has_password || options.secrets) {
        // Try the row first and roll it back: an id that is already taken (or a folder that
        // does not exist) then fails with SQLite's error before the keyring is touched, so
        // no other connection's stored password is ever replaced.
        lock_->with([&](Database& db) {
            Transaction trial(db);
            insert_connection_row(db, row);
        });
        // No secret stays behind for a connection that was never saved.
        auto forget_secrets = [&] {
            try {
                if (has_password) credentials_.delete_password(connection.id);
                if (options.secrets) credentials_.delete_secret_options(connection.id);
            } catch (const CredentialStoreError& error) {
                base::log::warn(kStoreTarget, "Failed to delete password from keychain: {}", error.what());
            }
        };
        try {
            if (has_password) credentials_.store_password(connection.id, *connection.password);
            if (options.secrets) credentials_.store_secret_options(connection.id, *options.secrets);
            // The store can still refuse the row after the trial (its folder deleted meanwhile,
            // the file locked by another program).
            lock_->with([&](Database& db) { insert_connection_row(db, row); });
        } catch (const std::exception&) {
            forget_secrets();
            throw;
        }
    } else {
        lock_->with([&](Database& db) { insert_connection_row(db, row); });
    }
    base::log::info(kStoreTarget, "💾 Connection saved: {} ({})", connection.name, connection.id);
}

std::optional<std::string> SqliteConnectionRepository::stored_secret_options(const Connection& stored) const {
    std::optional<std::string> options = stored.options;
    if (has_masked_secret(options)) {
        PasswordLookup lookup = credentials_.get_secret_options(stored.id);
        if (lookup.kind() != PasswordLookup::Kind::Found && lookup.kind() != PasswordLookup::Kind::NotFound)
            throw CredentialStoreError(
                fmt::format("Failed to read the connection's secret options: {}",
                            lookup.kind() == PasswordLookup::Kind::Corrupted ? "corrupted" : lookup.message()));
        options = fill_secret_options(options, lookup.is_found() ? std::optional(lookup.password()) : std::nullopt);
    }
    // A row written before the secrets were kept apart holds them itself.
    return split_secret_options(options).secrets;
}

namespace {

// Rows changed: 1, or 0 for an id that names no row.
std::int64_t update_connection_row(Database& db, const Connection& c) {
    Statement update = db.prepare(
        "UPDATE connections SET name = ?1, driver = ?2, host = ?3, port = ?4, username = ?5, "
        "database_name = ?6, ssl_mode = ?7, color = ?8, folder_id = ?9, sort_order = ?10, use_srv = ?11, "
        "options = ?12, updated_at = ?13 WHERE id = ?14");
    update.bind_all(c.name, std::string(to_string(c.driver)), c.host, static_cast<std::int64_t>(c.port), c.username,
                    c.database, std::string(to_string(c.ssl_mode)), c.color, c.folder_id, c.sort_order, c.use_srv,
                    c.options, base::format_rfc3339_plus(base::utc_now()), c.id);
    update.run();
    return db.changes();
}

}  // namespace

void SqliteConnectionRepository::update(const Connection& c) {
    // Options given back as the page got them keep the secrets stored for them.
    std::optional<Connection> stored = get_by_id(c.id);
    std::optional<std::string> options = c.options;
    if (stored && has_masked_secret(options)) options = fill_secret_options(options, stored_secret_options(*stored));
    SplitOptions split = split_secret_options(options);
    Connection row = c;
    row.options = split.kept;
    const bool kept_apart_before = stored && has_masked_secret(stored->options);
    if (c.password || split.secrets || kept_apart_before) {
        // As for save, the row is tried first and rolled back: a store that refuses the write
        // (its file locked by another program, a folder deleted meanwhile) fails before the
        // keyring is touched, so the stored password is never changed by an update that did
        // not happen, and a connection deleted meanwhile gets no keyring item back.
        bool present = lock_->with([&](Database& db) {
            Transaction trial(db);
            return update_connection_row(db, row) > 0;
        });
        if (present) {
            if (c.password) credentials_.update_password(c.id, c.password);
            if (split.secrets) credentials_.store_secret_options(c.id, *split.secrets);
            else if (kept_apart_before) credentials_.delete_secret_options(c.id);
        }
    }
    lock_->with([&](Database& db) { update_connection_row(db, row); });
    base::log::info(kStoreTarget, "📝 Connection updated: {} ({})", c.name, c.id);
}

void SqliteConnectionRepository::remove(const std::string& id) {
    base::log::info(kStoreTarget, "🗑️ Deleting connection: {}", id);
    auto delete_row = [&](Database& db) {
        Statement remove = db.prepare("DELETE FROM connections WHERE id = ?1");
        remove.bind_all(id);
        remove.run();
        return db.changes();
    };
    // As for save and update, the row is tried first and rolled back: a store that refuses the
    // delete fails before the keyring is touched, and the connection stays listed with its
    // password. A keyring that refuses to delete the password fails the delete with the row
    // kept, so that the connection can be deleted again once the keyring lets it; the item is
    // removed even when no row is there, so that one left behind by an earlier failure goes too.
    std::optional<Connection> stored = get_by_id(id);
    const bool kept_apart = stored && has_masked_secret(stored->options);
    lock_->with([&](Database& db) {
        Transaction trial(db);
        delete_row(db);
    });
    try {
        credentials_.delete_password(id);
        if (kept_apart) credentials_.delete_secret_options(id);
    } catch (const CredentialStoreError& error) {
        base::log::warn(kStoreTarget, "Failed to delete password from keychain: {}", error.what());
        throw;
    }
    std::int64_t deleted = lock_->with(delete_row);
    if (deleted > 0) base::log::info(kStoreTarget, "✅ Connection deleted: {}", id);
    else base::log::warn(kStoreTarget, "Connection {} not found in database", id);
}

std::vector<Connection> SqliteConnectionRepository::get_all() {
    static const std::string sql =
        fmt::format("SELECT {} FROM connections ORDER BY folder_id NULLS FIRST, sort_order, name", kConnectionColumns);
    return lock_->with([](Database& db) {
        // Read on every call of the page's list: prepared once.
        Database::Reused select = db.reuse(sql);
        std::vector<Connection> connections;
        while (select->step()) {
            try {
                connections.push_back(read_connection_row(*select));
            } catch (const StoreError&) {
                // An unreadable row is left out; the rest of the list is still useful.
            }
        }
        return connections;
    });
}

std::optional<Connection> SqliteConnectionRepository::get_by_id(const std::string& id) {
    return lock_->with([&](Database& db) -> std::optional<Connection> {
        Statement select = db.prepare(fmt::format("SELECT {} FROM connections WHERE id = ?1", kConnectionColumns));
        select.bind_all(id);
        if (!select.step()) return std::nullopt;
        return read_connection_row(select);
    });
}

}  // namespace zentrova::infrastructure::persistence
