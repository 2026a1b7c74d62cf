/*
 * Runs a database server as a child process with its files in a temporary directory, and counts it
 * as started once its loopback port accepts a TCP connection. The factories pick the port and
 * build the command line, then hand over to start(), which spawns the server and polls that port.
 * freeze() and thaw() record the stopped state in a flag, which the destructor reads to decide
 * whether the server must be continued.
 */
#include "support/private_peer.hpp"

#include "support/process_stop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zentrova::tests::support {

namespace {

// Only the TCP connect is tried and no protocol bytes are sent, so a refused connection simply
// means "not yet" to the polling caller.
bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::unique_ptr<PrivatePeer> PrivatePeer::redis() {
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<PrivatePeer> peer(new PrivatePeer);
    peer->port_ = free_loopback_port();
    peer->start({"redis-server", "--port", std::to_string(peer->port_), "--bind", "127.0.0.1", "--save", "",
                 "--appendonly", "no", "--dir", peer->dir_.path().string()});
    return peer;
}

bool PrivatePeer::start_ferretdb(const std::vector<std::string>& listen) {
    const char* binary = std::getenv("ZENTROVA_TEST_FERRETDB_BIN");
    // An empty variable counts as unset. The factories turn this false into nullptr, whereas a
    // server that fails to start throws.
    if (!binary || !*binary) return false;
    auto data = dir_.path() / "data";
    auto state = dir_.path() / "state";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(state);
    std::vector<std::string> argv{binary, "--handler=sqlite", "--sqlite-url=file:" + data.string() + "/",
                                  "--telemetry=disable", "--log-level=warn", "--debug-addr=127.0.0.1:0",
                                  "--state-dir=" + state.string()};
    argv.insert(argv.end(), listen.begin(), listen.end());
    start(argv);
    return true;
}

std::unique_ptr<PrivatePeer> PrivatePeer::ferretdb() {
    std::unique_ptr<PrivatePeer> peer(new PrivatePeer);
    peer->port_ = free_loopback_port();
    if (!peer->start_ferretdb({"--listen-addr=127.0.0.1:" + std::to_string(peer->port_)})) return nullptr;
    return peer;
}

std::unique_ptr<PrivatePeer> PrivatePeer::ferretdb_tls(const std::string& certificate, const std::string& key) {
    std::unique_ptr<PrivatePeer> peer(new PrivatePeer);
    peer->port_ = free_loopback_port();
    // The plain listener gets a free port that is not kept, so port() and the polling in start()
    // concern the TLS listener alone.
    if (!peer->start_ferretdb({"--listen-addr=127.0.0.1:" + std::to_string(free_loopback_port()),
                               "--listen-tls=127.0.0.1:" + std::to_string(peer->port_),
                               "--listen-tls-cert-file=" + certificate, "--listen-tls-key-file=" + key}))
        return nullptr;
    return peer;
}

void PrivatePeer::start(const std::vector<std::string>& argv) {
    process_.emplace(argv, Environment{}, dir_.path() / "server.log");
    // 300 tries with 100 ms between them give the server about 30 seconds. port_ must be set
    // before this loop.
    for (int i = 0; i < 300; ++i) {
        if (accepts(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the test's own " + argv.front() + " did not start");
}

void PrivatePeer::freeze() {
    stop_process(process_->pid());
    frozen_ = true;
}

void PrivatePeer::thaw() {
    continue_process(process_->pid());
    frozen_ = false;
}

PrivatePeer::~PrivatePeer() {
    // This body runs before the members are destroyed, so the signal precedes the destruction of
    // process_.
    if (frozen_ && process_) ::kill(process_->pid(), SIGCONT);  // no wait: it is stopped next
}

}  // namespace zentrova::tests::support
