#include "domain/services/query_validator.hpp"

#include "domain/services/sql_risk_rules.hpp"
#include "domain/services/statement_effects.hpp"
#include "domain/services/statement_reader.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include <utility>

namespace zentrova::domain::services {

std::string_view risk_level_name(QueryRiskLevel level) {
    switch (level) {
    case QueryRiskLevel::safe:
        return "safe";
    case QueryRiskLevel::warning:
        return "warning";
    case QueryRiskLevel::dangerous:
        return "dangerous";
    case QueryRiskLevel::blocked:
        return "blocked";
    }
    return "safe";
}

void to_json(Json& json, QueryRiskLevel level) { json = std::string(risk_level_name(level)); }

namespace {

QueryAnalysis graded(QueryRiskLevel level, bool requires_confirmation, std::string operation_type,
                     std::string message) {
    QueryAnalysis analysis;
    analysis.risk_level = level;
    analysis.operation_type = std::move(operation_type);
    analysis.message = std::move(message);
    analysis.requires_confirmation = requires_confirmation;
    return analysis;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

QueryAnalysis QueryAnalysis::safe() { return QueryAnalysis{}; }

QueryAnalysis QueryAnalysis::warning(std::string operation_type, std::string message) {
    return graded(QueryRiskLevel::warning, true, std::move(operation_type), std::move(message));
}

QueryAnalysis QueryAnalysis::dangerous(std::string operation_type, std::string message) {
    return graded(QueryRiskLevel::dangerous, true, std::move(operation_type), std::move(message));
}

QueryAnalysis QueryAnalysis::blocked(std::string operation_type, std::string message) {
    return graded(QueryRiskLevel::blocked, false, std::move(operation_type), std::move(message));
}

QueryAnalysis QueryAnalysis::with_details(std::string text) && {
    details = std::move(text);
    return std::move(*this);
}

QueryAnalysis QueryAnalysis::with_estimated_rows(std::string text) && {
    estimated_affected_rows = std::move(text);
    return std::move(*this);
}

QueryAnalysis QueryAnalysis::with_suggestion(std::string text) && {
    suggestions.push_back(std::move(text));
    return std::move(*this);
}

void to_json(Json& json, const QueryAnalysis& analysis) {
    json = Json::object();
    json["riskLevel"] = analysis.risk_level;
    json["operationType"] = analysis.operation_type;
    json["message"] = optional_text(analysis.message);
    json["details"] = optional_text(analysis.details);
    json["requiresConfirmation"] = analysis.requires_confirmation;
    json["estimatedAffectedRows"] = optional_text(analysis.estimated_affected_rows);
    json["suggestions"] = analysis.suggestions;
}

namespace {

// The gravest grade of the engine's readings of one statement, the first on equal levels;
// each reading is graded also with its words cut at Unicode spaces. The first reading is the
// one the statement was split by; in the others, a ";" outside parentheses (quotes read
// another way) ends a statement of its own there.
QueryAnalysis grade_readings(const std::vector<std::vector<SqlToken>>& readings, const PreparedGrades& prepared) {
    std::optional<QueryAnalysis> gravest;
    auto consider_one = [&](std::span<const SqlToken> tokens) {
        QueryAnalysis analysis = grade_statement_tokens(tokens, prepared);
        if (!gravest || analysis.risk_level > gravest->risk_level) gravest = std::move(analysis);
    };
    auto consider = [&](std::span<const SqlToken> tokens, bool segmented) {
        if (!segmented) return consider_one(tokens);
        int depth = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const SqlToken& token = tokens[i];
            if (token.kind != SqlToken::Kind::Other || token.text.size() != 1) continue;
            if (token.text[0] == '(') ++depth;
            else if (token.text[0] == ')') depth = std::max(0, depth - 1);
            else if (token.text[0] == ';' && depth == 0) {
                if (i > start) consider_one(tokens.subspan(start, i - start));
                start = i + 1;
            }
        }
        if (start < tokens.size() || start == 0) consider_one(tokens.subspan(start));
    };
    for (std::size_t r = 0; r < readings.size(); ++r) {
        consider(readings[r], r > 0);
        if (auto split = split_words_at_unicode_spaces(readings[r])) consider(*split, r > 0);
    }
    return gravest ? std::move(*gravest) : QueryAnalysis::safe();
}

// Whether the rules let a statement pass that opens like a query: it graded safe and its
// first word (after any opening parentheses) is a query keyword.
bool rules_call_a_read(const std::vector<std::vector<SqlToken>>& readings, const QueryAnalysis& analysis) {
    if (analysis.risk_level != QueryRiskLevel::safe) return false;
    // The one reading of the words went to the end of the WITH and found an INSERT there, the
    // write the engine reports.
    if (readings.size() == 1 && analysis.operation_type == "INSERT") return false;
    for (const auto& tokens : readings) {
        for (const auto& token : tokens) {
            if (token.kind == SqlToken::Kind::Comment) continue;
            if (token.kind == SqlToken::Kind::Other && token.text == "(") continue;
            if (token.kind != SqlToken::Kind::Word) break;
            const std::string& w = token.text;
            if (w == "SELECT" || w == "WITH" || w == "VALUES" || w == "TABLE" || w == "EXPLAIN") return true;
            break;
        }
    }
    return false;
}

// Whether a statement may be a PREPARE, DEALLOCATE or DISCARD, by its letters in any case.
bool may_change_prepared(std::string_view statement) {
    const auto holds = [&](std::string_view word) {
        return std::search(statement.begin(), statement.end(), word.begin(), word.end(), [](char a, char b) {
                   return (a >= 'a' && a <= 'z' ? static_cast<char>(a - ('a' - 'A')) : a) == b;
               }) != statement.end();
    };
    return holds("PREPARE") || holds("DEALLOCATE") || holds("DISCARD");
}

QueryAnalysis engine_reported_write() { return grade_of(StatementEffect::reported_write); }

}  // namespace

QueryAnalysis analyze_query(std::string_view sql) { return analyze_query(sql, shared_statement_rules()); }

QueryAnalysis analyze_query(std::string_view sql, const StatementReader& engine) {
    EngineParse parse = engine.parse_statements(sql);
    // The parser's own statements are read where they are, not copied.
    std::vector<std::string> split;
    if (!parse.parsed) split = engine.split_statements(sql);
    const std::size_t count = parse.parsed ? parse.statements.size() : split.size();
    const auto statement_text = [&](std::size_t i) -> const std::string& {
        return parse.parsed ? parse.statements[i].text : split[i];
    };
    if (count == 0) return QueryAnalysis::safe();
    std::vector<QueryAnalysis> grades;
    // Whether the rules call each statement a read. A statement's tokens are dropped once it
    // is graded: a long text's readings would otherwise be held all at once.
    std::vector<bool> called_a_read;
    grades.reserve(count);
    called_a_read.reserve(count);
    // A prepared statement is graded where it is prepared and again where it is executed. The
    // rules learn what the statements read whole prepare only once a later statement is theirs
    // to grade: `noted` statements have been told to them.
    PreparedGrades prepared;
    std::size_t noted = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& statement = statement_text(i);
        if (parse.parsed && parse.statements[i].read_whole) {
            grades.push_back(std::move(parse.statements[i].grade));
            if (grades.back().risk_level == QueryRiskLevel::blocked) return std::move(grades.back());
            called_a_read.push_back(false);
            continue;
        }
        for (; noted < i; ++noted) {
            if (!may_change_prepared(statement_text(noted))) continue;
            const auto earlier = engine.grading_readings(statement_text(noted));
            if (!earlier.empty()) note_prepared(earlier.front(), grades[noted], prepared);
        }
        noted = i + 1;
        const std::vector<std::vector<SqlToken>> readings = engine.grading_readings(statement);
        grades.push_back(grade_readings(readings, prepared));
        // The engine's own reading sees what the tokens may miss (a nested statement, a called
        // function, an action its compiler reports); the tokens' texts stay on equal levels,
        // as they know the statement's WHERE and LIMIT.
        if (parse.parsed && parse.statements[i].grade.risk_level > grades.back().risk_level)
            grades.back() = parse.statements[i].grade;
        if (auto own = engine.engine_grade(statement); own && own->risk_level > grades.back().risk_level)
            grades.back() = std::move(*own);
        if (grades.back().risk_level == QueryRiskLevel::blocked) return std::move(grades.back());
        called_a_read.push_back(rules_call_a_read(readings, grades.back()));
        if (!readings.empty()) note_prepared(readings.front(), grades.back(), prepared);
    }
    // The first statement is the starting point (not safe()), so a one-statement text keeps
    // its own analysis, "INSERT" included.
    std::size_t gravest = 0;
    for (std::size_t i = 1; i < grades.size(); ++i)
        if (grades[i].risk_level > grades[gravest].risk_level) gravest = i;
    if (!parse.parsed && parse.unparsed_grade && parse.unparsed_grade->risk_level > grades[gravest].risk_level)
        grades[gravest] = std::move(*parse.unparsed_grade);
    if (grades[gravest].risk_level != QueryRiskLevel::safe) {
        if (!parse.parsed && parse.hint) grades[gravest].suggestions.push_back(*parse.hint);
        return std::move(grades[gravest]);
    }
    // The rules passed the whole text. Where the engine disagrees about a statement they call
    // a read, the text is not let through unconfirmed. A parse tree has already said it all.
    if (!parse.parsed)
        for (std::size_t i = 0; i < count; ++i)
            if (called_a_read[i] && engine.engine_reports_write(split[i])) {
                auto analysis = engine_reported_write();
                if (parse.hint) analysis.suggestions.push_back(*parse.hint);
                return analysis;
            }
    return std::move(grades[gravest]);
}

QueryAnalysis analyze_queries(const std::vector<std::string>& queries) {
    QueryAnalysis gravest = QueryAnalysis::safe();
    for (const auto& query : queries) {
        QueryAnalysis analysis = analyze_query(query);
        if (analysis.risk_level == QueryRiskLevel::blocked) return analysis;
        if (analysis.risk_level > gravest.risk_level) gravest = std::move(analysis);
    }
    return gravest;
}

}  // namespace zentrova::domain::services
