// How far the two directions of a TCP socket have come: the bytes its peer acknowledged, and
// the bytes it received from its peer.
//
// The loopback server uses them to tell what libsoup holds that it does not report: how much
// of what it handed over is still queued in the process or the kernel, so it can stop handing
// more to a page that is behind, and how much a page has sent since its last whole message,
// so a message in fragments without end is refused as one that is too large.
#pragma once

#include <cstdint>
#include <optional>

namespace zentrova::platform {

// Bytes of the connection's outgoing stream the peer acknowledged; none when the socket does
// not report it (not TCP, or a kernel without the counter).
std::optional<std::uint64_t> tcp_bytes_acked(int fd);

// Bytes of the connection's incoming stream received so far (read by the process or not);
// none when the socket does not report it.
std::optional<std::uint64_t> tcp_bytes_received(int fd);

// The kernel's receive buffer for the socket, in bytes; 0 when it cannot be read.
std::uint64_t tcp_receive_buffer(int fd);

}  // namespace zentrova::platform
