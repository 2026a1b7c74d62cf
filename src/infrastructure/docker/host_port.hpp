// Whether a port of this computer's loopback address can still be published. The engine
// only learns of a taken port when the container starts (or not at all, when the other
// listener binds differently), and a saved connection to that port would reach the other
// server, so creation asks the host first.
#pragma once

#include <cstdint>

namespace zentrova::infrastructure::docker {

// False when something on this computer already listens on 127.0.0.1:`port` (or on every
// address at that port).
bool host_port_is_free(std::uint16_t port);

}  // namespace zentrova::infrastructure::docker
