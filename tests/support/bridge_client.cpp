/*
 * Sends numbered JSON commands over one WebSocket and blocks until the reply with the same number
 * arrives. Both expectation helpers go through that one call, then check the reply's `ok` flag and
 * extract what the test wants from `value`.
 */
#include "support/bridge_client.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentrova::tests::support {

using base::Json;

BridgeClient::BridgeClient(const ServeProcess& server, std::chrono::seconds reply_limit) : reply_limit_(reply_limit) {
    ws_.connect("http://127.0.0.1:" + std::to_string(server.port()) + "/ipc?token=" + server.token());
}

Json BridgeClient::call(const std::string& cmd, Json args) {
    int id = ++next_id_;
    ws_.send(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    for (;;) {
        // The limit is handed to each receive afresh, so an unrelated message restarts the wait.
        auto text = ws_.recv(reply_limit_);
        if (!text) throw std::runtime_error("no reply to " + cmd);
        Json reply = Json::parse(*text);
        if (reply.contains("id") && reply["id"] == id) return reply;
    }
}

Json BridgeClient::ok(const std::string& cmd, Json args) {
    Json reply = call(cmd, std::move(args));
    // EXPECT_EQ records a mismatch without ending the test, so the value is still returned.
    EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
    return reply["value"];
}

std::string BridgeClient::failure(const std::string& cmd, Json args) {
    Json reply = call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], false) << cmd << ": " << reply.dump();
    return reply["value"].is_object() ? reply["value"].value("message", "") : reply["value"].dump();
}

}  // namespace zentrova::tests::support
