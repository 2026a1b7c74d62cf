/*
 * Stores, deletes and reads connection secrets through a keyring backend. Passwords and secret
 * options share the same three private item operations and differ only in the service name, with
 * the connection id as the account in both. Writes and deletes turn keyring errors into
 * CredentialStoreError, while reads turn them into a PasswordLookup. The backend pointer is the
 * only state, so copies of a store work on the same backend.
 */
#include "infrastructure/persistence/secure_storage.hpp"

#include "base/logging.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::persistence {

namespace log = base::log;
using platform::keyring::Entry;
using platform::keyring::EntryError;
using platform::keyring::ErrorKind;
using platform::keyring::KeyringError;

namespace {

constexpr std::string_view kTarget = "zentrova_lib::infrastructure::persistence::secure_storage";
constexpr const char* kEntryFailure = "Failed to create credential store entry";

// Replaces the entry error with the fixed text callers expect, without its details. Used for
// writing and deleting; get_item creates its entry itself because it must return an outcome
// instead of throwing.
Entry form_entry(const std::string& connection_id, std::string_view service = kConnectionsService) {
    try {
        return Entry::create(service, connection_id);
    } catch (const EntryError&) {
        throw CredentialStoreError(kEntryFailure);
    }
}

// Short reason for a failed write. It becomes the text of the thrown error, while the keyring's
// own message goes only to the log.
const char* write_category(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::PlatformFailure: return "platform denied write access";
    case ErrorKind::NoStorageAccess: return "credential store unavailable";
    case ErrorKind::TooLong: return "password exceeds platform length limit";
    case ErrorKind::Invalid: return "invalid credential parameters";
    // Named one by one rather than under a default, so that a compiler's switch warning can point
    // out a newly added kind. These fall through to the general text below.
    case ErrorKind::NoEntry:
    case ErrorKind::BadEncoding:
    case ErrorKind::Ambiguous: break;
    }
    return "unknown write error";
}

}  // namespace

SecureCredentialStore::SecureCredentialStore() : backend_(platform::keyring::default_backend()) {}

SecureCredentialStore::SecureCredentialStore(std::shared_ptr<platform::keyring::Backend> backend)
    : backend_(std::move(backend)) {}

void SecureCredentialStore::store_password(const std::string& connection_id, const std::string& password) const {
    store_item(kConnectionsService, connection_id, password);
}

// Shared by passwords and secret options, so the log lines say "password" for both.
void SecureCredentialStore::store_item(std::string_view service, const std::string& connection_id,
                                       const std::string& password) const {
    // Returning normally means the caller cannot tell a skipped write from a completed one. To
    // clear an item, use update_password, which turns an empty password into a deletion.
    if (password.empty()) {
        base::log::debug(kTarget, "Empty password for connection {}, skipping storage", connection_id);
        return;
    }
    // Outside the try block, as form_entry already throws CredentialStoreError.
    Entry entry = form_entry(connection_id, service);
    try {
        backend_->set_password(entry, password);
    } catch (const KeyringError& error) {
        const char* category = write_category(error.kind());
        base::log::warn(kTarget, "Failed to store password for {}: {} ({})", connection_id, error.what(), category);
        throw CredentialStoreError(fmt::format("Failed to store password: {}", category));
    }
    base::log::info(kTarget, "Password stored securely for connection: {}", connection_id);
}

void SecureCredentialStore::delete_password(const std::string& connection_id) const {
    delete_item(kConnectionsService, connection_id);
}

// Ends in one of three ways: the item is deleted, there was nothing that could be deleted (logged,
// returns normally), or the keyring refused (throws).
void SecureCredentialStore::delete_item(std::string_view service, const std::string& connection_id) const {
    Entry entry = form_entry(connection_id, service);
    try {
        backend_->delete_credential(entry);
        base::log::info(kTarget, "Password deleted for connection: {}", connection_id);
    } catch (const KeyringError& error) {
        // Counting a missing item as success makes deletion repeatable: a second call for the same
        // id returns normally.
        if (error.kind() == ErrorKind::NoEntry) {
            base::log::debug(kTarget, "No password to delete for connection: {}", connection_id);
            return;
        }
        base::log::warn(kTarget, "Failed to delete password for {}: {}", connection_id, error.what());
        // A machine without a Secret Service cannot be asked, and could delete no connection if
        // that failed: what a keyring that is not there holds is left to it.
        if (error.kind() == ErrorKind::NoStorageAccess) return;
        // A keyring that refuses (locked, access denied) keeps the password: the caller must hear
        // of it rather than lose sight of a secret still stored.
        throw CredentialStoreError(fmt::format("Failed to delete password: {}", error.what()));
    }
}

