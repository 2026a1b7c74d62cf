#include "domain/services/query_validator.hpp"

#include "domain/services/regex.hpp"
#include "domain/services/sql_statement_splitter.hpp"
#include "domain/services/statement_reader.hpp"
#include "domain/services/unicode_text.hpp"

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

// A statement pattern whose search was cut short by the match limit counts as matching:
// the gate then errs towards asking or refusing rather than letting the text through.
template <PatternLiteral Source>
bool starts_as(std::string_view t) {
    return static_regex<Source, true>().contains(t, true);
}

// Modifiers, undecided read the way that keeps the graver grade.
bool has_cascade(std::string_view t) { return static_regex<R"((?i)\bCASCADE\b)", true>().contains(t, true); }
bool has_if_exists(std::string_view t) { return static_regex<R"((?i)\bIF\s+EXISTS\b)", true>().contains(t, false); }
bool has_where(std::string_view t) { return static_regex<R"((?i)\bWHERE\s+)", true>().contains(t, false); }
bool has_limit(std::string_view t) { return static_regex<R"((?i)\bLIMIT\s+\d+)", true>().contains(t, false); }

}  // namespace

std::optional<std::string_view> skip_leading_sql_comments(std::string_view sql) {
    std::string_view t = trim_start_unicode(sql);
    while (true) {
        if (t.empty()) return std::nullopt;
        if (t.starts_with("--")) {
            std::size_t line_feed = t.find('\n');
            if (line_feed == std::string_view::npos) return std::nullopt;
            t = trim_start_unicode(t.substr(line_feed + 1));
        } else if (t.starts_with("/*")) {
            // Searched after the opening, as the server reads it: "/*/" does not close the
            // comment, so "/*/ SELECT 1 */ DROP DATABASE x" cannot pass for a SELECT.
            std::size_t close = t.find("*/", 2);
            if (close == std::string_view::npos) return std::nullopt;
            t = trim_start_unicode(t.substr(close + 2));
        } else {
            return t;
        }
    }
}

