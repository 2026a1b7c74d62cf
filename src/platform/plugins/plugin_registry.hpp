// What every platform plugin is made of: handlers for `plugin:<name>|<command>` calls, looked
// up by that key after the permission table has admitted the call.
#pragma once

#include "platform/bridge.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::platform::plugins {

using base::Json;

// One admitted call. `scope` holds the allowed patterns the grant gives this command (file
// paths, URLs); a plugin that has scoped commands enforces it itself.
struct PluginRequest {
    std::string command;  // the full key, "plugin:fs|write_text_file"
    Json args;
    std::vector<std::string> scope;
    Responder respond;
};

// Runs on the main thread. Work that blocks (network, disk) is handed to the runtime; the
// request is answered exactly once, from wherever the work ends.
using PluginHandler = std::function<void(PluginRequest)>;

class PluginRegistry {
public:
    void add(std::string_view plugin, std::string_view command, PluginHandler handler);
    const PluginHandler* find(std::string_view key) const;

private:
    std::map<std::string, PluginHandler, std::less<>> handlers_;
};

// Plugin failures reach the page as a plain text, as the framework's plugins report them.
inline void reply_error(const Responder& respond, std::string message) {
    respond(Reply{false, Json(std::move(message))});
}
inline void reply_value(const Responder& respond, Json value = nullptr) { respond(Reply{true, std::move(value)}); }

// Runs `work` on the task runtime and answers with its result or its failure's text.
void answer_in_background(PluginRequest request, std::function<Json(const PluginRequest&)> work);

}  // namespace zentrova::platform::plugins
