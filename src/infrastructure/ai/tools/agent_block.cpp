#include "infrastructure/ai/tools/agent_block.hpp"

#include <fmt/format.h>

#include <random>

namespace zentrova::infrastructure::ai::tools {

using domain::entities::Json;

bool is_valid_block_nonce(std::string_view nonce) {
    if (nonce.size() != 32) return false;
    for (char c : nonce)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string generate_block_nonce() {
    std::random_device source;
    std::string out;
    out.reserve(32);
    for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(source()));
    return out;
}

std::string effective_block_nonce(const std::optional<std::string>& page_nonce) {
    if (page_nonce && is_valid_block_nonce(*page_nonce)) return *page_nonce;
    return generate_block_nonce();
}

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string write_agent_block(std::string_view type, Json object, std::string_view nonce) {
    if (object.contains("nonce")) object.erase("nonce");
    object["nonce"] = std::string(nonce);
    // The page cuts a block at the first closing tag it finds, so no value may write one:
    // "<" only ever stands inside a JSON string here, where \u003c reads back the same.
    std::string body = compact_json(object);
    std::string safe;
    safe.reserve(body.size());
    for (char c : body) {
        if (c == '<')
            safe += "\\u003c";
        else
            safe += c;
    }
    return fmt::format("<agent:{}>{}</agent:{}>", type, safe, type);
}

}  // namespace zentrova::infrastructure::ai::tools
