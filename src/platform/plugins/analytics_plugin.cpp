/*
 * Registers one command that turns a page's event into a JSON record and posts it from a
 * background task. The settings and a session id are made once, at registration, and shared
 * read-only by the calls that follow. Arguments are read before the endpoint is looked at, so a
 * build that sends nothing still checks them.
 */
#include "platform/plugins/analytics_plugin.hpp"

#include "base/timestamp.hpp"
#include "platform/plugins/http_client.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <memory>

#ifndef ZENTROVA_ANALYTICS_KEY
#define ZENTROVA_ANALYTICS_KEY ""
#endif
#ifndef ZENTROVA_ANALYTICS_ENDPOINT
#define ZENTROVA_ANALYTICS_ENDPOINT ""
#endif

namespace zentrova::platform::plugins {
namespace {

// One anonymous id per run, so the service can tell events of one session apart from
// another's without knowing who sent them.
std::string new_session_id() {
    // A negative result is the failure; 1 means the library was already initialised. Runs that
    // fail here share the id "unknown".
    if (sodium_init() < 0) return "unknown";
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // sodium_bin2hex writes two digits per byte and a closing NUL, so 16 bytes need 33 characters;
    // popping the NUL leaves 32.
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

}  // namespace

AnalyticsSettings build_analytics_settings(std::string app_version) {
    return AnalyticsSettings{ZENTROVA_ANALYTICS_KEY, ZENTROVA_ANALYTICS_ENDPOINT, std::move(app_version)};
}

void register_analytics_plugin(PluginRegistry& registry, AnalyticsSettings settings) {
    auto shared = std::make_shared<const AnalyticsSettings>(std::move(settings));
    auto session = std::make_shared<const std::string>(new_session_id());
    registry.add("analytics", "track_event", [shared, session](PluginRequest request) {
        PluginArgs args("track_event", request.args);
        std::string name = args.string("name");
        const Json& props = args.object_or_empty("props");
        if (shared->endpoint.empty()) return reply_value(request.respond);
        Json event{{"timestamp", base::format_rfc3339_z(base::utc_now())},
                   {"sessionId", *session},
                   {"eventName", name},
                   {"systemProps", {{"appVersion", shared->app_version}, {"osName", "Linux"}}},
                   {"props", props}};
        // The body is serialised now, from the event's own copy of the properties, so the task
        // needs nothing from the request that is moved away.
        answer_in_background(std::move(request), [shared, body = Json::array({event}).dump()](const PluginRequest&) {
            HttpResponse response = http_request(HttpRequest{
                "POST",
                shared->endpoint,
                {{"Content-Type", "application/json"}, {"App-Key", shared->app_key}},
                body,
                std::chrono::seconds(10)});
            // http_request returns an HTTP error status like any other response, so it has to be
            // turned into a failure here.
            if (response.status < 200 || response.status >= 300)
                throw std::runtime_error(fmt::format("the analytics service answered with status {}", response.status));
            return Json(nullptr);
        });
    });
}

}  // namespace zentrova::platform::plugins
