// Reads RESP2 replies out of the bytes of a connection as they arrive: one reply at a time, in
// order, picking up where the bytes stopped (a large reply comes over many reads, and an array
// half read keeps what it has).
//
// hiredis 0.14's reader, which this replaces, keeps a stack of nine levels and fails a reply
// nested more than seven arrays deep as a protocol error; COMMAND DOCS is ten deep and a
// script's table as deep as it is written, and the error ended the connection for every caller.
// Here arrays nest as deep as the server sends them, up to a bound that keeps the recursive
// work on one reply (formatting, freeing) well within a thread's stack.
#pragma once

#include "infrastructure/database/redis/redis_value.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::infrastructure::database::redis {

class RedisReplyReader {
public:
    static constexpr std::size_t kMaxDepth = 4000;

    void feed(const char* data, std::size_t size);
    // The next complete reply, or none until more bytes come. Bytes that are not RESP2 throw
    // RedisError ("protocol error: ..."), and every later call throws it again.
    std::optional<RedisValue> next();
    bool failed() const { return !failure_.empty(); }

private:
    struct OpenArray {
        RedisValue array;
        std::int64_t remaining = 0;
    };

    [[noreturn]] void fail(const std::string& what);
    std::int64_t number(std::size_t from, std::size_t to);

    std::string buffer_;
    std::size_t pos_ = 0;  // where the next unread reply (or element) starts
    std::vector<OpenArray> open_;
    std::string failure_;
};

}  // namespace zentrova::infrastructure::database::redis
