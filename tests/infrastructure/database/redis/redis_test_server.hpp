// The test Redis servers that scripts/test starts, and an independent client for setting
// data up and looking at the server (hiredis's own synchronous client, so that what the
// driver did is checked by other code than the driver's).
//
// ZENTROVA_TEST_REDIS_PORT: the plain server. ZENTROVA_TEST_REDIS_SECURE_PORT, _TLS_PORT,
// _PASSWORD, _CA: the server with a password, ACL users alice and capped, and TLS. Tests
// that need one are skipped without it. Tests run in parallel, so each one that counts or
// scans keys works in a logical database of its own.
#pragma once

#include <hiredis/hiredis.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::tests::redis_support {

inline std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

struct SecureServer {
    int port = 0;
    int tls_port = 0;
    std::string password;
    std::string ca;
};

inline std::optional<int> plain_port() {
    auto port = env("ZENTROVA_TEST_REDIS_PORT");
    if (!port) return std::nullopt;
    return std::stoi(*port);
}

inline std::optional<SecureServer> secure_server() {
    auto port = env("ZENTROVA_TEST_REDIS_SECURE_PORT");
    auto tls = env("ZENTROVA_TEST_REDIS_TLS_PORT");
    auto password = env("ZENTROVA_TEST_REDIS_PASSWORD");
    auto ca = env("ZENTROVA_TEST_REDIS_CA");
    if (!port || !tls || !password || !ca) return std::nullopt;
    return SecureServer{std::stoi(*port), std::stoi(*tls), *password, *ca};
}

inline std::string plain_url(int db) { return "redis://127.0.0.1:" + std::to_string(*plain_port()) + "/" + std::to_string(db); }

// A synchronous hiredis session on the plain server (or one given), in one database.
class Admin {
public:
    explicit Admin(int db, std::optional<int> port = std::nullopt, std::string password = {}) {
        timeval timeout{5, 0};
        context_ = redisConnectWithTimeout("127.0.0.1", port.value_or(*plain_port()), timeout);
        if (!context_ || context_->err) throw std::runtime_error("admin connection failed");
        if (!password.empty()) run({"AUTH", password});
        run({"SELECT", std::to_string(db)});
    }
    ~Admin() { redisFree(context_); }
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;

    // The reply as text: strings and status as they are, integers in decimal, nil as "(nil)",
    // arrays as their elements joined by "|", errors as "ERR:" + text.
    std::string run(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        std::vector<size_t> lengths;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lengths.push_back(a.size());
        }
        auto* reply = static_cast<redisReply*>(
            redisCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data()));
        if (!reply) throw std::runtime_error("admin command failed");
        std::string text = render(reply);
        freeReplyObject(reply);
        return text;
    }

private:
    static std::string render(const redisReply* reply) {
        switch (reply->type) {
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
            return std::string(reply->str, reply->len);
        case REDIS_REPLY_ERROR:
            return "ERR:" + std::string(reply->str, reply->len);
        case REDIS_REPLY_INTEGER:
            return std::to_string(reply->integer);
        case REDIS_REPLY_NIL:
            return "(nil)";
        case REDIS_REPLY_ARRAY: {
            std::string out;
            for (size_t i = 0; i < reply->elements; ++i) {
                if (i) out += "|";
                out += render(reply->element[i]);
            }
            return out;
        }
        }
        return {};
    }

    redisContext* context_ = nullptr;
};

// The value of one "name:value" line of an INFO reply.
inline std::string info_field(const std::string& info, const std::string& name) {
    auto at = info.find(name + ":");
    if (at == std::string::npos) return {};
    auto end = info.find_first_of("\r\n", at);
    return info.substr(at + name.size() + 1, end - at - name.size() - 1);
}

}  // namespace zentrova::tests::redis_support

#define ZT_REQUIRE_REDIS()                                                                   \
    if (!::zentrova::tests::redis_support::plain_port())                                     \
    GTEST_SKIP() << "ZENTROVA_TEST_REDIS_PORT is unset: no Redis test server (scripts/test starts one)"

#define ZT_REQUIRE_SECURE_REDIS(var)                                                          \
    auto var##_holder = ::zentrova::tests::redis_support::secure_server();                   \
    if (!var##_holder) GTEST_SKIP() << "the secured Redis test server is not running (scripts/test starts it)"; \
    auto& var = *var##_holder
