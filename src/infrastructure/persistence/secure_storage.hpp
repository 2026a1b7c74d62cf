// Connection passwords in the system keyring: one item per saved connection that has a
// password, under the service "com.morvanta.connections" with the connection id as the
// account. Stateless: every operation forms the entry anew and makes one keyring call on the
// calling thread (which may wait while the system asks the user to unlock the keyring).
//
// Reading reports a detailed outcome so that connecting can tell the user why a stored
// password could not be read; it never fails. Writing fails only with the two texts below;
// deleting when the entry cannot be formed or the keyring refuses to delete it.
#pragma once

#include "platform/keyring.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::persistence {

inline constexpr const char* kConnectionsService = "com.morvanta.connections";
// The URI options of a connection that carry a credential of their own, as one item per
// connection (its id the account) holding the pieces "key=value" joined by "&".
inline constexpr const char* kConnectionOptionsService = "com.morvanta.connection-options";

// "Failed to create credential store entry", "Failed to store password: {category}" or
// "Failed to delete password: {keyring error}".
class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The outcome of reading a connection password.
class PasswordLookup {
public:
    enum class Kind { Found, NotFound, Unavailable, Denied, Corrupted };

    static PasswordLookup found(std::string password) { return {Kind::Found, std::move(password)}; }
    static PasswordLookup not_found() { return {Kind::NotFound, {}}; }
    static PasswordLookup unavailable(std::string message) { return {Kind::Unavailable, std::move(message)}; }
    static PasswordLookup denied(std::string message) { return {Kind::Denied, std::move(message)}; }
    static PasswordLookup corrupted() { return {Kind::Corrupted, {}}; }

    Kind kind() const { return kind_; }
    bool is_found() const { return kind_ == Kind::Found; }
    // The password (Found only).
    const std::string& password() const { return text_; }
    // Why the keyring could not be read (Unavailable and Denied only).
    const std::string& message() const { return text_; }

    friend bool operator==(const PasswordLookup&, const PasswordLookup&) = default;

private:
    PasswordLookup(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

class SecureCredentialStore {
public:
    // The process's keyring (the Secret Service unless a test replaced it).
    SecureCredentialStore();
    explicit SecureCredentialStore(std::shared_ptr<platform::keyring::Backend> backend);

    // An empty password is skipped: nothing is written and an earlier item stays.
    void store_password(const std::string& connection_id, const std::string& password) const;
    // A missing item is no failure, nor is a keyring that is not there (only logged); a
    // keyring that refuses fails, as the password stays stored.
    void delete_password(const std::string& connection_id) const;
    // A non-empty password is stored; an absent or empty one deletes the item.
    void update_password(const std::string& connection_id, const std::optional<std::string>& password) const;
    PasswordLookup get_password_detailed(const std::string& connection_id) const;

    // The options that are secrets, treated as the password is: stored, deleted (a missing
    // item is no failure) and read with the same outcomes.
    void store_secret_options(const std::string& connection_id, const std::string& secrets) const;
    void delete_secret_options(const std::string& connection_id) const;
    PasswordLookup get_secret_options(const std::string& connection_id) const;

private:
    void store_item(std::string_view service, const std::string& connection_id, const std::string& secret) const;
    void delete_item(std::string_view service, const std::string& connection_id) const;
    PasswordLookup get_item(std::string_view service, const std::string& connection_id) const;

    std::shared_ptr<platform::keyring::Backend> backend_;
};

}  // namespace zentrova::infrastructure::persistence
