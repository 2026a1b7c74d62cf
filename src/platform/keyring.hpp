// Generic passwords in the system keyring, identified by (service, account).
//
// Every failing call reports one of seven kinds, each with a fixed description that can
// reach the user. The callers (the credential and AI-key stores) decide what each kind means
// to them; this layer only says what happened. The real backend is the Secret Service
// (secret_service_keyring.hpp); tests put a fault-injecting one in its place through the
// same interface.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::platform::keyring {

enum class ErrorKind {
    PlatformFailure,  // the keyring service reported a failure (carries its text)
    NoStorageAccess,  // the keyring cannot be reached or opened (carries the platform's text)
    NoEntry,          // no item for the service and account
    BadEncoding,      // the stored data is not valid UTF-8
    TooLong,          // an attribute exceeds a platform length limit
    Invalid,          // an attribute is not acceptable
    Ambiguous,        // more than one item matches
};

// A failed keyring call. what() is the kind's description.
class KeyringError : public std::runtime_error {
public:
    static KeyringError platform_failure(std::string platform_text);
    static KeyringError no_storage_access(std::string platform_text);
    static KeyringError no_entry();
    static KeyringError bad_encoding();
    static KeyringError too_long(std::string attribute, std::uint32_t limit);
    static KeyringError invalid(std::string attribute, std::string reason);
    static KeyringError ambiguous(std::vector<std::string> matching_items);

    ErrorKind kind() const { return kind_; }
    // The platform's own text (platform failure, storage not accessible); empty otherwise.
    const std::string& platform_text() const { return platform_text_; }

private:
    KeyringError(ErrorKind kind, std::string description, std::string platform_text);

    ErrorKind kind_;
    std::string platform_text_;
};

// The layer refused to form an entry for this service and account.
class EntryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One (service, account) pair the layer accepts: both non-empty UTF-8 without NUL bytes,
// since they travel as D-Bus strings and a NUL would silently shorten the account to
// another one.
class Entry {
public:
    // Throws EntryError when the pair is refused.
    static Entry create(std::string_view service, std::string_view account);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

private:
    Entry(std::string service, std::string account) : service_(std::move(service)), account_(std::move(account)) {}

    std::string service_;
    std::string account_;
};

// The three keyring operations. Each is one blocking call on the calling thread and throws
// KeyringError on failure.
class Backend {
public:
    virtual ~Backend() = default;
    // Creates the item or replaces its data.
    virtual void set_password(const Entry& entry, std::string_view password) = 0;
    // The item's data as UTF-8 text.
    virtual std::string get_password(const Entry& entry) = 0;
    virtual void delete_credential(const Entry& entry) = 0;
};

// The backend the stores use when none is given: the Secret Service, unless a test has put
// another in its place.
std::shared_ptr<Backend> default_backend();
// Replaces the default backend for the whole process; null restores the Secret Service.
void set_default_backend(std::shared_ptr<Backend> backend);

}  // namespace zentrova::platform::keyring