namespace {

QueryAnalysis apply_rules(std::string_view t) {
    if (starts_as<R"((?i)^\s*DROP\s+DATABASE)">(t))
        return QueryAnalysis::blocked("DROP DATABASE", "Dropping a database is not allowed through this interface")
            .with_details("This operation would permanently delete the entire database and all its data.")
            .with_suggestion("Use a dedicated database administration tool for this operation");

    const bool drop_schema = starts_as<R"((?i)^\s*DROP\s+SCHEMA)">(t);
    if (drop_schema && has_cascade(t))
        return QueryAnalysis::blocked("DROP SCHEMA CASCADE", "Dropping a schema with CASCADE is not allowed")
            .with_details("This would delete the schema and all objects within it.")
            .with_suggestion("Remove CASCADE or use a dedicated administration tool");

    if (starts_as<R"((?i)^\s*DROP\s+TABLE)">(t)) {
        auto analysis =
            QueryAnalysis::dangerous("DROP TABLE", "This will permanently delete the table and ALL its data")
                .with_estimated_rows("ALL rows will be deleted");
        if (has_cascade(t))
            analysis = std::move(analysis).with_details(
                "CASCADE will also drop all dependent objects (foreign keys, views, etc.)");
        if (!has_if_exists(t))
            analysis = std::move(analysis).with_suggestion("Consider using IF EXISTS to avoid errors");
        return analysis;
    }

    if (drop_schema)
        return QueryAnalysis::dangerous("DROP SCHEMA", "This will delete the entire schema")
            .with_details("The schema and any remaining objects will be removed.")
            .with_suggestion("Ensure the schema is empty or use CASCADE with caution");

    if (starts_as<R"((?i)^\s*TRUNCATE)">(t))
        return QueryAnalysis::dangerous("TRUNCATE", "TRUNCATE will instantly delete ALL rows from the table")
            .with_estimated_rows("ALL rows")
            .with_details("Unlike DELETE, TRUNCATE cannot be rolled back and bypasses triggers.")
            .with_suggestion("Use DELETE with WHERE clause for selective deletion");

    if (starts_as<R"((?i)^\s*ALTER\s+TABLE\s+.+\s+DROP\s+COLUMN)">(t))
        return QueryAnalysis::dangerous("ALTER TABLE DROP COLUMN",
                                        "This will permanently remove the column and all its data")
            .with_details("All data in this column will be lost. This operation cannot be undone.")
            .with_suggestion("Create a backup before dropping columns");

    if (starts_as<R"((?i)^\s*ALTER\s+TABLE\s+.+\s+DROP\s+CONSTRAINT)">(t))
        return QueryAnalysis::dangerous("DROP CONSTRAINT",
                                        "This will remove a constraint (foreign key, unique, check, etc.)")
            .with_details("Removing constraints may allow invalid data to be inserted.")
            .with_suggestion("Ensure no application logic depends on this constraint");

    if (starts_as<R"((?i)^\s*DELETE\s+FROM)">(t)) {
        if (!has_where(t))
            return QueryAnalysis::dangerous("DELETE", "DELETE without WHERE clause will remove ALL rows from the table")
                .with_estimated_rows("ALL rows")
                .with_details("This is equivalent to TRUNCATE but slower and can be rolled back.")
                .with_suggestion("Add a WHERE clause to limit the deletion: DELETE FROM table WHERE condition");
        if (!has_limit(t))
            return QueryAnalysis::warning("DELETE", "DELETE operation detected")
                .with_details("This will permanently remove matching rows from the table.")
                .with_suggestion("Consider adding LIMIT clause to prevent accidental mass deletion");
        return QueryAnalysis::warning("DELETE", "DELETE operation with LIMIT")
            .with_details("Rows matching the WHERE condition will be deleted (limited).");
    }

    if (starts_as<R"((?i)^\s*UPDATE\s+)">(t)) {
        if (!has_where(t))
            return QueryAnalysis::dangerous("UPDATE", "UPDATE without WHERE clause will modify ALL rows in the table")
                .with_estimated_rows("ALL rows")
                .with_details("Every single row in the table will be updated with the new values.")
                .with_suggestion(
                    "Add a WHERE clause to limit the update: UPDATE table SET column = value WHERE condition");
        return QueryAnalysis::warning("UPDATE", "UPDATE operation detected")
            .with_details("Rows matching the WHERE condition will be modified.");
    }

    if (starts_as<R"((?i)^\s*DROP\s+INDEX)">(t))
        return QueryAnalysis::warning("DROP INDEX", "This will remove the index from the table")
            .with_details("Dropping indexes may impact query performance.")
            .with_suggestion("Ensure the index is not needed for query optimization");

    if (starts_as<R"((?i)^\s*DROP\s+VIEW)">(t))
        return QueryAnalysis::warning("DROP VIEW", "This will permanently delete the view")
            .with_details("Any queries or applications that depend on this view will break.");

    if (starts_as<R"((?i)^\s*DROP\s+FUNCTION)">(t))
        return QueryAnalysis::warning("DROP FUNCTION", "This will delete the function")
            .with_details("Any queries or triggers that call this function will fail.");

    if (starts_as<R"((?i)^\s*DROP\s+PROCEDURE)">(t))
        return QueryAnalysis::warning("DROP PROCEDURE", "This will delete the stored procedure")
            .with_details("Any application code that calls this procedure will fail.");

    if (starts_as<R"((?i)^\s*DROP\s+TRIGGER)">(t))
        return QueryAnalysis::warning("DROP TRIGGER", "This will delete the trigger")
            .with_details("Side effects that depend on this trigger will no longer fire.");

    if (starts_as<R"((?i)^\s*DROP\s+SEQUENCE)">(t))
        return QueryAnalysis::warning("DROP SEQUENCE",
                                      "This will delete the sequence (may break auto-generated columns)")
            .with_details("Columns using this sequence for default values will fail on INSERT.");

    if (starts_as<R"((?i)^\s*DROP\s+TYPE)">(t))
        return QueryAnalysis::warning("DROP TYPE", "This will delete the custom type")
            .with_details("Columns or functions using this type will become invalid.");

    if (starts_as<R"((?i)^\s*ALTER\s+TABLE)">(t))
        return QueryAnalysis::warning("ALTER TABLE", "This will modify the table structure")
            .with_details("Schema modifications may affect existing data and application behavior.");

    const bool grant = starts_as<R"((?i)^\s*GRANT\s+)">(t);
    if (grant || starts_as<R"((?i)^\s*REVOKE\s+)">(t)) {
        std::string operation = grant ? "GRANT" : "REVOKE";
        std::string message = operation + " will modify database permissions";
        return QueryAnalysis::warning(std::move(operation), std::move(message))
            .with_details("Permission changes may affect database security and access control.");
    }

    if (starts_as<R"((?i)^\s*CREATE\s+OR\s+REPLACE)">(t))
        return QueryAnalysis::warning("CREATE OR REPLACE", "This may overwrite an existing database object")
            .with_details("If the object already exists, it will be replaced with the new definition.");

    if (starts_as<R"((?i)^\s*INSERT\s+INTO)">(t)) {
        auto analysis = QueryAnalysis::safe();
        analysis.operation_type = "INSERT";
        return analysis;
    }

    return QueryAnalysis::safe();
}

}  // namespace

