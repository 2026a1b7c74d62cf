// The query history in the store: one entry per statement and connection, the newest 500
// besides the favourites.
#include "domain/services/unicode_text.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "infrastructure/persistence/store_log_target.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <set>

namespace zentrova::infrastructure::persistence {

namespace log = base::log;

namespace {

constexpr const char* kHistoryColumns =
    "id, query, connection_id, connection_name, database_name, executed_at, execution_time_ms, row_count, status, "
    "error_message, is_favorite, title, tags";
constexpr std::int64_t kKeptEntries = 500;

QueryHistoryItem read_history_row(const Statement& row) {
    QueryHistoryItem item;
    item.id = row.text(0);
    item.query = row.text(1);
    item.connection_id = row.text(2);
    item.connection_name = row.text(3);
    item.database_name = row.text(4);
    item.executed_at = row.int64(5);
    item.execution_time_ms = row.int64(6);
    item.row_count = row.int64(7);
    item.status = row.text(8);
    item.error_message = row.optional_text(9);
    item.is_favorite = row.int64(10) != 0;
    item.title = row.optional_text(11);
    item.tags = tags_from_text(row.text(12)).value_or(std::vector<std::string>{});
    return item;
}

// What the user gave the earlier entries of a statement (their star, title and tags), so
// that running the statement again does not take it away.
struct KeptMarks {
    bool favorite = false;
    std::optional<std::string> title;
    std::vector<std::string> tags;
};

KeptMarks marks_of_earlier_entries(Database& db, const std::string& query, const std::string& connection_id) {
    KeptMarks kept;
    Statement select = db.prepare(
        "SELECT is_favorite, title, tags FROM query_history WHERE query = ?1 AND connection_id = ?2 "
        "ORDER BY executed_at DESC");
    select.bind_all(query, connection_id);
    while (select.step()) {
        try {
            kept.favorite = kept.favorite || select.int64(0) != 0;
            if (!kept.title) kept.title = select.optional_text(1);
            if (kept.tags.empty() && select.column_type(2) == SQLITE_TEXT)
                kept.tags = tags_from_text(select.text(2)).value_or(std::vector<std::string>{});
        } catch (const StoreError&) {
            // A damaged earlier entry contributes nothing.
        }
    }
    return kept;
}

}  // namespace

void SqliteConnectionRepository::add_query_to_history(const QueryHistoryItem& item) {
    QueryHistoryItem entry = item;
    entry.query = std::string(domain::services::trim_unicode(item.query));
    lock_->with([&](Database& db) {
        // One transaction: a refused insert (a duplicate id, an unknown status) must not
        // have deleted the earlier entry it was meant to replace. It takes the write lock
        // first: a transaction that has read is not given the busy wait when it then writes,
        // and would fail at once while another instance writes to the file.
        Transaction transaction(db, "BEGIN IMMEDIATE");
        KeptMarks kept = marks_of_earlier_entries(db, entry.query, entry.connection_id);
        entry.is_favorite = entry.is_favorite || kept.favorite;
        if (!entry.title) entry.title = kept.title;
        if (entry.tags.empty()) entry.tags = kept.tags;

        Statement remove = db.prepare("DELETE FROM query_history WHERE query = ?1 AND connection_id = ?2");
        remove.bind_all(entry.query, entry.connection_id);
        remove.run();

        Statement insert = db.prepare(fmt::format(
            "INSERT INTO query_history ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
            kHistoryColumns));
        insert.bind_all(entry.id, entry.query, entry.connection_id, entry.connection_name, entry.database_name,
                        entry.executed_at, entry.execution_time_ms, entry.row_count, entry.status, entry.error_message,
                        entry.is_favorite, entry.title, tags_to_text(entry.tags));
        insert.run();

        Statement prune = db.prepare(
            "DELETE FROM query_history WHERE is_favorite = 0 AND id NOT IN ("
            "SELECT id FROM query_history WHERE is_favorite = 0 ORDER BY executed_at DESC LIMIT ?1)");
        prune.bind_all(kKeptEntries);
        prune.run();
        transaction.commit();
    });
    base::log::debug(kStoreTarget, "Query added to history: {}", entry.id);
}

std::vector<QueryHistoryItem> SqliteConnectionRepository::get_query_history(
    const std::optional<std::string>& connection_id, const std::optional<std::string>& database_name,
    const std::optional<std::string>& search, bool favorites_only, std::int64_t limit) {
    std::string sql = fmt::format("SELECT {} FROM query_history WHERE 1=1", kHistoryColumns);
    std::vector<std::string> texts;
    if (connection_id) {
        sql += " AND connection_id = ?";
        texts.push_back(*connection_id);
    }
    if (database_name) {
        sql += " AND database_name = ?";
        texts.push_back(*database_name);
    }
    if (favorites_only) sql += " AND is_favorite = 1";
    if (search) {
        // Each tag is matched by itself, not the stored list's text, whose quotes and commas
        // are no part of any tag; a damaged list matches nothing rather than failing the read.
        sql += " AND (query LIKE ? OR title LIKE ? OR connection_name LIKE ? OR (CASE WHEN json_valid(tags) THEN "
               "EXISTS (SELECT 1 FROM json_each(tags) WHERE json_each.type = 'text' AND json_each.value LIKE ?) "
               "ELSE 0 END))";
        std::string pattern = "%" + *search + "%";
        texts.insert(texts.end(), {pattern, pattern, pattern, pattern});
    }
    sql += " ORDER BY executed_at DESC LIMIT ?";

    return lock_->with([&](Database& db) {
        Statement select = db.prepare(sql);
        int index = 0;
        for (const auto& text : texts) select.bind(++index, text);
        select.bind(++index, limit);
        std::vector<QueryHistoryItem> items;
        while (select.step()) {
            try {
                items.push_back(read_history_row(select));
            } catch (const StoreError&) {
                // An unreadable entry is left out.
            }
        }
        return items;
    });
}

bool SqliteConnectionRepository::toggle_history_favorite(const std::string& id) {
    return lock_->with([&](Database& db) {
        Statement toggle = db.prepare("UPDATE query_history SET is_favorite = NOT is_favorite WHERE id = ?1");
        toggle.bind_all(id);
        toggle.run();
        Statement read = db.prepare("SELECT is_favorite FROM query_history WHERE id = ?1");
        read.bind_all(id);
        if (!read.step()) throw NoRowsError();
        return read.int64(0) != 0;
    });
}

void SqliteConnectionRepository::update_history_title(const std::string& id, const std::optional<std::string>& title) {
    lock_->with([&](Database& db) {
        Statement update = db.prepare("UPDATE query_history SET title = ?1 WHERE id = ?2");
        update.bind_all(title, id);
        update.run();
    });
}

void SqliteConnectionRepository::update_history_tags(const std::string& id, const std::vector<std::string>& tags) {
    std::string text = tags_to_text(tags);
    lock_->with([&](Database& db) {
        Statement update = db.prepare("UPDATE query_history SET tags = ?1 WHERE id = ?2");
        update.bind_all(text, id);
        update.run();
    });
}

std::vector<std::string> SqliteConnectionRepository::get_all_history_tags() {
    return lock_->with([](Database& db) {
        Statement select = db.prepare("SELECT DISTINCT tags FROM query_history WHERE tags != '[]'");
        std::set<std::string> tags;  // std::string orders by unsigned byte value
        while (select.step()) {
            try {
                if (auto parsed = tags_from_text(select.text(0))) tags.insert(parsed->begin(), parsed->end());
            } catch (const StoreError&) {
                // An unreadable row is skipped.
            }
        }
        return std::vector<std::string>(tags.begin(), tags.end());
    });
}

std::int64_t SqliteConnectionRepository::clear_history() {
    return lock_->with([](Database& db) {
        db.prepare("DELETE FROM query_history WHERE is_favorite = 0").run();
        return db.changes();
    });
}

void SqliteConnectionRepository::delete_history_item(const std::string& id) {
    lock_->with([&](Database& db) {
        Statement remove = db.prepare("DELETE FROM query_history WHERE id = ?1");
        remove.bind_all(id);
        remove.run();
    });
}

}  // namespace zentrova::infrastructure::persistence
