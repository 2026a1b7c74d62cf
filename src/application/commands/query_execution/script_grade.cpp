#include "application/commands/query_execution/script_grade.hpp"

#include "application/commands/query_execution/engine_gate.hpp"
#include "base/runtime.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/lexical_readings.hpp"
#include "infrastructure/database/mongodb/mongo_risk_rules.hpp"
#include "infrastructure/database/redis/redis_risk_rules.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace zentrova::application::commands::query_execution {

namespace {

using domain::services::QueryAnalysis;
using domain::services::QueryRiskLevel;
using Grader = std::function<QueryAnalysis(std::string_view)>;

// Shorter texts split in less time than a thread takes to start.
constexpr std::size_t kSplitAlongsideBytes = 64 * 1024;

bool needs_attention(const QueryAnalysis& analysis) {
    return analysis.requires_confirmation || analysis.risk_level == QueryRiskLevel::blocked;
}

// The whole text's grade is the decision (an EXECUTE is graded as what the same text
// PREPAREs); each statement's own grade only counts and points at the one the decision is
// about, and never counts a statement the whole text does not make graver than safe.
ScriptGrade grade_statements(std::string_view text, std::vector<std::string> statements, const Grader& grade) {
    ScriptGrade out;
    out.analysis = grade(text);
    out.statements = std::move(statements);
    if (out.analysis.risk_level == QueryRiskLevel::safe || out.statements.size() < 2) {
        out.attention_count = needs_attention(out.analysis) && !out.statements.empty() ? 1 : 0;
        return out;
    }
    std::optional<std::size_t> same_kind, same_level, first_attention;
    // A statement's own grade is that of its text: a script that repeats a statement has it
    // graded alone once.
    struct Own {
        bool attention;
        QueryRiskLevel risk_level;
        std::string operation_type;
    };
    std::unordered_map<std::string_view, Own> graded;
    for (std::size_t i = 0; i < out.statements.size(); ++i) {
        auto found = graded.find(out.statements[i]);
        if (found == graded.end()) {
            QueryAnalysis analysis = grade(out.statements[i]);
            found = graded
                        .emplace(out.statements[i],
                                 Own{needs_attention(analysis), analysis.risk_level, std::move(analysis.operation_type)})
                        .first;
        }
        const Own& own = found->second;
        if (!own.attention) continue;
        ++out.attention_count;
        if (!first_attention) first_attention = i;
        if (own.risk_level != out.analysis.risk_level) continue;
        if (!same_level) same_level = i;
        if (!same_kind && own.operation_type == out.analysis.operation_type) same_kind = i;
    }
    out.attention_count = std::max<std::size_t>(out.attention_count, needs_attention(out.analysis) ? 1 : 0);
    out.gravest_index = same_kind.value_or(same_level.value_or(first_attention.value_or(0)));
    return out;
}

std::vector<std::string> whole_text(std::string_view text) {
    auto trimmed = domain::services::trim_unicode(text);
    if (trimmed.empty()) return {};
    return {std::string(trimmed)};
}

ScriptGrade grade_by_reading(const domain::services::StatementReader& reading, std::string_view text) {
    return grade_statements(text, reading.split_statements(text),
                            [&](std::string_view t) { return domain::services::analyze_query(t, reading); });
}

std::string level_words(const QueryAnalysis& analysis) {
    if (analysis.risk_level == QueryRiskLevel::safe) return "safe";
    return fmt::format("{} ({})", domain::services::risk_level_name(analysis.risk_level), analysis.operation_type);
}

// The driver's reading of a script, with the one parse of the whole text kept for the grade
// of the text and of each of its statements: a statement of the script is not parsed again.
class ParsedScriptReading final : public domain::services::StatementReader {
public:
    ParsedScriptReading(const domain::services::StatementReader& driver, std::string_view text)
        : driver_(driver), text_(text), parse_(driver.parse_script(text)) {
        for (std::size_t i = 0; i < parse_.alone.size(); ++i)
            if (parse_.alone[i].statements.size() == 1) alone_.emplace(parse_.alone[i].statements[0].text, i);
    }

