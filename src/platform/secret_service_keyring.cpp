/*
 * Saves, reads and deletes passwords in the default collection of the Secret Service through
 * libsecret. Each public operation starts a CallDeadline and runs search(), which connects, opens
 * the collection, unlocks it if needed and finds the items matching a service and account; the
 * operation then acts on whether none, one or several were found. The deadline's cancellable goes
 * into the blocking calls, while the unlock prompt runs under a separate timeout. Failed calls end
 * in throw_classified, which tells an unreachable keyring from a failure of the service and drops
 * libsecret's shared proxy when it may no longer be usable.
 */
#include "platform/secret_service_keyring.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zentrova::platform::keyring {

namespace {

// These deleters give each GLib or libsecret reference one owner, so it is also released when a
// function below throws.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const {
        if (table) g_hash_table_unref(table);
    }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const {
        if (value) secret_value_unref(value);
    }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Frees the list's nodes and drops the reference held on each item.
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

struct MainContextUnref {
    void operator()(GMainContext* context) const {
        if (context) g_main_context_unref(context);
    }
};

// Destroying detaches the source, so its callback cannot run again; the unref then drops the
// creator's own reference. An unref alone would leave an attached source alive, because its
// context holds a reference too.
struct SourceDestroy {
    void operator()(GSource* source) const {
        if (source) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }
};

// One operation's bound on the Secret Service. Every D-Bus call of the operation takes this
// cancellable, which a watcher thread fires when the bound passes: libsecret's sync calls
// otherwise wait D-Bus's default 25 s each, and a save makes several of them, so a frozen
// keyring would hold the caller for minutes.
class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds bound)
        : bound_(bound),
          ends_(std::chrono::steady_clock::now() + bound),
          cancellable_(g_cancellable_new()),
          watcher_([this] { watch(); }) {}
    // The flag is set under the mutex so the watcher cannot miss it between testing it and going
    // to sleep. The join has to finish before the members go, since the watcher uses them.
    ~CallDeadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        watcher_.join();
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }
    std::chrono::milliseconds bound() const { return bound_; }
    // Asks the cancellable and not the clock: true from the moment the watcher fires until a
    // restart.
    bool expired() const { return g_cancellable_is_cancelled(cancellable_.get()); }

    // A full bound again from now: the time a person takes at the unlock prompt (which has
    // its own bound) is not the service's.
    void restart() {
        {
            // The watcher reads both values under this lock, so it never sees a new end with the
            // old cancelled state. The reset also clears a bound that ran out during the prompt.
            // Call this only between service calls: GLib does not allow a cancellable to be reset
            // while an operation is using it.
            std::lock_guard lock(mutex_);
            ends_ = std::chrono::steady_clock::now() + bound_;
            g_cancellable_reset(cancellable_.get());
        }
        wake_.notify_all();
    }

private:
    // Holds the lock except while waiting, and tests everything again after each wake-up, so a
    // spurious one does no harm. With a bound of 5 s and a restart after 3 s, the watcher wakes,
    // finds the end moved to 8 s and sleeps again. Once it has fired it waits without a time
    // limit, as there is nothing left to time.
    void watch() {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            if (g_cancellable_is_cancelled(cancellable_.get())) wake_.wait(lock);  // until restarted or finished
            else if (std::chrono::steady_clock::now() >= ends_) g_cancellable_cancel(cancellable_.get());
            else wake_.wait_until(lock, ends_);
        }
    }

    std::chrono::milliseconds bound_;
    std::chrono::steady_clock::time_point ends_;
    GObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread watcher_;  // last: it starts once everything it reads is in place
};

