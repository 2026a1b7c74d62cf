// A database server of one test's own (redis-server, FerretDB), which the test may freeze with
// SIGSTOP: the host keeps accepting connections and keeps every socket open, but nothing
// answers, as with a hung or suspended machine. Freezing the shared test servers would stall
// the tests that run beside it.
#pragma once

#include "support/child_process.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zentrova::tests::support {

class PrivatePeer {
public:
    // redis-server without persistence on a free loopback port.
    static std::unique_ptr<PrivatePeer> redis();
    // FerretDB (the binary of ZENTROVA_TEST_FERRETDB_BIN, which scripts/test exports) with its
    // SQLite store in a directory of its own; nullptr when the variable is unset.
    static std::unique_ptr<PrivatePeer> ferretdb();
    // The same, taking TLS connections only (on port()) with the given certificate and key.
    static std::unique_ptr<PrivatePeer> ferretdb_tls(const std::string& certificate, const std::string& key);

    ~PrivatePeer();  // continues a frozen server first, so that it can be stopped
    PrivatePeer(const PrivatePeer&) = delete;
    PrivatePeer& operator=(const PrivatePeer&) = delete;

    std::uint16_t port() const { return port_; }
    void freeze();
    void thaw();

private:
    PrivatePeer() = default;
    void start(const std::vector<std::string>& argv);
    bool start_ferretdb(const std::vector<std::string>& listen);

    TempDir dir_;
    std::uint16_t port_ = 0;
    std::optional<ChildProcess> process_;
    bool frozen_ = false;
};

}  // namespace zentrova::tests::support
