// Grades the risk of a SQL text before it runs: safe statements run at once, warning and
// dangerous ones need the caller's explicit confirmation, blocked ones are refused.
//
// The grading is a fixed, ordered list of rules over the tokens of a statement as its
// engine's lexer reads them (sql_risk_rules.hpp), refined by a few modifiers (CASCADE, IF
// EXISTS, WHERE, LIMIT). A text is split into its statements first, by the rules of the
// engine that will run it (statement_reader.hpp), and every statement is graded, the
// gravest grade winning: a harmless first statement must not carry a destructive second one
// past the gate.
#pragma once

#include "domain/entities/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::domain::services {

using entities::Json;

// Ordered: comparisons between levels are meaningful.
enum class QueryRiskLevel : std::uint8_t { safe = 0, warning = 1, dangerous = 2, blocked = 3 };

// "safe", "warning", "dangerous", "blocked".
std::string_view risk_level_name(QueryRiskLevel level);
void to_json(Json& json, QueryRiskLevel level);

struct QueryAnalysis {
    QueryRiskLevel risk_level = QueryRiskLevel::safe;
    std::string operation_type = "SELECT";
    std::optional<std::string> message;
    std::optional<std::string> details;
    bool requires_confirmation = false;
    std::optional<std::string> estimated_affected_rows;  // free text such as "ALL rows"
    std::vector<std::string> suggestions;

    static QueryAnalysis safe();
    static QueryAnalysis warning(std::string operation_type, std::string message);
    static QueryAnalysis dangerous(std::string operation_type, std::string message);
    // A blocked statement is refused outright, so it never asks for confirmation.
    static QueryAnalysis blocked(std::string operation_type, std::string message);

    QueryAnalysis with_details(std::string text) &&;
    QueryAnalysis with_estimated_rows(std::string text) &&;
    QueryAnalysis with_suggestion(std::string text) &&;

    friend bool operator==(const QueryAnalysis&, const QueryAnalysis&) = default;
};

// Compact form, keys in field order, absent values as null.
void to_json(Json& json, const QueryAnalysis& analysis);

class StatementReader;

// Every statement of the text, combined: the first blocked statement ends the scan with
// its analysis; otherwise the gravest analysis, the earliest on equal levels. A text with
// no statement is safe. Never fails. Split by the shared rules.
QueryAnalysis analyze_query(std::string_view sql);

// The same over the statements `engine` finds in the text, each graded by the engine's
// tokens. An EXECUTE of a statement the same text PREPAREs is graded as that statement.
// When the rules pass the whole
// text but the engine reports that a statement they read as a query can change data, the
// result is a warning (operationType "WRITE"), so the text never runs unconfirmed.
QueryAnalysis analyze_query(std::string_view sql, const StatementReader& engine);

// The combined grade of several texts: starts from safe(); a blocked text ends the scan;
// otherwise a text replaces the current grade only when strictly graver. Never fails.
QueryAnalysis analyze_queries(const std::vector<std::string>& queries);

}  // namespace zentrova::domain::services
