// The Docker commands: each reads its arguments and hands the work to the shared
// DockerManager. Creation also forwards its progress to the page as "docker-progress"
// events, in order, and saves the environment's connection (every engine with a driver).
#include "application/commands/command_registry.hpp"
#include "domain/entities/connection.hpp"
#include "domain/entities/docker.hpp"
#include "infrastructure/docker/manager.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "base/logging.hpp"
#include "base/runtime.hpp"

namespace zentrova::application::commands {
namespace {

namespace log = base::log;
using domain::entities::CreateEnvironmentRequest;
using domain::entities::CreateProgress;
using domain::entities::DatabaseEngine;
using domain::entities::DockerEnvironment;
using infrastructure::docker::DockerManager;
using infrastructure::persistence::SqliteConnectionRepository;

// Gives the page its Docker calls and turns the manager's failures into errors the page can show.
// The shorter handlers that use the manager call it inside guarded and reply at once.
// create_environment takes a longer path: it claims the creation slot, runs the creation while a
// ProgressForwarder emits the stages from a task of its own, frees the slot, waits for the last
// event, then stores a matching connection. Claim and release must stay paired, and the forwarder
// must be finished before the command replies or throws.
constexpr std::string_view kTarget = "zentrova_lib::application::commands::docker_commands";
constexpr std::size_t kProgressBound = 64;

template <class Work>
auto guarded(Work&& work) -> decltype(work()) {
    // CommandError is itself a std::exception, so its catch must come first: rethrown whole it
    // keeps its analysis, while the second catch would pass on just the message. Handlers read
    // their arguments outside guarded, because an ArgumentRejected caught here would reach the
    // page as a CommandError instead of plain text.
    try {
        return work();
    } catch (const CommandError&) {
        throw;
    } catch (const std::exception& error) {
        throw CommandError(error.what());
    }
}

// Emits the records one by one, in the order the creation made them; finished() waits until
// the last one is out, so the page sees every stage before the reply.
class ProgressForwarder {
public:
    explicit ProgressForwarder(const platform::AppHandle& app) {
        auto [tx, rx] = base::bounded_channel<CreateProgress>(kProgressBound);
        sender_ = std::move(tx);
        auto [done_tx, done_rx] = base::oneshot_channel<bool>();
        done_ = std::move(done_rx);
        platform::AppHandle handle = app;
        // The channel ends sit in shared_ptrs, so copying the closure doesn't need them to be
        // copyable.
        base::spawn([handle, receiver = std::make_shared<base::Receiver<CreateProgress>>(std::move(rx)),
                         done = std::make_shared<base::OneshotSender<bool>>(std::move(done_tx))]() mutable {
            while (auto record = receiver->recv()) {
                try {
                    handle.emit("docker-progress", Json(*record));
                } catch (const std::exception&) {
                    // No page attached: the record is lost for the page, the creation goes on.
                }
            }
            done->send(true);
        });
    }
    void send(const CreateProgress& record) { sender_.send(record); }
    void finished() {
        // Resetting the sender must come first: it closes the channel, which ends the task's recv
        // loop and lets it signal done. Waiting with the sender still held would never return.
        sender_.reset();
        done_.recv();
    }

private:
    base::Sender<CreateProgress> sender_;
    base::OneshotReceiver<bool> done_;
};

Json create_environment(CommandContext& c) {
    auto request = c.arg<CreateEnvironmentRequest>("request");
    auto manager = c.state<DockerManager>();
    auto repo = c.state<SqliteConnectionRepository>();
    base::log::info(kTarget, "Creating Docker environment: {} ({} {})", request.name,
              domain::entities::to_engine_info(request.engine).name, request.version);
    ProgressForwarder forwarder(c.app());
    // False means another call holds the slot, so this path must not call end_creation. It still
    // finishes the forwarder, whose task is already running.
    if (!manager->try_begin_creation()) {
        forwarder.finished();
        throw CommandError("Another environment is currently being created. Please wait.");
    }
    DockerEnvironment environment;
    try {
        environment = manager->create_environment(request, [&](const CreateProgress& p) { forwarder.send(p); });
    } catch (const std::exception& error) {
        manager->end_creation();
        forwarder.finished();
        throw CommandError(error.what());
    }
    // The slot is freed before the wait for the last events, so slow emitting doesn't keep the
    // next creation out.
    manager->end_creation();
    forwarder.finished();

    if (auto config = infrastructure::docker::auto_connection_config(environment)) {
        auto connection = domain::entities::Connection::create(*config);
        try {
            // Saved before it is linked, so the environment never points to a connection the store
            // refused. A failure here is just logged: the environment already exists, and the
            // command still replies with it.
            repo->save(connection);
            manager->set_connection_id(environment.id, connection.id);
            environment.connection_id = connection.id;
            base::log::info(kTarget, "Auto-created connection for Docker environment '{}'", environment.name);
        } catch (const std::exception& error) {
            base::log::error(kTarget, "Failed to save auto-connection for Docker env: {}", error.what());
        }
    } else {
        base::log::warn(kTarget, "No driver support for {} yet — skipping auto-connection for '{}'",
                  domain::entities::to_engine_info(environment.engine).name, environment.name);
    }
    // Cleared after auto_connection_config has had the full environment and before the reply is
    // built from it.
    environment.password.clear();
    return Json(environment);
}

}  // namespace

void register_docker_commands(CommandTable& table) {
    // invoke_handler compares this exact text: a call from this module without a connectionId gets
    // the peer "container-engine", which bounds how many workers a hung engine can hold. Renaming
    // it would quietly end that.
    const std::string m = "docker_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("docker_check_available",
        [](CommandContext& c) -> Json { return Json(guarded([&] { return c.state<DockerManager>()->check_available(); })); });
    add("docker_list_environments", [](CommandContext& c) -> Json {
        auto manager = c.state<DockerManager>();
        auto repo = c.state<SqliteConnectionRepository>();
        // The pointer is borrowed; the local shared_ptr keeps the store alive during the call.
        return Json(guarded([&] { return manager->list_environments(repo.get()); }));
    });
    add("docker_create_environment", create_environment);
    add("docker_start_environment", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("envId");
        guarded([&] { c.state<DockerManager>()->start_environment(id); });
        return Json();
    });
    add("docker_stop_environment", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("envId");
        guarded([&] { c.state<DockerManager>()->stop_environment(id); });
        return Json();
    });
    add("docker_restart_environment", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("envId");
        guarded([&] { c.state<DockerManager>()->restart_environment(id); });
        return Json();
    });
    add("docker_delete_environment", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("envId");
        // Required, so a call that leaves it out is rejected before anything is deleted.
        auto remove_volume = c.arg<bool>("removeVolume");
        auto manager = c.state<DockerManager>();
        auto repo = c.state<SqliteConnectionRepository>();
        guarded([&] { manager->delete_environment(id, remove_volume, repo.get()); });
        return Json();
    });
    add("docker_get_logs", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("envId");
        // Missing or null gives 100; 20 gives 20, and an explicit 0 is passed on as 0.
        auto tail = c.optional_arg<std::uint32_t>("tail").value_or(100);
        return Json(guarded([&] { return c.state<DockerManager>()->get_logs(id, tail); }));
    });
    add("docker_get_stats", [](CommandContext& c) -> Json {
        auto id = c.arg<std::string>("envId");
        return Json(guarded([&] { return c.state<DockerManager>()->get_stats(id); }));
    });
    // Uses no manager, yet still runs under the "container-engine" peer because of its module
    // name.
    add("docker_get_engines", [](CommandContext&) -> Json { return Json(domain::entities::all_engine_infos()); });
    add("docker_list_images",
        [](CommandContext& c) -> Json { return Json(guarded([&] { return c.state<DockerManager>()->list_images(); })); });
}

}  // namespace zentrova::application::commands
