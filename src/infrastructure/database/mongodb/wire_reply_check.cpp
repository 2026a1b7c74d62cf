/*
 * Checks the framing of a server message and returns the first fault as a short text, or nullopt
 * when there is none. wire_reply_fault compares the announced length with the real one and hands
 * the rest to wire_body_fault, which picks the OP_MSG or OP_REPLY check by opcode. Both of those
 * step through their documents with document_at, and bson_document_fault runs a BsonWalk over each
 * one. Announced lengths are compared with the space left, not added to an offset first, so a
 * large one cannot wrap the arithmetic.
 */
#include "infrastructure/database/mongodb/wire_reply_check.hpp"

#include <fmt/format.h>

#include <cstring>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

namespace {

constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpCompressed = 2012;
constexpr std::int32_t kOpMsg = 2013;

// OP_MSG flag bits: checksumPresent, moreToCome, exhaustAllowed. The low 16 bits are the
// ones a reader must understand.
constexpr std::uint32_t kChecksumPresent = 1u << 0;
constexpr std::uint32_t kKnownFlags = kChecksumPresent | (1u << 1) | (1u << 16);

// Assembles the little-endian number byte by byte, so neither the host's byte order nor the
// alignment of `p` matters; the caller has checked that four bytes are there.
std::uint32_t read_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t read_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(read_u32(p)); }

// Walks one document without recursion (a hostile reply may nest as deep as its size allows):
// each open document or array is one entry on `ends`, the offset of its terminating zero.
class BsonWalk {
public:
    BsonWalk(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::optional<std::string> run() {
        if (auto fault = open_document(0, size_)) return fault;
        // The outermost document must fill the whole space: open_document alone would accept a
        // shorter length and leave stray bytes behind it.
        if (ends_.back() + 1 != size_) return std::string("a document's length does not match its space");
        // element() may push a nested document, which the next turn then works on first. The empty
        // document 05 00 00 00 00 puts 4 on ends_ and sets pos_ to 4, so the first turn pops it
        // and the walk ends.
        while (!ends_.empty()) {
            const std::size_t end = ends_.back();
            if (pos_ == end) {
                ++pos_;
                ends_.pop_back();
                continue;
            }
            if (auto fault = element(end)) return fault;
        }
        return std::nullopt;
    }

private:
    // A document starting at `at` that must end by `limit`; becomes the innermost open one.
    std::optional<std::string> open_document(std::size_t at, std::size_t limit) {
        // Five bytes are the smallest document: the four of its length and its terminating zero.
        // `limit < at` is tested first, as the unsigned subtraction would wrap.
        if (limit < at || limit - at < 5) return std::string("a document is shorter than 5 bytes");
        const std::uint32_t length = read_u32(data_ + at);
        if (length < 5 || length > limit - at) return fmt::format("a document announces {} bytes", length);
        if (data_[at + length - 1] != 0) return std::string("a document does not end with its zero byte");
        // The pushed offset is below `limit`, so a nested end never passes its parent's and pos_
        // <= end holds for every element.
        ends_.push_back(at + length - 1);
        pos_ = at + 4;
        return std::nullopt;
    }

    std::optional<std::string> need(std::size_t bytes, std::size_t end) const {
        // Relies on pos_ <= end; the subtraction would wrap otherwise.
        if (end - pos_ < bytes) return std::string("an element runs past the end of its document");
        return std::nullopt;
    }

    std::optional<std::string> cstring(std::size_t end) {
        // The search leaves out the document's own terminating zero at `end`, which would
        // otherwise pass for the end of an unfinished name.
        const void* zero = std::memchr(data_ + pos_, 0, end - pos_);
        if (!zero) return std::string("a name runs past the end of its document");
        pos_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data_) + 1;
        return std::nullopt;
    }

    // A length-prefixed string: at least its zero byte, which ends it.
    std::optional<std::string> string(std::size_t end) {
        if (auto fault = need(4, end)) return fault;
        const std::uint32_t length = read_u32(data_ + pos_);
        // The length counts the zero byte but not its own four bytes: "ab" is announced as 3 and
        // moves pos_ by 7.
        if (length < 1 || length > end - pos_ - 4) return fmt::format("a string announces {} bytes", length);
        if (data_[pos_ + 4 + length - 1] != 0) return std::string("a string does not end with its zero byte");
        pos_ += 4 + length;
        return std::nullopt;
    }

