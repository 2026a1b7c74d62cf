/*
 * Gathers the process settings first, then settles on one socket path from them and from what
 * exists on disk. from_environment fills DiscoveryInputs; discover_socket takes docker_host if
 * present and otherwise walks the list from socket_candidates until a path exists. The Source in
 * the result tells which route gave the path, since different routes can give the same one.
 */
#include "infrastructure/docker/socket_discovery.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zentrova::infrastructure::docker {
namespace {

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of bytes that follow: 0xC3 >> 5 is 6, so one. 4 marks a
        // byte that cannot start a character, such as 0x80.
        std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        // i + extra is the index of the character's last byte, so a text cut short is refused
        // before the loop reads past its end.
        if (extra == 4 || i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

DiscoveryInputs DiscoveryInputs::from_environment() {
    DiscoveryInputs inputs;
    if (const char* host = std::getenv("DOCKER_HOST"); host && *host && valid_utf8(host)) inputs.docker_host = host;
    if (const char* home = std::getenv("HOME"); home && *home) {
        inputs.home = home;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        inputs.home = entry->pw_dir;
    }
    return inputs;
}

std::vector<std::filesystem::path> socket_candidates(const DiscoveryInputs& inputs) {
    std::vector<std::filesystem::path> candidates;
    if (inputs.home) {
        for (const char* relative : {".colima/default/docker.sock", ".docker/run/docker.sock", ".orbstack/run/docker.sock",
                                     ".rd/docker.sock", ".local/share/containers/podman/machine/podman.sock"})
            candidates.push_back(*inputs.home / relative);
    }
    candidates.push_back(inputs.system_socket);
    return candidates;
}

DiscoveredSocket discover_socket(const DiscoveryInputs& inputs) {
    if (inputs.docker_host && !inputs.docker_host->empty()) {
        constexpr std::string_view kScheme = "unix://";
        const std::string& host = *inputs.docker_host;
        if (host.rfind(kScheme, 0) == 0) return {DiscoveredSocket::Source::DockerHost, host.substr(kScheme.size())};
        // Any other form is handed to the Unix-socket defaults.
        return {DiscoveredSocket::Source::DockerHost, inputs.system_socket.string()};
    }
    for (const auto& candidate : socket_candidates(inputs)) {
        // Metadata that can be read, following symbolic links; the kind of file is not tested.
        std::error_code error;
        // The error_code form does not throw on a path that cannot be examined, so the next
        // candidate still gets its turn.
        auto status = std::filesystem::status(candidate, error);
        if (!error && std::filesystem::exists(status))
            return {DiscoveredSocket::Source::Candidate, candidate.string()};
    }
    return {DiscoveredSocket::Source::Default, inputs.system_socket.string()};
}

}  // namespace zentrova::infrastructure::docker
