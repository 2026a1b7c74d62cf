#include "infrastructure/database/pg_wake_signal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zentrova::infrastructure::database {

PgWakeSignal::PgWakeSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

PgWakeSignal::~PgWakeSignal() {
    if (fd_ >= 0) close(fd_);
}

void PgWakeSignal::notify() const {
    std::uint64_t one = 1;
    // A full counter already means "signalled"; nothing else can go wrong worth reporting.
    [[maybe_unused]] auto written = write(fd_, &one, sizeof one);
}

}  // namespace zentrova::infrastructure::database
