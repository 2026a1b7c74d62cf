// The one writer of the result blocks the back end puts into a chat's text:
// "<agent:TYPE>" + a compact JSON object + "</agent:TYPE>". Every block ends its object with
// the member "nonce", the run's block nonce, after the keys of its type; the page draws only
// blocks carrying the nonce it sent, so a block the model writes into its own text is shown
// as text. The model never sees the nonce.
#pragma once

#include "domain/entities/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::ai::tools {

// 32 lowercase hexadecimal digits.
bool is_valid_block_nonce(std::string_view nonce);
// 32 lowercase hexadecimal digits from the system's random source.
std::string generate_block_nonce();
// The page's nonce when it is well-formed, else a fresh one.
std::string effective_block_nonce(const std::optional<std::string>& page_nonce);

// `object` must be a JSON object; "nonce" is appended (replacing any member of that name).
// Every "<" of the JSON text is written as \u003c, so no value can close the block early.
std::string write_agent_block(std::string_view type, domain::entities::Json object, std::string_view nonce);

// The compact JSON text the blocks use: strings escaped as JSON requires and no further
// (non-ASCII and "/" written as they are), invalid UTF-8 replaced.
std::string compact_json(const domain::entities::Json& value);

}  // namespace zentrova::infrastructure::ai::tools
