// The application store: saved connections, folders, query history and snippets in one
// SQLite file, `morvanta.db`, in the per-user data directory, with connection passwords in
// the system keyring.
//
// Opened once at setup and kept for the life of the process. Every operation takes the store
// lock (store_lock.hpp) for its whole run; keyring calls happen before the lock is taken, so
// a slow keyring never holds up other store operations. Errors are SQLite's, the keyring
// store's or the poisoned lock's, passed on unchanged.
#pragma once

#include "domain/entities/connection.hpp"
#include "domain/entities/folder.hpp"
#include "domain/repositories/connection_repository.hpp"
#include "infrastructure/persistence/query_history_records.hpp"
#include "infrastructure/persistence/secure_storage.hpp"
#include "infrastructure/persistence/store_lock.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::infrastructure::persistence {

inline constexpr const char* kStoreFileName = "morvanta.db";
inline constexpr const char* kLegacyFileName = "connections.json";
inline constexpr const char* kLegacyBackupName = "connections.json.backup";

class SqliteConnectionRepository : public domain::repositories::ConnectionRepository {
    struct Token {};

public:
    // SqliteConnectionRepository::new: creates the data directory (mode 0700) if missing,
    // opens or creates morvanta.db, applies the pragmas and pending migrations and imports a
    // legacy connections.json once. Throws an error chain whose outermost message says
    // which step failed (or is SQLite's own).
    static std::shared_ptr<SqliteConnectionRepository> open(const std::filesystem::path& data_dir);
    // The same with the keyring store given (tests).
    static std::shared_ptr<SqliteConnectionRepository> open(const std::filesystem::path& data_dir,
                                                            SecureCredentialStore credentials);

    SqliteConnectionRepository(Token, std::unique_ptr<StoreLock> lock, SecureCredentialStore credentials);

    // Moves the secret options that rows written by earlier versions hold in the clear to the
    // keyring, masking them in the row; a row whose secrets the keyring refuses stays as it is.
    void move_clear_secret_options();

    // Saved connections (ConnectionRepository).
    void save(const domain::entities::Connection& connection) override;
    void remove(const std::string& id) override;
    void update(const domain::entities::Connection& connection) override;
    std::vector<domain::entities::Connection> get_all() override;
    std::optional<domain::entities::Connection> get_by_id(const std::string& id) override;
    // The options of a stored connection that are credentials, whole: from the keyring, or
    // from the row where an earlier version wrote them there. Throws CredentialStoreError
    // when the keyring cannot be read.
    std::optional<std::string> stored_secret_options(const domain::entities::Connection& stored) const;

    // Folders.
    domain::entities::Folder create_folder(const std::string& name, const std::optional<std::string>& color);
    void update_folder(const std::string& id, const std::string& name, const std::optional<std::string>& color);
    void delete_folder(const std::string& id);
    std::vector<domain::entities::FolderInfo> get_all_folders();
    // The new collapsed state; an unknown id fails with "Query returned no rows".
    bool toggle_folder_collapsed(const std::string& id);
    // Without a sort order the connection goes last in the target folder.
    void move_connection(const std::string& connection_id, const std::optional<std::string>& folder_id,
                         std::optional<std::int32_t> sort_order);
    void reorder_folders(const std::vector<std::string>& folder_ids);
    void reorder_connections(const std::optional<std::string>& folder_id,
                             const std::vector<std::string>& connection_ids);

    // Query history.
    void add_query_to_history(const QueryHistoryItem& item);
    // Newest first; a negative limit means no limit.
    std::vector<QueryHistoryItem> get_query_history(const std::optional<std::string>& connection_id,
                                                    const std::optional<std::string>& database_name,
                                                    const std::optional<std::string>& search, bool favorites_only,
                                                    std::int64_t limit);
    bool toggle_history_favorite(const std::string& id);
    void update_history_title(const std::string& id, const std::optional<std::string>& title);
    void update_history_tags(const std::string& id, const std::vector<std::string>& tags);
    // Every distinct tag, sorted by byte order.
    std::vector<std::string> get_all_history_tags();
    // Deletes the entries that are not favourites; the number deleted.
    std::int64_t clear_history();
    void delete_history_item(const std::string& id);

    // Snippets.
    void save_snippet(const QuerySnippet& snippet);
    // Most used first, then most recently updated.
    std::vector<QuerySnippet> get_snippets();
    void delete_snippet(const std::string& id);
    void increment_snippet_usage(const std::string& id);

private:
    std::unique_ptr<StoreLock> lock_;
    SecureCredentialStore credentials_;
};

}  // namespace zentrova::infrastructure::persistence
