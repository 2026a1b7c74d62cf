/*
 * Builds the keyring's errors, checks the names an entry is made of, and picks the backend the
 * stores talk to. The error factories fix the wording of each kind and keep the platform's raw
 * text beside it where there is one. The backend choice is process-wide state: a replacement
 * behind a mutex is looked at first, and the Secret Service is used when there is none.
 */
#include "platform/keyring.hpp"

#include "platform/secret_service_keyring.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>

#include <mutex>

namespace zentrova::platform::keyring {

KeyringError::KeyringError(ErrorKind kind, std::string description, std::string platform_text)
    : std::runtime_error(std::move(description)), kind_(kind), platform_text_(std::move(platform_text)) {}

KeyringError KeyringError::platform_failure(std::string platform_text) {
    return KeyringError(ErrorKind::PlatformFailure, fmt::format("Platform secure storage failure: {}", platform_text),
                        platform_text);
}

KeyringError KeyringError::no_storage_access(std::string platform_text) {
    return KeyringError(ErrorKind::NoStorageAccess,
                        fmt::format("Couldn't access platform secure storage: {}", platform_text), platform_text);
}

KeyringError KeyringError::no_entry() {
    return KeyringError(ErrorKind::NoEntry, "No matching entry found in secure storage", "");
}

KeyringError KeyringError::bad_encoding() {
    return KeyringError(ErrorKind::BadEncoding, "Data is not UTF-8 encoded", "");
}

KeyringError KeyringError::too_long(std::string attribute, std::uint32_t limit) {
    return KeyringError(ErrorKind::TooLong,
                        fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit), "");
}

KeyringError KeyringError::invalid(std::string attribute, std::string reason) {
    return KeyringError(ErrorKind::Invalid, fmt::format("Attribute {} is invalid: {}", attribute, reason), "");
}

// Two items "a" and "b" read as "Entry is matched by 2 credentials: [a, b]".
KeyringError KeyringError::ambiguous(std::vector<std::string> matching_items) {
    return KeyringError(ErrorKind::Ambiguous,
                        fmt::format("Entry is matched by {} credentials: [{}]", matching_items.size(),
                                    fmt::join(matching_items, ", ")),
                        "");
}

namespace {

// The order decides the message: g_utf8_validate with an explicit length also refuses NUL bytes,
// so the NUL check has to come first to be reported as such.
void check_attribute(std::string_view name, std::string_view value) {
    if (value.empty()) throw EntryError(fmt::format("{} cannot be empty", name));
    if (value.find('\0') != std::string_view::npos) throw EntryError(fmt::format("{} contains a NUL byte", name));
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
        throw EntryError(fmt::format("{} is not UTF-8 text", name));
}

std::mutex& backend_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Backend>& backend_override() {
    static std::shared_ptr<Backend> backend;
    return backend;
}

}  // namespace

// The service is checked first, so when both are bad the error names the service.
Entry Entry::create(std::string_view service, std::string_view account) {
    check_attribute("service", service);
    check_attribute("account", account);
    return Entry(std::string(service), std::string(account));
}

std::shared_ptr<Backend> default_backend() {
    {
        // The returned pointer is copied under the lock, so a replacement made at the same moment
        // cannot destroy the backend the caller receives.
        std::lock_guard lock(backend_mutex());
        if (backend_override()) return backend_override();
    }
    // Built once, on the first call that finds no replacement; later calls share it, even after a
    // replacement has come and gone.
    static const std::shared_ptr<Backend> secret_service = std::make_shared<SecretServiceKeyring>();
    return secret_service;
}

// Affects later default_backend calls only; whoever already holds the previous backend keeps using
// it.
void set_default_backend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(backend_mutex());
    backend_override() = std::move(backend);
}

}  // namespace zentrova::platform::keyring
