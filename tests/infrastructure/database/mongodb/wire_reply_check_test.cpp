// The check every MongoDB reply passes before libmongoc reads it: well-formed replies pass,
// and each kind of damage a changed byte can do to the framing is named.
#include "infrastructure/database/mongodb/wire_reply_check.hpp"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zentrova::tests {
namespace {

using infrastructure::database::mongodb::bson_document_fault;
using infrastructure::database::mongodb::wire_length_fault;
using infrastructure::database::mongodb::wire_reply_fault;
using Bytes = std::vector<std::uint8_t>;

// Appends the four bytes lowest first, the byte order the wire and BSON both use: 2013 (0x7DD)
// goes out as DD 07 00 00.
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Overwrites four bytes in place and never grows the vector, so `at + 4` must not pass its end.
// The builders use it to fill in a length they first wrote as 0, the damage cases to falsify a
// field.
void set_u32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// {cursor: {firstBatch: [{a: 1, s: "x", d: {e: true}}, ...], id: 0, ns: "db.c"}, ok: 1.0}
Bytes find_reply_document() {
    // Only `reply` is initialised here; each BEGIN call sets up its child, which writes into the
    // parent's buffer. A parent must not be appended to until its child is ended, so the ends run
    // innermost first, and only `reply` is destroyed.
    bson_t reply = BSON_INITIALIZER, cursor, batch, doc, nested;
    BSON_APPEND_DOCUMENT_BEGIN(&reply, "cursor", &cursor);
    BSON_APPEND_ARRAY_BEGIN(&cursor, "firstBatch", &batch);
    for (int i = 0; i < 3; ++i) {
        char key[4];
        // A BSON array is a document whose keys are the decimal indexes "0", "1", "2".
        std::snprintf(key, sizeof key, "%d", i);
        BSON_APPEND_DOCUMENT_BEGIN(&batch, key, &doc);
        BSON_APPEND_INT32(&doc, "a", i);
        BSON_APPEND_UTF8(&doc, "s", "x");
        BSON_APPEND_DOCUMENT_BEGIN(&doc, "d", &nested);
        BSON_APPEND_BOOL(&nested, "e", true);
        bson_append_document_end(&doc, &nested);
        bson_append_document_end(&batch, &doc);
    }
    bson_append_array_end(&cursor, &batch);
    BSON_APPEND_INT64(&cursor, "id", 0);
    BSON_APPEND_UTF8(&cursor, "ns", "db.c");
    bson_append_document_end(&reply, &cursor);
    BSON_APPEND_DOUBLE(&reply, "ok", 1.0);
    // Copies the bytes out before bson_destroy releases the buffer they sit in.
    Bytes out(bson_get_data(&reply), bson_get_data(&reply) + reply.len);
    bson_destroy(&reply);
    return out;
}

// Layout the damage cases index into: length at 0, opcode at 12, flags at 16, section kind at 20,
// body from 21.
Bytes op_msg(const Bytes& body, std::uint32_t flags = 0) {
    Bytes out;
    put_u32(out, 0);
    put_u32(out, 7);     // requestID
    put_u32(out, 3);     // responseTo
    put_u32(out, 2013);  // OP_MSG
    put_u32(out, flags);
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
    // The length counts the whole message, its own four bytes included, so it can be set only once
    // everything is appended.
    set_u32(out, 0, static_cast<std::uint32_t>(out.size()));
    return out;
}

// `said` is written as the returned count whatever `documents` holds, which lets a case make the
// two disagree. The documents start at byte 36.
Bytes op_reply(const std::vector<Bytes>& documents, std::int32_t said) {
    Bytes out;
    put_u32(out, 0);
    put_u32(out, 7);
    put_u32(out, 3);
    put_u32(out, 1);  // OP_REPLY
    put_u32(out, 0);  // responseFlags
    for (int i = 0; i < 8; ++i) out.push_back(0);  // cursorID
    put_u32(out, 0);  // startingFrom
    put_u32(out, static_cast<std::uint32_t>(said));
    for (const auto& d : documents) out.insert(out.end(), d.begin(), d.end());
    set_u32(out, 0, static_cast<std::uint32_t>(out.size()));
    return out;
}

// Where the first document of the batch starts inside the reply document.
std::size_t first_batch_document(const Bytes& body) {
    const char* key = "firstBatch";
    // Finds the first occurrence of the key, which must be present. In the document above it
    // stands at 17, so the result is 17 + 10 + 1 + 4 + 3 = 35.
    auto at = std::search(body.begin(), body.end(), key, key + std::strlen(key));
    // The array's length, then its first element: type, the name "0" and its zero byte.
    return static_cast<std::size_t>(at - body.begin()) + std::strlen(key) + 1 + 4 + 3;
}

TEST(WireReplyCheck, WellFormedRepliesPass) {
    const Bytes body = find_reply_document();
    // The pointer and the size come from two separate temporaries; both live until the full
    // expression ends, and equal input gives them equal sizes.
    EXPECT_EQ(wire_reply_fault(op_msg(body).data(), op_msg(body).size()), std::nullopt);
    EXPECT_EQ(bson_document_fault(body.data(), body.size()), std::nullopt);
    Bytes reply = op_reply({body, body}, 2);
    EXPECT_EQ(wire_reply_fault(reply.data(), reply.size()), std::nullopt);
    // 16 bytes is the bare header, the smallest length accepted; the next test has 15 refused.
    EXPECT_EQ(wire_length_fault(16), std::nullopt);
}

TEST(WireReplyCheck, EachDamageToTheFramingIsNamed) {
    const Bytes body = find_reply_document();
    const std::size_t inner = first_batch_document(body);
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        std::string fault;
    };
    // The lambdas hold `body` and `inner` by reference and damage a copy, so no case sees
    // another's change.
    const std::vector<Case> cases{
        {"a batch document's end byte",
         [&] {
             Bytes b = body;
             // Two length bytes are enough because a batch document is 33 bytes long; its end byte
             // is therefore at inner + 32.
             const std::uint32_t length = b[inner] | b[inner + 1] << 8;
             b[inner + length - 1] = 1;
             return op_msg(b);
         },
         "a document does not end with its zero byte"},
        {"a batch document longer than its array",
         [&] {
             Bytes b = body;
             // The whole reply document is only 180 bytes, so 4000 runs past every enclosing
             // length.
             set_u32(b, inner, 4000);
             return op_msg(b);
         },
         "a document announces 4000 bytes"},
        {"an element's type",
         [&] {
             Bytes b = body;
             // Byte 4 follows the document's own length: it is the type of its first element,
             // "cursor".
             b[4] = 0xfc;
             return op_msg(b);
         },
         "an element has the unknown type 0xfc"},
        {"a boolean's value",
         [&] {
             Bytes b = body;
             const char* key = "e";
             // From `inner` on, the first 'e' byte is the boolean's name; its value comes two
             // bytes later, after the name's zero byte.
             auto at = std::find(b.begin() + static_cast<long>(inner), b.end(), static_cast<std::uint8_t>(key[0]));
             *(at + 2) = 7;
             return op_msg(b);
         },
         "a boolean holds 7"},
        {"a string's length",
         [&] {
             Bytes b = body;
             // The search must start at `inner`, since "cursor" and "firstBatch" contain an 's'
             // too. Two bytes past the name is the string's length, 2 for "x" and its zero byte.
             auto at = std::find(b.begin() + static_cast<long>(inner), b.end(), static_cast<std::uint8_t>('s'));
             set_u32(b, static_cast<std::size_t>(at - b.begin()) + 2, 90);
             return op_msg(b);
         },
         "a string announces 90 bytes"},
        {"the message's length", [&] {
             Bytes m = op_msg(body);
             set_u32(m, 0, static_cast<std::uint32_t>(m.size() + 1));
             return m;
         }, "a message whose length does not match its header"},
        {"the opcode", [&] {
             Bytes m = op_msg(body);
             set_u32(m, 12, 2014);
             return m;
         }, "a message of the unknown opcode 2014"},
        {"a required flag", [&] { return op_msg(body, 1u << 5); }, "an OP_MSG with the unknown flags 0x20"},
        {"the section kind", [&] {
             Bytes m = op_msg(body);
             m[20] = 2;
             return m;
         }, "an OP_MSG section of the unknown kind 2"},
        {"a count of returned documents", [&] { return op_reply({body}, 2); },
         "an OP_REPLY that says 2 documents and holds 1"},
    };
    for (const auto& c : cases) {
        Bytes message = c.make();
        auto fault = wire_reply_fault(message.data(), message.size());
        // Stops the test here when no fault is reported, as the next line dereferences the
        // optional.
        ASSERT_TRUE(fault) << c.what;
        EXPECT_EQ(*fault, c.fault) << c.what;
    }
    EXPECT_EQ(wire_length_fault(15), "a message announces 15 bytes");
    EXPECT_EQ(wire_length_fault(0x7f000000), "a message announces 2130706432 bytes");
}

