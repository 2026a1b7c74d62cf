// The assistant's seven commands: a chat session (admitted under a process-wide limit of
// five, its agent task and its forwarder), its cancellation, the answer to a proposed write,
// and the provider keys and model lists of the AI settings.
#include "application/commands/ai_provider_tables.hpp"
#include "application/commands/ai_sessions.hpp"
#include "application/commands/command_registry.hpp"
#include "application/state/shared_state.hpp"
#include "application/state/table_context_cache.hpp"
#include "domain/entities/ai.hpp"
#include "domain/repositories/database_repository.hpp"
#include "infrastructure/ai/model_discovery.hpp"
#include "infrastructure/ai/orchestrator.hpp"
#include "infrastructure/ai/prompts.hpp"
#include "infrastructure/ai/provider_map.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "infrastructure/persistence/ai_key_store.hpp"
#include "base/logging.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace zentrova::application::commands {

namespace log = base::log;
namespace ai = infrastructure::ai;
using domain::entities::AiChatRequest;
using domain::entities::AiChunkType;
using domain::entities::AiConfig;
using domain::entities::AiStreamChunk;
using domain::entities::TableColumnContext;
using infrastructure::persistence::AiKeyStore;

namespace {

constexpr std::string_view kTarget = "zentrova_lib::application::commands::ai_commands";
constexpr std::uint64_t kMaxSessions = 5;
// Bound on the chunks that may wait between the agent task, which sends them, and the forwarder,
// which emits them to the page.
constexpr std::size_t kChunkCapacity = 64;

// Counts slots, not map entries. A slot is taken before its session is registered and given back
// after the session is unregistered, which is what keeps g_sessions within the same limit.
std::atomic<std::uint64_t> g_active_streams{0};
// Run ids are not reused within the process, so they tell two sessions apart even when the page
// gives both the same stream id.
std::atomic<std::uint64_t> g_next_run_id{1};

// Run id → (connection id, token) of every running session; at most five entries.
struct SessionOfConnection {
    std::string connection_id;
    base::CancellationToken token;
};
std::mutex g_sessions_mutex;
std::map<std::uint64_t, SessionOfConnection> g_sessions;

// The token is stored by copy, and the agent task and the token map hold copies too. Stopping a
// session therefore relies on the copies sharing one cancelled state.
void register_session(std::uint64_t run_id, const std::string& connection_id, const base::CancellationToken& token) {
    std::lock_guard lock(g_sessions_mutex);
    g_sessions[run_id] = SessionOfConnection{connection_id, token};
}

// Erasing an id that is not in the map does nothing, so a run without an entry is harmless here.
void unregister_session(std::uint64_t run_id) {
    std::lock_guard lock(g_sessions_mutex);
    g_sessions.erase(run_id);
}

// Prefers the store registered in the application state and otherwise builds a default one for
// this call, so callers can dereference the result without a null check.
std::shared_ptr<AiKeyStore> key_store(const CommandContext& c) {
    if (auto store = c.app().state().try_get<AiKeyStore>()) return store;
    return std::make_shared<AiKeyStore>();
}

ai::AgentRunSettings run_settings(const CommandContext& c) {
    if (auto settings = c.app().state().try_get<ai::AgentRunSettings>()) return *settings;
    return {};
}

// Must run exactly once for each successful admit(). The counter is unsigned: one release too many
// at 0 would wrap it to the largest value, and admit() would then refuse every session.
void release_slot() { g_active_streams.fetch_sub(1); }

// The local server's address the user saved holds across restarts: the first command that
// needs it puts it into the environment, as saving it does.
void restore_saved_ollama_address(const AiKeyStore& keys) {
    static std::once_flag once;
    // If the lambda throws, call_once leaves the flag unset and the next command tries again. A
    // plain return, whatever its result, counts as done for the rest of the process.
    std::call_once(once, [&] { keys.inject_env("OLLAMA_HOST"); });
}

// Admission: never above five, however many calls race (compare-and-swap from the value read).
std::uint64_t admit() {
    std::uint64_t current = g_active_streams.load();
    while (true) {
        // Checked again on every turn, because a failed exchange below stores the counter's newer
        // value in current. With 4 sessions running and two calls racing, one swaps 4 for 5; the
        // other fails, sees 5 and throws.
        if (current >= kMaxSessions)
            throw CommandError(fmt::format(
                "Too many concurrent AI sessions (max {}). Please wait for an existing session to finish.", kMaxSessions));
        // The weak form may fail even when the value matches, which only costs another turn. The
        // returned count includes the session just admitted.
        if (g_active_streams.compare_exchange_weak(current, current + 1)) return current + 1;
    }
}

// Gives the slot back once, however the admitted call ends before its tasks start.
struct SlotGuard {
    bool armed = true;
    ~SlotGuard() {
        if (armed) release_slot();
    }
};

TableColumnContext to_context(const domain::entities::ColumnInfo& c) {
    return TableColumnContext{c.name, c.data_type, c.is_nullable, c.is_primary_key, c.enum_values};
}

// Builds the column lists for the prompt in the order the request names the tables. A table whose
// columns cannot be read is logged and left out, and the others still go in, so the result may be
// shorter than the request.
std::vector<ai::TableContext> read_table_contexts(const AiChatRequest& request, domain::repositories::DatabaseRepository& repo,
                                                  state::TableContextCache& cache) {
    std::vector<ai::TableContext> out;
    for (const auto& entry : request.context_tables) {
        std::string schema = "public";
        std::string table = entry;
        // Splits at the first dot only: "sales.orders" gives schema sales and table orders,
        // "a.b.c" gives schema a and table "b.c", and a plain "orders" stays in public.
        if (auto dot = entry.find('.'); dot != std::string::npos) {
            schema = entry.substr(0, dot);
            table = entry.substr(dot + 1);
        }
        // The connection id is part of the key, so tables of the same name on two connections do
        // not share an entry.
        const std::string key = fmt::format("{}::{}.{}", request.connection_id, schema, table);
        // An entry that is present but no longer fresh is treated as a miss, and the columns are
        // read again below.
        if (auto cached = cache.get(key); cached && cache.is_fresh(*cached)) {
            base::log::debug(kTarget, "Table context cache hit: {}.{}", schema, table);
            out.push_back({table, schema, cached->columns});
            continue;
        }
        try {
            std::vector<TableColumnContext> columns;
            for (const auto& c : repo.get_columns(table, schema)) columns.push_back(to_context(c));
            // The cache entry takes its copy of the columns before the next line moves them out.
            // Swapping the two lines would cache a moved-from list.
            cache.insert(key, state::TableContextEntry{columns, cache.now()});
            out.push_back({table, schema, std::move(columns)});
        } catch (const std::exception& error) {
            base::log::error(kTarget, "Failed to get columns for {}.{}: {}", schema, table, error.what());
        }
    }
    return out;
}

// Sessions share the token map with query runs (keyed by connection id) and page streams
// ("mongo-page-…"); their own prefix keeps a stream id from reaching either.
std::string token_key(const std::string& stream_id) { return "ai-chat-" + stream_id; }

// Body of the forwarder task. The loop ends on a done chunk, on the end of the channel or on a
// failed emit, and all three ways lead to the same cleanup below, which is where a started session
// gives up its token, its entry and its slot.
void forward_chunks(const platform::AppHandle& app, const std::string& event, base::Receiver<AiStreamChunk>& chunks,
                    state::CancelTokens& tokens, const std::string& stream_id, std::uint64_t run_id) {
    while (auto chunk = chunks.recv()) {
        try {
            app.emit(event, domain::entities::Json(*chunk));
        } catch (const std::exception& error) {
            base::log::error(kTarget, "Failed to emit AI chunk: {}", error.what());
            break;
        }
        // Tested after the emit, so the page receives the final chunk as well.
        if (chunk->done) break;
    }
    // Only this session's own token: a newer session under the same id keeps its entry.
    tokens.remove_if(token_key(stream_id), [run_id](const state::RunToken& t) { return t.run_id == run_id; });
    // Unregistering comes before the release: once the slot is free another session may be
    // admitted and registered, and the map could otherwise hold six entries for a moment.
    unregister_session(run_id);
    release_slot();
    chunks.close();
}

// Prepares a session, starts its agent and forwarder tasks and returns null without waiting for
// the answer, which reaches the page as "ai-stream-" events. Failures up to the start of the tasks
// are thrown to the caller; later ones arrive as chunks in the stream.
Json ai_chat_stream(CommandContext& c) {
    AiChatRequest request = c.arg<AiChatRequest>("request");
    auto pool = c.state<infrastructure::database::ConnectionPool>();
    auto tokens = c.state<state::CancelTokens>();
    auto approvals = c.state<state::PendingApprovals>();
    auto cache = c.state<state::TableContextCache>();
    auto keys = key_store(c);
    const ai::AgentRunSettings settings = run_settings(c);

    const std::string model = request.config ? request.config->model : AiConfig::defaults().model;
    const bool write_tools = request.config && request.config->write_tools_enabled;

    // The guard must follow the admission directly. Anything that threw between the two lines
    // would keep the slot taken for the life of the process.
    const std::uint64_t count = admit();
    SlotGuard slot;
    base::log::info(kTarget, "AI chat stream: {} (model: {}) [{}/{}]", request.stream_id, model, count, kMaxSessions);

    const ai::ProviderRoute route = ai::provider_for_model(model);
    // For this route a missing saved address is no error and the chat goes on. Every other route
    // needs inject_env to succeed, or the command ends here and the guard returns the slot.
    if (route.env_key == "OLLAMA_HOST") restore_saved_ollama_address(*keys);
    if (route.env_key != "OLLAMA_HOST" && !keys->inject_env(route.env_key))
        throw CommandError(fmt::format("No API key configured for {}. Open AI Settings to add one.", route.env_key));

    // If run 8 starts under the stream id of run 7, the insert below hands back run 7's token to
    // be cancelled. When run 7's forwarder finishes, it finds run 8 in the token map and leaves
    // that entry alone.
    const std::uint64_t run_id = g_next_run_id.fetch_add(1);
    base::CancellationToken token;
    // A session already running under this id is displaced, and told so.
    if (auto previous = tokens->insert(token_key(request.stream_id), state::RunToken{run_id, token}))
        previous->token.cancel();
    register_session(run_id, request.connection_id, token);
    // Until the forwarder takes the session over, a failure below ends its entry here.
    struct SessionGuard {
        // Declared after the slot guard and so destroyed before it: on a failure the entry goes
        // first and the slot second, the same order as in forward_chunks.
        std::uint64_t run_id;
        bool armed = true;
        ~SessionGuard() {
            if (armed) unregister_session(run_id);
        }
    } session{run_id};

    // Stays null when the connection cannot be had. The chat still runs, with an unknown database
    // and version and no tables, and run_agent is handed the null pointer.
    std::shared_ptr<domain::repositories::DatabaseRepository> repo;
    try {
        repo = get_repo(*pool, request.connection_id);
    } catch (const std::exception&) {
    }
    std::string database = "unknown";
    std::string version = "unknown";
    std::vector<ai::TableContext> tables;
    if (repo) {
        // The name and the version are read in separate try blocks, so a failure of one keeps the
        // other, and the failed one stays "unknown".
        try {
            database = repo->current_database();
        } catch (const std::exception&) {
        }
        try {
            version = repo->server_version();
        } catch (const std::exception&) {
        }
        tables = read_table_contexts(request, *repo, *cache);
    }

    std::string prompt;
    // An override replaces the whole prompt: the database, version, tables, context and write tool
    // setting gathered above do not enter it.
    if (request.config && request.config->system_prompt_override) {
        prompt = *request.config->system_prompt_override;
    } else {
        prompt = ai::build_system_prompt(database, version, tables, request.context, write_tools, request.message);
    }

    auto [sender, receiver] = base::bounded_channel<AiStreamChunk>(kChunkCapacity);
    // The request is moved from here on, so the code below reads the stream id through
    // shared_request. Both tasks outlive this command and must not refer to its locals.
    auto shared_request = std::make_shared<AiChatRequest>(std::move(request));
    auto agent_sender = std::make_shared<base::Sender<AiStreamChunk>>(std::move(sender));
    base::spawn([shared_request, prompt, repo, agent_sender, token, approvals, settings]() mutable {
        std::optional<std::string> failure;
        try {
            // Failure has two forms, a returned text or an exception. Both end up in the same
            // variable, so one path reports them and no exception leaves the task.
            failure = ai::run_agent(*shared_request, prompt, repo, *agent_sender, token, approvals, settings);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown failure";
        }
        // Two chunks are sent because the error chunk has done set to false and would not end the
        // forwarder's loop; the empty Done chunk after it does.
        if (failure) {
            // The page must learn that the answer will not come, not wait for it.
            base::log::error(kTarget, "AI orchestrator error: {}", *failure);
            (void)agent_sender->send(AiStreamChunk{fmt::format("Stream error: {}", *failure), AiChunkType::Error, false});
            (void)agent_sender->send(AiStreamChunk{"", AiChunkType::Done, true});
        }
        // Gives up the sending side, so the forwarder's recv can come to an end even when the run
        // sent no done chunk.
        agent_sender->reset();
        repo.reset();
    });

    auto shared_receiver = std::make_shared<base::Receiver<AiStreamChunk>>(std::move(receiver));
    slot.armed = false;  // from here the forwarder gives the slot back
    // Left armed, this guard would drop the entry as soon as the command returns, and
    // stop_ai_sessions_of could no longer find the running session.
    session.armed = false;
    base::spawn([app = c.app(), event = "ai-stream-" + shared_request->stream_id, shared_receiver, tokens,
                     stream_id = shared_request->stream_id, run_id] {
        forward_chunks(app, event, *shared_receiver, *tokens, stream_id, run_id);
    });
    return nullptr;
}

// Takes the token out of the map and cancels it, returning false when no session runs under the
// id, as on a second Stop. The slot is not released here; the forwarder does that when the stream
// ends.
Json ai_chat_cancel(CommandContext& c) {
    auto stream_id = c.arg<std::string>("streamId");
    auto tokens = c.state<state::CancelTokens>();
    base::log::info(kTarget, "Cancelling AI stream: {}", stream_id);
    auto entry = tokens->remove(token_key(stream_id));
    if (!entry) return false;
    entry->token.cancel();
    return true;
}

Json ai_approve_mutation(CommandContext& c) {
    auto request_id = c.arg<std::string>("requestId");
    auto approved = c.arg<bool>("approved");
    auto approvals = c.state<state::PendingApprovals>();
    // Removing the entry makes an answer usable once: a second answer to the same request gets the
    // error below. A refusal is sent on just like an approval.
    auto entry = approvals->remove(request_id);
    if (!entry)
        throw CommandError(
            fmt::format("No pending mutation found for request_id '{}'. It may have already timed out.", request_id));
    // The entry is known but holds no sender any more, which is kept apart from an unknown id so
    // that the user gets the right reason.
    if (!*entry)
        throw CommandError(fmt::format(
            "The change '{}' was withdrawn when its answer was stopped. Nothing was executed.", request_id));
    (void)(*entry)->send(approved);
    base::log::info(kTarget, "Mutation approval resolved: id={} approved={}", request_id, approved);
    return nullptr;
}

Json ai_get_providers(CommandContext& c) {
    auto discovery = c.state<ai::ModelDiscovery>();
    auto keys = key_store(c);
    restore_saved_ollama_address(*keys);
    Json out = Json::array();
    for (const auto& row : kAiProviders) {
        const std::string env_key(row.env_key);
        domain::entities::AiProviderStatus status;
        status.id = std::string(row.id);
        status.name = std::string(row.display_name);
        status.env_key = env_key;
        status.is_configured = keys->has_key(env_key);
        // A key that cannot be masked leaves masked_key at its default and does not fail the whole
        // list.
        try {
            status.masked_key = keys->get_masked_key(env_key);
        } catch (const std::exception&) {
        }
        for (const auto& m : discovery->get_models(status.id, env_key)) status.models.push_back(m.id);
        out.push_back(Json(status));
    }
    return out;
}

// Returns one flat array over all providers: two providers with 3 and 2 models give 5 objects,
// each carrying its provider's label.
Json ai_get_available_models(CommandContext& c) {
    auto discovery = c.state<ai::ModelDiscovery>();
    auto keys = key_store(c);
    restore_saved_ollama_address(*keys);
    Json out = Json::array();
    for (const auto& row : kModelProviders) {
        const std::string env_key(row.env_key);
        // A keyless provider counts as configured without looking for a key.
        const bool configured = row.keyless || keys->has_key(env_key);
        for (const auto& m : discovery->get_models(std::string(row.id), env_key)) {
            Json info = Json::object();
            info["id"] = m.id;
            info["name"] = m.name;
            info["provider"] = std::string(row.label);
            info["isConfigured"] = configured;
            out.push_back(std::move(info));
        }
    }
    return out;
}

// Turns a provider id into the name its key is stored under. The save and delete commands call it
// before touching the store, so an unknown provider changes nothing.
std::string require_env_key(const std::string& provider_id) {
    auto env_key = provider_env_key(provider_id);
    if (!env_key) throw CommandError(fmt::format("Unknown provider: {}", provider_id));
    return *env_key;
}

Json ai_save_api_key(CommandContext& c) {
    auto provider_id = c.arg<std::string>("providerId");
    auto api_key = c.arg<std::string>("apiKey");
    auto discovery = c.state<ai::ModelDiscovery>();
    auto keys = key_store(c);
    const std::string env_key = require_env_key(provider_id);
    try {
        keys->save_key(env_key, api_key);
    } catch (const std::exception& error) {
        throw CommandError(fmt::format("Failed to save API key: {}", error.what()));
    }
    // Follows the save, so that a chat started next finds the new key without a restart. The model
    // list cached under this name is then dropped, since it was obtained before the key changed.
    keys->inject_env(env_key);
    discovery->invalidate(env_key);
    base::log::info(kTarget, "API key saved for provider: {}", provider_id);
    return nullptr;
}

Json ai_delete_api_key(CommandContext& c) {
    auto provider_id = c.arg<std::string>("providerId");
    auto discovery = c.state<ai::ModelDiscovery>();
    auto keys = key_store(c);
    const std::string env_key = require_env_key(provider_id);
    try {
        keys->delete_key(env_key);
    } catch (const std::exception& error) {
        throw CommandError(fmt::format("Failed to delete API key: {}", error.what()));
    }
    // Reached only when the deletion succeeded; a failed one throws above and leaves the cached
    // models as they were.
    discovery->invalidate(env_key);
    base::log::info(kTarget, "API key deleted for provider: {}", provider_id);
    return nullptr;
}

}  // namespace

