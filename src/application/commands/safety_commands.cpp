// The statement risk analysis offered to the page as four commands. Given a connection id
// they grade by the engine of that connection, as its run will; given an engine name, by that
// engine's rules; given neither, by the gravest reading of them all. They run as tasks: a
// connection's engine may be asked (SQLite prepares the statement), and a long script takes
// its time; the main loop only routes the call.
#include "application/commands/command_registry.hpp"

#include "application/commands/query_execution/script_grade.hpp"
#include "application/commands/query_execution/statement_log_text.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "base/logging.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::application::commands {

namespace {

namespace log = base::log;
namespace qx = query_execution;

constexpr std::string_view kTarget = "zentrova_lib::application::commands::safety_commands";
constexpr std::size_t kLoggedQueryBytes = 100;

// How the call asks for its texts to be read: by a connection, by an engine name, or neither.
class Grader {
public:
    explicit Grader(CommandContext& c)
        : connection_id_(c.optional_arg<std::string>("connectionId")), engine_(c.optional_arg<std::string>("engine")) {
        if (connection_id_) pool_ = c.state<infrastructure::database::ConnectionPool>();
        qx::ScriptGrade probe;
        if (engine_ && !qx::grade_script_for_engine_name(*engine_, "", probe))
            throw CommandError(fmt::format("Unknown engine: {}", *engine_));
    }

    qx::ScriptGrade grade(std::string_view text) const {
        if (pool_) return qx::grade_script(*pool_, *connection_id_, text);
        qx::ScriptGrade out;
        if (engine_ && qx::grade_script_for_engine_name(*engine_, text, out)) return out;
        return qx::grade_script_unknown_engine(text);
    }

private:
    std::optional<std::string> connection_id_;
    std::optional<std::string> engine_;
    std::shared_ptr<infrastructure::database::ConnectionPool> pool_;
};

Json analyze_query_safety(CommandContext& c) {
    const auto query = c.arg<std::string>("query");
    const Grader grader(c);
    if (base::log::enabled(base::log::Level::Debug, kTarget))
        base::log::debug(kTarget, "🔍 Analyzing query safety: {}",
                         base::log::truncate_utf8(query_execution::statement_for_log(query), kLoggedQueryBytes));
    return Json(grader.grade(query).analysis);
}

// The page's one question before a run: the reply also holds the statements it is to run.
Json analyze_queries_safety(CommandContext& c) {
    const auto queries = c.arg<std::vector<std::string>>("queries");
    const Grader grader(c);
    base::log::debug(kTarget, "🔍 Analyzing {} queries for safety", queries.size());
    std::vector<qx::ScriptGrade> grades;
    grades.reserve(queries.size());
    for (const auto& query : queries) {
        grades.push_back(grader.grade(query));
        if (grades.back().analysis.risk_level == domain::services::QueryRiskLevel::blocked) break;
    }
    return Json(qx::combine_scripts(std::move(grades)));
}

Json query_requires_confirmation(CommandContext& c) {
    const auto query = c.arg<std::string>("query");
    return Json(Grader(c).grade(query).analysis.requires_confirmation);
}

// Stops at the first text that needs confirmation; the rest are not analysed.
Json queries_require_confirmation(CommandContext& c) {
    const auto queries = c.arg<std::vector<std::string>>("queries");
    const Grader grader(c);
    for (const auto& query : queries) {
        if (grader.grade(query).analysis.requires_confirmation) return Json(true);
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
