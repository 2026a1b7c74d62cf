// A MongoDB server reached over TLS: the driver's connections (its own sockets, TLS over them
// with the URL's CA, and the reply check on top) read and write through it, and a Stop still
// ends a call on a server that froze.
#include "infrastructure/database/mongodb/checked_stream.hpp"
#include "infrastructure/database/mongodb/mongodb_repository.hpp"
#include "support/private_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace zentrova::tests {
namespace {

using infrastructure::database::mongodb::MongoDBRepository;
using namespace std::chrono_literals;

// The CA, certificate and key of the test script's TLS Redis, which name localhost.
struct Certificates {
    std::string ca, certificate, key;
};

std::optional<Certificates> test_certificates() {
    const char* ca = std::getenv("ZENTROVA_TEST_REDIS_CA");
    if (!ca || !*ca) return std::nullopt;
    auto dir = std::filesystem::path(ca).parent_path();
    return Certificates{ca, (dir / "server.crt").string(), (dir / "server.key").string()};
}

TEST(MongoTls, CallsRunOverTlsAndAStopEndsAFrozenOne) {
    auto certificates = test_certificates();
    if (!certificates) GTEST_SKIP() << "ZENTROVA_TEST_REDIS_CA is unset (scripts/test exports it)";
    auto peer = support::PrivatePeer::ferretdb_tls(certificates->certificate, certificates->key);
    if (!peer) GTEST_SKIP() << "ZENTROVA_TEST_FERRETDB_BIN is unset (scripts/test exports it)";
    const std::string base = "mongodb://localhost:" + std::to_string(peer->port()) + "/tls?directConnection=true&tls=true";

    auto repo = MongoDBRepository::connect_url(base + "&tlsCAFile=" + certificates->ca);
    repo->execute_query("db.t.insertOne({a: 1})");
    EXPECT_EQ(repo->execute_query("db.t.countDocuments({})").rows.at(0).at(0),
              domain::entities::CellValue::integer(1));

    peer->freeze();
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    auto call = std::async(std::launch::async, [&, tx = std::move(pid_tx)]() mutable {
        try {
            repo->execute_query_cancellable("db.t.countDocuments({})", std::move(tx));
            return std::string("answered");
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    });
    pid_rx.recv();
    std::this_thread::sleep_for(300ms);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(repo->cancel_query(-1));
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_NE(call.get().find(infrastructure::database::mongodb::kStoppedCallText), std::string::npos);
    peer->thaw();
    EXPECT_EQ(repo->execute_query("db.t.countDocuments({})").rows.at(0).at(0),
              domain::entities::CellValue::integer(1));
}

}  // namespace
}  // namespace zentrova::tests
