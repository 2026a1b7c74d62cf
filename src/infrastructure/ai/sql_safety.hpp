// Classifies SQL texts for the AI agent's tools by parsing them: whether a proposed
// statement may run as a read, must wait for the user's approval, or is refused. Unlike the
// pattern grading of the query gate, it looks at every statement of the text and at each
// statement's structure (see sql_parser/ for what is parsed and what does not parse).
//
// All three functions are pure, parse afresh on every call and may run on any thread.
#pragma once

#include "domain/services/query_validator.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zentrova::infrastructure::ai {

using domain::services::QueryRiskLevel;

struct RiskClassification {
    enum class Kind : std::uint8_t {
        Single,    // no statement or exactly one, graded by `level`
        Multiple,  // more than one statement; no grade is given
    };
    Kind kind = Kind::Single;
    QueryRiskLevel level = QueryRiskLevel::safe;

    static RiskClassification Single(QueryRiskLevel level) { return {Kind::Single, level}; }
    static RiskClassification Multiple() { return {Kind::Multiple, QueryRiskLevel::safe}; }

    friend bool operator==(const RiskClassification&, const RiskClassification&) = default;
};

// The text does not parse; `message` says what was expected and where.
struct SqlParseError {
    std::string message;
    friend bool operator==(const SqlParseError&, const SqlParseError&) = default;
};

using RiskClassificationResult = std::variant<RiskClassification, SqlParseError>;

// True when a statement of the text is neither a query nor an EXPLAIN that only plans. A
// text that does not parse counts as a mutation: what cannot be read cannot be called a
// read. EXPLAIN ANALYZE runs its statement, so it is a mutation unless that statement is a
// query; a data-changing statement inside a WITH clause makes its statement a mutation. A
// text with no statement is not a mutation.
bool is_mutation(std::string_view sql);

// Multiple for two or more statements; otherwise Single with the grade of the one statement
// (safe when there is none); the parse error when the text does not parse. EXPLAIN ANALYZE
// is graded as the statement it runs.
RiskClassificationResult classify_risk(std::string_view sql);

// Whether the text, trimmed and upper-cased, begins with "WITH" and contains an opening
// parenthesis followed by INSERT, DELETE, UPDATE or TRUNCATE as a word. A text check
// without parsing, so it holds whatever a parser makes of the statement.
bool contains_dml_in_cte(std::string_view sql);

// The text with Unicode white space trimmed at both ends and fully upper-cased: what the
// tools' keyword tests look at.
std::string keyword_text(std::string_view sql);

}  // namespace zentrova::infrastructure::ai
