// Helpers for tests that talk to a real Secret Service.
//
// The test script exports DBUS_SESSION_BUS_ADDRESS of a private session bus with an
// unlocked gnome-keyring; tests that need it skip without it. Tests that need a bus of
// their own (none at all, or a keyring they may lock) run in a re-executed child process
// (a death test in threadsafe style), because libsecret keeps one connection per process.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace zentrova::tests::keyring {

inline bool session_keyring_available() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

#define ZT_REQUIRE_SESSION_KEYRING()                                                                              \
    do {                                                                                                          \
        if (!::zentrova::tests::keyring::session_keyring_available())                                             \
            GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: no private session bus with gnome-keyring (run " \
                            "scripts/test, or start one as start_keyring in scripts/test-servers.sh does)";       \
    } while (0)

// Runs a shell command and gives its standard output.
inline std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// A private session bus (and optionally an unlocked gnome-keyring on it) for the rest of
// this process: HOME, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS are pointed at it.
// Only for child processes of death tests: it changes the environment of the process.
class PrivateSession {
public:
    explicit PrivateSession(const std::optional<std::string>& keyring_password) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentrova-keyring-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // Every directory a keyring daemon reads or writes is private to this session: a
        // keyring file left in a shared data directory would give the next session a
        // default collection it should not have.
        const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                               {"XDG_RUNTIME_DIR", "run"},
                                                               {"XDG_DATA_HOME", "data"},
                                                               {"XDG_CONFIG_HOME", "config"},
                                                               {"XDG_CACHE_HOME", "cache"}};
        for (const auto& [variable, folder] : folders) {
            std::filesystem::create_directories(root_ / folder);
            ::setenv(variable, (root_ / folder).c_str(), 1);
        }
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
        ::unsetenv("DISPLAY");
        std::string out = run_command("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        auto newline = out.find('\n');
        if (newline == std::string::npos) throw std::runtime_error("dbus-daemon did not start");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", out.substr(0, newline).c_str(), 1);
        bus_pid_ = std::stoi(out.substr(newline + 1));
        if (keyring_password) start_keyring(*keyring_password);
    }
    ~PrivateSession() {
        if (keyring_pid_ > 0) {
            ::kill(keyring_pid_, SIGCONT);  // a test may have left it frozen
            ::kill(keyring_pid_, SIGTERM);
        }
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    // The keyring daemon's own pid (it runs in the foreground), for tests that freeze it.
    int keyring_pid() const { return keyring_pid_; }

private:
    void start_keyring(const std::string& password) {
        auto password_file = root_ / "keyring-password";
        {
            std::ofstream out(password_file);
            out << password;
        }
        std::string out = run_command("gnome-keyring-daemon --foreground --unlock --components=secrets <'" +
                                      password_file.string() + "' >/dev/null 2>&1 & echo $!");
        keyring_pid_ = std::stoi(out);
        for (int i = 0; i < 100; ++i) {
            std::string owned = run_command(
                "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null");
            if (owned.find("boolean true") != std::string::npos) return;
            ::usleep(100'000);
        }
        throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service name");
    }

    std::filesystem::path root_;
    int bus_pid_ = -1;
    int keyring_pid_ = -1;
};

// The test's own view of the keyring, beside the code under test: plain libsecret calls
// with attributes only (no schema), as another program would make them.
struct AttributesDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

inline std::unique_ptr<GHashTable, AttributesDeleter> attributes(const std::string& service, const std::string& account) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
    return std::unique_ptr<GHashTable, AttributesDeleter>(table);
}

// Creates one more item (never replacing) with raw bytes as its data.
inline void create_raw_item(const std::string& service, const std::string& account, const std::string& bytes) {
    GError* error = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!svc) throw std::runtime_error(error->message);
    SecretCollection* collection =
        secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection) throw std::runtime_error("no default collection");
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    auto attrs = attributes(service, account);
    SecretItem* item = secret_item_create_sync(collection, nullptr, attrs.get(), "test item", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error);
    secret_value_unref(value);
    g_object_unref(collection);
    g_object_unref(svc);
    if (!item) throw std::runtime_error(error->message);
    g_object_unref(item);
}

// How many items carry these attributes, in any collection.
inline int count_items(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!svc) throw std::runtime_error(error->message);
    auto attrs = attributes(service, account);
    GList* items = secret_service_search_sync(svc, nullptr, attrs.get(), SECRET_SEARCH_ALL, nullptr, &error);
    int count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_object_unref(svc);
    return count;
}

// Removes every item with these attributes.
inline void clear_items(const std::string& service, const std::string& account) {
    auto attrs = attributes(service, account);
    while (secret_password_clearv_sync(nullptr, attrs.get(), nullptr, nullptr)) {
    }
}

// A per-run account name, so that runs never see each other's items.
inline std::string unique_account(const std::string& stem) {
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(g_get_monotonic_time());
}

}  // namespace zentrova::tests::keyring