// The schema is static, so the pointer stays valid for as long as libsecret may use it.
const SecretSchema* password_schema() {
    // DONT_MATCH_NAME: searches use service and account only, not the schema name.
    static const SecretSchema schema = {"com.zentrova.desktop.Password",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Errors of the transport, or of a service that is not there, mean the keyring cannot be
// reached; everything the service itself answers with is a failure of the service.
bool is_unreachable(const GError* error) {
    // A cancelled call is not a transport failure; throw_classified has dealt with an expired
    // deadline before it asks here.
    if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
    if (error->domain == G_SPAWN_ERROR) return true;
    if (error->domain == G_DBUS_ERROR) {
        // The unknown method, object and interface errors count as unreachable too: something
        // answered on the bus, but not with the interface asked for. Codes not listed, such as
        // access denied, are taken as the service's own answer.
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_ADDRESS_IN_USE:
        case G_DBUS_ERROR_BAD_ADDRESS:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
        }
    }
    // Other domains, libsecret's own among them, are failures of the service.
    return false;
}

// `reaching_bus`: the failure came from connecting to the session bus itself, which is never
// the service's own answer.
[[noreturn]] void throw_classified(ErrorPtr error, const CallDeadline& deadline, bool reaching_bus = false) {
    // Needs an error that is set, since the pointer is read without a test.
    std::string text = error->message ? error->message : "unknown error";
    // Has to come first: a call stopped by the deadline fails with G_IO_ERROR_CANCELLED, which the
    // test below would pass on as a platform failure.
    if (deadline.expired()) {
        // The service may still answer the abandoned call later; a fresh proxy next time.
        secret_service_disconnect();
        // The bound is shown in seconds without trailing zeros: 1500 ms reads "1.5 s" and 5000 ms
        // "5 s".
        throw KeyringError::no_storage_access(
            fmt::format("the keyring did not answer within {:g} s", static_cast<double>(deadline.bound().count()) / 1000.0));
    }
    if (reaching_bus || is_unreachable(error.get())) {
        // A dead bus or a restarted daemon leaves the shared proxy unusable; drop it so the
        // next call connects afresh.
        secret_service_disconnect();
        throw KeyringError::no_storage_access(std::move(text));
    }
    throw KeyringError::platform_failure(std::move(text));
}

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF); NUL is text.
bool is_utf8(const char* data, std::size_t size) {
    // Plain char may be signed, and a byte such as 0xC3 would then compare as negative.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
    std::size_t i = 0;
    while (i < size) {
        std::uint8_t lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t width;
        // The range allowed for the second byte, narrowed below for four lead bytes. E0 80 80 is
        // overlong and fails because 0x80 is under 0xA0; ED A0 80 would be the surrogate U+D800
        // and fails because 0xA0 is over 0x9F; F4 90 80 80 would be U+110000 and fails because
        // 0x90 is over 0x8F.
        std::uint8_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            width = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            width = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            width = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // What remains cannot start a character: continuation bytes, C0 and C1, which could
            // only begin overlong forms, and F5 upwards.
            return false;
        }
        // Must come before the bytes after the lead are read: a text ending in a lone 0xC3 would
        // otherwise be read past its end.
        if (i + width > size) return false;
        if (byte(i + 1) < low || byte(i + 1) > high) return false;
        for (std::size_t k = 2; k < width; ++k)
            if ((byte(i + k) & 0xC0) != 0x80) return false;
        i += width;
    }
    return true;
}

// Returns a service proxy with an open session, or throws.
GObjectPtr<SecretService> connect_service(const CallDeadline& deadline) {
    GError* raw = nullptr;
    // The session bus connection is shared with libsecret. By default GLib ends the whole
    // process when that connection closes; a keyring daemon going away must not do that.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw));
    if (!bus) throw_classified(ErrorPtr(raw), deadline, true);
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw));
    if (!service) throw_classified(ErrorPtr(raw), deadline);
    // libsecret shares one proxy across the process, so the one returned may still belong to a
    // connection that has closed since. Both our reference and the shared one are dropped, so the
    // second call builds a new proxy.
    if (g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())))) {
        service.reset();
        secret_service_disconnect();
        service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw));
        if (!service) throw_classified(ErrorPtr(raw), deadline);
    }
    return service;
}

