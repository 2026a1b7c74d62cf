#pragma once

#include <chrono>

namespace zentrova::application::commands {

// How long the caller's loop waits for a key detail's one round trip before a worker takes the
// rest over (2 ms: a loopback server answers well within it). Whether a server answers within
// it depends on the machine; tests that need the loop's path on a busy machine give it longer.
std::chrono::milliseconds key_detail_loop_wait();
void set_key_detail_loop_wait(std::chrono::milliseconds wait);

}  // namespace zentrova::application::commands
