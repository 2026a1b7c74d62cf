// The SSE and NDJSON readers give whole events however the bytes are cut.
#include "infrastructure/ai/http/event_stream_reader.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::ai::http {
namespace {

// Feeds the body in slices of piece bytes, the last one shorter because substr stops at the end. A
// piece of zero would loop forever. The handler returns true each time, so the reader is never
// told to stop.
std::vector<std::pair<std::string, std::string>> read_sse(const std::string& body, std::size_t piece) {
    std::vector<std::pair<std::string, std::string>> out;
    SseReader reader([&](const ServerSentEvent& e) {
        out.emplace_back(e.event, e.data);
        return true;
    });
    for (std::size_t i = 0; i < body.size(); i += piece) reader.feed(std::string_view(body).substr(i, piece));
    // No blank line closes "data: tail", so the reader cannot know that event is whole before this
    // call.
    reader.finish();
    return out;
}

TEST(SseReader, EventsSurviveEveryCut) {
    const std::string body =
        ": keep-alive comment\r\n"
        "event: delta\r\ndata: {\"t\":\"lo w\xc3\xb6rld\"}\r\n\r\n"
        "data:first\ndata: second\n\n"
        "event: ping\rdata: x\r\r"
        "id: 7\nretry: 10\n\n"
        "data: tail";
    // Two data lines join with a newline. The comment line and the block with only id and retry
    // yield no event.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"delta", "{\"t\":\"lo w\xc3\xb6rld\"}"}, {"", "first\nsecond"}, {"ping", "x"}, {"", "tail"}};
    // One-byte pieces part \r from \n and split the two bytes of \xc3\xb6.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 1000u}) EXPECT_EQ(read_sse(body, piece), expected) << piece;
}

// A byte order mark opening the stream is no part of the first field's name: left there, it
// hid the first event ("\xef\xbb\xbfdata" is no data line). Only the stream's very start counts.
TEST(SseReader, AByteOrderMarkAtTheStartIsSkipped) {
    const std::string bom = "\xef\xbb\xbf";
    struct Case {
        std::string body;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // A later mark stays in the data or spoils the field name, so "data: b" is lost. Two of the
    // mark's three bytes are no mark either, and that line gives no event.
    const Case cases[] = {
        {bom + "data: hi\n\ndata: " + bom + "x\n\n", {{"", "hi"}, {"", bom + "x"}}},
        {bom + "event: delta\ndata: a\n\n", {{"delta", "a"}}},
        {"data: a\n\n" + bom + "data: b\n\n", {{"", "a"}}},
        {"\xef\xbb" "data: c\n\n", {}},
        {"data: d", {{"", "d"}}},
    };
    for (const auto& c : cases)
        for (std::size_t piece : {1u, 2u, 3u, 1000u}) EXPECT_EQ(read_sse(c.body, piece), c.expected) << c.body << " / " << piece;
}

TEST(SseReader, StopsWhenTheHandlerSaysSo) {
    int seen = 0;
    // The first event makes seen 1, and 1 < 1 is false, so the second is withheld although it came
    // in the same piece.
    SseReader reader([&](const ServerSentEvent&) { return ++seen < 1; });
    EXPECT_FALSE(reader.feed("data: a\n\ndata: b\n\n"));
    EXPECT_EQ(seen, 1);
}

TEST(NdjsonReader, LinesAcrossReadsWithCrAndBlanks) {
    // The \r is cut, the empty and the two-space line are dropped, and the last line is given
    // although no newline ends it.
    const std::string body = "{\"a\":1}\r\n\n  \n{\"b\":\"\xc3\xb6\"}\n{\"c\":3}";
    for (std::size_t piece : {1u, 4u, 100u}) {
        std::vector<std::string> lines;
        NdjsonReader reader([&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
        for (std::size_t i = 0; i < body.size(); i += piece) reader.feed(std::string_view(body).substr(i, piece));
        reader.finish();
        EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":\"\xc3\xb6\"}", "{\"c\":3}"})) << piece;
    }
}

}  // namespace
}  // namespace zentrova::infrastructure::ai::http
