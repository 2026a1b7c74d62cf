// The RESP2 reply reader of the Redis connection.
#include "infrastructure/database/redis/redis_reply_reader.hpp"

#include "infrastructure/database/redis/redis_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace zentrova::infrastructure::database::redis {

namespace {

// A header line (type byte, text, CR LF) longer than this is no Redis reply: a peer of another
// protocol must not make the buffer grow without end while it waits for a line break.
constexpr std::size_t kMaxLine = 1 << 20;

}  // namespace

void RedisReplyReader::feed(const char* data, std::size_t size) {
    // What was read goes once a good part of the buffer is behind us: a large bulk string then
    // waits in place, and the buffer is not moved for every read.
    if (pos_ > 0 && (pos_ == buffer_.size() || pos_ >= buffer_.size() / 2)) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    buffer_.append(data, size);
}

void RedisReplyReader::fail(const std::string& what) {
    failure_ = "protocol error: " + what;
    throw RedisError(failure_);
}

std::int64_t RedisReplyReader::number(std::size_t from, std::size_t to) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(buffer_.data() + from, buffer_.data() + to, value);
    if (ec != std::errc() || end != buffer_.data() + to || from == to) fail("a length or integer is not a number");
    return value;
}

std::optional<RedisValue> RedisReplyReader::next() {
    if (failed()) throw RedisError(failure_);
    for (;;) {
        if (pos_ >= buffer_.size()) return std::nullopt;
        const char type = buffer_[pos_];
        if (type != '+' && type != '-' && type != ':' && type != '$' && type != '*')
            fail(fmt::format("unexpected byte 0x{:02x} where a reply starts", static_cast<unsigned char>(type)));
        const std::size_t end = buffer_.find("\r\n", pos_);
        if (end == std::string::npos) {
            if (buffer_.size() - pos_ > kMaxLine) fail("a reply's first line is too long");
            return std::nullopt;
        }
        std::size_t after = end + 2;
        RedisValue value;  // nil unless set below
        switch (type) {
        case '+':
            value = RedisValue::status(buffer_.substr(pos_ + 1, end - pos_ - 1));
            break;
        case '-':
            value = RedisValue::error(buffer_.substr(pos_ + 1, end - pos_ - 1));
            break;
        case ':':
            value = RedisValue::from_integer(number(pos_ + 1, end));
            break;
        case '$': {
            const std::int64_t length = number(pos_ + 1, end);
            if (length < -1) fail("a negative bulk length");
            if (length == -1) break;
            const auto size = static_cast<std::size_t>(length);
            if (buffer_.size() - after < size + 2) return std::nullopt;  // the rest is still coming
            if (buffer_.compare(after + size, 2, "\r\n") != 0) fail("a bulk string without its line end");
            value = RedisValue::bulk(buffer_.substr(after, size));
            after += size + 2;
            break;
        }
        case '*': {
            const std::int64_t count = number(pos_ + 1, end);
            if (count < -1) fail("a negative array length");
            if (count == -1) break;
            if (count == 0) {
                value = RedisValue::array({});
                break;
            }
            if (open_.size() >= kMaxDepth) fail(fmt::format("a reply nested more than {} arrays deep", kMaxDepth));
            OpenArray array;
            array.array = RedisValue::array({});
            // The count is the peer's word: room is made as the elements come.
            array.array.elements.reserve(static_cast<std::size_t>(std::min<std::int64_t>(count, 1024)));
            array.remaining = count;
            open_.push_back(std::move(array));
            pos_ = after;
            continue;
        }
        }
        pos_ = after;
        // The value ends the arrays it completes; the reply is whole when none is left open.
        bool open_left = false;
        while (!open_.empty()) {
            OpenArray& top = open_.back();
            top.array.elements.push_back(std::move(value));
            if (--top.remaining > 0) {
                open_left = true;
                break;
            }
            value = std::move(top.array);
            open_.pop_back();
        }
        if (!open_left) return value;
    }
}

}  // namespace zentrova::infrastructure::database::redis
