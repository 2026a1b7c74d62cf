// An in-memory keyring behind the same interface as the Secret Service, for the outcomes a
// real daemon cannot be made to produce on demand (denied access, attributes too long or
// invalid, ambiguous matches, undecodable data). Items behave as in the real backend:
// set creates or replaces, get and delete report NoEntry for a missing item.
#pragma once

#include "platform/keyring.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zentrova::tests::fakes {

using platform::keyring::Entry;
using platform::keyring::KeyringError;

class FakeKeyring : public platform::keyring::Backend {
public:
    using Key = std::pair<std::string, std::string>;

    void set_password(const Entry& entry, std::string_view password) override {
        std::lock_guard lock(mutex_);
        ++set_calls_;
        if (set_failure_) throw *set_failure_;
        items_[key(entry)] = std::string(password);
    }

    std::string get_password(const Entry& entry) override {
        std::lock_guard lock(mutex_);
        ++get_calls_;
        if (get_failure_) throw *get_failure_;
        auto it = items_.find(key(entry));
        if (it == items_.end()) throw KeyringError::no_entry();
        if (!valid_utf8(it->second)) throw KeyringError::bad_encoding();
        return it->second;
    }

    void delete_credential(const Entry& entry) override {
        std::lock_guard lock(mutex_);
        ++delete_calls_;
        if (delete_failure_) throw *delete_failure_;
        if (items_.erase(key(entry)) == 0) throw KeyringError::no_entry();
    }

    // Every later call of that operation fails with `error` (none: works again).
    void fail_set(std::optional<KeyringError> error) { std::lock_guard l(mutex_); set_failure_ = std::move(error); }
    void fail_get(std::optional<KeyringError> error) { std::lock_guard l(mutex_); get_failure_ = std::move(error); }
    void fail_delete(std::optional<KeyringError> error) { std::lock_guard l(mutex_); delete_failure_ = std::move(error); }

    // Puts raw bytes in place, as another program might have stored them.
    void put(const std::string& service, const std::string& account, std::string data) {
        std::lock_guard lock(mutex_);
        items_[{service, account}] = std::move(data);
    }
    std::optional<std::string> stored(const std::string& service, const std::string& account) const {
        std::lock_guard lock(mutex_);
        auto it = items_.find({service, account});
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    int set_calls() const { std::lock_guard l(mutex_); return set_calls_; }
    int get_calls() const { std::lock_guard l(mutex_); return get_calls_; }
    int delete_calls() const { std::lock_guard l(mutex_); return delete_calls_; }

private:
    static Key key(const Entry& entry) { return {entry.service(), entry.account()}; }

    static bool valid_utf8(const std::string& s) {
        std::size_t i = 0;
        while (i < s.size()) {
            auto b = static_cast<unsigned char>(s[i]);
            std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
            if (n == 0 || i + n > s.size()) return false;
            for (std::size_t k = 1; k < n; ++k)
                if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
            i += n;
        }
        return true;
    }

    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    std::optional<KeyringError> set_failure_, get_failure_, delete_failure_;
    int set_calls_ = 0, get_calls_ = 0, delete_calls_ = 0;
};

}  // namespace zentrova::tests::fakes
