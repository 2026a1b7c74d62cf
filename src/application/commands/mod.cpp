#include "application/commands/mod.hpp"

#include "infrastructure/database/connection_pool.hpp"
#include "base/logging.hpp"
#include "base/runtime.hpp"
#include "platform/loop_watch.hpp"

#include <atomic>

namespace zentrova::application::commands {

namespace log = base::log;

void CommandTable::add(std::string name, std::string module, RunMode mode, CommandHandler handler) {
    for (auto& spec : commands_) {
        if (spec.name == name) {
            spec = CommandSpec{std::move(name), std::move(module), mode, std::move(handler)};
            return;
        }
    }
    commands_.push_back(CommandSpec{std::move(name), std::move(module), mode, std::move(handler)});
}

void CommandTable::set_loop_start(std::string_view name, LoopStart start) {
    for (auto& spec : commands_) {
        if (spec.name == name) {
            spec.loop_start = std::move(start);
            return;
        }
    }
    throw std::logic_error(fmt::format("no command {} to start on the loop", name));
}

const CommandSpec* CommandTable::find(std::string_view name) const {
    for (const auto& spec : commands_) {
        if (spec.name.size() == name.size() && spec.name == name) return &spec;
    }
    return nullptr;
}

std::uint64_t next_call_arrival() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

template <class Work>
platform::Reply reply_of(Work&& work) {
    try {
        CommandResult result = work();
        return platform::Reply{true, std::move(result.value), std::move(result.text)};
    } catch (const ArgumentRejected& rejection) {
        return platform::Reply{false, Json(rejection.what())};
    } catch (const CommandError& error) {
        return platform::Reply{false, error.to_json()};
    } catch (const std::exception& error) {
        return platform::Reply{false, CommandError::from(error).to_json()};
    } catch (...) {
        return platform::Reply{false, CommandError("unexpected failure").to_json()};
    }
}

const Json& args_object(const Json& args) {
    static const Json empty = Json::object();
    return args.is_null() ? empty : args;
}

}  // namespace

platform::Reply run_command(const CommandSpec& spec, platform::AppHandle& app, const Json& args, std::uint64_t arrival) {
    return reply_of([&] {
        CommandContext context(spec.name, args_object(args), app, arrival);
        return spec.handler(context);
    });
}

namespace {

// Offers the call to its command's loop start (see LoopStart); true when the command took it.
bool start_on_loop(const CommandSpec& spec, platform::AppHandle& handle, const platform::Call& call,
                   const std::string& peer, std::uint64_t arrival) {
    LoopCall loop_call;
    loop_call.answer = [respond = call.respond](const std::function<CommandResult()>& work) {
        respond(reply_of(work));
    };
    loop_call.to_worker = [respond = call.respond, caller = call.caller, peer](std::function<CommandResult()> work) {
        base::spawn_for(caller, peer, [respond, work = std::move(work)] { respond(reply_of(work)); });
    };
    try {
        CommandContext context(spec.name, args_object(call.args), handle, arrival);
        return spec.loop_start(context, loop_call);
    } catch (const std::exception&) {
        return false;  // the task reports it, as it would have without the start
    }
}

}  // namespace

bool invoke_handler(const CommandTable& table, platform::AppHandle& app, platform::Call call) {
    const CommandSpec* spec = table.find(call.cmd);
    if (!spec) return false;
    const std::uint64_t arrival = next_call_arrival();
    // The handle is copied so the command emits to the calling page and does not depend on
    // the caller's frame.
    platform::AppHandle handle = app;
    if (call.events) handle.set_event_sink(std::move(call.events));
    handle.set_caller_gone(call.caller_gone);
    if (spec->mode == RunMode::Inline) {
        call.respond(run_command(*spec, handle, call.args, arrival));
        return true;
    }
    // The connection a call works on: calls piling up on one whose server stopped answering
    // must leave workers for every other.
    std::string peer;
    if (call.args.is_object()) {
        if (auto found = call.args.find("connectionId"); found != call.args.end() && found->is_string())
            peer = found->get<std::string>();
    }
    // Every Docker call waits on the one container engine: while it does not answer (a hung
    // daemon, 120 s per request) the panel's polls pile up on it as calls do on a frozen server.
    if (peer.empty() && spec->module == "docker_commands") peer = "container-engine";
    if (spec->loop_start && spec->mode == RunMode::Task && platform::on_running_loop() &&
        start_on_loop(*spec, handle, call, peer, arrival))
        return true;
    // The table outlives every task (it lives as long as the process), so the command pointer
    // stays valid.
    auto task = [spec, handle = std::move(handle), args = std::move(call.args), respond = std::move(call.respond),
                 gone = std::move(call.caller_gone), arrival]() mutable {
        // Its page went away while the call waited for a worker: nobody can read the answer.
        if (gone.is_cancelled()) return respond(platform::Reply{false, Json("The page that made this call is gone")});
        respond(run_command(*spec, handle, args, arrival));
    };
    if (spec->mode == RunMode::Urgent) {
        base::spawn_urgent(call.caller, std::move(task));
        return true;
    }
    base::spawn_for(call.caller, std::move(peer), std::move(task));
    return true;
}

std::shared_ptr<domain::repositories::DatabaseRepository> get_repo(infrastructure::database::ConnectionPool& pool,
                                                                   std::string_view connection_id) {
    auto driver = pool.get(connection_id);
    if (!driver) {
        base::log::error(kCommandsTarget, "Not connected to database: {}", connection_id);
        throw CommandError("Not connected to database");
    }
    return driver;
}

}  // namespace zentrova::application::commands
