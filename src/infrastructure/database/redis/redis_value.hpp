// One RESP2 reply as the driver works with it: nil, integer, bulk string (bytes), array,
// simple string (status) or server error, as RedisReplyReader reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database::redis {

struct RedisValue {
    enum class Kind : std::uint8_t { Nil, Integer, Bulk, Array, Status, Error };

    Kind kind = Kind::Nil;
    std::int64_t integer = 0;
    std::string text;  // bulk bytes, status text or the whole error line ("ERR message")
    std::vector<RedisValue> elements;

    static RedisValue nil() { return {}; }
    static RedisValue from_integer(std::int64_t v) {
        RedisValue r;
        r.kind = Kind::Integer;
        r.integer = v;
        return r;
    }
    static RedisValue bulk(std::string bytes) {
        RedisValue r;
        r.kind = Kind::Bulk;
        r.text = std::move(bytes);
        return r;
    }
    static RedisValue status(std::string text) {
        RedisValue r;
        r.kind = Kind::Status;
        r.text = std::move(text);
        return r;
    }
    static RedisValue error(std::string line) {
        RedisValue r;
        r.kind = Kind::Error;
        r.text = std::move(line);
        return r;
    }
    static RedisValue array(std::vector<RedisValue> items) {
        RedisValue r;
        r.kind = Kind::Array;
        r.elements = std::move(items);
        return r;
    }

    bool is_error() const { return kind == Kind::Error; }
    bool is_text() const { return kind == Kind::Bulk || kind == Kind::Status; }
    // True when this value or anything nested in it is a server error.
    bool contains_error() const;
    // The first server error found, depth first (only meaningful when contains_error()).
    const RedisValue* first_error() const;

    // The error's code (first word, e.g. "WRONGPASS") and the text after it.
    std::string_view error_code() const;
    std::string_view error_detail() const;
};


}  // namespace zentrova::infrastructure::database::redis
