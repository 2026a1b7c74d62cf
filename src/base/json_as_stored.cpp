#include "base/json_as_stored.hpp"

#include "base/json_integers.hpp"
#include "base/nesting_depth.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zentrova::base {

namespace {

// The number of a key JavaScript takes for an array index ("0", "7", up to 2^32 - 2), or none.
std::optional<std::uint32_t> array_index(const std::string& key) {
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 4294967294ull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

struct OpenObject {
    std::unordered_set<std::string> keys;
    bool named = false;                  // a key that is no array index came already
    std::optional<std::uint32_t> index;  // the last array index key
};

// Reads the text, telling whether an object lists its keys otherwise than a JavaScript object
// would (those list array-index keys first, in their numeric order, so {"b": 1, "10": 2} would
// reach the page as {"10": 2, "b": 1}) and, with `watch_repeats`, whether a key came twice in
// one object. A text that cannot repeat a key (jsonb's) keeps no set of its keys.
Json parse_keeping_watch_on_keys(std::string_view text, bool watch_repeats, bool& repeated, bool& reordered) {
    std::vector<OpenObject> open_objects;
    return Json::parse(text, [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case Json::parse_event_t::object_end: open_objects.pop_back(); break;
        case Json::parse_event_t::key: {
            if (open_objects.empty()) break;
            OpenObject& object = open_objects.back();
            const std::string& key = parsed.get_ref<const std::string&>();
            if (watch_repeats && !object.keys.insert(key).second) repeated = true;
            if (auto index = array_index(key)) {
                if (object.named || (object.index && *object.index >= *index)) reordered = true;
                object.index = index;
            } else {
                object.named = true;
            }
            break;
        }
        default: break;
        }
        return true;
    });
}

}  // namespace

std::optional<Json> read_json_as_stored(std::string_view text, bool keys_may_repeat) {
    if (nested_deeper_than(text) || !json_numbers_fit(text)) return std::nullopt;
    try {
        bool repeated = false;
        bool reordered = false;
        Json document = parse_keeping_watch_on_keys(text, keys_may_repeat, repeated, reordered);
        if (repeated || reordered) return std::nullopt;
        return document;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zentrova::base
