// The fake container engine as a program, for browser tests of the running application:
//   fake_docker_engine --socket PATH
// prints "Fake Docker engine listening on unix://PATH" once it accepts connections and
// runs until SIGTERM or SIGINT. Its state is seeded and read through the /_fake/ paths.
#include "fakes/docker_engine/fake_docker_engine.hpp"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string socket;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) socket = argv[++i];
    if (socket.empty()) {
        std::fprintf(stderr, "usage: fake_docker_engine --socket PATH\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    zentrova::tests::fakes::FakeDockerEngine engine(socket);
    std::printf("Fake Docker engine listening on %s\n", engine.docker_host().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
