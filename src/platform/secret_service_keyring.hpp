// The keyring backend over the Secret Service (libsecret, D-Bus session bus).
//
// Items live in the default collection and carry the attributes `service` and `account`;
// lookups match on those two only, so items made by other tools (secret-tool) for the same
// pair are found too. A locked default collection is unlocked first, with the service's
// prompt run asynchronously under a time-out: a lookup in a locked collection would
// otherwise report "no item" without any error, and a synchronous prompt could block the
// calling task for ever.
//
// Outcomes: no session bus, no Secret Service or no default collection → storage not
// accessible; a dismissed, failed or timed-out unlock and the service's own errors → platform
// failure; a service that does not answer an operation within its bound (10 s: a frozen
// daemon) → storage not accessible; data that is not UTF-8 → not text; several matching items → ambiguous.
#pragma once

#include "platform/keyring.hpp"

#include <chrono>

namespace zentrova::platform::keyring {

class SecretServiceKeyring : public Backend {
public:
    // `unlock_timeout` bounds the unlock prompt (a person answers it); `answer_timeout` bounds
    // the service's answers to one operation, all its calls together.
    explicit SecretServiceKeyring(std::chrono::milliseconds unlock_timeout = std::chrono::seconds(60),
                                  std::chrono::milliseconds answer_timeout = std::chrono::seconds(10));

    void set_password(const Entry& entry, std::string_view password) override;
    std::string get_password(const Entry& entry) override;
    void delete_credential(const Entry& entry) override;

private:
    std::chrono::milliseconds unlock_timeout_;
    std::chrono::milliseconds answer_timeout_;
};

}  // namespace zentrova::platform::keyring
