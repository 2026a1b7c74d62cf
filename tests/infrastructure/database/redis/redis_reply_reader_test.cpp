// The RESP2 reply reader: replies cut anywhere by the reads, nested deeper than hiredis 0.14
// could take, and bytes that are no RESP2 at all.
#include "infrastructure/database/redis/redis_reply_reader.hpp"

#include "infrastructure/database/redis/redis_error.hpp"
#include "infrastructure/database/redis/redis_reply_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrova::infrastructure::database::redis {
namespace {

// Drains the reader after each feed, since one piece may complete several replies or none; an
// empty next() means more bytes are needed. `piece` must not be 0, or the loop would never
// advance.
std::vector<std::string> read_all(const std::string& bytes, std::size_t piece) {
    RedisReplyReader reader;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
        reader.feed(bytes.data() + i, std::min(piece, bytes.size() - i));
        while (auto value = reader.next()) out.push_back(format_redis_value(*value));
    }
    return out;
}

TEST(RedisReplyReader, RepliesComeWholeHoweverTheBytesAreCut) {
    std::string deep = "'deep'";
    std::string wire = "$4\r\ndeep\r\n";
    for (int i = 0; i < 12; ++i) {
        deep = "[" + deep + "]";
        wire = "*1\r\n" + wire;
    }
    // Both null forms, $-1 and *-1, read as (nil), while $0 is an empty text. The last reply holds
    // \r\n inside its four bytes, so a bulk text must end by its length and not at the first line
    // end.
    const std::string bytes = "*3\r\n$3\r\nfoo\r\n:-42\r\n*0\r\n" "+OK\r\n" "-ERR no\r\n" "$-1\r\n" "*-1\r\n" "$0\r\n\r\n" +
                              wire + "$4\r\na\r\nb\r\n";
    const std::vector<std::string> expected = {"[foo, -42, []]", "OK",     "(error) ERR no", "(nil)",
                                               "(nil)",          "",       "[[[[[[[[[[[[deep]]]]]]]]]]]]", "a\r\nb"};
    // One byte at a time cuts through each length and \r\n; the full size hands over all eight
    // replies in a single feed.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), bytes.size()})
        EXPECT_EQ(read_all(bytes, piece), expected) << "read " << piece << " bytes at a time";
}

TEST(RedisReplyReader, BytesThatAreNoRespFailAndStayFailed) {
    // "$3\r\nfooXX" has its three bytes but no \r\n after them, and the lone "E" must fail on its
    // type byte without waiting for a line end.
    for (const std::string bytes : {"HTTP/1.1 400 Bad Request\r\n", ":12a\r\n", "$-2\r\n", "$3\r\nfooXX", "*x\r\n",
                                    "E"}) {
        RedisReplyReader reader;
        reader.feed(bytes.data(), bytes.size());
        try {
            while (reader.next()) {
            }
            // Reached when next() comes back empty: taking bad bytes for an unfinished reply also
            // fails the test.
            ADD_FAILURE() << "read as RESP: " << bytes;
        } catch (const RedisError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("protocol error: ")) << error.what();
        }
        EXPECT_TRUE(reader.failed());
        // No bytes are fed in between, so the error must persist in the reader itself.
        EXPECT_THROW(reader.next(), RedisError);
    }
}

}  // namespace
}  // namespace zentrova::infrastructure::database::redis
