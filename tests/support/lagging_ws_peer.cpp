/*
 * Speaks the client side of WebSocket by hand over a blocking socket. The constructor connects and
 * completes the HTTP upgrade; after that, bytes leave the kernel only when a caller asks for a
 * frame. Received data collects in one buffer, from which the frame parser removes whole frames,
 * so bytes that arrive early wait there for the next call. Both reading methods are built on that
 * parser, and every send goes through a single write loop.
 */
#include "support/lagging_ws_peer.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zentrova::tests::support {

LaggingPeer::LaggingPeer(std::uint16_t port, const std::string& token) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The size is set before connecting because TCP settles its window scaling during the
    // connection handshake.
    int small = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect");
    }
    write_all(fmt::format("GET /ipc?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Extensions: permessage-deflate; "
                          "client_max_window_bits\r\n\r\n",
                          token, port));
    while (buffer_.find("\r\n\r\n") == std::string::npos)
        if (!fill()) throw std::runtime_error("the server closed the socket during the handshake");
    // The server's first frames may arrive together with the response headers. Only the headers
    // are cut off here, and the rest stays buffered for next_frame().
    auto end = buffer_.find("\r\n\r\n") + 4;
    handshake_ = buffer_.substr(0, end);
    buffer_.erase(0, end);
}

LaggingPeer::~LaggingPeer() { ::close(fd_); }

void LaggingPeer::send_text(const std::string& text) { send_frame(0x1, text, true); }

void LaggingPeer::send_frame(int opcode, std::string_view text, bool fin) { write_all(masked_frame(opcode, text, fin)); }

std::string LaggingPeer::masked_frame(int opcode, std::string_view text, bool fin) {
    std::string frame;
    // 14 is the largest overhead: 2 header bytes, 8 of extended length and 4 of mask.
    frame.reserve(text.size() + 14);
    frame += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f));
    const std::uint64_t length = text.size();
    // Lengths up to 125 fit in the second byte, while 126 and 127 there announce a 2-byte or
    // 8-byte length, high byte first. A payload of 300 bytes gives 0xfe, 0x01, 0x2c. The 0x80 bit
    // marks the frame as masked, which the protocol demands of clients.
    if (length < 126) {
        frame += static_cast<char>(0x80 | length);
    } else if (length <= 0xffff) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xff);
    }
    // The protocol sends the mask along with the frame, so the receiver can undo the XOR whatever
    // the four bytes are; a fixed value keeps the frames reproducible.
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    return frame;
}

std::string LaggingPeer::next_text() {
    for (;;) {
        auto frame = next_frame();
        // A close frame and a bare end of stream are treated alike here. Other frames that are not
        // text, such as pings, are skipped without an answer.
        if (!frame || frame->opcode == 0x8) throw std::runtime_error("the server closed the socket");
        if (frame->opcode == 0x1) return frame->payload;
    }
}

LaggingPeer::Closing LaggingPeer::read_until_closed(int limit_ms) {
    Closing closing;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        // The socket is polled only when too little is buffered to start a frame. Data already
        // taken from the kernel would not make poll report anything, so waiting then could time
        // out with frames still in hand.
        if (buffer_.size() < 2) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0)
                throw std::runtime_error("the server did not close the socket in time");
        }
        auto frame = next_frame();
        // The stream ended without a close frame, so `code` stays empty.
        if (!frame) return closing;
        if (frame->opcode == 0x1) ++closing.texts;
        if (frame->opcode == 0x8) {
            // The code is the first two payload bytes, high byte first: 0x03 and 0xe8 give 3 * 256
            // + 232 = 1000. A shorter payload carries no code.
            if (frame->payload.size() >= 2)
                closing.code = static_cast<std::uint16_t>((static_cast<unsigned char>(frame->payload[0]) << 8) |
                                                          static_cast<unsigned char>(frame->payload[1]));
            return closing;
        }
    }
}

std::optional<LaggingPeer::Frame> LaggingPeer::next_frame() {
    // Nothing is removed from the buffer until the whole frame is present, so each need() counts
    // from the frame's first byte and not from the last part parsed.
    if (!need(2)) return std::nullopt;
    const int opcode = static_cast<unsigned char>(buffer_[0]) & 0x0f;
    // The mask drops the top bit, leaving the 7-bit length. No masking key is expected, so the
    // payload is taken to start right after the length.
    auto length = static_cast<std::uint64_t>(static_cast<unsigned char>(buffer_[1]) & 0x7f);
    std::size_t header = 2;
    if (length == 126 || length == 127) {
        std::size_t bytes = length == 126 ? 2 : 8;
        if (!need(2 + bytes)) return std::nullopt;
        length = 0;
        // Each step shifts the earlier bytes up by eight bits, so 0x01, 0x2c becomes 256 + 44 =
        // 300.
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(buffer_[2 + i]);
        header += bytes;
    }
    if (!need(header + length)) return std::nullopt;
    Frame frame{opcode, buffer_.substr(header, length)};
    buffer_.erase(0, header + length);
    return frame;
}

void LaggingPeer::write_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process. A partial send continues from `sent`.
        ssize_t got = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (got <= 0) throw std::runtime_error("the server closed the socket");
        sent += static_cast<std::size_t>(got);
    }
}

bool LaggingPeer::fill() {
    char chunk[65536];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

bool LaggingPeer::need(std::size_t bytes) {
    // Blocks until enough has arrived or the stream ends. One fill may bring in more than was
    // asked for, and the surplus serves later frames.
    while (buffer_.size() < bytes)
        if (!fill()) return false;
    return true;
}

}  // namespace zentrova::tests::support
