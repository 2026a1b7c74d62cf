// The fake model server as a process of its own, for tests that drive the whole program
// from a browser: `zentrova_fake_llm [--port N]` prints one line
// "Fake model server at http://127.0.0.1:PORT" and serves until it is sent SIGTERM or SIGINT.
#include "fakes/llm_providers/fake_llm_server.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--port") == 0) port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
    zentrova::tests::fakes::FakeLlmServer server(port);
    std::printf("Fake model server at http://127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    server.release_stalls();
    return 0;
}
