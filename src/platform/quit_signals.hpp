// SIGTERM and SIGINT end the program the way closing its window does: its main loop returns,
// and the program closes its connections and stops their threads before it exits. Left to the
// signals' default the process ended without that, and a handler that exited from inside the
// signal would have left those threads running into the tear-down of the libraries they use.
#pragma once

#include <functional>

namespace zentrova::platform {

// While alive, either signal runs `quit` on the default main context (the loop that runs
// there must be the one `quit` ends).
class QuitOnSignals {
public:
    explicit QuitOnSignals(std::function<void()> quit);
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    std::function<void()> quit_;
    unsigned sources_[2] = {0, 0};
};

}  // namespace zentrova::platform
