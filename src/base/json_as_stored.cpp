#include "base/json_as_stored.hpp"

#include "base/json_integers.hpp"
#include "base/nesting_depth.hpp"

#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

namespace zentrova::base {

namespace {

Json parse_keeping_watch_on_keys(std::string_view text, bool& repeated) {
    std::vector<std::unordered_set<std::string>> open_objects;
    return Json::parse(text, [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case Json::parse_event_t::object_end: open_objects.pop_back(); break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
            break;
        default: break;
        }
        return true;
    });
}

}  // namespace

std::optional<Json> read_json_as_stored(std::string_view text, bool keys_may_repeat) {
    if (nested_deeper_than(text) || !json_numbers_fit(text)) return std::nullopt;
    try {
        if (!keys_may_repeat) return Json::parse(text);
        bool repeated = false;
        Json document = parse_keeping_watch_on_keys(text, repeated);
        if (repeated) return std::nullopt;
        return document;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zentrova::base
