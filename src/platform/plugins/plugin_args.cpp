/*
 * Reads typed values out of a call's JSON arguments and converts between bytes and base64. The
 * typed readers go through one lookup that treats null like an absent key, and they report
 * problems through reject, which always throws. The reader holds only a view of the command name
 * and a reference to the arguments, so both must outlive it.
 */
#include "platform/plugins/plugin_args.hpp"

#include <fmt/format.h>
#include <sodium.h>

namespace zentrova::platform::plugins {
namespace {

const Json& empty_object() {
    // Static because object_or_empty returns a reference, which has to stay valid after the call.
    static const Json kEmpty = Json::object();
    return kEmpty;
}

}  // namespace

// Arguments that are not an object count as having no keys, so required values are reported as
// missing and optional ones as not given.
const Json* PluginArgs::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto found = args_.find(key);
    if (found == args_.end() || found->is_null()) return nullptr;
    return &*found;
}

void PluginArgs::reject(std::string_view key, std::string_view reason) const {
    throw PluginArgumentError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

std::string PluginArgs::string(std::string_view key) const {
    const Json* value = find(key);
    if (!value) reject(key, fmt::format("command {} missing required key {}", command_, key));
    if (!value->is_string()) reject(key, fmt::format("invalid type: {}, expected a string", base::describe_unexpected(*value)));
    return value->get<std::string>();
}

// Only absence gives nullopt; a value of another type is still rejected, by string().
std::optional<std::string> PluginArgs::optional_string(std::string_view key) const {
    if (!find(key)) return std::nullopt;
    return string(key);
}

std::uint64_t PluginArgs::unsigned_integer(std::string_view key) const {
    const Json* value = find(key);
    if (!value) reject(key, fmt::format("command {} missing required key {}", command_, key));
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // A non-negative number may also be stored as signed, so 7 is accepted in either form, while
    // -1 and 7.0 fall through to the rejection.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    reject(key, fmt::format("invalid type: {}, expected u64", base::describe_unexpected(*value)));
}

std::optional<std::int64_t> PluginArgs::optional_integer(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    reject(key, fmt::format("invalid type: {}, expected i64", base::describe_unexpected(*value)));
}

std::optional<bool> PluginArgs::optional_bool(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_boolean())
        reject(key, fmt::format("invalid type: {}, expected a boolean", base::describe_unexpected(*value)));
    return value->get<bool>();
}

// The JSON type picks the decoding: the text "aGk=" and the array [104, 105] both give the two
// bytes "hi".
std::string PluginArgs::bytes(std::string_view key) const {
    const Json* value = find(key);
    if (!value) reject(key, fmt::format("command {} missing required key {}", command_, key));
    if (value->is_string()) {
        try {
            return decode_base64(value->get_ref<const std::string&>());
        } catch (const std::invalid_argument&) {
            reject(key, "the text is not valid base64");
        }
    }
    if (value->is_array()) {
        std::string out;
        out.reserve(value->size());
        for (const auto& item : *value) {
            // The range is checked before the cast to char, which would otherwise cut 256 down to
            // 0.
            if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
                reject(key, "expected bytes (numbers from 0 to 255)");
            out.push_back(static_cast<char>(item.get<std::int64_t>()));
        }
        return out;
    }
    reject(key, fmt::format("invalid type: {}, expected bytes", base::describe_unexpected(*value)));
}

const Json& PluginArgs::object_or_empty(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return empty_object();
    if (!value->is_object())
        reject(key, fmt::format("invalid type: {}, expected a map", base::describe_unexpected(*value)));
    return *value;
}

std::string decode_base64(std::string_view text) {
    // Room for the largest result: 4 characters carry at most 3 bytes, and the extra 3 cover a
    // partial group. "aGk=" gets 6 bytes of room and is cut to 2 afterwards.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Line breaks and spaces are skipped. Because `end` is passed, the decoder can stop at a
    // foreign character and still return 0, so the end position has to be compared as well.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          "\n\r ", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw std::invalid_argument("malformed base64");
    out.resize(length);
    return out;
}

std::string encode_base64(std::string_view bytes) {
    // The length macro counts the terminating NUL: 2 bytes need 5, of which 4 are kept.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace zentrova::platform::plugins