// For example, "x" is stored, while both "" and an absent value delete the item. Absent therefore
// does not mean unchanged here; a caller that wants to keep the password must not call this, as
// the repository's update does by checking first.
void SecureCredentialStore::update_password(const std::string& connection_id,
                                            const std::optional<std::string>& password) const {
    if (password && !password->empty()) store_password(connection_id, *password);
    else delete_password(connection_id);
}

PasswordLookup SecureCredentialStore::get_password_detailed(const std::string& connection_id) const {
    return get_item(kConnectionsService, connection_id);
}

// The same connection id serves as the account here too; the separate service name keeps this item
// from overwriting the password.
void SecureCredentialStore::store_secret_options(const std::string& connection_id, const std::string& secrets) const {
    store_item(kConnectionOptionsService, connection_id, secrets);
}

void SecureCredentialStore::delete_secret_options(const std::string& connection_id) const {
    delete_item(kConnectionOptionsService, connection_id);
}

PasswordLookup SecureCredentialStore::get_secret_options(const std::string& connection_id) const {
    return get_item(kConnectionOptionsService, connection_id);
}

// Turns keyring errors into outcomes so that callers can tell "nothing stored" from "could not
// look". The repository relies on this: when it needs secret options it carries on after NotFound,
// but throws for Unavailable, Denied and Corrupted.
PasswordLookup SecureCredentialStore::get_item(std::string_view service, const std::string& connection_id) const {
    std::optional<Entry> entry;
    try {
        entry = Entry::create(service, connection_id);
    } catch (const EntryError&) {
        base::log::warn(kTarget, "Cannot create keychain entry for {}: {}", connection_id, kEntryFailure);
        return PasswordLookup::unavailable(kEntryFailure);
    }
    try {
        std::string password = backend_->get_password(*entry);
        base::log::debug(kTarget, "Password retrieved for connection: {}", connection_id);
        return PasswordLookup::found(std::move(password));
    } catch (const KeyringError& error) {
        switch (error.kind()) {
        // A platform failure while reading is reported as a denial, and the platform's text is
        // added in parentheses because the cause may be something else.
        case ErrorKind::PlatformFailure:
            base::log::warn(kTarget, "Platform denied access for {}: {}", connection_id, error.platform_text());
            return PasswordLookup::denied(
                fmt::format("Keychain access was denied. You may have clicked \"Deny\" on the system prompt, or the "
                            "app is not authorised in the system keyring. ({})",
                            error.platform_text()));
        case ErrorKind::NoStorageAccess:
            base::log::warn(kTarget, "Credential store unavailable for {}: {}", connection_id, error.platform_text());
            return PasswordLookup::unavailable(
                fmt::format("The Secret Service is not available. This can happen if a keyring daemon is not "
                            "running. ({})",
                            error.platform_text()));
        case ErrorKind::NoEntry:
            base::log::debug(kTarget, "No password stored for connection: {}", connection_id);
            return PasswordLookup::not_found();
        // Corrupted carries no message, so a caller that shows a reason has to supply its own
        // wording.
        case ErrorKind::BadEncoding:
            base::log::warn(kTarget, "Corrupted credential for connection: {}", connection_id);
            return PasswordLookup::corrupted();
        // Kinds without an outcome of their own leave the switch and are reported below as Denied
        // with the raw error text.
        case ErrorKind::TooLong:
        case ErrorKind::Invalid:
        case ErrorKind::Ambiguous:
            break;
        }
        base::log::warn(kTarget, "Unexpected keychain error for {}: {}", connection_id, error.what());
        return PasswordLookup::denied(fmt::format("Unexpected error: {}", error.what()));
    }
}

}  // namespace zentrova::infrastructure::persistence
