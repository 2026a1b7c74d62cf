#include "infrastructure/persistence/store_migrations.hpp"

#include "infrastructure/persistence/store_log_target.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <array>

namespace zentrova::infrastructure::persistence {

namespace log = base::log;

namespace {

// A column a step adds to a table that exists already.
struct AddedColumn {
    const char* table = nullptr;  // none: no column in this place
    const char* column = nullptr;
    const char* definition = nullptr;
};

struct Step {
    std::int64_t version;
    const char* first_line;
    const char* second_line;
    const char* before;                   // statements before the step's column additions
    std::array<AddedColumn, 2> columns;  // added unless there already
    const char* after;                    // the last one records the version
};

constexpr std::array<Step, 5> kSteps{{
    {1, "📦 Applying migration v1: Initial schema", "✅ Migration v1 applied successfully",
     R"sql(
CREATE TABLE IF NOT EXISTS connections (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    driver TEXT NOT NULL DEFAULT 'postgresql',
    host TEXT NOT NULL,
    port INTEGER NOT NULL,
    username TEXT NOT NULL,
    database_name TEXT NOT NULL,
    ssl_mode TEXT NOT NULL DEFAULT 'prefer',
    color TEXT,
    folder TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_connections_folder ON connections(folder);
CREATE INDEX IF NOT EXISTS idx_connections_name ON connections(name);
)sql",
     {},
     "INSERT INTO schema_version (version, applied_at) VALUES (1, datetime('now'));"},
    {2, "📦 Applying migration v2: Folders table", "✅ Migration v2 applied successfully",
     R"sql(
CREATE TABLE IF NOT EXISTS folders (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    color TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    is_collapsed INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql",
     {{{"connections", "folder_id", "TEXT REFERENCES folders(id) ON DELETE SET NULL"},
       {"connections", "sort_order", "INTEGER NOT NULL DEFAULT 0"}}},
     // Legacy folder names become folder rows: one per distinct name, positions 1, 2, ... in
     // the names' byte order, ids of 16 random bytes in lower-case hex. A name that has its
     // row already (made by an earlier build that was cut short in this step) gets no second.
     R"sql(
INSERT INTO folders (id, name, color, sort_order, is_collapsed, created_at, updated_at)
    SELECT lower(hex(randomblob(16))), folder, NULL, ROW_NUMBER() OVER (ORDER BY folder), 0,
           datetime('now'), datetime('now')
    FROM (SELECT DISTINCT folder FROM connections
          WHERE folder IS NOT NULL AND folder NOT IN (SELECT name FROM folders));
UPDATE connections SET folder_id = (SELECT f.id FROM folders f WHERE f.name = connections.folder)
    WHERE folder IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_folders_sort ON folders(sort_order);
CREATE INDEX IF NOT EXISTS idx_connections_folder_id ON connections(folder_id);
CREATE INDEX IF NOT EXISTS idx_connections_sort ON connections(sort_order);
INSERT INTO schema_version (version, applied_at) VALUES (2, datetime('now'));
)sql"},
    {3, "📦 Applying migration v3: Query history table", "✅ Migration v3 applied successfully",
     R"sql(
CREATE TABLE IF NOT EXISTS query_history (
    id TEXT PRIMARY KEY NOT NULL,
    query TEXT NOT NULL,
    connection_id TEXT NOT NULL,
    connection_name TEXT NOT NULL,
    database_name TEXT NOT NULL,
    executed_at INTEGER NOT NULL,
    execution_time_ms INTEGER NOT NULL,
    row_count INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL CHECK(status IN ('success', 'error')),
    error_message TEXT,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    title TEXT,
    tags TEXT DEFAULT '[]'
);
CREATE TABLE IF NOT EXISTS query_snippets (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    query TEXT NOT NULL,
    tags TEXT DEFAULT '[]',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    usage_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_history_connection ON query_history(connection_id);
CREATE INDEX IF NOT EXISTS idx_history_executed ON query_history(executed_at DESC);
CREATE INDEX IF NOT EXISTS idx_history_favorite ON query_history(is_favorite);
CREATE INDEX IF NOT EXISTS idx_history_status ON query_history(status);
CREATE INDEX IF NOT EXISTS idx_snippets_usage ON query_snippets(usage_count DESC);
)sql",
     {},
     "INSERT INTO schema_version (version, applied_at) VALUES (3, datetime('now'));"},
    {4, "📦 Applying migration v4: MongoDB SRV + URI options", "✅ Migration v4 applied successfully",
     "",
     {{{"connections", "use_srv", "INTEGER NOT NULL DEFAULT 0"}, {"connections", "options", "TEXT"}}},
     "INSERT INTO schema_version (version, applied_at) VALUES (4, datetime('now'));"},
    {5, "📦 Applying migration v5: per-database history index", "✅ Migration v5 applied successfully",
     R"sql(
CREATE INDEX IF NOT EXISTS idx_history_connection_db_time
    ON query_history(connection_id, database_name, executed_at DESC);
)sql",
     {},
     "INSERT INTO schema_version (version, applied_at) VALUES (5, datetime('now'));"},
}};

std::int64_t current_version(Database& db) {
    try {
        Statement read = db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
        if (!read.step()) return 0;
        return read.int64(0);
    } catch (const StoreError&) {
        return 0;
    }
}

static_assert(kSteps.back().version == kCurrentSchemaVersion);

bool has_column(Database& db, const char* table, const char* column) {
    Statement read = db.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    read.bind_all(table, column);
    return read.step();
}

// Earlier builds ran a step's statements one by one without a transaction, so a step cut
// short there may have added some of its columns already: those are not added again, which
// would fail with "duplicate column name" at every start.
void apply_step(Database& db, const Step& step) {
    db.exec(step.before);
    for (const AddedColumn& added : step.columns) {
        if (!added.table || has_column(db, added.table, added.column)) continue;
        db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", added.table, added.column, added.definition));
    }
    db.exec(step.after);
}

void refuse_newer(std::int64_t version) {
    if (version > kCurrentSchemaVersion)
        throw StoreError(fmt::format("The data folder was written by a newer version of Zentrova (schema {})", version));
}

}  // namespace

void refuse_newer_schema(Database& db) { refuse_newer(current_version(db)); }

void apply_migrations(Database& db) {
    // A store already at the current version has nothing to write, so its version is read
    // without the write lock: another program holding that lock (an instance in the middle of
    // a write, a database browser with changes not yet committed) must not stop the start.
    if (std::int64_t version = current_version(db); version >= kCurrentSchemaVersion) {
        base::log::debug(kStoreTarget, "Current schema version: {}", version);
        refuse_newer(version);
        return;
    }
    // Each step runs under the file's write lock, taken before the version is read: another
    // instance starting on the same folder either has finished the step (and recorded it) or
    // waits, within the busy time-out, until this one has.
    bool first = true;
    for (;;) {
        Transaction transaction(db, "BEGIN IMMEDIATE");
        std::int64_t version = current_version(db);
        if (first) base::log::debug(kStoreTarget, "Current schema version: {}", version);
        first = false;
        refuse_newer(version);
        db.exec(
            "CREATE TABLE IF NOT EXISTS schema_version ("
            "version INTEGER PRIMARY KEY, "
            "applied_at TEXT NOT NULL)");
        const Step* next = nullptr;
        for (const Step& step : kSteps)
            if (step.version > version) {
                next = &step;
                break;
            }
        if (!next) {
            transaction.commit();
            return;
        }
        base::log::info(kStoreTarget, "{}", next->first_line);
        apply_step(db, *next);
        transaction.commit();
        base::log::info(kStoreTarget, "{}", next->second_line);
    }
}

}  // namespace zentrova::infrastructure::persistence