QueryAnalysis analyze_statement(std::string_view sql) {
    auto rest = skip_leading_sql_comments(sql);
    if (!rest) return QueryAnalysis::safe();
    return apply_rules(*rest);
}

namespace {

QueryAnalysis analyze_statement_of(std::string_view sql, const StatementReader& engine) {
    auto rest = engine.after_leading_comments(sql);
    if (!rest) return QueryAnalysis::safe();
    return apply_rules(*rest);
}

}  // namespace

namespace {

// Whether the rules read a statement as a query: no rule matched and, after comments, it
// opens with a query keyword (or a parenthesised query).
bool rules_call_a_read(std::string_view statement, const QueryAnalysis& analysis, const StatementReader& engine) {
    if (analysis.risk_level != QueryRiskLevel::safe || analysis.operation_type != "SELECT") return false;
    auto rest = engine.after_leading_comments(statement);
    if (!rest) return false;
    return starts_as<R"((?i)^(\(|(SELECT|WITH|VALUES|TABLE|EXPLAIN)\b))">(*rest);
}

QueryAnalysis engine_reported_write() {
    return QueryAnalysis::warning("WRITE", "The database reports that this statement can change data")
        .with_details("The statement reads as a query, but the database engine reports that running it can "
                      "change data.");
}

}  // namespace

QueryAnalysis analyze_query(std::string_view sql) { return analyze_query(sql, shared_statement_rules()); }

QueryAnalysis analyze_query(std::string_view sql, const StatementReader& engine) {
    const std::vector<std::string> statements = engine.split_statements(sql);
    if (statements.empty()) return QueryAnalysis::safe();
    std::vector<QueryAnalysis> grades;
    grades.reserve(statements.size());
    for (const auto& statement : statements) {
        grades.push_back(analyze_statement_of(statement, engine));
        if (grades.back().risk_level == QueryRiskLevel::blocked) return std::move(grades.back());
    }
    // The first statement is the starting point (not safe()), so a one-statement text keeps
    // its own analysis, "INSERT" included.
    std::size_t gravest = 0;
    for (std::size_t i = 1; i < grades.size(); ++i)
        if (grades[i].risk_level > grades[gravest].risk_level) gravest = i;
    if (grades[gravest].risk_level != QueryRiskLevel::safe) return std::move(grades[gravest]);
    // The rules passed the whole text. Where the engine disagrees about a statement they call
    // a read, the text is not let through unconfirmed.
    for (std::size_t i = 0; i < statements.size(); ++i)
        if (rules_call_a_read(statements[i], grades[i], engine) && engine.engine_reports_write(statements[i]))
            return engine_reported_write();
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
