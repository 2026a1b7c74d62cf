// The client pool, the process-wide libmongoc set-up and the log bridge.
#include "infrastructure/database/mongodb/mongo_client_pool.hpp"

#include "domain/entities/connection_uri.hpp"
#include "infrastructure/database/mongodb/mongo_errors.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <stdexcept>

namespace zentrova::infrastructure::database::mongodb {

namespace {

namespace log = base::log;
constexpr std::string_view kDriverLogTarget = "zentrova_lib::infrastructure::database::mongodb::driver";

void log_bridge(mongoc_log_level_t level, const char* domain, const char* message, void*) {
    std::string_view text = message ? message : "";
    std::string_view where = domain ? domain : "mongoc";
    switch (level) {
    case MONGOC_LOG_LEVEL_ERROR:
    case MONGOC_LOG_LEVEL_CRITICAL:
        base::log::error(kDriverLogTarget, "{}: {}", where, text);
        break;
    case MONGOC_LOG_LEVEL_WARNING:
        base::log::warn(kDriverLogTarget, "{}: {}", where, text);
        break;
    case MONGOC_LOG_LEVEL_MESSAGE:
    case MONGOC_LOG_LEVEL_INFO:
        base::log::debug(kDriverLogTarget, "{}: {}", where, text);
        break;
    default:
        break;  // debug and trace lines of the library stay silent
    }
}

std::string percent_encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// libmongoc maps its statistics counters from a shared-memory segment named after the process
// as it is loaded, and removes the name only at a clean exit: every process linking the driver
// (the program, the test programs, the fakes) that ends by a signal left a file in /dev/shm.
// A later process given the same id then finds the name taken and warns before its first line.
// The mapping outlives its name; only the library's statistics tool, which reads the segment
// by that name, loses sight of it. Unlinked as this file is loaded, right after the library.
void unlink_counters_name() { shm_unlink(fmt::format("/mongoc-{}", static_cast<unsigned>(getpid())).c_str()); }

[[maybe_unused]] const bool counters_name_unlinked = (unlink_counters_name(), true);

void replace_all(std::string& text, const std::string& needle) {
    if (needle.empty()) return;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 3))
        text.replace(at, needle.size(), "***");
}

}  // namespace

void ensure_mongoc_initialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        mongoc_log_set_handler(log_bridge, nullptr);
        mongoc_init();
        unlink_counters_name();  // in case this initialisation made the segment
    });
}

std::string scrub_secret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    replace_all(text, secret);
    replace_all(text, percent_encode(secret));
    std::string lower = percent_encode(secret);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    replace_all(text, lower);
    return text;
}

std::shared_ptr<MongoClientPool> MongoClientPool::create(const std::string& url, const std::string& secret) {
    ensure_mongoc_initialised();
    bson_error_t error{};
    mongoc_uri_t* uri = mongoc_uri_new_with_error(url.c_str(), &error);
    if (!uri)
        throw std::runtime_error(
            fmt::format("Failed to parse MongoDB connection string: {}", scrub_secret(error.message, secret)));
    mongoc_uri_set_appname(uri, "Zentrova");
    const auto selection = static_cast<std::int32_t>(selection_timeout().count());
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, selection);
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, selection);
    // Without a socket time-out a command to a host that stopped answering waits for ever;
    // the connect and selection bounds above stay shorter, so a test of the connection
    // still gives up at 10 s.
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SOCKETTIMEOUTMS, static_cast<std::int32_t>(answer_timeout().count()));
    // A retried read or write would select a server and wait a socket time-out once more
    // after the first one expired: a frozen server would hold the call for the bound plus
    // the retry, past the bound its message names. One attempt, one bound.
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_RETRYREADS, false);
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_RETRYWRITES, false);
    // A compressed reply would be unpacked by libmongoc before any check could see it.
    mongoc_uri_set_compressors(uri, nullptr);
    mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri, &error);
    if (!pool) {
        mongoc_uri_destroy(uri);
        throw std::runtime_error(fmt::format("Failed to create MongoDB client: {}", scrub_secret(error.message, secret)));
    }
    mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
    return std::shared_ptr<MongoClientPool>(new MongoClientPool(uri, pool));
}

MongoClientPool::~MongoClientPool() {
    mongoc_client_pool_destroy(pool_);
    mongoc_uri_destroy(uri_);
}

StreamContext& MongoClientPool::context_of(mongoc_client_t* client) {
    std::lock_guard lock(contexts_mutex_);
    auto& context = contexts_[client];
    if (!context) {
        context = std::make_unique<StreamContext>();
        context->client = client;
        context->uri = uri_;
        context->sockets = std::make_shared<ClientSockets>();
        read_tls_options(uri_, *context);
        mongoc_client_set_stream_initiator(client, open_checked_stream, context.get());
    }
    return *context;
}

ClientLease MongoClientPool::lease() {
    mongoc_client_t* client = mongoc_client_pool_pop(pool_);
    clear_stream_fault();
    // The pool is kept alive by the lease, so a driver dropped mid-operation stays valid.
    return ClientLease(shared_from_this(), client, context_of(client).sockets);
}

void MongoClientPool::set_apm_callbacks(mongoc_apm_callbacks_t* callbacks, void* context) {
    mongoc_client_pool_set_apm_callbacks(pool_, callbacks, context);
}

ClientLease::~ClientLease() {
    if (!client_) return;
    // A Stop of this lease's call ends with it.
    sockets_->allow();
    mongoc_client_pool_push(owner_->pool_, client_);
}

ClientLease::ClientLease(ClientLease&& other) noexcept
    : owner_(std::move(other.owner_)), client_(std::exchange(other.client_, nullptr)),
      sockets_(std::move(other.sockets_)) {}

}  // namespace zentrova::infrastructure::database::mongodb
