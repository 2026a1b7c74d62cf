// TCP_INFO read through the kernel's own header, kept apart from glib's socket headers.
#include "platform/tcp_progress.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace zentrova::platform {

std::optional<std::uint64_t> tcp_bytes_acked(int fd) {
    struct tcp_info info {};
    socklen_t size = sizeof(info);
    // The kernel writes back into size how many bytes it filled, and the check below compares that
    // with the end of the field.
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    // Older kernels fill a shorter structure.
    if (size < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked)) return std::nullopt;
    return info.tcpi_bytes_acked;
}

std::optional<std::uint64_t> tcp_bytes_received(int fd) {
    struct tcp_info info {};
    socklen_t size = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    if (size < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received)) return std::nullopt;
    return info.tcpi_bytes_received;
}

// A failed read counts as 0, so a caller that adds this to a bound simply gets no extra allowance.
std::uint64_t tcp_receive_buffer(int fd) {
    int bytes = 0;
    socklen_t size = sizeof(bytes);
    // A negative value is refused before the cast, which would otherwise turn it into a huge
    // unsigned size.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0 || bytes < 0) return 0;
    return static_cast<std::uint64_t>(bytes);
}

}  // namespace zentrova::platform
