/*
 * Takes a statement supplied with a tool call, decides whether it may run as a read, runs it and
 * reports the outcome. The tool bodies share one path: reject empty text, apply the guards that
 * fit the engine and tool, reshape the statement where a LIMIT or EXPLAIN prefix is wanted, then
 * hand it to run_read_only. Guards throw ToolError before the repository is asked to run anything,
 * while a failed read is thrown as ToolFailed with the error text. Table, chart and CSV data leave
 * through send_block and the returned string just summarises them; plans are returned as text. No
 * state is kept between calls.
 */
#include "infrastructure/ai/tools/query_tools.hpp"

#include "domain/repositories/database_repository.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/ai/sql_parser/sql_tokenizer.hpp"
#include "infrastructure/ai/sql_safety.hpp"
#include "infrastructure/ai/tools/engine_reading.hpp"
#include "infrastructure/ai/tools/cell_format.hpp"
#include "infrastructure/ai/tools/log_text.hpp"
#include "infrastructure/ai/tools/tool_support.hpp"
#include "infrastructure/database/mongodb/mongo_log_text.hpp"
#include "infrastructure/database/redis/redis_log_text.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::ai::tools {

using domain::entities::QueryResult;
using domain::entities::RowKeys;

namespace {

// Shared by the five tools, whose bodies read args["query"] by this exact name. Renaming it means
// changing the parameter schemas and those lookups as well.
const ArgumentField kQueryField{"query", ArgumentField::Kind::Text, ""};

// The statement as the log lines show it, read by every engine's rules (a Redis AUTH has no
// quotes to mask), as the query commands' lines are: a log line only needs to hide more.
std::string for_log(const std::string& text) {
    namespace database = infrastructure::database;
    // Masking runs innermost and the cut to 100 comes last. Cutting first could remove the closing
    // quote of a long string constant, and the masking would then have no complete literal to
    // recognise.
    return utf8_prefix(
        database::mongodb::with_passwords_masked(database::redis::with_passwords_masked(with_literals_masked(text))), 100);
}

// Called before any guard, so an empty query gets this message rather than a refusal about
// statement kinds.
void require_query(const std::string& query) {
    if (query.empty()) throw ToolError("'query' argument is required");
}

// The statement without what follows its last token: the ";" that end it and the comments
// after them. A line comment left at the end would swallow the limit written after it.
std::string without_trailing_comments(std::string s) {
    // Works on token offsets rather than on a plain text search, so a "--" inside a string
    // constant is not taken for a comment: the search below starts past the last token.
    std::vector<sql_parser::Token> tokens;
    try {
        tokens = sql_parser::tokenize_sql(s);
    } catch (const sql_parser::SqlSyntaxError&) {
        return s;  // unreadable: the server will say so
    }
    while (!tokens.empty() && tokens.back().kind == sql_parser::TokenKind::semicolon) tokens.pop_back();
    // Nothing but comments or semicolons leaves no token to measure from, and back() on the empty
    // vector would be undefined.
    if (tokens.empty()) return s;
    // For "SELECT 1; -- x" the semicolon token is dropped, the last token "1" ends at offset 8,
    // and "--" is found after it, so the text is cut to "SELECT 1". Without a comment in the tail
    // the text is returned uncut.
    const std::size_t end = tokens.back().offset + tokens.back().text.size();
    if (s.find("--", end) != std::string::npos || s.find("/*", end) != std::string::npos) s.resize(end);
    return s;
}

// Appends a row limit for statements that carry none. "SELECT a FROM t;" with 50 becomes "SELECT a
// FROM t LIMIT 50". The semicolon has to go first, or the clause would land behind the end of the
// statement.
std::string with_limit(const std::string& query, int limit) {
    // A statement that already has LIMIT in its keyword text is returned exactly as given, since a
    // second clause would be a syntax error. Its own limit may then exceed the one asked for,
    // which is why callers also cap the rows they render.
    if (keyword_text(query).find("LIMIT") != std::string::npos) return query;
    // Trimming comes before the semicolon loop because that loop looks at the last character
    // alone; a trailing newline would hide the ";" from it.
    std::string s(domain::services::trim_unicode(query));
    while (!s.empty() && s.back() == ';') s.pop_back();
    s = without_trailing_comments(std::move(s));
    return fmt::format("{} LIMIT {}", s, limit);
}

// A case-sensitive prefix test. Callers pass the result of keyword_text rather than the raw query.
bool starts_with_any(const std::string& k, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (k.starts_with(w)) return true;
    return false;
}

// Runs through the read-only path; the error text (the too-large text for a bounded read).
struct ReadOutcome {
    // Callers test this field, not the error text, to tell success from failure: an exception may
    // carry an empty message.
    std::optional<QueryResult> result;
    std::string error;
};

// Turns exceptions derived from std::exception into a ReadOutcome, so each tool can put its own
// prefix on the error.
ReadOutcome run_read_only(const AgentToolContext& context, const std::string& statement) {
    try {
        // Thrown inside the try on purpose: a missing connection then reaches the caller as an
        // ordinary read error.
        if (!context.repository) throw std::runtime_error("No database connection available.");
        // The driver gets the 100000 row bound with the statement. This bound also covers text to
        // which no LIMIT was added, such as exports and non-SQL commands.
        return {context.repository->execute_read_only_query(statement, kMaxReadRows), {}};
    } catch (const domain::repositories::ReadLimitExceeded&) {
        // This handler stands before the general one so that the fixed text is reported in place
        // of the exception's own message.
        return {std::nullopt, kResultTooLarge};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

// Builds one JSON object per row, keyed by column name, for at most max_rows rows. RowKeys settles
// which column each name stands for, because an object holds a single value per key.
Json rows_json(const QueryResult& result, std::size_t max_rows) {
    RowKeys keys(result.columns);
    Json rows = Json::array();
    for (std::size_t i = 0; i < result.rows.size() && i < max_rows; ++i) {
        Json row = Json::object();
        // A row shorter than the column list yields null for the missing cells, so the objects
        // keep the same keys and no index runs past the row.
        for (const auto& key : keys.keys())
            row[key.name] = key.column < result.rows[i].size() ? cell_to_json(result.rows[i][key.column]) : Json();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Picks advice by searching the error text. The tests run in order and the first match wins;
// unknown text gives an empty string, which the caller can append as it is.
std::string read_hint(const std::string& error) {
    auto has = [&](const char* s) { return error.find(s) != std::string::npos; };
    if (has("invalid input value for enum"))
        return "Hint: Invalid enum value. Call `get_table_info` to see the exact valid enum values for this column, "
               "then retry with a value from that list. Do NOT translate or guess enum values.\n";
    if (has("does not exist")) {
        // Column is tested before relation because a PostgreSQL message can contain both words, as
        // in: column "x" of relation "t" does not exist. Testing relation first would send the
        // model to list_tables although the table is there.
        if (has("column")) return "Hint: A column name does not exist. Use `get_table_info` to check available columns.\n";
        if (has("relation")) return "Hint: A table or view does not exist. Use `list_tables` to see available tables.\n";
        return "";
    }
    if (has("syntax error")) return "Hint: SQL syntax error. Check your query syntax.\n";
    if (has("permission denied")) return "Hint: Permission denied for this operation.\n";
    if (has("ambiguous")) return "Hint: Ambiguous column. Qualify with table aliases.\n";
    return "";
}

// Joins the text cells of a plan, one per line, in row order. Cells of other kinds are skipped, so
// a plan delivered without text cells gives an empty string.
std::string plan_lines(const QueryResult& result) {
    std::string out;
    for (const auto& row : result.rows)
        for (const auto& cell : row)
            if (cell.kind() == domain::entities::CellValue::Kind::Text) out += cell.as_text() + "\n";
    return out;
}

// Text that cannot be classified counts as not multiple here. Callers therefore also ask
// engine_reads_several.
bool is_multiple(const std::string& query) {
    auto outcome = classify_risk(query);
    auto* c = std::get_if<RiskClassification>(&outcome);
    return c && c->kind == RiskClassification::Kind::Multiple;
}

// A connection whose engine speaks no SQL (Redis, MongoDB) is given text in its own language:
// the SQL guards would refuse every command, and a LIMIT clause is no part of that language.
// There the driver's read-only path is the guard (only what it knows to read runs) and its row
// bound keeps the result bounded.
bool speaks_sql(const AgentToolContext& context) {
    // Without a repository the answer is true, so the SQL guards still run and run_read_only then
    // reports the missing connection. It also keeps the null pointer from being dereferenced.
    return !context.repository || context.repository->capabilities().has_sql;
}

// show_chart and export_csv: a SELECT or WITH that grades safe (or does not parse) and only
// reads.
void guard_select(const AgentToolContext& context, const std::string& query, const std::string& tool) {
    // One refusal text serves the keyword, risk and engine checks, with the tool's name filled in.
    const std::string refusal = fmt::format("{} only accepts SELECT/WITH queries", tool);
    // The keyword check has to come first: text that does not parse yields no classification below
    // and would pass that step. It also turns away commands in a language other than SQL, as
    // speaks_sql is not consulted here.
    if (!starts_with_any(keyword_text(query), {"SELECT", "WITH"})) throw ToolError(refusal);
    auto outcome = classify_risk(query);
    if (auto* c = std::get_if<RiskClassification>(&outcome))
        if (c->kind == RiskClassification::Kind::Multiple || c->level != QueryRiskLevel::safe) throw ToolError(refusal);
    if (contains_dml_in_cte(query))
        throw ToolError(fmt::format("Writable CTEs are not allowed in {}. Use execute_write_query for mutations.", tool));
    // Final check against the engine's reading of the text, which also covers a query the
    // classifier could not parse.
    if (engine_reads_several(context, query) || !gate_lets_read(context, query)) throw ToolError(refusal);
}

// Guards the query, limits it, runs it and sends the rows as a block. The returned string holds
// column names and counts, so the model learns the shape of the result without receiving its
// cells.
std::string execute_read_query(const AgentToolContext& context, const Json& args) {
    const std::string query = args["query"].get<std::string>();
    require_query(query);
    const bool sql = speaks_sql(context);
    if (sql) {
        // A parsed statement is judged by its risk level; one that does not parse falls to the
        // leading-keyword test in the else branch. Both kinds then go through the CTE and engine
        // checks that follow.
        auto outcome = classify_risk(query);
        if (auto* c = std::get_if<RiskClassification>(&outcome)) {
            if (c->kind == RiskClassification::Kind::Multiple) throw ToolError("Multiple statements are not allowed.");
            if (c->level != QueryRiskLevel::safe)
                throw ToolError(
                    "Only read-only queries (SELECT, EXPLAIN) are allowed in execute_read_query. Use execute_write_query "
                    "for mutations.");
        } else if (!starts_with_any(keyword_text(query), {"SELECT", "WITH", "EXPLAIN"})) {
            throw ToolError("Only SELECT/WITH/EXPLAIN queries are allowed.");
        }
        if (contains_dml_in_cte(query))
            throw ToolError(
                "Writable CTEs (WITH \u2026 AS (DELETE/INSERT/UPDATE \u2026)) are not allowed in execute_read_query. Use "
                "execute_write_query with user confirmation for any mutation.");
        // Asked even after a Multiple verdict has been ruled out, because the connected engine may
        // split the text differently from the classifier.
        if (engine_reads_several(context, query)) throw ToolError("Multiple statements are not allowed.");
        if (!gate_lets_read(context, query))
            throw ToolError(
                "Only read-only queries (SELECT, EXPLAIN) are allowed in execute_read_query. Use execute_write_query "
                "for mutations.");
    }
    // Text for a non-SQL engine is passed on untouched. From here on the final statement is used
    // for the log, the read and the block, so what is displayed is what ran.
    const std::string statement = sql ? with_limit(query, 50) : query;
    base::log::info(kToolsTarget, "Tool: execute_read_query: {}", for_log(statement));
    ReadOutcome read = run_read_only(context, statement);
    // ToolFailed gets two texts: the full message with a hint, and the bare error by itself.
    if (!read.result) throw ToolFailed(fmt::format("Query error: {}\n{}", read.error, read_hint(read.error)), read.error);
    const QueryResult& result = *read.result;
    // Returns before send_block, so no empty table is sent.
    if (result.columns.empty()) return "Query returned no columns.";

    Json block = Json::object();
    block["type"] = "query_result";
    block["query"] = statement;
    Json columns = Json::array();
    for (const auto& c : result.columns) columns.push_back(c.name);
    block["columns"] = columns;
    block["rows"] = rows_json(result, 50);
    // Counts the rows read, not the rows sent. A query with its own LIMIT 500 can give a rowCount
    // of 500 next to 50 entries in "rows".
    block["rowCount"] = static_cast<std::uint64_t>(result.rows.size());
    block["executionTimeMs"] = result.execution_time_ms;
    send_block(context, "query_result", std::move(block));

    std::string names;
    // Names the first 20 columns to keep the reply short. With 23 columns the list is followed by
    // ", +3 more".
    for (std::size_t i = 0; i < result.columns.size() && i < 20; ++i) names += (i ? ", " : "") + result.columns[i].name;
    std::string more = result.columns.size() > 20 ? fmt::format(", +{} more", result.columns.size() - 20) : "";
    return fmt::format(
        "Results rendered inline ({} rows, {}ms). Columns: {}{}. Do NOT repeat the data \u2014 it is already displayed "
        "in the chat as a table.",
        result.rows.size(), result.execution_time_ms, names, more);
}

// EXPLAIN ANALYZE really executes the statement, so the guards here are as strict as for a direct
// read. No LIMIT is added, since that would change the plan being measured.
std::string explain_query(const AgentToolContext& context, const Json& args) {
    const std::string query = args["query"].get<std::string>();
    require_query(query);
    const std::string statement = fmt::format("EXPLAIN ANALYZE {}", query);
    // Computed before the refusals so that the gate is consulted for single statements alone.
    // Several statements that are no mutation then get the "Multiple statements" message instead
    // of the misleading one about mutations.
    const bool several = is_multiple(query) || engine_reads_several(context, query);
    // The gate is given the text with its EXPLAIN ANALYZE prefix, because that is what will be
    // sent.
    if (is_mutation(query) || (!several && !gate_lets_read(context, statement)))
        throw ToolError(
            "explain_query cannot be used with mutations (INSERT/UPDATE/DELETE/DDL). EXPLAIN ANALYZE executes the "
            "statement \u2014 data would be modified without confirmation. Use dry_run_mutation instead (EXPLAIN without "
            "ANALYZE \u2014 safe preview, no data changed).");
    if (several) throw ToolError("Multiple statements are not allowed.");
    base::log::info(kToolsTarget, "Tool: explain_query: {}", for_log(query));
    ReadOutcome read = run_read_only(context, statement);
    if (!read.result) throw ToolFailed(fmt::format("EXPLAIN error: {}", read.error), read.error);
    return "## EXPLAIN ANALYZE Output\n\n```\n" + plan_lines(*read.result) + "```\n";
}

// The counterpart of explain_query: it accepts mutations alone and puts a plain EXPLAIN before
// them.
std::string dry_run_mutation(const AgentToolContext& context, const Json& args) {
    const std::string query = args["query"].get<std::string>();
    require_query(query);
    // Text that does not parse is refused here, unlike in the read tools: there is no
    // leading-keyword fallback for mutations.
    const bool parses = !std::holds_alternative<SqlParseError>(classify_risk(query));
    if (!parses || !is_mutation(query))
        throw ToolError(
            "dry_run_mutation only accepts mutation statements (INSERT/UPDATE/DELETE/DDL). Use execute_read_query for "
            "SELECT queries.");
    if (is_multiple(query) || engine_reads_several(context, query))
        throw ToolError("Multiple statements are not allowed.");
    // A plain EXPLAIN only plans; options written into the text (ANALYZE) would run it.
    const std::string statement = fmt::format("EXPLAIN {}", query);
    // Checks the complete EXPLAIN text, not the bare mutation, which would be refused as a write.
    if (!gate_lets_read(context, statement))
        throw ToolError(
            "dry_run_mutation cannot preview this statement: EXPLAIN would run it. Pass the statement alone, without "
            "EXPLAIN options.");
    base::log::info(kToolsTarget, "Tool: dry_run_mutation: {}", for_log(query));
    ReadOutcome read = run_read_only(context, statement);
    if (!read.result) throw ToolFailed(fmt::format("Dry run error: {}", read.error), read.error);
    return "## Dry Run Result\n\nQuery would execute without errors.\n\n```\n" + plan_lines(*read.result) +
           "```\n\nNote: This is an EXPLAIN output. The query was NOT executed.\n";
}

// Runs the query and sends its rows together with the axis settings. The axis names are passed on
// as given and are not compared with the result's columns.
std::string show_chart(const AgentToolContext& context, const Json& args) {
    const std::string query = args["query"].get<std::string>();
    require_query(query);
    guard_select(context, query, "show_chart");
    // The same 200 is applied again in rows_json, which matters when the query brings a larger
    // LIMIT of its own.
    const std::string statement = with_limit(query, 200);
    ReadOutcome read = run_read_only(context, statement);
    if (!read.result) throw ToolFailed(fmt::format("Chart query error: {}", read.error), read.error);
    const QueryResult& result = *read.result;

    Json config = Json::object();
    config["chartType"] = args["chart_type"];
    config["xAxis"] = args["x_axis"];
    config["yAxis"] = args["y_axis"];
    // Optional arguments are tested with contains before they are read. A missing title becomes an
    // empty string, while a missing group_by becomes null.
    config["title"] = args.contains("title") ? args["title"] : Json("");
    config["groupBy"] = args.contains("group_by") ? args["group_by"] : Json();
    Json columns = Json::array();
    for (const auto& c : result.columns) columns.push_back(Json{{"name", c.name}, {"dataType", c.data_type}});
    Json rows = rows_json(result, 200);
    // Read before rows is moved into the block; afterwards the count could no longer be relied on.
    const std::size_t points = rows.size();
    Json block = Json::object();
    block["type"] = "chart";
    block["config"] = config;
    block["columns"] = columns;
    block["rows"] = std::move(rows);
    block["query"] = statement;
    send_block(context, "chart", std::move(block));
    return fmt::format("Chart rendered ({} type, {} data points).", args["chart_type"].get<std::string>(), points);
}

// Exports the result without adding a LIMIT. Its size is held by the driver's row bound and by the
// byte bound checked while the text is built.
std::string export_csv(const AgentToolContext& context, const Json& args) {
    const std::string query = args["query"].get<std::string>();
    require_query(query);
    guard_select(context, query, "export_csv");
    ReadOutcome read = run_read_only(context, query);
    if (!read.result) throw ToolFailed(fmt::format("Export query error: {}", read.error), read.error);
    const QueryResult& result = *read.result;

    std::string csv;
    for (std::size_t i = 0; i < result.columns.size(); ++i) csv += (i ? "," : "") + csv_field(result.columns[i].name);
    csv += "\n";
    RowKeys keys(result.columns);
    for (const auto& row : result.rows) {
        for (std::size_t i = 0; i < result.columns.size(); ++i) {
            if (i) csv += ",";
            // Looks the cell up by column name through RowKeys, the mapping rows_json uses too. A
            // missing cell writes nothing, but its comma is already there, so later fields stay
            // under their headers.
            auto column = keys.column_of(result.columns[i].name);
            if (column && *column < row.size()) csv += cell_to_csv(row[*column]);
        }
        csv += "\n";
        // Checked after each row, so the text can pass 32 MiB by at most the row just added before
        // the export stops. The block is sent after the loop, so no partial file goes out.
        if (csv.size() > kMaxCsvBytes) throw ToolFailed(fmt::format("Export query error: {}", kResultTooLarge), kResultTooLarge);
    }
    const std::string filename = args.contains("filename") ? args["filename"].get<std::string>() : "export.csv";
    Json block = Json::object();
    block["type"] = "export_csv";
    block["filename"] = filename;
    block["csv"] = std::move(csv);
    block["rowCount"] = static_cast<std::uint64_t>(result.rows.size());
    send_block(context, "export_csv", std::move(block));
    return fmt::format("CSV exported: {} rows to '{}'.", result.rows.size(), filename);
}

using Fn = std::string (*)(const AgentToolContext&, const Json&);

// Binds a tool body to its context. The context is moved into the lambda, so it lives as long as
// the tool's callable and the body can take it by reference.
std::shared_ptr<AgentTool> make(AgentToolContext context, const char* name, const char* description,
                                const char* parameters, std::vector<ArgumentField> fields, Fn fn) {
    return std::make_shared<BodyTool>(name, description, parameters, std::move(fields), false,
                                      [context = std::move(context), fn](const Json& args) { return fn(context, args); });
}

}  // namespace

// The parameter schema is what the model sees, and the field list is what BodyTool receives. Both
// must name the arguments that the body reads.
std::shared_ptr<AgentTool> make_execute_read_query_tool(AgentToolContext context) {
    return make(std::move(context), "execute_read_query",
                "Execute a read-only SQL query for ONE-OFF ANALYSIS only \u2014 aggregations (COUNT, SUM, AVG, GROUP BY), "
                "cross-table calculations, or quick summaries the user explicitly asks for as a number/answer. Results "
                "appear inline in the chat. WARNING: Do NOT use this to browse or filter a single table \u2014 use "
                "open_table_tab + filter_table instead. Do NOT use for any query that is just SELECT * or simple "
                "single-table filtering/sorting. Only SELECT/WITH queries allowed. Results capped at 50 rows.",
                R"J({"type":"object","properties":{"query":{"type":"string","description":"A SELECT or WITH query. LIMIT is auto-added if missing."}},"required":["query"]})J",
                {kQueryField}, execute_read_query);
}

std::shared_ptr<AgentTool> make_explain_query_tool(AgentToolContext context) {
    return make(std::move(context), "explain_query",
                "Run EXPLAIN ANALYZE to get execution plan and timing. Use when optimizing or diagnosing slow queries.",
                R"J({"type":"object","properties":{"query":{"type":"string","description":"SQL query to analyze"}},"required":["query"]})J",
                {kQueryField}, explain_query);
}

std::shared_ptr<AgentTool> make_dry_run_mutation_tool(AgentToolContext context) {
    return make(std::move(context), "dry_run_mutation",
                "Preview a mutation using EXPLAIN without executing it. Call this BEFORE execute_write_query.",
                R"J({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})J", {kQueryField},
                dry_run_mutation);
}

std::shared_ptr<AgentTool> make_show_chart_tool(AgentToolContext context) {
    using K = ArgumentField::Kind;
    // y_axis is declared AnyValue and show_chart copies it into the config unconverted, whereas
    // chart_type has to be text because the body reads it as a string.
    return make(std::move(context), "show_chart",
                "Generate an interactive chart inline in chat from a SQL query. Supported types: bar, line, area, pie, "
                "scatter, number.",
                R"J({"type":"object","properties":{"query":{"type":"string","description":"SELECT query returning chart data (auto-limited to 200 rows)"},"chart_type":{"type":"string","description":"Chart type: bar, line, area, pie, scatter, or number","enum":["bar","line","area","pie","scatter","number"]},"x_axis":{"type":"string","description":"Column name for X axis (or label)"},"y_axis":{"type":"string","description":"Column name(s) for Y axis. For multiple series, separate with comma."},"title":{"type":"string","description":"Chart title"},"group_by":{"type":"string","description":"Optional column to group series by"}},"required":["query","chart_type","x_axis","y_axis"]})J",
                {kQueryField, {"chart_type", K::Text, ""}, {"x_axis", K::Text, ""}, {"y_axis", K::AnyValue, ""},
                 {"title", K::OptionalText, ""}, {"group_by", K::OptionalText, ""}},
                show_chart);
}

std::shared_ptr<AgentTool> make_export_csv_tool(AgentToolContext context) {
    // filename is optional text; the body supplies "export.csv" when it is absent.
    return make(std::move(context), "export_csv", "Execute a query and generate a downloadable CSV file.",
                R"J({"type":"object","properties":{"query":{"type":"string","description":"SELECT query"},"filename":{"type":"string","description":"Output filename (defaults to export.csv)"}},"required":["query"]})J",
                {kQueryField, {"filename", ArgumentField::Kind::OptionalText, ""}}, export_csv);
}

}  // namespace zentrova::infrastructure::ai::tools
