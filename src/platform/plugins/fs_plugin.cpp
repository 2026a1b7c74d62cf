/*
 * Writes bytes or text to a file from a background task, within the scope that came with the
 * request. Both commands read their arguments, move the request into the task and end in
 * write_scoped_file. There the path is resolved, the result is checked against the scope, and that
 * same result is opened. Failures leave as exceptions whose texts show the path as the page gave
 * it.
 */
#include "platform/plugins/fs_plugin.hpp"

#include "platform/plugins/file_scope.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zentrova::platform::plugins {
namespace {

// Owns one descriptor and closes it on every way out, exceptions included. Copying is disabled
// because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the error a deferred write may only surface here.
    int close_now() {
        int rc = ::close(fd_);
        // Cleared even when close fails: Linux has released the number by then, and a second close
        // from the destructor could hit a file opened since.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

std::string system_error_text(int code) { return std::strerror(code); }

}  // namespace

void write_scoped_file(std::string_view requested, std::string_view bytes, const std::vector<std::string>& scope,
                       std::string_view identifier) {
    std::filesystem::path target = resolve_write_target(requested);
    if (!within_scope(target, scope, identifier))
        throw std::runtime_error(fmt::format("forbidden path: {} is outside the file-access scope", requested));

    // An existing file is emptied on opening, so with no bytes to write the loop is skipped and an
    // empty file remains.
    FileDescriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (file.get() < 0)
        throw std::runtime_error(fmt::format("failed to open {}: {}", requested, system_error_text(errno)));
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            throw std::runtime_error(fmt::format("failed to write {}: {}", requested, system_error_text(errno)));
        }
        // write may take fewer bytes than asked; the next round goes on from there.
        written += static_cast<std::size_t>(n);
    }
    if (file.close_now() != 0)
        throw std::runtime_error(fmt::format("failed to write {}: {}", requested, system_error_text(errno)));
}

void register_fs_plugin(PluginRegistry& registry, std::string identifier) {
    registry.add("fs", "write_file", [identifier](PluginRequest request) {
        PluginArgs args("write_file", request.args);
        std::string path = args.string("path");
        std::string data = args.bytes("data");
        answer_in_background(std::move(request), [identifier, path, data = std::move(data)](const PluginRequest& call) {
            // The scope is read from the request handed back to the task, so each write is judged
            // by its own call's grant.
            write_scoped_file(path, data, call.scope, identifier);
            return Json(nullptr);
        });
    });
    registry.add("fs", "write_text_file", [identifier](PluginRequest request) {
        PluginArgs args("write_text_file", request.args);
        std::string path = args.string("path");
        std::string contents = args.string("contents");
        answer_in_background(std::move(request),
                             [identifier, path, contents = std::move(contents)](const PluginRequest& call) {
                                 write_scoped_file(path, contents, call.scope, identifier);
                                 return Json(nullptr);
                             });
    });
}

}  // namespace zentrova::platform::plugins
