#include "platform/plugins/process_plugin.hpp"

#include "base/environment.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zentrova::platform::plugins {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// Ends the process without running static destructors while worker threads may still be
// using the objects they would destroy; everything the program keeps is committed as written.
[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

std::filesystem::path current_executable() {
    if (auto image = base::get_env("APPIMAGE"); image && !image->empty()) return *image;
    std::string link(PATH_MAX, '\0');
    ssize_t length = ::readlink("/proc/self/exe", link.data(), link.size());
    if (length <= 0) throw std::runtime_error(fmt::format("cannot find the running executable: {}", std::strerror(errno)));
    link.resize(static_cast<std::size_t>(length));
    if (link.ends_with(kDeletedMark)) link.resize(link.size() - kDeletedMark.size());
    return link;
}

std::vector<std::string> current_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

void register_process_plugin(PluginRegistry& registry) {
    registry.add("process", "exit", [](PluginRequest request) {
        PluginArgs args("exit", request.args);
        std::int64_t code = args.optional_integer("code").value_or(0);
        end_process(static_cast<int>(code));
    });
    registry.add("process", "restart", [](PluginRequest request) {
        std::filesystem::path executable = current_executable();
        std::vector<std::string> arguments = current_arguments();
        if (arguments.empty()) arguments.push_back(executable.string());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        // The process image is replaced in place: same process, same arguments, the
        // executable as it is on disk now. Replacing rather than spawning a second process
        // means the new one never races the old for its port or its store; the libraries in
        // use open their descriptors close-on-exec, so none of them leak into the new image.
        ::execv(executable.c_str(), argv.data());
        reply_error(request.respond, fmt::format("failed to restart {}: {}", executable.string(), std::strerror(errno)));
    });
}

}  // namespace zentrova::platform::plugins
