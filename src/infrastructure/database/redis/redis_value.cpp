// The error helpers of RedisValue.
#include "infrastructure/database/redis/redis_value.hpp"


namespace zentrova::infrastructure::database::redis {

bool RedisValue::contains_error() const { return first_error() != nullptr; }

// Checks the value itself before its elements, so errors in nested arrays are found. The pointer
// refers into this value and must not outlive it.
const RedisValue* RedisValue::first_error() const {
    if (kind == Kind::Error) return this;
    for (const auto& element : elements)
        if (const auto* found = element.first_error()) return found;
    return nullptr;
}

// Without a space the whole line is the code, since substr treats npos as "to the end".
std::string_view RedisValue::error_code() const {
    std::string_view line = text;
    return line.substr(0, line.find(' '));
}

std::string_view RedisValue::error_detail() const {
    std::string_view line = text;
    auto space = line.find(' ');
    if (space == std::string_view::npos) return {};
    return line.substr(space + 1);
}

}  // namespace zentrova::infrastructure::database::redis
