#include "lib.hpp"

#include "application/commands/command_registry.hpp"
#include "application/state/shared_state.hpp"
#include "application/state/table_context_cache.hpp"
#include "infrastructure/ai/model_discovery.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "infrastructure/database/mongodb/mongo_client_pool.hpp"
#include "infrastructure/docker/manager.hpp"
#include "infrastructure/persistence/sqlite_connection_repository.hpp"
#include "base/logging.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/plugin_host.hpp"
#include "platform/quit_signals.hpp"
#include "base/runtime.hpp"
#include "platform/server.hpp"
#include "platform/serve_port.hpp"
#include "platform/window.hpp"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

namespace zentrova {

namespace log = base::log;

namespace {

constexpr int kFatalExit = 101;
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalExit);
}

// The application context is built on a thread of its own with a large stack, as the
// generated tables inside it are deep literals.
platform::AppContext build_context_on_big_stack() {
    struct Job {
        std::optional<platform::AppContext> context;
        std::string failure;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* raw) -> void* {
            auto* job = static_cast<Job*>(raw);
            try {
                job->context = platform::build_app_context();
            } catch (const std::exception& error) {
                job->failure = error.what();
            } catch (...) {
                job->failure = "unknown failure";
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "%s\n", job.failure.c_str());
        fatal("creating the generated application context failed abnormally");
    }
    return *job.context;
}

struct Options {
    bool serve = false;
    // Launched by a WebDriver session (WebKitWebDriver) that takes over the window.
    bool automation = false;
    // None without --port: the port of the last run, when it is free.
    std::optional<std::uint16_t> port;
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--serve") {
            options.serve = true;
        } else if (arg == "--automation") {
            options.automation = true;
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long port = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || port < 0 || port > 65535) fatal("--port takes a number from 0 to 65535");
            options.port = static_cast<std::uint16_t>(port);
        } else {
            fatal(std::string("unknown argument: ") + argv[i]);
        }
    }
    return options;
}

// Before the program exits: the connections' sessions close and their threads end now, also
// those a call still running holds, so that none of them runs on (or connects again) into the
// tear-down of the libraries they use. The calls still running then end at once, but they use
// the application's state, which goes when `run` returns: they are waited for. One that does
// not end in time (a model's answer still coming, a stream no page reads on) is not: the
// process ends here, leaving standing what such a call still uses.
void close_engines(Application& app, int status) {
    if (auto engines = app.state->try_get<infrastructure::database::ConnectionPool>()) engines->close_all();
    constexpr auto kCallsEndWithin = std::chrono::seconds(3);
    if (base::wait_until_idle(kCallsEndWithin)) return;
    base::log::warn(kLibTarget, "Calls still running {} s after the connections closed; ending without them",
                    kCallsEndWithin.count());
    std::fflush(nullptr);
    std::_Exit(status);
}

int serve(Application& app, std::optional<std::uint16_t> port) {
    const auto& table = application::commands::command_table();
    // Plugin calls from the served page are checked against the main window's permissions,
    // as the same page in the window would be.
    platform::PluginHost plugins(app.context);
    platform::LoopbackServer server([&](platform::Call call) {
        return plugins.route(std::move(call), platform::CallOrigin::main_window(), [&](platform::Call own) {
            return application::commands::invoke_handler(table, app.handle, std::move(own));
        });
    });
    // Without --port the last run's port is taken again when it is free, so that the page keeps
    // its origin and with it the settings the browser keeps for it; else any free port.
    std::optional<std::filesystem::path> port_file;
    try {
        port_file = platform::serve_port_file(platform::app_config_dir(app.context.identifier));
    } catch (const std::exception& error) {
        base::log::warn(kLibTarget, "No configuration directory for the served port: {}", error.what());
    }
    try {
        std::optional<std::uint16_t> last = port || !port_file ? std::nullopt : platform::read_serve_port(*port_file);
        if (port) {
            server.start(*port);
        } else if (last) {
            try {
                server.start(*last);
            } catch (const std::runtime_error& error) {
                base::log::info(kLibTarget, "Port {} of the last run is taken ({}); serving on a free port", *last, error.what());
                server.start(0);
            }
        } else {
            server.start(0);
        }
    } catch (const std::exception& error) {
        fatal(std::string("running the application failed: ") + error.what());
    }
    if (port_file) {
        try {
            platform::write_serve_port(*port_file, server.port());
        } catch (const std::exception& error) {
            base::log::warn(kLibTarget, "Could not keep the served port: {}", error.what());
        }
    }
    app.handle.set_event_sink(server.events());
    plugins.set_event_sink(server.events());
    std::printf("Zentrova serving at %s\n", server.url().c_str());
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
        platform::QuitOnSignals quit([loop] { g_main_loop_quit(loop); });
        g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
    // While the server is still there for the replies of the calls this ends.
    close_engines(app, 0);
    return 0;
}

}  // namespace

