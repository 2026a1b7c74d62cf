/*
 * Drives the command dispatcher from the transport's side: a call goes in by name with JSON
 * arguments, and its reply comes back through a callback, possibly on another thread. The argument
 * tests use the program's real command table but send input that is refused, so no state has to be
 * registered for them. The tests of null handling, failure messages, threads and event routing
 * build small tables of their own, where the handler's behaviour is fully known. Two last tests
 * check identifier quoting and the repository lookup directly.
 */
#include "application/commands/command_registry.hpp"
#include "domain/error.hpp"
#include "infrastructure/database/connection_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace zentrova;
using namespace zentrova::application::commands;
using domain::entities::Json;

namespace {

// Holds the reply together with the id of the thread that ran the reply callback, which lets a
// test tell worker replies from replies made on the caller's thread.
struct Answer {
    platform::Reply reply;
    std::thread::id thread;
};

// Dispatches one call and waits for its single answer.
std::optional<Answer> call(const CommandTable& table, const std::string& cmd, Json args) {
    platform::AppHandle app(std::make_shared<platform::StateRegistry>(), nullptr);
    // The callback holds its own share of the promise. A worker may still be inside set_value when
    // get() returns here, so a promise on this stack frame could be destroyed too early.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    platform::Call c{cmd, std::move(args), [promise](platform::Reply reply) {
                         promise->set_value(Answer{std::move(reply), std::this_thread::get_id()});
                     }};
    // A false result means that no command has this name. No reply will come then, so the function
    // returns before waiting on the future.
    if (!invoke_handler(table, app, std::move(c))) return std::nullopt;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
}

// Returns the text of a refused call. Argument rejections arrive as a bare JSON string, while
// failures raised inside a handler arrive as an object with a "message" key, so an object here
// fails the string check and yields "". An unknown command gives a marker text that matches no
// expected rejection.
std::string rejection(const CommandTable& table, const std::string& cmd, Json args) {
    auto answer = call(table, cmd, std::move(args));
    if (!answer) return "<unknown command>";
    EXPECT_FALSE(answer->reply.ok);
    EXPECT_TRUE(answer->reply.value.is_string()) << answer->reply.value.dump();
    return answer->reply.value.is_string() ? answer->reply.value.get<std::string>() : "";
}

}  // namespace

TEST(CommandTable, HoldsTheEightySixCommandsNoneInline) {
    const auto& commands = command_table().commands();
    // The list is counted here and the set of names below. Both must be 86, so a command
    // registered twice under one name shows up as a difference between them. Adding a command
    // means changing both numbers.
    EXPECT_EQ(commands.size(), 86u);
    std::set<std::string> names, inline_names, urgent_names;
    for (const auto& spec : commands) {
        names.insert(spec.name);
        if (spec.mode == RunMode::Inline) inline_names.insert(spec.name);
        if (spec.mode == RunMode::Urgent) urgent_names.insert(spec.name);
        EXPECT_NE(spec.module.find("_commands"), std::string::npos) << spec.name;
    }
    EXPECT_EQ(names.size(), 86u);
    // The main loop only parses frames and routes them: every command runs on a worker.
    EXPECT_EQ(inline_names, std::set<std::string>{});
    // Stops do not queue behind the calls they stop.
    EXPECT_EQ(urgent_names, (std::set<std::string>{"cancel_query", "mongo_cancel_page_stream", "ai_chat_cancel"}));
}

TEST(Dispatcher, UnknownNamesAreLeftToTheTransportCaseSensitively) {
    // This name differs from the real command "is_connected" in its first letter's case alone, and
    // must still not be found.
    EXPECT_FALSE(call(command_table(), "Is_connected", Json::object()).has_value());
    EXPECT_FALSE(call(command_table(), "", Json::object()).has_value());
}

