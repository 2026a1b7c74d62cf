/*
 * Wraps one keyring backend and gives its failures two outcomes: writes and deletions throw
 * AiKeyStoreError, while reads log the failure and give nullopt. Masking, presence tests and
 * injection all go through get_key, and each keyring access starts with an Entry made by
 * form_entry. Storing a key leaves the process environment alone, so inject_env has to follow
 * save_key before readers of the variable see the new value.
 */
#include "infrastructure/persistence/ai_key_store.hpp"

#include "base/environment.hpp"
#include "base/logging.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zentrova::infrastructure::persistence {

namespace log = base::log;
using platform::keyring::Entry;
using platform::keyring::EntryError;
using platform::keyring::ErrorKind;
using platform::keyring::KeyringError;

namespace {

constexpr std::string_view kTarget = "zentrova_lib::infrastructure::persistence::ai_key_store";
constexpr std::string_view kBullet = "\u2022";

Entry form_entry(const std::string& name) {
    try {
        return Entry::create(kAiKeysService, name);
    } catch (const EntryError&) {
        throw AiKeyStoreError("Failed to create keychain entry for AI key");
    }
}

std::string bullets(std::size_t count) {
    std::string out;
    out.reserve(count * kBullet.size());
    for (std::size_t i = 0; i < count; ++i) out += kBullet;
    return out;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string mask_key(std::string_view key) {
    const std::size_t n = key.size();
    if (n <= 4) return bullets(4);
    std::size_t tail = n - 4;
    while (tail > 0 && is_continuation_byte(key[tail])) --tail;
    // A 10-byte ASCII key gives min(6, 16) = 6 bullets and its last 4 bytes. From 20 bytes on the
    // count stays at 16, so the text no longer shows the length.
    return bullets(std::min<std::size_t>(n - 4, 16)) + std::string(key.substr(tail));
}

AiKeyStore::AiKeyStore() : backend_(platform::keyring::default_backend()) {}

AiKeyStore::AiKeyStore(std::shared_ptr<platform::keyring::Backend> backend) : backend_(std::move(backend)) {}

void AiKeyStore::save_key(const std::string& name, const std::string& key) const {
    // An empty key takes the deletion route, so this call can then throw the removal error, and it
    // unsets the variable when an item was deleted.
    if (key.empty()) {
        delete_key(name);
        return;
    }
    Entry entry = form_entry(name);
    try {
        backend_->set_password(entry, key);
    } catch (const KeyringError& error) {
        base::log::warn(kTarget, "Failed to store AI key for {}: {}", name, error.what());
        throw AiKeyStoreError(fmt::format("Failed to store API key: {}", error.what()));
    }
    base::log::info(kTarget, "AI API key stored for: {}", name);
}

std::optional<std::string> AiKeyStore::get_key(const std::string& name) const {
    // Formed outside the try: a name that makes no entry throws AiKeyStoreError from here, which
    // has_key and inject_env answer with false and get_masked_key lets through.
    Entry entry = form_entry(name);
    try {
        std::string key = backend_->get_password(entry);
        base::log::debug(kTarget, "AI API key retrieved for: {}", name);
        return key;
    } catch (const KeyringError& error) {
        // A missing item is the normal state of a provider without a key, so only the other kinds
        // are logged.
        if (error.kind() != ErrorKind::NoEntry)
            base::log::warn(kTarget, "Failed to get AI key for {}: {}", name, error.what());
        return std::nullopt;
    }
}

bool AiKeyStore::has_key(const std::string& name) const {
    try {
        return get_key(name).has_value();
    } catch (const AiKeyStoreError&) {
        return false;
    }
}

void AiKeyStore::delete_key(const std::string& name) const {
    Entry entry = form_entry(name);
    try {
        backend_->delete_credential(entry);
    } catch (const KeyringError& error) {
        // The variable stays as it was: it may have been set from outside the program, or
        // hold the key the keychain kept.
        if (error.kind() == ErrorKind::NoEntry) return;
        base::log::warn(kTarget, "Failed to delete AI key for {}: {}", name, error.what());
        throw AiKeyStoreError(fmt::format("Failed to remove API key: {}", error.what()));
    }
    base::log::info(kTarget, "AI API key deleted for: {}", name);
    base::unset_env(name);
}

std::optional<std::string> AiKeyStore::get_masked_key(const std::string& name) const {
    auto key = get_key(name);
    if (!key) return std::nullopt;
    return mask_key(*key);
}

bool AiKeyStore::inject_env(const std::string& name) const {
    std::optional<std::string> key;
    try {
        key = get_key(name);
    } catch (const AiKeyStoreError&) {
        return false;
    }
    // Without a stored key the variable is left as it is, so a value set from outside still holds.
    if (!key) return false;
    base::set_env(name, *key);
    base::log::debug(kTarget, "Injected AI key into env: {}", name);
    return true;
}

}  // namespace zentrova::infrastructure::persistence
