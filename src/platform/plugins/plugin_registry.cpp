/*
 * Keeps plugin handlers under their combined key and offers a way to answer a request from the
 * task runtime.
 */
#include "platform/plugins/plugin_registry.hpp"

#include "platform/permissions.hpp"
#include "base/runtime.hpp"

#include <memory>

namespace zentrova::platform::plugins {

// Adding the same plugin and command again replaces the earlier handler.
void PluginRegistry::add(std::string_view plugin, std::string_view command, PluginHandler handler) {
    handlers_[plugin_command_key(plugin, command)] = std::move(handler);
}

// Returns null for an unknown key; the pointer stays valid while other handlers are added, as map
// nodes do not move.
const PluginHandler* PluginRegistry::find(std::string_view key) const {
    auto found = handlers_.find(key);
    return found == handlers_.end() ? nullptr : &found->second;
}

void answer_in_background(PluginRequest request, std::function<Json(const PluginRequest&)> work) {
    auto shared = std::make_shared<PluginRequest>(std::move(request));
    base::spawn([shared, work = std::move(work)] {
        Json value;
        try {
            value = work(*shared);
        } catch (const std::exception& error) {
            reply_error(shared->respond, error.what());
            return;
        }
        // Outside the try, so a failure while replying cannot lead to a second answer.
        reply_value(shared->respond, std::move(value));
    });
}

}  // namespace zentrova::platform::plugins