// Also counts sessions that are admitted but still being prepared, so it can be higher than the
// number of entries in g_sessions.
std::uint64_t active_ai_streams() { return g_active_streams.load(); }

// Cancels every session on the connection, which may be several, and does nothing if there is
// none. It neither waits for them nor removes their entries: each forwarder does that as its
// stream ends.
void stop_ai_sessions_of(const std::string& connection_id) {
    std::vector<base::CancellationToken> stopping;
    {
        std::lock_guard lock(g_sessions_mutex);
        for (const auto& [run_id, session] : g_sessions)
            if (session.connection_id == connection_id) stopping.push_back(session.token);
    }
    // Cancelling runs the tokens' callbacks (a waiting approval is withdrawn): outside the lock.
    for (auto& token : stopping) {
        base::log::info(kTarget, "Stopping an AI stream on a connection being closed: {}", connection_id);
        token.cancel();
    }
}

void register_ai_commands(CommandTable& table) {
    const std::string m = "ai_commands";
    // Registers a handler in Task mode, which all the commands here use except the cancellation.
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("ai_chat_stream", ai_chat_stream);
    // A Stop must not queue behind the page's other calls: while it waits, the run goes on
    // calling the model and its tools.
    table.add("ai_chat_cancel", m, RunMode::Urgent, ai_chat_cancel);
    add("ai_get_providers", ai_get_providers);
    add("ai_get_available_models", ai_get_available_models);
    add("ai_save_api_key", ai_save_api_key);
    add("ai_delete_api_key", ai_delete_api_key);
    add("ai_approve_mutation", ai_approve_mutation);
}

}  // namespace zentrova::application::commands