    std::vector<std::string> split_statements(std::string_view text) const override {
        return driver_.split_statements(text);
    }
    std::vector<std::vector<domain::services::SqlToken>> grading_readings(std::string_view statement) const override {
        return driver_.grading_readings(statement);
    }
    bool engine_reports_write(std::string_view statement) const override {
        return driver_.engine_reports_write(statement);
    }
    std::optional<QueryAnalysis> engine_grade(std::string_view statement) const override {
        return driver_.engine_grade(statement);
    }
    domain::services::EngineParse parse_statements(std::string_view text) const override {
        if (text == text_ && !whole_taken_) {
            whole_taken_ = true;
            return std::move(parse_.whole);
        }
        // A statement's own grade is asked for once (grade_statements grades a text once), so
        // it is handed over rather than copied, and its key, a view of its text, goes first;
        // asked again, the statement is parsed again.
        if (auto found = alone_.find(text); found != alone_.end()) {
            const std::size_t index = found->second;
            alone_.erase(found);
            return std::move(parse_.alone[index]);
        }
        return driver_.parse_statements(text);
    }

    // The text's split, where the driver's parse found it (ScriptParse::split).
    std::optional<std::vector<std::string>> take_split() { return std::exchange(parse_.split, std::nullopt); }

private:
    const domain::services::StatementReader& driver_;
    std::string_view text_;
    mutable domain::services::ScriptParse parse_;
    mutable bool whole_taken_ = false;
    mutable std::unordered_map<std::string_view, std::size_t> alone_;
};

// A script's split for the reply, made by a task of the runtime (whose threads are kept, where
// a thread of its own would be started and ended for each grading) while the driver parses the
// script. Whichever comes first makes it: the task, or the grading once the parse is done, so
// that a task still queued behind other work never holds the grading up; a task that comes
// later finds it taken and does nothing.
class SplitBeside {
public:
    static std::shared_ptr<SplitBeside> start(const domain::repositories::DatabaseRepository& driver,
                                              std::string_view text) {
        auto split = std::make_shared<SplitBeside>();
        // The driver and the text outlive a task that takes the split: the grading waits for it.
        const auto task = [split, &driver, text] {
            if (!split->claim()) return;
            std::optional<std::vector<std::string>> statements;
            try {
                statements = driver.split_statements(text);
            } catch (...) {
                // No memory for it: the grading splits the text itself.
            }
            std::lock_guard lock(split->mutex_);
            split->statements_ = std::move(statements);
            split->done_ = true;
            split->changed_.notify_all();
        };
        try {
            base::spawn(task);
        } catch (const std::system_error&) {
            return nullptr;  // no thread to be had: split after the parse, as a short text is
        }
        return split;
    }

