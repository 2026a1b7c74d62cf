/*
 * Counts a process's connections by joining two views in /proc. The links of its open descriptors
 * give the inode numbers of its sockets, and the kernel's TCP tables give the state and remote
 * port for an inode. Rows with an inode the process does not hold are skipped.
 */
#include "support/process_sockets.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace zentrova::tests::support {
namespace {

// A set, so a socket open under two descriptors counts once. If the directory cannot be opened,
// the loop has no entries and the result is empty, which makes the final count 0.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        std::error_code link_error;
        const std::string target = std::filesystem::read_symlink(entry.path(), link_error).string();
        constexpr std::string_view prefix = "socket:[";
        // For example "socket:[12345]" has 14 characters; less the 8 of the prefix and the closing
        // bracket, that leaves the 5 of "12345".
        if (!link_error && target.rfind(prefix, 0) == 0 && target.back() == ']')
            inodes.insert(target.substr(prefix.size(), target.size() - prefix.size() - 1));
    }
    return inodes;
}

// Rows of /proc/net/tcp{,6}: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...",
// addresses as HEX_IP:HEX_PORT, state 01 for established.
int count_in(const char* table, const std::set<std::string>& inodes, std::uint16_t port) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto colon = remote.rfind(':');
        if (colon == std::string::npos || state != "01" || !inodes.count(inode)) continue;
        // The port is in hexadecimal: a remote address ending in ":1538" is port 5432.
        if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port) ++count;
    }
    return count;
}

}  // namespace

int established_connections_to(pid_t pid, std::uint16_t port) {
    const auto inodes = socket_inodes(pid);
    return count_in("/proc/net/tcp", inodes, port) + count_in("/proc/net/tcp6", inodes, port);
}

}  // namespace zentrova::tests::support
