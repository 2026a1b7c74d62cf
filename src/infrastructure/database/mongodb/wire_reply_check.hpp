// Whether a message a MongoDB server sent is well formed before libmongoc reads it.
//
// libmongoc trusts a reply's framing in places: a document inside a cursor's batch whose
// length or end byte was garbled on the way fails an assertion there and aborts the whole
// program. Every reply is therefore checked whole first: its header, its opcode and layout
// (OP_MSG sections, OP_REPLY document count), and every document, nested ones included, down
// to each element's length and terminator. Only the framing is checked; values are not
// (a string with bytes that are not UTF-8 is the server's data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zentrova::infrastructure::database::mongodb {

// The largest message a server may send (MongoDB's maxMessageSizeBytes).
inline constexpr std::uint32_t kMaxWireMessageBytes = 48'000'000;
inline constexpr std::size_t kWireHeaderBytes = 16;

// What is wrong with the length a message's first four bytes announce, if anything.
std::optional<std::string> wire_length_fault(std::uint32_t announced);

// What is wrong with the whole message `data` (`size` bytes, its announced length), if
// anything; a short description for an error text.
std::optional<std::string> wire_reply_fault(const std::uint8_t* data, std::size_t size);

// The same for a message whose four length bytes were read apart (and passed
// wire_length_fault): `body` holds the `size` bytes that follow them.
std::optional<std::string> wire_body_fault(const std::uint8_t* body, std::size_t size);

// What is wrong with one BSON document spanning exactly `size` bytes, if anything.
std::optional<std::string> bson_document_fault(const std::uint8_t* data, std::size_t size);

}  // namespace zentrova::infrastructure::database::mongodb