    // The split made by the task; none where this thread is to make it.
    std::optional<std::vector<std::string>> take() {
        std::unique_lock lock(mutex_);
        if (!claimed_) {
            claimed_ = true;
            return std::nullopt;
        }
        changed_.wait(lock, [&] { return done_; });
        return std::move(statements_);
    }

private:
    bool claim() {
        std::lock_guard lock(mutex_);
        return !std::exchange(claimed_, true);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool claimed_ = false;
    bool done_ = false;
    std::optional<std::vector<std::string>> statements_;
};

}  // namespace

void to_json(domain::entities::Json& json, const ScriptGrade& grade) {
    json = domain::entities::Json(grade.analysis);
    json["statementCount"] = grade.statements.size();
    json["dangerousStatementCount"] = grade.attention_count;
    json["statementIndex"] = grade.statements.empty() ? 0 : grade.gravest_index + 1;
    json["statements"] = grade.statements;
}

ScriptGrade grade_script(const domain::repositories::DatabaseRepository& driver, std::string_view text) {
    const auto capabilities = driver.capabilities();
    const bool sql = capabilities.has_sql && capabilities.editor_language != "redis" &&
                     capabilities.editor_language != "javascript";
    if (!sql) {
        auto grade = [&](std::string_view t) { return analyze_for_engine(driver, t); };
        return grade_statements(text, whole_text(text), grade);
    }
    // A long script's statements are split for the reply while the driver parses it: both
    // read the whole text, and neither needs the other. A driver whose parse finds the
    // statements' ends on its way hands the split over instead.
    std::shared_ptr<SplitBeside> split;
    if (text.size() > kSplitAlongsideBytes && base::usable_processors() >= 2 && !driver.script_parse_splits(text))
        split = SplitBeside::start(driver, text);
    ParsedScriptReading reading(driver, text);
    auto grade = [&](std::string_view t) { return domain::services::analyze_query(t, reading); };
    std::optional<std::vector<std::string>> statements;
    if (split) statements = split->take();
    if (!statements) statements = reading.take_split();
    return grade_statements(text, statements ? std::move(*statements) : driver.split_statements(text), grade);
}

ScriptGrade grade_script(const infrastructure::database::ConnectionPool& pool, std::string_view connection_id,
                         std::string_view text) {
    // Looked up quietly: the run that follows reports a connection that is not connected.
    auto driver = pool.get(connection_id);
    if (!driver) return grade_script_unknown_engine(text);
    return grade_script(*driver, text);
}

bool grade_script_for_engine_name(std::string_view engine, std::string_view text, ScriptGrade& out) {
    if (engine == "postgresql") {
        out = grade_by_reading(infrastructure::database::postgres_lexical_reading(), text);
    } else if (engine == "sqlite") {
        out = grade_by_reading(infrastructure::database::sqlite_lexical_reading(), text);
    } else if (engine == "redis") {
        out = grade_statements(text, whole_text(text), infrastructure::database::redis::analyze_redis_script);
    } else if (engine == "mongodb") {
        out = grade_statements(text, whole_text(text), infrastructure::database::mongodb::analyze_mongo_text);
    } else {
        return false;
    }
    return true;
}

ScriptGrade grade_script_unknown_engine(std::string_view text) {
    ScriptGrade kept = grade_by_reading(domain::services::shared_statement_rules(), text);
    ScriptGrade postgres = grade_by_reading(infrastructure::database::postgres_lexical_reading(), text);
    ScriptGrade sqlite = grade_by_reading(infrastructure::database::sqlite_lexical_reading(), text);
    const bool postgres_graver = postgres.analysis.risk_level > sqlite.analysis.risk_level;
    ScriptGrade& graver = postgres_graver ? postgres : sqlite;
    const ScriptGrade& milder = postgres_graver ? sqlite : postgres;
    // An engine's own reading is told where it is as grave as the shared rules' one.
    if (graver.analysis.risk_level >= kept.analysis.risk_level) kept = graver;
    if (graver.analysis.risk_level != milder.analysis.risk_level) {
        const std::string note = fmt::format(
            "Graded without a connection, as the graver reading: {} reads this text as {}, {} as {}.",
            postgres_graver ? "PostgreSQL" : "SQLite", level_words(graver.analysis),
            postgres_graver ? "SQLite" : "PostgreSQL", level_words(milder.analysis));
        auto& details = kept.analysis.details;
        details = details ? *details + " " + note : note;
    }
    return kept;
}

ScriptGrade combine_scripts(std::vector<ScriptGrade> grades) {
    ScriptGrade out;
    for (auto& grade : grades) {
        const bool blocked = grade.analysis.risk_level == QueryRiskLevel::blocked;
        if (blocked || grade.analysis.risk_level > out.analysis.risk_level) {
            out.analysis = grade.analysis;
            out.gravest_index = out.statements.size() + grade.gravest_index;
        }
        out.attention_count += grade.attention_count;
        for (auto& statement : grade.statements) out.statements.push_back(std::move(statement));
        if (blocked) break;
    }
    return out;
}

}  // namespace zentrova::application::commands::query_execution
