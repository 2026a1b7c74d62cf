// How long a call waits for a database server that accepted the connection but stopped
// answering (a frozen host keeps the socket open and silent).
#pragma once

#include <chrono>

namespace zentrova::base {

// 30 s. The end-to-end tests, which freeze a real server, shorten it through the variable
// ZENTROVA_TEST_PEER_TIMEOUT_MS (whole milliseconds) instead of waiting that long each.
std::chrono::milliseconds peer_answer_timeout();

}  // namespace zentrova::base
