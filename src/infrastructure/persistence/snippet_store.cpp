// Query snippets in the store, ranked by use.
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "infrastructure/persistence/store_log_target.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::persistence {

namespace log = base::log;

namespace {

// The order matters: save_snippet binds its eight values in this order and read_snippet_row reads
// columns 0 to 7 by position. A column added here needs a change in both, and one more placeholder
// in the INSERT.
constexpr const char* kSnippetColumns = "id, title, description, query, tags, created_at, updated_at, usage_count";

QuerySnippet read_snippet_row(const Statement& row) {
    QuerySnippet snippet;
    snippet.id = row.text(0);
    snippet.title = row.text(1);
    snippet.description = row.optional_text(2);
    snippet.query = row.text(3);
    // Tags that cannot be parsed become an empty list, so damaged tag text does not cost the user
    // the snippet itself.
    snippet.tags = tags_from_text(row.text(4)).value_or(std::vector<std::string>{});
    snippet.created_at = row.int64(5);
    snippet.updated_at = row.int64(6);
    snippet.usage_count = row.int64(7);
    return snippet;
}

}  // namespace

// A plain INSERT: it adds a row and does not overwrite an existing one.
void SqliteConnectionRepository::save_snippet(const QuerySnippet& snippet) {
    std::string tags = tags_to_text(snippet.tags);
    lock_->with([&](Database& db) {
        Statement insert = db.prepare(
            fmt::format("INSERT INTO query_snippets ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", kSnippetColumns));
        insert.bind_all(snippet.id, snippet.title, snippet.description, snippet.query, tags, snippet.created_at,
                        snippet.updated_at, snippet.usage_count);
        insert.run();
    });
    base::log::info(kStoreTarget, "📝 Snippet saved: {} ({})", snippet.title, snippet.id);
}

std::vector<QuerySnippet> SqliteConnectionRepository::get_snippets() {
    return lock_->with([](Database& db) {
        // A snippet used 5 times comes before one used 3 times; between equal counts, the one with
        // the later updated_at comes first.
        Statement select = db.prepare(
            fmt::format("SELECT {} FROM query_snippets ORDER BY usage_count DESC, updated_at DESC", kSnippetColumns));
        std::vector<QuerySnippet> snippets;
        while (select.step()) {
            try {
                snippets.push_back(read_snippet_row(select));
            } catch (const StoreError&) {
                // An unreadable snippet is left out.
            }
        }
        return snippets;
    });
}

// The number of deleted rows is not checked, so an id that names no row returns normally.
void SqliteConnectionRepository::delete_snippet(const std::string& id) {
    lock_->with([&](Database& db) {
        Statement remove = db.prepare("DELETE FROM query_snippets WHERE id = ?1");
        remove.bind_all(id);
        remove.run();
    });
}

// Adds one inside the UPDATE itself, so no count is read and written back separately and no
// increment is lost between the two. It also moves updated_at to now, which puts the snippet just
// used ahead of others with the same count.
void SqliteConnectionRepository::increment_snippet_usage(const std::string& id) {
    std::int64_t now = base::to_unix_millis(base::utc_now());
    lock_->with([&](Database& db) {
        Statement update =
            db.prepare("UPDATE query_snippets SET usage_count = usage_count + 1, updated_at = ?1 WHERE id = ?2");
        update.bind_all(now, id);
        update.run();
    });
}

}  // namespace zentrova::infrastructure::persistence
