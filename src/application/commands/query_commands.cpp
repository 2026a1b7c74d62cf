// The query commands: an editor statement (whole or streamed), Stop, a script, a table
// editor's transaction and a table page. The work lives in query_execution/; here each
// command reads its arguments and shared objects and hands them over.
#include "application/commands/command_registry.hpp"
#include "application/commands/query_execution/batch_queries.hpp"
#include "application/commands/query_execution/single_query.hpp"
#include "application/commands/query_execution/streamed_query.hpp"
#include "domain/entities/query_result_text.hpp"

namespace zentrova::application::commands {

namespace {

namespace qx = query_execution;

// Gathers the shared objects anew for each command. The values are positional, so their order has
// to follow QueryState's fields.
qx::QueryState query_state(const CommandContext& c) {
    return qx::QueryState{c.state<infrastructure::database::ConnectionPool>(), c.state<state::ActiveQueries>(),
                          c.state<state::CancelTokens>(), qx::query_timing(c.app().state())};
}

// A whole result goes into the reply as text written from its cells: its tree would be the
// largest of the three copies.
CommandResult written(domain::entities::QueryResult result) {
    // Text the result already carries is used as it is, and the cells are not read.
    if (result.written) return CommandResult::written(std::move(*result.written));
    std::string text;
    domain::entities::append_query_result_json(text, result);
    return CommandResult::written(std::move(text));
}

}  // namespace

void register_query_commands(CommandTable& table) {
    const std::string m = "query_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("execute_query", [](CommandContext& c) -> CommandResult {
        // A missing confirmed is taken as false, so leaving it out does not count as consent.
        // Braced values are evaluated left to right, so connectionId is read before query.
        qx::QueryRequest request{c.arg<std::string>("connectionId"), c.arg<std::string>("query"),
                                 c.optional_arg<bool>("confirmed").value_or(false),
                                 c.optional_arg<std::string>("database")};
        request.read_only = c.optional_arg<bool>("readOnly").value_or(false);
        // Absent for the editor's own runs (and for pages that predate it).
        request.preempts = c.optional_arg<bool>("preempt").value_or(true);
        // cancel_query is given c.arrival() too, so a run and a Stop carry the same kind of time
        // stamp.
        request.sent = c.arrival();
        return written(qx::execute_query(query_state(c), request));
    });
    add("execute_query_stream", [](CommandContext& c) -> CommandResult {
        auto connection_id = c.arg<std::string>("connectionId");
        auto query = c.arg<std::string>("query");
        auto stream_id = c.arg<std::string>("streamId");
        qx::QueryRequest request{std::move(connection_id), std::move(query),
                                 c.optional_arg<bool>("confirmed").value_or(false),
                                 c.optional_arg<std::string>("database")};
        request.sent = c.arrival();
        return written(qx::execute_query_stream(query_state(c), c.app(), request, stream_id));
    });
    add("execute_queries", [](CommandContext& c) -> Json {
        auto connection_id = c.arg<std::string>("connectionId");
        auto queries = c.arg<std::string>("queries");
        bool confirmed = c.optional_arg<bool>("confirmed").value_or(false);
        auto database = c.optional_arg<std::string>("database");
        auto pool = c.state<infrastructure::database::ConnectionPool>();
        // Statements run one by one with no transaction around them. If the third of five fails,
        // the first two stay applied, the last two are not run, and the error says that 2 were
        // already executed.
        return qx::execute_queries(*pool, connection_id, queries, confirmed, database);
    });
    add("execute_transaction", [](CommandContext& c) -> Json {
        auto connection_id = c.arg<std::string>("connectionId");
        auto queries = c.arg<std::vector<std::string>>("queries");
        bool confirmed = c.optional_arg<bool>("confirmed").value_or(false);
        auto pool = c.state<infrastructure::database::ConnectionPool>();
        // The queries come as a list and are not split further. A dangerous one is refused even
        // when confirmed; a warning passes once confirmed. A rollback the driver reports is a
        // normal reply with success false and the failing index, while an exception becomes a
        // CommandError.
        return qx::execute_transaction(*pool, connection_id, queries, confirmed);
    });
    add("execute_table_query", [](CommandContext& c) -> Json {
        qx::TablePageRequest request;
        request.connection_id = c.arg<std::string>("connectionId");
        request.table = c.arg<std::string>("table");
        request.schema = c.arg<std::string>("schema");
        request.where_clause = c.optional_arg<std::string>("whereClause");
        request.order_by = c.optional_arg<std::string>("orderBy");
        // limit and offset are required. A negative value of either is refused before the
        // connection is looked up; a limit of 0 is accepted.
        request.limit = c.arg<std::int64_t>("limit");
        request.offset = c.arg<std::int64_t>("offset");
        auto pool = c.state<infrastructure::database::ConnectionPool>();
        return qx::execute_table_query(*pool, request);
    });
    // Bypasses add, which fixes RunMode::Task, because a Stop is of use while the query it is
    // meant for is still running.
    table.add("cancel_query", m, RunMode::Urgent, [](CommandContext& c) -> CommandResult {
        auto connection_id = c.arg<std::string>("connectionId");
        return Json(qx::cancel_query(query_state(c), connection_id, c.arrival()));
    });
}

}  // namespace zentrova::application::commands
