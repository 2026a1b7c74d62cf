// The query history and snippet commands: each reads its arguments, logs one line, makes
// one store call and replies; a store failure becomes the command's own failure text with
// the store's message in it. No checks of their own: the store trims and validates.
#include "application/commands/command_registry.hpp"
#include "base/timestamp.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "base/logging.hpp"

namespace zentrova::application::commands {

using infrastructure::persistence::QueryHistoryItem;
using infrastructure::persistence::QuerySnippet;
using infrastructure::persistence::SqliteConnectionRepository;
namespace log = base::log;

namespace {

// Keeps the page's record of run queries and its saved snippets in the connection store. Handlers
// build an item or a set of filters from the arguments and pass a lambda to call_store, which
// words any failure for the page. Reads and toggles reply with what the store returns, while plain
// writes reply null. History entries arrive with their id and times set by the caller; snippets
// bring their id, but get their times and usage count here.
constexpr std::string_view kTarget = "zentrova_lib::application::commands::history_commands";
// Applied in get_history when the page names no limit.
constexpr std::int64_t kDefaultHistoryLimit = 100;

// Runs one store call; a failure becomes CommandError(fmt::format(failure_text, message)).
template <class Call>
auto call_store(fmt::format_string<const char*> failure_text, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& error) {
        // The store's message goes in as an argument, not as part of the format, so braces in it
        // are copied as they are. "Failed to save snippet: {}" with "disk full" gives the page
        // "Failed to save snippet: disk full". Nothing is logged here, so the reply alone carries
        // the failure.
        throw CommandError(fmt::format(failure_text, error.what()));
    }
}

}  // namespace

void register_history_commands(CommandTable& table) {
    const std::string m = "history_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };

    add("add_to_history", [](CommandContext& c) -> Json {
        QueryHistoryItem item;
        // Keys are read in this order and the first missing one ends the call. Without "query" and
        // "status", the reply is "invalid args `query` for command `add_to_history`: command
        // add_to_history missing required key query", and status is never looked at.
        item.id = c.arg<std::string>("id");
        item.query = c.arg<std::string>("query");
        // The dispatcher also takes a top-level connectionId as the call's peer, so this write
        // shares the worker limit of calls on that connection although it touches just the local
        // store.
        item.connection_id = c.arg<std::string>("connectionId");
        item.connection_name = c.arg<std::string>("connectionName");
        item.database_name = c.arg<std::string>("databaseName");
        item.executed_at = c.arg<std::int64_t>("executedAt");
        item.execution_time_ms = c.arg<std::int64_t>("executionTimeMs");
        item.row_count = c.arg<std::int64_t>("rowCount");
        item.status = c.arg<std::string>("status");
        // Optional, unlike the fields above: missing and null both leave the item without an error
        // message.
        item.error_message = c.optional_arg<std::string>("errorMessage");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::debug(kTarget, "Adding query to history: {}", item.id);
        call_store("Failed to add query to history: {}", [&] { repo->add_query_to_history(item); });
        return nullptr;
    });

    add("get_history", [](CommandContext& c) -> Json {
        // A missing or null filter reaches the store as none, whereas an empty string arrives as a
        // present, empty value. favoritesOnly has no default and must be sent even when false.
        auto connection_id = c.optional_arg<std::string>("connectionId");
        auto database_name = c.optional_arg<std::string>("databaseName");
        auto search = c.optional_arg<std::string>("search");
        auto favorites_only = c.arg<bool>("favoritesOnly");
        // Missing or null becomes 100; a sent value, zero and negative ones included, goes to the
        // store unchanged.
        auto limit = c.optional_arg<std::int64_t>("limit").value_or(kDefaultHistoryLimit);
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::debug(kTarget, "Getting query history");
        return Json(call_store("Failed to get query history: {}", [&] {
            return repo->get_query_history(connection_id, database_name, search, favorites_only, limit);
        }));
    });

    add("toggle_history_favorite", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("id");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::debug(kTarget, "Toggling history favorite: {}", id);
        // The reply is the toggle's own result, so the page needn't fetch the history again to
        // learn it.
        return call_store("Failed to toggle favorite: {}", [&] { return repo->toggle_history_favorite(id); });
    });

    add("delete_history_item", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("id");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::debug(kTarget, "Deleting history item: {}", id);
        call_store("Failed to delete history item: {}", [&] { repo->delete_history_item(id); });
        return nullptr;
    });

    add("clear_history", [](CommandContext& c) -> Json {
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::info(kTarget, "Clearing query history");
        // Takes no arguments, so a page can't limit the clearing to one connection or database
        // through this command.
        return call_store("Failed to clear history: {}", [&] { return repo->clear_history(); });
    });

    add("update_history_title", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("id");
        auto title = c.optional_arg<std::string>("title");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::debug(kTarget, "Updating history title: {}", id);
        // A title left out or null is passed as none, which the store can tell apart from an empty
        // title.
        call_store("Failed to update history title: {}", [&] { repo->update_history_title(id, title); });
        return nullptr;
    });

    add("update_history_tags", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("id");
        // The list is required and handed over whole: to add one tag, the page sends the present
        // tags plus the new one. An empty list is accepted here.
        auto tags = c.arg<std::vector<std::string>>("tags");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::debug(kTarget, "Updating history tags: {}", id);
        call_store("Failed to update history tags: {}", [&] { repo->update_history_tags(id, tags); });
        return nullptr;
    });

    add("get_history_tags", [](CommandContext& c) -> Json {
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::debug(kTarget, "Getting all history tags");
        return Json(call_store("Failed to get history tags: {}", [&] { return repo->get_all_history_tags(); }));
    });

    add("save_snippet", [](CommandContext& c) -> Json {
        QuerySnippet snippet;
        snippet.id = c.arg<std::string>("id");
        snippet.title = c.arg<std::string>("title");
        snippet.description = c.optional_arg<std::string>("description");
        snippet.query = c.arg<std::string>("query");
        snippet.tags = c.arg<std::vector<std::string>>("tags");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::info(kTarget, "Saving snippet: {}", snippet.title);
        // The clock is read once, so both times are equal to the millisecond. Neither they nor the
        // usage count are read from the arguments, and no earlier snippet is loaded first, so
        // saving under a known id also hands the store fresh times and a count of 0.
        std::int64_t now = base::to_unix_millis(base::utc_now());
        snippet.created_at = now;
        snippet.updated_at = now;
        snippet.usage_count = 0;
        call_store("Failed to save snippet: {}", [&] { repo->save_snippet(snippet); });
        return nullptr;
    });

    add("get_snippets", [](CommandContext& c) -> Json {
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::debug(kTarget, "Getting snippets");
        return Json(call_store("Failed to get snippets: {}", [&] { return repo->get_snippets(); }));
    });

    add("delete_snippet", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("id");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::debug(kTarget, "Deleting snippet: {}", id);
        call_store("Failed to delete snippet: {}", [&] { repo->delete_snippet(id); });
        return nullptr;
    });

    add("use_snippet", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("id");
        auto repo = c.state<SqliteConnectionRepository>();
        base::log::debug(kTarget, "Using snippet: {}", id);
        // Records a use and nothing more: the reply is null, so the page must already have the
        // snippet's text, for instance from get_snippets.
        call_store("Failed to update snippet usage: {}", [&] { repo->increment_snippet_usage(id); });
        return nullptr;
    });
}

}  // namespace zentrova::application::commands