// Runs the service's unlock (and its prompt) on a private main context, giving up after
// `timeout`.
void unlock_collection(SecretService* service, SecretCollection* collection, std::chrono::milliseconds timeout,
                       const CallDeadline& deadline) {
    // Written by the two callbacks, which run on this thread from the loop below, so it needs no
    // lock.
    struct Outcome {
        bool done = false;
        bool timed_out = false;
        gint unlocked = 0;
        GError* error = nullptr;
    } outcome;

    std::unique_ptr<GMainContext, MainContextUnref> context(g_main_context_new());
    // Asynchronous calls started from here deliver their results to this context and not to the
    // program's main loop. The pop must happen on this same thread, so the exceptions are thrown
    // only after it.
    g_main_context_push_thread_default(context.get());
    // Separate from the deadline's cancellable, because a person may need longer at the prompt
    // than the service is given to answer.
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());

    std::unique_ptr<GSource, SourceDestroy> timer(g_timeout_source_new(static_cast<guint>(timeout.count())));
    g_source_set_callback(
        timer.get(),
        [](gpointer data) -> gboolean {
            static_cast<Outcome*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
        },
        &outcome, nullptr);
    g_source_attach(timer.get(), context.get());

    // A list of one on the stack; it outlives the call because the function does not return before
    // the callback has run.
    GList objects{collection, nullptr, nullptr};
    secret_service_unlock(
        service, &objects, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            out->unlocked = secret_service_unlock_finish(SECRET_SERVICE(source), result, nullptr, &out->error);
            out->done = true;
        },
        &outcome);

    bool cancelled = false;
    // Running out of time only asks for cancellation; the loop still waits for the callback, which
    // writes to `outcome` on this stack frame. Leaving earlier would let it write to memory no
    // longer in use.
    while (!outcome.done) {
        if (outcome.timed_out && !cancelled) {
            g_cancellable_cancel(cancellable.get());
            cancelled = true;
        }
        g_main_context_iteration(context.get(), TRUE);
    }
    timer.reset();
    g_main_context_pop_thread_default(context.get());

    ErrorPtr error(outcome.error);
    // Tested before the error, which after a timeout would normally say only that the call was
    // cancelled. An unlock that completes just after the cancellation is reported as a timeout as
    // well.
    if (cancelled)
        throw KeyringError::platform_failure(
            fmt::format("the keyring was not unlocked within {} s", timeout.count() / 1000.0));
    if (error) throw_classified(std::move(error), deadline);
    // No error but nothing unlocked is how a dismissed prompt shows.
    if (outcome.unlocked == 0) throw KeyringError::platform_failure("the keyring unlock was dismissed");
}

GObjectPtr<SecretCollection> open_default_collection(SecretService* service, std::chrono::milliseconds timeout,
                                                     CallDeadline& deadline) {
    GError* raw = nullptr;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
    // A null collection alone does not mean failure: with an error the call failed, without one
    // the alias points to no collection. The two get different messages.
    if (raw) throw_classified(ErrorPtr(raw), deadline);
    if (!collection) throw KeyringError::no_storage_access("the keyring has no default collection");
    if (secret_collection_get_locked(collection.get())) {
        unlock_collection(service, collection.get(), timeout, deadline);
        // The first bound kept running during the prompt and may have fired; without this the
        // search that follows could start already cancelled.
        deadline.restart();
    }
    return collection;
}

// The search and the creation of an item use this same table, so a saved password is found again
// by the next search.
AttributesPtr attributes_of(const Entry& entry) {
    return AttributesPtr(secret_attributes_build(password_schema(), "service", entry.service().c_str(), "account",
                                                 entry.account().c_str(), nullptr));
}

// Keeps the service and collection alive with the items, so callers can go on working with them
// after search() returns; set_password creates its new item in this collection.
struct Search {
    GObjectPtr<SecretService> service;
    GObjectPtr<SecretCollection> collection;
    AttributesPtr attributes;
    ItemListPtr items;

    std::size_t count() const { return g_list_length(items.get()); }
    // Only for a list with at least one item: an empty one is a null pointer, which this would
    // read through.
    SecretItem* first() const { return SECRET_ITEM(items.get()->data); }

    // Passes on the object path of every match, so the error shows which items clash.
    [[noreturn]] void throw_ambiguous() const {
        std::vector<std::string> paths;
        for (GList* node = items.get(); node; node = node->next)
            paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(node->data)));
        throw KeyringError::ambiguous(std::move(paths));
    }
};

