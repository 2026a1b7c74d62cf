// The fake container engine as a program, for browser tests of the running application:
//   fake_docker_engine --socket PATH
// prints "Fake Docker engine listening on unix://PATH" once it accepts connections and
// runs until SIGTERM or SIGINT. Its state is seeded and read through the /_fake/ paths
// (JSON bodies; with or without the "/v1.47" prefix):
//   POST   /_fake/containers      {"Name", "Image", "State", "Labels", "Env", "PortBindings", "Mounts"} -> {"Id"}
//   DELETE /_fake/containers/REF  removes a container as someone outside the program would
//   POST   /_fake/images          {"RepoTag", "Size", "Id", "Created"}
//   POST   /_fake/volumes         {"Name", "Labels"}
//   POST   /_fake/pull            {"steps": [{"record": {...} | "line": "...", "delayMs": N}]}
//   POST   /_fake/fail            {"method", "path" ("*" = one segment), "status" (0 = drop), "message", "times"}
//   DELETE /_fake/fail            forgets every injected failure
//   POST   /_fake/health          {"healthyAfter": N}  inspections before "healthy"; -1 never
//   POST   /_fake/logs            {"container", "frames": [[stream, text]], "chunk", "break"}
//   POST   /_fake/stats           {"container", "sample"}
//   POST   /_fake/down, /_fake/up engine requests dropped unanswered / answered again
//   GET    /_fake/requests        every engine request: {"method", "target", "path", "query", "body"}
//   DELETE /_fake/requests
//   GET    /_fake/state           {"containers" (as inspected), "images", "volumes"}
//   POST   /_fake/reset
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
