// How far the peer of a TCP socket has read: the bytes it acknowledged so far.
//
// The loopback server uses it to tell how much of what it handed to libsoup is still queued
// in the process or the kernel (libsoup does not say), so it can stop handing more to a page
// that is behind.
#pragma once

#include <cstdint>
#include <optional>

namespace zentrova::platform {

// Bytes of the connection's outgoing stream the peer acknowledged; none when the socket does
// not report it (not TCP, or a kernel without the counter).
std::optional<std::uint64_t> tcp_bytes_acked(int fd);

}  // namespace zentrova::platform
