// Objects the page refers to by number (images made for the clipboard, updates found by a
// check), until it closes them or the program ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace zentrova::platform::plugins {

using ResourceId = std::uint32_t;

class ResourceTable {
public:
    template <class T>
    ResourceId add(std::shared_ptr<T> resource) {
        std::lock_guard lock(mutex_);
        ResourceId id = next_++;
        entries_.emplace(id, Entry{std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(resource))});
        return id;
    }

    // The resource, or null when the id is unknown or holds another kind of object.
    template <class T>
    std::shared_ptr<T> get(ResourceId id) const {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || found->second.type != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(found->second.object);
    }

    // False when the id is unknown.
    bool close(ResourceId id) {
        std::lock_guard lock(mutex_);
        return entries_.erase(id) > 0;
    }

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> object;
    };
    mutable std::mutex mutex_;
    std::map<ResourceId, Entry> entries_;
    ResourceId next_ = 1;
};

}  // namespace zentrova::platform::plugins