    std::optional<std::string> fixed(std::size_t bytes, std::size_t end) {
        if (auto fault = need(bytes, end)) return fault;
        pos_ += bytes;
        return std::nullopt;
    }

    std::optional<std::string> element(std::size_t end) {
        // run() calls this only while pos_ is short of `end`, so the type byte is there to read.
        const std::uint8_t type = data_[pos_++];
        if (auto fault = cstring(end)) return fault;
        switch (type) {
        case 0x01:  // double
        case 0x09:  // date-time
        case 0x11:  // timestamp
        case 0x12:  // 64-bit integer
            return fixed(8, end);
        case 0x02:  // string
        case 0x0D:  // JavaScript code
        case 0x0E:  // symbol
            return string(end);
        case 0x03:  // document
        case 0x04:  // array
            // Opens the document without walking it; run() goes on inside it, with this document's
            // terminator as its limit.
            return open_document(pos_, end);
        case 0x05: {  // binary
            // Four length bytes and one subtype byte, which the length does not count.
            if (auto fault = need(5, end)) return fault;
            const std::uint32_t length = read_u32(data_ + pos_);
            if (length > end - pos_ - 5) return fmt::format("a binary value announces {} bytes", length);
            pos_ += 5 + length;
            return std::nullopt;
        }
        case 0x06:  // undefined
        case 0x0A:  // null
        case 0x7F:  // MaxKey
        case 0xFF:  // MinKey
            return std::nullopt;
        case 0x07:  // ObjectId
            return fixed(12, end);
        case 0x08:  // boolean
            if (auto fault = need(1, end)) return fault;
            if (data_[pos_] > 1) return fmt::format("a boolean holds {}", data_[pos_]);
            ++pos_;
            return std::nullopt;
        case 0x0B:  // regular expression: pattern and options
            if (auto fault = cstring(end)) return fault;
            return cstring(end);
        case 0x0C:  // DBPointer
            if (auto fault = string(end)) return fault;
            return fixed(12, end);
        case 0x0F: {  // code with scope: total length, code, scope document
            if (auto fault = need(4, end)) return fault;
            const std::size_t start = pos_;
            const std::uint32_t total = read_u32(data_ + pos_);
            // The smallest is 14: 4 for the total, 5 for an empty string with its length, 5 for an
            // empty scope document. The total counts its own four bytes, hence scope_end is
            // measured from `start`.
            if (total < 14 || total > end - pos_) return fmt::format("a code with scope announces {} bytes", total);
            pos_ += 4;
            const std::size_t scope_end = start + total;
            if (auto fault = string(scope_end)) return fault;
            // The scope must fill what is left of the element exactly.
            if (scope_end - pos_ < 5 || read_u32(data_ + pos_) != scope_end - pos_)
                return std::string("a code with scope's scope does not fill it");
            return open_document(pos_, scope_end);
        }
        case 0x10:  // 32-bit integer
            return fixed(4, end);
        case 0x13:  // decimal128
            return fixed(16, end);
        default:
            return fmt::format("an element has the unknown type 0x{:02x}", type);
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::vector<std::size_t> ends_;
};

// A document at `at` that must lie within `limit`; its length through `length`.
std::optional<std::string> document_at(const std::uint8_t* data, std::size_t at, std::size_t limit,
                                       std::size_t& length) {
    if (limit < at || limit - at < 5) return std::string("a document is cut off");
    // Set before the walk so that the callers can step past the document; they use it only when no
    // fault comes back.
    length = read_u32(data + at);
    if (length < 5 || length > limit - at) return fmt::format("a document announces {} bytes", length);
    return bson_document_fault(data + at, length);
}

// The checks below read a message from just after its four length bytes (`body`, `size`
// bytes of it), so that a reader may hold those four apart from the rest.
constexpr std::size_t kBodyHeaderBytes = kWireHeaderBytes - 4;

std::optional<std::string> op_msg_fault(const std::uint8_t* data, std::size_t size) {
    // Header, flags, one kind byte and the smallest document: 12 + 4 + 1 + 5 = 22 bytes. This also
    // keeps `end` past the first section's start once the checksum is taken off.
    if (size < kBodyHeaderBytes + 4 + 1 + 5) return std::string("an OP_MSG too short for its body");
    const std::uint32_t flags = read_u32(data + kBodyHeaderBytes);
    if ((flags & ~kKnownFlags) & 0xFFFFu) return fmt::format("an OP_MSG with the unknown flags 0x{:x}", flags);
    std::size_t end = size;
    // The checksum is the last four bytes; it is cut off, not verified.
    if (flags & kChecksumPresent) end -= 4;
    std::size_t pos = kBodyHeaderBytes + 4;
    int bodies = 0;
    while (pos < end) {
        const std::uint8_t kind = data[pos++];
        std::size_t length = 0;
        if (kind == 0) {
            if (auto fault = document_at(data, pos, end, length)) return fault;
            pos += length;
            ++bodies;
        } else if (kind == 1) {
            if (end - pos < 4) return std::string("a document sequence is cut off");
            const std::uint32_t section = read_u32(data + pos);
            if (section < 5 || section > end - pos) return fmt::format("a document sequence announces {} bytes", section);
            // The section's length counts its own four bytes, so the end is taken before pos steps
            // over them.
            const std::size_t section_end = pos + section;
            pos += 4;
            const void* zero = std::memchr(data + pos, 0, section_end - pos);
            if (!zero) return std::string("a document sequence's name runs past its end");
            pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) + 1;
            // A sequence may hold no documents. The loop ends exactly on section_end, as
            // document_at admits no document past it.
            while (pos < section_end) {
                if (auto fault = document_at(data, pos, section_end, length)) return fault;
                pos += length;
            }
        } else {
            return fmt::format("an OP_MSG section of the unknown kind {}", kind);
        }
    }
    // Sections may come in either order, so the body is counted and judged once all are read.
    if (bodies != 1) return fmt::format("an OP_MSG with {} body sections", bodies);
    return std::nullopt;
}

std::optional<std::string> op_reply_fault(const std::uint8_t* data, std::size_t size) {
    // Twenty bytes of fixed fields follow the header, the document count last: the documents start
    // at 32 and the count is read at 28.
    constexpr std::size_t kDocuments = kBodyHeaderBytes + 20;
    if (size < kDocuments) return std::string("an OP_REPLY too short for its fields");
    const std::int32_t returned = read_i32(data + kDocuments - 4);
    if (returned < 0) return fmt::format("an OP_REPLY that returns {} documents", returned);
    std::size_t pos = kDocuments;
    std::int64_t found = 0;
    while (pos < size) {
        std::size_t length = 0;
        if (auto fault = document_at(data, pos, size, length)) return fault;
        pos += length;
        ++found;
    }
    if (found != returned) return fmt::format("an OP_REPLY that says {} documents and holds {}", returned, found);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> wire_length_fault(std::uint32_t announced) {
    if (announced < kWireHeaderBytes || announced > kMaxWireMessageBytes)
        return fmt::format("a message announces {} bytes", announced);
    return std::nullopt;
}

std::optional<std::string> wire_reply_fault(const std::uint8_t* data, std::size_t size) {
    if (size < kWireHeaderBytes) return std::string("a message shorter than its header");
    // The length field counts itself, so it equals `size` here while the body passed on is four
    // bytes shorter.
    if (read_u32(data) != size) return std::string("a message whose length does not match its header");
    return wire_body_fault(data + 4, size - 4);
}

std::optional<std::string> wire_body_fault(const std::uint8_t* body, std::size_t size) {
    if (size < kBodyHeaderBytes) return std::string("a message shorter than its header");
    // The opcode is the header's last field, at offset 8 of a body that lacks the length bytes.
    const std::int32_t opcode = read_i32(body + kBodyHeaderBytes - 4);
    switch (opcode) {
    case kOpMsg:
        return op_msg_fault(body, size);
    case kOpReply:
        return op_reply_fault(body, size);
    case kOpCompressed:
        return std::string("a compressed message, which was not asked for");
    default:
        return fmt::format("a message of the unknown opcode {}", opcode);
    }
}

std::optional<std::string> bson_document_fault(const std::uint8_t* data, std::size_t size) {
    return BsonWalk(data, size).run();
}

}  // namespace zentrova::infrastructure::database::mongodb
