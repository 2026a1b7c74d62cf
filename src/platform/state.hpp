// The typed registry of shared objects. One object per type; a second registration of the
// same type is ignored (so two parameter names that want one object share one type).
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace zentrova::platform {

class StateRegistry {
public:
    // True when registered, false when an object of that type was already there.
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        std::unique_lock lock(mutex_);
        return objects_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(object)))
            .second;
    }

    // The registered object; throws when none was registered (a programming error).
    template <class T>
    std::shared_ptr<T> get() const {
        auto found = try_get<T>();
        if (!found) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
        return found;
    }

    template <class T>
    std::shared_ptr<T> try_get() const {
        std::shared_lock lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace zentrova::platform
