#include "infrastructure/ai/tools/write_tools.hpp"

#include "domain/entities/uuid.hpp"
#include "domain/repositories/database_repository.hpp"
#include "domain/services/query_validator.hpp"
#include "infrastructure/ai/sql_safety.hpp"
#include "infrastructure/ai/tools/engine_reading.hpp"
#include "infrastructure/ai/tools/tool_support.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace zentrova::infrastructure::ai::tools {

namespace {

std::string write_hint(const std::string& error) {
    auto has = [&](const char* s) { return error.find(s) != std::string::npos; };
    if (has("invalid input value for enum"))
        return "Hint: Invalid enum value. Call `get_table_info` to see the exact valid enum values for this column, "
               "then retry with a value from that list.\n";
    if (has("duplicate key") || has("unique constraint")) return "Hint: Unique constraint violation.\n";
    if (has("foreign key")) return "Hint: Foreign key constraint violation.\n";
    if (has("not-null") || has("null value")) return "Hint: A NOT NULL column is missing a value.\n";
    return "";
}

// How long an answer taken just as the wait ended may still take to arrive (it is sent right
// after being taken).
constexpr std::chrono::seconds kLateAnswerWait{10};

constexpr const char* kBlocked =
    "This operation is blocked for safety (e.g. DROP DATABASE / DROP SCHEMA). It cannot be executed through the AI "
    "agent.";

constexpr const char* kNotApproved = "Not executed: the change was rejected or not answered";

constexpr const char* kMultipleStatements =
    "Multiple statements in a single call are not allowed. Split into separate tool calls.";

// The engine that runs the text also reads what the parser's one set of rules cannot see: a
// DO block's or a called function's body, an FTS5 table's command, a function with an effect.
std::optional<QueryRiskLevel> engine_level(const AgentToolContext& context, const std::string& query) {
    const auto& engine = context.repository;
    if (!engine || !engine->capabilities().has_sql) return std::nullopt;
    return domain::services::analyze_query(query, *engine).risk_level;
}

std::optional<bool> wait_for_answer(const AgentToolContext& context, base::OneshotReceiver<bool>& answer,
                                    bool* timed_out) {
    if (context.approval_timing && context.approval_timing->wait)
        return context.approval_timing->wait(answer, context.approval_timing->limit, timed_out);
    const auto limit = context.approval_timing ? context.approval_timing->limit : std::chrono::milliseconds(90000);
    return answer.recv_for(limit, timed_out);
}

// Stop withdraws the request at once: its entry becomes an empty marker, so a late answer
// from the card is told it was withdrawn, and the wait wakes with a rejection. An entry
// already answered or timed out is left alone.
void withdraw_on_stop(const AgentToolContext& context, const std::string& request_id) {
    context.cancellation.on_cancel([approvals = context.pending_approvals, request_id] {
        if (!approvals) return;
        auto previous = approvals->insert(request_id, nullptr);
        if (previous && *previous) {
            (void)(*previous)->send(false);
            base::log::info(kToolsTarget, "Mutation approval withdrawn by stop: {}", request_id);
        } else {
            approvals->remove_if(request_id, [](const auto& v) { return v == nullptr; });
        }
    });
}

}  // namespace

