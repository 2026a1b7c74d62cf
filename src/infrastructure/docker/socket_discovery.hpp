// Where the container engine's socket is: DOCKER_HOST when set, else the first socket of
// the desktop engines found in the home directory, else the system socket.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::infrastructure::docker {

inline constexpr const char* kSystemDockerSocket = "/var/run/docker.sock";

struct DiscoveryInputs {
    std::optional<std::string> docker_host;  // DOCKER_HOST (unset, empty and non-UTF-8 read as none)
    std::optional<std::filesystem::path> home;
    std::filesystem::path system_socket = kSystemDockerSocket;

    // The process environment: DOCKER_HOST, and HOME or else the account's home directory.
    static DiscoveryInputs from_environment();
};

struct DiscoveredSocket {
    enum class Source { DockerHost, Candidate, Default };
    Source source = Source::Default;
    std::string socket_path;
};

// The candidate sockets in the order they are tried.
std::vector<std::filesystem::path> socket_candidates(const DiscoveryInputs& inputs);

// Never fails: with nothing found, the system socket is the engine client's default.
DiscoveredSocket discover_socket(const DiscoveryInputs& inputs);

}  // namespace zentrova::infrastructure::docker
