// The TCP connections one process holds, read from /proc, so a test can say what that process
// left open without counting clients other tests keep on a shared server.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zentrova::tests::support {

// Established TCP connections (IPv4 and IPv6) that process `pid` holds to a peer on `port`.
int established_connections_to(pid_t pid, std::uint16_t port);

}  // namespace zentrova::tests::support
