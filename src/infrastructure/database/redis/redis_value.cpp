// Conversion of hiredis reply trees and the error helpers of RedisValue.
#include "infrastructure/database/redis/redis_value.hpp"

#include <hiredis/hiredis.h>

namespace zentrova::infrastructure::database::redis {

bool RedisValue::contains_error() const { return first_error() != nullptr; }

const RedisValue* RedisValue::first_error() const {
    if (kind == Kind::Error) return this;
    for (const auto& element : elements)
        if (const auto* found = element.first_error()) return found;
    return nullptr;
}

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

RedisValue from_hiredis(const redisReply& reply) {
    switch (reply.type) {
    case REDIS_REPLY_INTEGER:
        return RedisValue::from_integer(reply.integer);
    case REDIS_REPLY_STRING:
        return RedisValue::bulk(std::string(reply.str, reply.len));
    case REDIS_REPLY_STATUS:
        return RedisValue::status(std::string(reply.str, reply.len));
    case REDIS_REPLY_ERROR:
        return RedisValue::error(std::string(reply.str, reply.len));
    case REDIS_REPLY_ARRAY: {
        std::vector<RedisValue> items;
        items.reserve(reply.elements);
        for (std::size_t i = 0; i < reply.elements; ++i) items.push_back(from_hiredis(*reply.element[i]));
        return RedisValue::array(std::move(items));
    }
    default:
        return RedisValue::nil();
    }
}

}  // namespace zentrova::infrastructure::database::redis