// Fixes the exact wording of rejections, which names the argument and the command before the
// reason. A value of the wrong JSON type is an "invalid type", while -1 for an unsigned argument
// has the right type but the wrong range and is an "invalid value". For a list, the reason
// describes the offending element: in ["a", 1] it is the integer 1, reported under the argument
// name `tags`.
TEST(Dispatcher, ArgumentRejectionsCarryTheReadersReason) {
    struct Case {
        const char* cmd;
        Json args;
        const char* text;
    } cases[] = {
        {"is_connected", Json::object(),
         "invalid args `id` for command `is_connected`: command is_connected missing required key id"},
        {"is_connected", Json{{"id", 5}},
         "invalid args `id` for command `is_connected`: invalid type: integer `5`, expected a string"},
        {"is_connected", Json{{"id", nullptr}},
         "invalid args `id` for command `is_connected`: invalid type: null, expected a string"},
        {"get_connection_uri", Json{{"id", "x"}, {"includePassword", "yes"}},
         "invalid args `includePassword` for command `get_connection_uri`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"execute_table_query",
         Json{{"connectionId", "c"}, {"table", "t"}, {"schema", "s"}, {"limit", 1.5}, {"offset", 0}},
         "invalid args `limit` for command `execute_table_query`: invalid type: floating point `1.5`, expected i64"},
        {"docker_get_logs", Json{{"envId", "e"}, {"tail", -1}},
         "invalid args `tail` for command `docker_get_logs`: invalid value: integer `-1`, expected u32"},
        {"update_history_tags", Json{{"id", "h"}, {"tags", Json::array({"a", 1})}},
         "invalid args `tags` for command `update_history_tags`: invalid type: integer `1`, expected a string"},
        {"analyze_query_safety", Json{{"query", Json::array()}},
         "invalid args `query` for command `analyze_query_safety`: invalid type: sequence, expected a string"},
        {"analyze_queries_safety", Json{{"queries", "x"}},
         "invalid args `queries` for command `analyze_queries_safety`: invalid type: string \"x\", expected a "
         "sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(rejection(command_table(), c.cmd, c.args), c.text) << c.cmd;
}

// A record may be sent as an array of its fields by position or as an object by name, and the two
// fail differently when empty. The array [] is measured against the one expected element and
// reported as length 0, while {} is searched by name and reported as lacking `folderIds`.
TEST(Dispatcher, RecordArgumentsAcceptTheSequenceForm) {
    EXPECT_EQ(rejection(command_table(), "reorder_folders", Json{{"request", Json::array()}}),
              "invalid args `request` for command `reorder_folders`: invalid length 0, expected struct "
              "ReorderFoldersRequest with 1 element");
    EXPECT_EQ(rejection(command_table(), "reorder_folders", Json{{"request", Json::object()}}),
              "invalid args `request` for command `reorder_folders`: missing field `folderIds`");
}

TEST(Dispatcher, OptionalArgumentsTreatNullAsMissing) {
    CommandTable table;
    table.add("probe", "test_commands", RunMode::Task, [](CommandContext& c) -> Json {
        // An absent key and an explicit null both give an empty optional here, in contrast to a
        // required argument, where null is refused as a wrong type.
        auto value = c.optional_arg<std::string>("name");
        return value ? Json(*value) : Json("<none>");
    });
    EXPECT_EQ(call(table, "probe", Json::object())->reply.value, "<none>");
    EXPECT_EQ(call(table, "probe", Json{{"name", nullptr}})->reply.value, "<none>");
    // The arguments as a whole may be null too, and are then read as if no key had been given.
    EXPECT_EQ(call(table, "probe", nullptr)->reply.value, "<none>");
    // Keys the handler does not ask for are ignored and do not cause a rejection.
    EXPECT_EQ(call(table, "probe", Json{{"name", "x"}, {"ignored", 1}})->reply.value, "x");
}

TEST(Dispatcher, FailuresCarryOnlyTheOutermostMessage) {
    CommandTable table;
    table.add("chain", "test_commands", RunMode::Task, [](CommandContext&) -> Json {
        // The inner "disk on fire" is wrapped by the context text, and the reply below must hold
        // "Failed to read" alone, with no trace of the inner cause.
        return domain::with_context("Failed to read", []() -> Json { throw std::runtime_error("disk on fire"); });
    });
    table.add("own", "test_commands", RunMode::Task,
              [](CommandContext&) -> Json { throw CommandError("Connection not found"); });
    auto chained = call(table, "chain", Json::object());
    EXPECT_FALSE(chained->reply.ok);
    EXPECT_EQ(chained->reply.value, (Json{{"message", "Failed to read"}}));
    EXPECT_EQ(call(table, "own", Json::object())->reply.value, (Json{{"message", "Connection not found"}}));
}

TEST(Dispatcher, TaskCommandsRunOffTheCallingThreadAndInlineOnesOnIt) {
    CommandTable table;
    table.add("task", "test_commands", RunMode::Task, [](CommandContext&) -> Json { return nullptr; });
    table.add("inline", "test_commands", RunMode::Inline, [](CommandContext&) -> Json { return true; });
    auto task = call(table, "task", Json::object());
    auto inl = call(table, "inline", Json::object());
    EXPECT_TRUE(task->reply.ok);
    EXPECT_TRUE(task->reply.value.is_null());
    // The id compared was taken inside the reply callback, so this shows that the reply itself is
    // made off the calling thread.
    EXPECT_NE(task->thread, std::this_thread::get_id());
    EXPECT_EQ(inl->thread, std::this_thread::get_id());
}

// Records the names of the events emitted into it.
class RecordingSink : public platform::EventSink {
public:
    void emit(std::string_view event, const Json&) override {
        // Task handlers emit from a worker while the test reads from its own thread, so both
        // methods take the lock. names() returns a copy that can be read after the lock is
        // released.
        std::lock_guard lock(mutex_);
        names_.emplace_back(event);
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

// A transport that tells its pages apart hands each call its page's own sink and a token
// fired when that page goes: events go to the caller, and a call whose page is gone before
// a worker takes it up is not run.
TEST(Dispatcher, CallsEmitToTheirOwnPageAndAreNotRunOnceItIsGone) {
    // Incremented on workers and read by the test thread, hence atomic.
    std::atomic<int> runs{0};
    CommandTable table;
    table.add("tick", "test_commands", RunMode::Task, [&](CommandContext& c) -> Json {
        ++runs;
        // The handler emits through the handle of its own call, not through the `app` built below.
        // That is how the same handler can reach different sinks.
        c.app().emit("tick", 1);
        return nullptr;
    });
    auto app_sink = std::make_shared<RecordingSink>();
    auto page_sink = std::make_shared<RecordingSink>();
    platform::AppHandle app(std::make_shared<platform::StateRegistry>(), app_sink);

    // Sends one "tick" and waits for its reply. Waiting matters for the checks below: the handler
    // has emitted and counted before the sinks and `runs` are read.
    auto dispatch = [&](std::shared_ptr<platform::EventSink> events, zentrova::base::CancellationToken gone) {
        auto promise = std::make_shared<std::promise<platform::Reply>>();
        auto future = promise->get_future();
        platform::Call c{"tick", Json::object(), [promise](platform::Reply reply) { promise->set_value(std::move(reply)); },
                         std::move(events), std::move(gone)};
        EXPECT_TRUE(invoke_handler(table, app, std::move(c)));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        return future.get();
    };

    EXPECT_TRUE(dispatch(page_sink, {}).ok);
    // With no sink of its own, the call falls back to the application's sink. After these two
    // calls each sink must hold exactly one "tick".
    EXPECT_TRUE(dispatch(nullptr, {}).ok);
    EXPECT_EQ(page_sink->names(), std::vector<std::string>{"tick"});
    EXPECT_EQ(app_sink->names(), std::vector<std::string>{"tick"});

    zentrova::base::CancellationToken gone;
    // Cancelled before dispatch, so the outcome does not depend on how quickly a worker picks up
    // the call.
    gone.cancel();
    // A call that is not run is still accepted and still answered, with a failed reply. `runs`
    // stays at 2 from the two earlier calls.
    platform::Reply refused = dispatch(page_sink, gone);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(runs.load(), 2);
}

// The name is wrapped in double quotes and each inner quote is doubled, so a"b becomes "a""b".
// Other characters, such as the semicolon, pass through unchanged inside the quotes. A qualified
// name quotes its two parts separately and joins them with a dot.
TEST(CommandHelpers, IdentifiersAreQuotedWithInnerQuotesDoubled) {
    EXPECT_EQ(escape_identifier(""), "\"\"");
    EXPECT_EQ(escape_identifier("orders"), "\"orders\"");
    EXPECT_EQ(escape_identifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(escape_identifier("x; DROP TABLE y"), "\"x; DROP TABLE y\"");
    EXPECT_EQ(qualify_identifier("shop", "or\"ders"), "\"shop\".\"or\"\"ders\"");
}

TEST(CommandHelpers, GetRepoFailsForAConnectionThatIsNotLive) {
    infrastructure::database::ConnectionPool pool;
    try {
        // Must throw for an id the empty pool does not hold. If it returns instead, FAIL() ends
        // the test, and an exception of another type passes the catch below and fails the test as
        // well.
        get_repo(pool, "missing");
        FAIL() << "expected a failure";
    } catch (const CommandError& error) {
        EXPECT_STREQ(error.what(), "Not connected to database");
    }
}
