// A page's view of the bridge for end-to-end tests: calls over the served WebSocket, waiting
// for the reply with the call's id (events and other replies in between are passed over).
#pragma once

#include "support/serve_process.hpp"
#include "support/ws_client.hpp"

#include "base/json.hpp"

#include <chrono>
#include <string>

namespace zentrova::tests::support {

class BridgeClient {
public:
    explicit BridgeClient(const ServeProcess& server, std::chrono::seconds reply_limit = std::chrono::seconds(30));

    // The reply envelope of one call; throws when none comes within the limit.
    base::Json call(const std::string& cmd, base::Json args = base::Json::object());
    // The value of a call expected to succeed (a failure is reported to the test).
    base::Json ok(const std::string& cmd, base::Json args = base::Json::object());
    // The message of a call expected to fail.
    std::string failure(const std::string& cmd, base::Json args = base::Json::object());

private:
    WsClient ws_;
    std::chrono::seconds reply_limit_;
    int next_id_ = 0;
};

}  // namespace zentrova::tests::support
