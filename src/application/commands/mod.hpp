// What every command module shares: the command error, argument reading with the exact
// rejection texts, the command table and the dispatcher, the pool lookup and the SQL
// identifier helpers.
//
// A command is a handler `Json(CommandContext&)`. It reads every parameter first (JSON
// arguments with `arg`/`optional_arg`, shared objects with `state<T>()`), then does its work;
// so an unreadable argument rejects the call before anything changes. It fails by throwing:
// `CommandError` for its own texts, or any std::exception, whose outermost message becomes
// the CommandError the page sees.
#pragma once

#include "domain/entities/json.hpp"
#include "domain/services/sql_identifiers.hpp"
#include "platform/bridge.hpp"
#include "platform/state.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

namespace zentrova::domain::repositories {
class DatabaseRepository;
}
namespace zentrova::infrastructure::database {
class ConnectionPool;
}

namespace zentrova::application::commands {

using domain::entities::Json;

inline constexpr std::string_view kCommandsTarget = "zentrova_lib::application::commands";

// The error of every fallible command: {"message": text}. A refusal by the safety gate also
// carries the gate's whole analysis under "analysis", so the page can show why it refused.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(std::string message) : std::runtime_error(std::move(message)) {}
    CommandError(std::string message, Json analysis)
        : std::runtime_error(std::move(message)), analysis_(std::move(analysis)) {}
    // The outermost message of an error chain only; its causes stay in the back end.
    static CommandError from(const std::exception& error) { return CommandError(error.what()); }
    const char* message() const noexcept { return what(); }
    const Json& analysis() const noexcept { return analysis_; }
    Json to_json() const {
        Json j = Json::object();
        j["message"] = what();
        if (!analysis_.is_null()) j["analysis"] = analysis_;
        return j;
    }

private:
    Json analysis_;
};

// The call was rejected before the command ran; what() is the plain-text reason.
class ArgumentRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The order in which calls reach the dispatcher: 1, 2, ... A command that must tell calls sent
// before it from calls sent after it (a Stop stops the runs sent before it, started or not)
// compares these, since calls may start in another order than they came.
std::uint64_t next_call_arrival();

class CommandContext {
public:
    CommandContext(std::string_view command, const Json& args, platform::AppHandle& app, std::uint64_t arrival = 0)
        : command_(command), args_(args), app_(app), arrival_(arrival) {}

    std::string_view command() const { return command_; }
    platform::AppHandle& app() const { return app_; }
    // When the call reached the dispatcher (next_call_arrival); 0 for a call made otherwise.
    std::uint64_t arrival() const { return arrival_; }

    // A required JSON argument: missing → "command {} missing required key {}".
    template <class T>
    T arg(std::string_view key) const {
        const Json* value = find(key);
        if (!value) reject(key, fmt::format("command {} missing required key {}", command_, key));
        return read<T>(key, *value);
    }

    // An optional JSON argument: missing and null both read as none.
    template <class T>
    std::optional<T> optional_arg(std::string_view key) const {
        const Json* value = find(key);
        if (!value || value->is_null()) return std::nullopt;
        return read<T>(key, *value);
    }

    // A shared state object, registered at setup.
    template <class T>
    std::shared_ptr<T> state() const {
        return app_.state().get<T>();
    }

private:
    const Json* find(std::string_view key) const {
        if (!args_.is_object()) return nullptr;
        auto it = args_.find(key);
        return it == args_.end() ? nullptr : &*it;
    }

    template <class T>
    T read(std::string_view key, const Json& value) const {
        try {
            return domain::entities::read_json<T>(value);
        } catch (const domain::entities::JsonReadError& error) {
            reject(key, error.what());
        }
    }

    [[noreturn]] void reject(std::string_view key, std::string_view reason) const {
        throw ArgumentRejected(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
    }

    std::string_view command_;
    const Json& args_;
    platform::AppHandle& app_;
    std::uint64_t arrival_;
};

// What a command answers: a JSON value, or a value already written as JSON text (results too
// large to hold once as cells, once as a tree and once as text), which the reply carries as it
// stands.
struct CommandResult {
    Json value;
    std::string text;

    template <class T>
        requires std::is_constructible_v<Json, T&&>
    CommandResult(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: any JSON-convertible answer

    static CommandResult written(std::string text) {
        CommandResult result{nullptr};
        result.text = std::move(text);
        return result;
    }
};

using CommandHandler = std::function<CommandResult(CommandContext&)>;

// A call a command started on the caller's loop (see LoopStart): where its one answer goes,
// and how the rest of its work moves to a worker when it must wait after all (a task in the
// call's line and under its peer's cap, as the call would have run).
struct LoopCall {
    // The answer of `work`, with its failure turned into the reply as for any command.
    std::function<void(const std::function<CommandResult()>& work)> answer;
    // Runs `work` on a worker and answers with its outcome.
    std::function<void(std::function<CommandResult()> work)> to_worker;
};

// Starts a task command on the caller's thread when that thread runs its main loop and the
// command can go on there without blocking (its peer's socket watched by the loop): true
// when it took the call, which it then answers through `call` exactly once. False, or a
// failure, leaves the call to run as a task, as it would without this (the start must not
// have acted yet). It reads its arguments from the context before it returns.
using LoopStart = std::function<bool(CommandContext& context, const LoopCall& call)>;

// Task: a task on the runtime, in its page's line. Urgent: a task on the runtime's few workers
// for stops, which must not queue behind the calls they stop. Inline: on the caller's thread.
enum class RunMode { Task, Urgent, Inline };

struct CommandSpec {
    std::string name;
    std::string module;
    RunMode mode = RunMode::Task;
    CommandHandler handler;
    LoopStart loop_start;  // none: the call always runs as its mode says
};

class CommandTable {
public:
    // Registers or replaces the handler of `name`.
    void add(std::string name, std::string module, RunMode mode, CommandHandler handler);
    // Gives the registered task command `name` a start on the caller's loop.
    void set_loop_start(std::string_view name, LoopStart start);
    const CommandSpec* find(std::string_view name) const;
    const std::vector<CommandSpec>& commands() const { return commands_; }

private:
    std::vector<CommandSpec> commands_;
};

// Answers a call. False when the name is not registered (the transport then rejects it
// with "Command {} not found"); true when the call is, or will be, answered. Task commands
// are handed to the runtime and never block the caller; inline commands run here.
bool invoke_handler(const CommandTable& table, platform::AppHandle& app, platform::Call call);

// Runs one handler and turns its outcome into the reply (used by invoke_handler and tests).
platform::Reply run_command(const CommandSpec& spec, platform::AppHandle& app, const Json& args,
                            std::uint64_t arrival = 0);

// The live driver of a connected connection, or "Not connected to database".
std::shared_ptr<domain::repositories::DatabaseRepository> get_repo(infrastructure::database::ConnectionPool& pool,
                                                                   std::string_view connection_id);

// Identifier quoting lives with the other pure SQL helpers; commands keep calling it by this name.
using domain::services::escape_identifier;
using domain::services::qualify_identifier;

}  // namespace zentrova::application::commands