Search search(const Entry& entry, std::chrono::milliseconds timeout, bool load_secrets, CallDeadline& deadline) {
    Search s;
    s.service = connect_service(deadline);
    s.collection = open_default_collection(s.service.get(), timeout, deadline);
    s.attributes = attributes_of(entry);
    // Without SECRET_SEARCH_ALL libsecret returns one match at most, and the callers' checks for
    // duplicates would never see a second. Secrets are loaded only for reading a password.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GError* raw = nullptr;
    s.items.reset(
        secret_collection_search_sync(s.collection.get(), password_schema(), s.attributes.get(), flags,
                                                    deadline.cancellable(), &raw));
    // An empty result is a null list, just as a failure is, so only `raw` tells them apart.
    if (raw) throw_classified(ErrorPtr(raw), deadline);
    return s;
}

// The explicit length keeps any NUL inside the password; libsecret would take -1 to mean text that
// ends at the first NUL.
SecretValuePtr text_value(std::string_view password) {
    return SecretValuePtr(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
}

}  // namespace

SecretServiceKeyring::SecretServiceKeyring(std::chrono::milliseconds unlock_timeout, std::chrono::milliseconds answer_timeout)
    : unlock_timeout_(unlock_timeout), answer_timeout_(answer_timeout) {}

void SecretServiceKeyring::set_password(const Entry& entry, std::string_view password) {
    CallDeadline deadline(answer_timeout_);
    Search found = search(entry, unlock_timeout_, false, deadline);
    if (found.count() > 1) found.throw_ambiguous();
    SecretValuePtr value = text_value(password);
    GError* raw = nullptr;
    // Changes the secret of the existing item and leaves its label and attributes alone. A new
    // item is created only when there is none, and several matches were refused above before
    // anything was written.
    if (found.count() == 1) {
        if (!secret_item_set_secret_sync(found.first(), value.get(), deadline.cancellable(), &raw))
            throw_classified(ErrorPtr(raw), deadline);
        return;
    }
    // For people browsing their keyring, for example "Password for 'ann' on 'mail'"; searches go
    // by the attributes and not by this text.
    std::string label = fmt::format("Password for '{}' on '{}'", entry.account(), entry.service());
    GObjectPtr<SecretItem> item(secret_item_create_sync(found.collection.get(), password_schema(),
                                                        found.attributes.get(), label.c_str(), value.get(),
                                                        SECRET_ITEM_CREATE_NONE, deadline.cancellable(), &raw));
    if (!item) throw_classified(ErrorPtr(raw), deadline);
}

std::string SecretServiceKeyring::get_password(const Entry& entry) {
    CallDeadline deadline(answer_timeout_);
    Search found = search(entry, unlock_timeout_, true, deadline);
    if (found.count() == 0) throw KeyringError::no_entry();
    if (found.count() > 1) found.throw_ambiguous();
    SecretItem* item = found.first();
    SecretValuePtr value(secret_item_get_secret(item));
    // An item can come back from the search without its secret, so it is asked for once more on
    // its own before giving up.
    if (!value) {
        GError* raw = nullptr;
        if (!secret_item_load_secret_sync(item, deadline.cancellable(), &raw)) throw_classified(ErrorPtr(raw), deadline);
        value.reset(secret_item_get_secret(item));
    }
    if (!value) throw KeyringError::platform_failure("the keyring returned no secret for the item");
    gsize length = 0;
    // The bytes belong to `value`, so they are copied into the result before it is released. The
    // length comes from libsecret, which lets a password containing NUL come back whole.
    const gchar* data = secret_value_get(value.get(), &length);
    if (!is_utf8(data, length)) throw KeyringError::bad_encoding();
    return std::string(data, length);
}

// A missing entry is an error here, not a success, and with several matches none is deleted.
void SecretServiceKeyring::delete_credential(const Entry& entry) {
    CallDeadline deadline(answer_timeout_);
    Search found = search(entry, unlock_timeout_, false, deadline);
    if (found.count() == 0) throw KeyringError::no_entry();
    if (found.count() > 1) found.throw_ambiguous();
    GError* raw = nullptr;
    if (!secret_item_delete_sync(found.first(), deadline.cancellable(), &raw)) throw_classified(ErrorPtr(raw), deadline);
}

}  // namespace zentrova::platform::keyring