void setup_app(Application& app) {
    base::log::info(kLibTarget, "📦 Setting up application...");
    std::filesystem::path data_dir;
    try {
        data_dir = platform::app_data_dir(app.context.identifier);
    } catch (const std::exception& error) {
        base::log::error(kLibTarget, "❌ Failed to get app data directory: {}", error.what());
        throw;
    }
    base::log::info(kLibTarget, "📁 App data directory: {}", base::log::quoted(data_dir.string()));

    std::shared_ptr<infrastructure::persistence::SqliteConnectionRepository> repo;
    try {
        repo = infrastructure::persistence::SqliteConnectionRepository::open(data_dir);
    } catch (const std::exception& error) {
        base::log::error(kLibTarget, "❌ Failed to initialize SQLite repository: {}", error.what());
        throw std::runtime_error(std::string("Cannot start without connection repository: ") + error.what());
    }

    auto& state = *app.state;
    state.manage(repo);
    state.manage(std::make_shared<infrastructure::database::ConnectionPool>());
    state.manage(std::make_shared<application::state::PasswordCache>());
    state.manage(std::make_shared<application::state::ActiveQueries>());
    state.manage(std::make_shared<application::state::CancelTokens>());
    state.manage(std::make_shared<infrastructure::ai::ModelDiscovery>());
    state.manage(std::make_shared<application::state::PendingApprovals>());
    state.manage(std::make_shared<application::state::TableContextCache>());
    state.manage(std::make_shared<infrastructure::docker::DockerManager>());

    base::log::info(kLibTarget, "✅ Application setup complete with secure SQLite storage!");
}

int run(int argc, char** argv) {
    platform::keep_large_blocks_mapped();
    base::log::init_from_env();
    base::log::info(kLibTarget, "🚀 Zentrova starting...");
    // At once rather than at the first MongoDB connection: the driver set itself up as it was
    // loaded, and its shared-memory name must go even if the program never connects.
    infrastructure::database::mongodb::ensure_mongoc_initialised();
    Options options = parse_options(argc, argv);

    try {
        // Start the worker pool now so that a runtime that cannot start fails start-up,
        // not the first command.
        base::spawn([] {});
    } catch (const std::exception& error) {
        fatal(std::string("the task runtime failed to start: ") + error.what());
    }

    Application app;
    app.context = build_context_on_big_stack();

    auto run_setup = [&app] {
        try {
            setup_app(app);
        } catch (const std::exception& error) {
            fatal(std::string("Failed to setup app: error encountered during setup hook: ") + error.what());
        }
    };

    if (options.serve || (!options.automation && !platform::window_available())) {
        run_setup();
        return serve(app, options.port);
    }

    const auto& table = application::commands::command_table();
    platform::WindowHooks hooks;
    hooks.dispatch = [&](platform::Call call) {
        return application::commands::invoke_handler(table, app.handle, std::move(call));
    };
    hooks.attach_events = [&](std::shared_ptr<platform::EventSink> events) { app.handle.set_event_sink(std::move(events)); };
    hooks.setup = run_setup;
    hooks.automation = options.automation;
    int status = 0;
    try {
        status = platform::run_main_window(app.context, hooks);
    } catch (const std::exception& error) {
        fatal(std::string("running the application failed: ") + error.what());
    }
    close_engines(app, status);
    return status;
}

}  // namespace zentrova
