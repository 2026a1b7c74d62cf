// The statement risk analysis offered to the page as four commands. They are the only
// commands answered inline on the main thread: they read no shared state, touch no
// database and never wait, so they stay short enough for the event loop.
#include "application/commands/command_registry.hpp"

#include "domain/services/query_validator.hpp"
#include "base/logging.hpp"

#include <string>
#include <vector>

namespace zentrova::application::commands {

namespace {

namespace log = base::log;
using domain::services::analyze_queries;
using domain::services::analyze_query;

constexpr std::string_view kTarget = "zentrova_lib::application::commands::safety_commands";
constexpr std::size_t kLoggedQueryBytes = 100;

Json analyze_query_safety(CommandContext& c) {
    const auto query = c.arg<std::string>("query");
    base::log::debug(kTarget, "🔍 Analyzing query safety: {}", base::log::truncate_utf8(query, kLoggedQueryBytes));
    return Json(analyze_query(query));
}

Json analyze_queries_safety(CommandContext& c) {
    const auto queries = c.arg<std::vector<std::string>>("queries");
    base::log::debug(kTarget, "🔍 Analyzing {} queries for safety", queries.size());
    return Json(analyze_queries(queries));
}

Json query_requires_confirmation(CommandContext& c) {
    const auto query = c.arg<std::string>("query");
    return Json(analyze_query(query).requires_confirmation);
}

// Stops at the first text that needs confirmation; the rest are not analysed.
Json queries_require_confirmation(CommandContext& c) {
    const auto queries = c.arg<std::vector<std::string>>("queries");
    for (const auto& query : queries) {
        if (analyze_query(query).requires_confirmation) return Json(true);
    }
    return Json(false);
}

}  // namespace

void register_safety_commands(CommandTable& table) {
    const std::string m = "safety_commands";
    table.add("analyze_query_safety", m, RunMode::Task, analyze_query_safety);
    table.add("analyze_queries_safety", m, RunMode::Task, analyze_queries_safety);
    table.add("query_requires_confirmation", m, RunMode::Task, query_requires_confirmation);
    table.add("queries_require_confirmation", m, RunMode::Task, queries_require_confirmation);
}

}  // namespace zentrova::application::commands
