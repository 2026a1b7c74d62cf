// Language-model provider keys in the system keyring, under the service
// "com.morvanta.ai-keys" with the provider's environment variable name as the account
// (GEMINI_API_KEY, OPENAI_API_KEY, ..., OLLAMA_HOST). The provider clients read the keys from
// the process environment, so a stored key can be copied there (`inject_env`); the settings
// page sees only the masked form. Stateless, like SecureCredentialStore.
#pragma once

#include "platform/keyring.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::persistence {

inline constexpr const char* kAiKeysService = "com.morvanta.ai-keys";

// "Failed to create keychain entry for AI key" or "Failed to store API key: {description}".
class AiKeyStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The masked form of a key of n bytes: four bullets (U+2022) when n ≤ 4, otherwise
// min(n − 4, 16) bullets followed by the key's last four bytes (widened to the start of the
// character they begin in, so the text stays valid UTF-8).
std::string mask_key(std::string_view key);

class AiKeyStore {
public:
    AiKeyStore();
    explicit AiKeyStore(std::shared_ptr<platform::keyring::Backend> backend);

    // The key exactly as given; an empty key is a deletion.
    void save_key(const std::string& name, const std::string& key) const;
    // None when no key is stored or the keyring cannot be read (the reason is logged).
    std::optional<std::string> get_key(const std::string& name) const;
    bool has_key(const std::string& name) const;
    // Removes the environment variable `name` only when an item was actually deleted. No item
    // is no failure; a keychain that refuses fails, since the key stays stored and in use.
    void delete_key(const std::string& name) const;
    std::optional<std::string> get_masked_key(const std::string& name) const;
    // Sets the environment variable `name` to the stored key; true when one was set.
    bool inject_env(const std::string& name) const;

private:
    std::shared_ptr<platform::keyring::Backend> backend_;
};

}  // namespace zentrova::infrastructure::persistence