std::string execute_with_approval(const AgentToolContext& context, const std::string& query,
                                  const std::string& description) {
    if (query.empty()) throw ToolError("'query' argument is required");
    // The drivers hand the server a C string, so everything after a NUL would never be read,
    // while the card would show it (a condition behind "--\0" looks applied and is not).
    if (query.find('\0') != std::string::npos)
        throw ToolError(
            "The statement holds a NUL character, which the database reads as its end and the confirmation cannot show. "
            "Remove it and call the tool again.");
    QueryRiskLevel graded = QueryRiskLevel::dangerous;
    auto outcome = classify_risk(query);
    if (engine_reads_several(context, query)) throw ToolError(kMultipleStatements);
    if (auto* error = std::get_if<SqlParseError>(&outcome)) {
        base::log::warn(kToolsTarget, "SQL parse error during safety classification: {}", error->message);
    } else {
        const auto& c = std::get<RiskClassification>(outcome);
        if (c.kind == RiskClassification::Kind::Multiple) throw ToolError(kMultipleStatements);
        if (c.level == QueryRiskLevel::blocked) throw ToolError(kBlocked);
        graded = c.level;
    }
    // The user approves what the card says: never a milder grade than the engine's, and never
    // what the engine refuses outright.
    if (auto own = engine_level(context, query); own && *own > graded) {
        if (*own == QueryRiskLevel::blocked) throw ToolError(kBlocked);
        graded = *own;
    }
    const std::string level(domain::services::risk_level_name(graded));

    const std::string request_id = "mut-" + domain::entities::new_uuid_v4();
    auto [sender, receiver] = base::oneshot_channel<bool>();
    if (context.pending_approvals)
        context.pending_approvals->insert(request_id, std::make_shared<base::OneshotSender<bool>>(std::move(sender)));
    withdraw_on_stop(context, request_id);

    Json block = Json::object();
    block["type"] = "confirmation";
    block["requestId"] = request_id;
    block["query"] = query;
    block["description"] = description;
    block["riskLevel"] = level;
    send_block(context, "confirmation", std::move(block));

    bool timed_out = false;
    std::optional<bool> answer = wait_for_answer(context, receiver, &timed_out);
    const std::string rejected = fmt::format(
        "The user rejected or did not respond to the confirmation for: {}. The query was NOT executed.", description);
    if (timed_out) {
        // An entry gone when the wait ends was taken by the answer command just then, which has
        // told the page its answer counts: that answer is on its way and is kept.
        const bool unanswered = !context.pending_approvals || context.pending_approvals->remove(request_id).has_value();
        if (unanswered) throw ToolFailed(rejected, kNotApproved);
        answer = receiver.recv_for(kLateAnswerWait);
    }
    if (!answer || !*answer) throw ToolFailed(rejected, kNotApproved);

    // The statement itself stays out of the log: it may carry a password or other secrets.
    base::log::info(kToolsTarget, "User approved mutation [{}]: {}", level, request_id);
    std::optional<domain::entities::QueryResult> result;
    std::string failure;
    try {
        if (!context.repository) throw std::runtime_error("No database connection available.");
        result = context.repository->execute_query(query);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // The card that asked says what became of the statement: the count, or the error.
    Json result_block = Json::object();
    result_block["type"] = "mutation_result";
    result_block["requestId"] = request_id;
    if (result) {
        result_block["status"] = "done";
        result_block["affectedRows"] = result->affected_rows;
        result_block["executionTimeMs"] = result->execution_time_ms;
    } else {
        result_block["status"] = "error";
        result_block["error"] = failure;
    }
    send_block(context, "mutation_result", std::move(result_block));
    if (!result) throw ToolFailed(fmt::format("Write query error: {}\n{}", failure, write_hint(failure)), failure);
    return fmt::format("Query executed successfully (approved by user). {} rows affected in {}ms.", result->affected_rows,
                       result->execution_time_ms);
}

namespace {

std::shared_ptr<AgentTool> make_write_tool(AgentToolContext context, const char* name, const char* description,
                                           const char* parameters) {
    std::vector<ArgumentField> fields{{"query", ArgumentField::Kind::Text, ""},
                                      {"description", ArgumentField::Kind::DefaultedText, "Database mutation"}};
    return std::make_shared<BodyTool>(name, description, parameters, std::move(fields), false,
                                      [context = std::move(context)](const Json& args) {
                                          return execute_with_approval(context, args["query"].get<std::string>(),
                                                                       args["description"].get<std::string>());
                                      });
}

}  // namespace

std::shared_ptr<AgentTool> make_execute_write_query_tool(AgentToolContext context) {
    return make_write_tool(
        std::move(context), "execute_write_query",
        "Execute a DML statement (INSERT/UPDATE/DELETE). Safe queries execute immediately. Dangerous queries require user "
        "confirmation.",
        R"J({"type":"object","properties":{"query":{"type":"string","description":"INSERT, UPDATE, or DELETE query"},"description":{"type":"string","description":"Human-readable description"}},"required":["query","description"]})J");
}

std::shared_ptr<AgentTool> make_execute_ddl_tool(AgentToolContext context) {
    return make_write_tool(
        std::move(context), "execute_ddl",
        "Execute a DDL statement (CREATE/ALTER/DROP). Always requires user confirmation.",
        R"J({"type":"object","properties":{"query":{"type":"string","description":"DDL statement"},"description":{"type":"string","description":"Description of the schema change"}},"required":["query","description"]})J");
}

}  // namespace zentrova::infrastructure::ai::tools