// Nesting as deep as a reply's size allows is walked without recursion.
TEST(WireReplyCheck, DeepNestingIsCheckedWithoutRecursion) {
    constexpr int kDepth = 200000;
    Bytes doc;
    // Each level: length, type 0x03, name "a", and the next level; then the zero byte.
    std::vector<std::size_t> starts;
    // Writes the openings from the outermost level in, with lengths of 0, and remembers where each
    // one starts.
    for (int i = 0; i < kDepth; ++i) {
        starts.push_back(doc.size());
        put_u32(doc, 0);
        doc.push_back(0x03);
        doc.push_back('a');
        doc.push_back(0);
    }
    // The innermost document is empty: four length bytes and the zero byte make 5.
    put_u32(doc, 5);
    doc.push_back(0);
    // Closes the levels from the inside out, so that at each step the vector ends exactly where
    // level i ends. The innermost level gets 4 + 3 + 5 + 1 = 13, and each one around it 8 more.
    for (int i = kDepth - 1; i >= 0; --i) {
        doc.push_back(0);
        set_u32(doc, starts[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(doc.size() - starts[static_cast<std::size_t>(i)]));
    }
    EXPECT_EQ(bson_document_fault(doc.data(), doc.size()), std::nullopt);
    // The last bytes are the end bytes of the outermost levels, so this damages the third level
    // from the outside, whose end lies behind everything nested in it.
    doc[doc.size() - 3] = 1;
    EXPECT_TRUE(bson_document_fault(doc.data(), doc.size()));
}

}  // namespace
}  // namespace zentrova::tests
