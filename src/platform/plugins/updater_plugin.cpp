/*
 * Finds a newer release in a JSON manifest fetched over HTTP and replaces the installed file with
 * the signed download it names. A check tries the configured endpoints in order, parses the
 * manifest and compares versions; the "check" command then keeps the release in the environment's
 * resource table and gives the page its number. "download_and_install" turns that number back into
 * the stored release. The download is gathered in memory, verified, and only then written beside
 * the target and renamed over it. Failures in these steps are thrown as exceptions, and a throw
 * before the rename leaves the target untouched.
 */
#include "platform/plugins/updater_plugin.hpp"

#include "base/logging.hpp"
#include "platform/plugins/http_client.hpp"
#include "platform/plugins/minisign.hpp"
#include "platform/plugins/plugin_args.hpp"
#include "platform/plugins/process_plugin.hpp"
#include "platform/semver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zentrova::platform::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "zentrova_lib::platform::plugins::updater";

// A missing key and a JSON null both give an empty string, so callers test required fields for
// emptiness and leave optional ones blank. Any other type, such as a number, throws.
std::string text_field(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    if (!found->is_string()) throw std::runtime_error(fmt::format("the release manifest's `{}` is not a text", key));
    return found->get<std::string>();
}

// Throws on the first thing that is missing or malformed; check() takes that as a failed endpoint
// and tries the next one.
UpdateRelease read_manifest(const std::string& body, const std::string& target) {
    // With `false` the parser reports bad input as a discarded value and does not throw, so broken
    // JSON and valid JSON of another shape, such as an array, get the same message.
    Json manifest = Json::parse(body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        throw std::runtime_error("the release manifest is not a JSON object");
    UpdateRelease release;
    release.version = text_field(manifest, "version");
    if (release.version.empty()) throw std::runtime_error("the release manifest names no version");
    release.notes = text_field(manifest, "notes");
    release.pub_date = text_field(manifest, "pub_date");
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object())
        throw std::runtime_error("the release manifest lists no platforms");
    auto entry = platforms->find(target);
    if (entry == platforms->end() || !entry->is_object())
        throw std::runtime_error(fmt::format("the release manifest has no download for {}", target));
    release.url = text_field(*entry, "url");
    release.signature = text_field(*entry, "signature");
    if (release.url.empty() || release.signature.empty())
        throw std::runtime_error(fmt::format("the release manifest's {} entry lacks its url or signature", target));
    // Moved last, since `platforms` and `entry` point into `manifest` and must not be used after
    // this.
    release.raw = std::move(manifest);
    return release;
}

// Strictly greater: with 0.0.78 running, 0.0.79 is an update, while 0.0.78 and 0.0.77 are not.
bool is_newer(const std::string& candidate, const std::string& current) {
    auto next = parse_semver(candidate);
    if (!next) throw std::runtime_error(fmt::format("the release manifest's version {} is not a version", candidate));
    auto running = parse_semver(current);
    if (!running) throw std::runtime_error(fmt::format("the running version {} is not a version", current));
    return compare_semver(*next, *running) > 0;
}

// An update can only be installed where this user may replace the file.
void ensure_replaceable(const fs::path& target) {
    // The rename in replace_file changes an entry of the directory, so the directory must be
    // writable as well as the file.
    if (::access(target.c_str(), W_OK) != 0 || ::access(target.parent_path().c_str(), W_OK) != 0)
        throw std::runtime_error(fmt::format(
            "Cannot install the update: {} is not writable by this user. Install the new version by hand.",
            target.string()));
}

// Writes the new file beside the old one and renames it over it, so the target is at every
// moment either the old file or the complete new one.
void replace_file(const fs::path& target, std::string_view bytes) {
    struct stat info {};
    // Keeps the old file's permission bits, or takes 0755 when there is no file to ask. mkostemp
    // creates the file for its owner alone and without execute permission, so the mode has to be
    // set before the rename.
    mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
    // In the target's own directory because a rename cannot cross file systems. For /opt/app/tool
    // the template is /opt/app/.tool.update-XXXXXX; mkostemp overwrites the X's in place, so
    // `temporary` then holds the real name.
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(fmt::format("Cannot install the update: {}", std::strerror(errno)));
    // Takes the error code as an argument because close and unlink may overwrite errno before the
    // message is built.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw std::runtime_error(fmt::format("Cannot install the update: {}", std::strerror(code)));
    };
    std::size_t written = 0;
    // A write may take fewer bytes than it was offered, so each round goes on from `written`; one
    // interrupted by a signal is simply repeated.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename: otherwise a crash could leave the target's name
    // on an incomplete file.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) fail(errno);
    // Does not go through `fail`, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error(fmt::format("Cannot install the update: {}", std::strerror(code)));
    }
    // Only the directory entry changes, so a program running from the old file keeps its contents
    // until it exits.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error(fmt::format("Cannot install the update: {}", std::strerror(code)));
    }
}

}  // namespace

// Fixed when the program is compiled: a 32-bit build on a 64-bit machine still asks for the 32-bit
// download.
std::string updater_platform_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

// An empty function counts as unset; filling it in here lets download_and_install call it without
// a test.
Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
    if (!settings_.install_target) settings_.install_target = current_executable;
}

// The first endpoint with a usable answer decides, even if that answer is "no update"; only a
// failure moves on to the next. If the first answers 500 and the second 204, the result is none.
// When all fail, the exception carries the last failure and the log has each one.
std::optional<UpdateRelease> Updater::check() const {
    if (settings_.endpoints.empty()) throw std::runtime_error("No update endpoint is configured in this build");
    std::string last_failure;
    for (const std::string& endpoint : settings_.endpoints) {
        try {
            HttpResponse response = http_request(HttpRequest{"GET", endpoint, {{"Accept", "application/json"}}, {}});
            if (response.status == 204) return std::nullopt;
            if (response.status != 200)
                throw std::runtime_error(fmt::format("the release endpoint answered with status {}", response.status));
            UpdateRelease release = read_manifest(response.body, settings_.target);
            if (!is_newer(release.version, settings_.current_version)) return std::nullopt;
            return release;
        } catch (const std::exception& error) {
            last_failure = error.what();
            base::log::warn(kLogTarget, "update check at {} failed: {}", endpoint, last_failure);
        }
    }
    throw std::runtime_error("Could not fetch a valid release manifest: " + last_failure);
}

// The key and the target are checked before the transfer, so an install that cannot succeed fails
// without downloading anything.
void Updater::download_and_install(const UpdateRelease& release,
                                   const std::function<void(const Json&)>& progress) const {
    if (settings_.pubkey.empty()) throw std::runtime_error("No update public key is configured in this build");
    MinisignPublicKey key = parse_minisign_public_key(settings_.pubkey);
    fs::path target = settings_.install_target();
    ensure_replaceable(target);

    std::string bytes;
    const std::uint64_t bound = settings_.max_download_bytes;
    auto too_large = [bound] {
        return std::runtime_error(
            fmt::format("The update is larger than {} bytes, more than any build; nothing was installed.", bound));
    };
    StreamHandlers handlers;
    // The length is optional, so this refuses an oversized download early but cannot replace the
    // check on each chunk. A length equal to the bound is accepted.
    handlers.on_start = [&](long status, std::optional<std::uint64_t> length) {
        if (status >= 400) throw std::runtime_error(fmt::format("Download request failed with status code: {}", status));
        if (length && *length > bound) throw too_large();
        if (length) bytes.reserve(static_cast<std::size_t>(*length));
        progress(Json{{"event", "Started"},
                      {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
    };
    // `bytes` never exceeds `bound`, so the subtraction cannot wrap, whereas adding the sizes
    // might. With a bound of 100 and 90 bytes held, a chunk of 10 is accepted and one of 11
    // throws.
    handlers.on_chunk = [&](std::string_view chunk) {
        // The whole download is held until its signature is checked: a host sending without end
        // would otherwise grow it until the process is killed.
        if (chunk.size() > bound - bytes.size()) throw too_large();
        bytes.append(chunk);
        progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    };
    http_stream(release.url, {{"Accept", "application/octet-stream"}}, handlers);
    // Marks the end of the transfer only; the signature check or the install can still fail after
    // it.
    progress(Json{{"event", "Finished"}});

    // Checks the very bytes in memory that replace_file writes, so no file can change between the
    // check and the install.
    try {
        verify_minisign(key, bytes, release.signature);
    } catch (const SignatureError& error) {
        throw std::runtime_error(
            fmt::format("The update's signature could not be verified ({}); nothing was installed.", error.what()));
    }
    replace_file(target, bytes);
    base::log::info(kLogTarget, "installed version {} over {}", release.version, target.string());
}

void register_updater_plugin(PluginRegistry& registry, std::shared_ptr<PluginEnvironment> environment,
                             UpdaterSettings settings) {
    // Copied before `settings` is moved into the updater on the next line.
    std::string current_version = settings.current_version;
    auto updater = std::make_shared<const Updater>(std::move(settings));

    registry.add("updater", "check", [environment, updater, current_version](PluginRequest request) {
        answer_in_background(std::move(request), [environment, updater, current_version](const PluginRequest&) {
            std::optional<UpdateRelease> release = updater->check();
            if (!release) return Json(nullptr);
            Json metadata{{"currentVersion", current_version},
                          {"version", release->version},
                          {"date", release->pub_date.empty() ? Json(nullptr) : Json(release->pub_date)},
                          {"body", release->notes.empty() ? Json(nullptr) : Json(release->notes)},
                          {"rawJson", release->raw}};
            // Moves the release away, so the metadata that reads it has to be built first.
            ResourceId rid = environment->resources().add(std::make_shared<UpdateRelease>(std::move(*release)));
            metadata["rid"] = rid;
            return metadata;
        });
    });

    registry.add("updater", "download_and_install", [environment, updater](PluginRequest request) {
        PluginArgs args("download_and_install", request.args);
        std::uint64_t rid = args.unsigned_integer("rid");
        std::string channel = args.string("onEvent");
        // Ids are 32 bits wide but the page's number is read as 64: without the range test
        // 4294967297 would be cut to 1 and name another resource. The shared pointer keeps the
        // release alive if its id is closed during the download.
        auto release = rid <= std::numeric_limits<ResourceId>::max()
                           ? environment->resources().get<UpdateRelease>(static_cast<ResourceId>(rid))
                           : nullptr;
        if (!release) return reply_error(request.respond, fmt::format("resource id {} is not an update", rid));
        answer_in_background(std::move(request), [environment, updater, release, channel](const PluginRequest&) {
            // One flag per install, so a page that has gone away costs one warning and not one for
            // every chunk.
            bool reported = false;
            updater->download_and_install(*release, [&](const Json& event) {
                try {
                    environment->emit(channel, event);
                } catch (const EmitError& error) {
                    // The download does not depend on anyone watching it.
                    if (!reported) base::log::warn(kLogTarget, "update progress not delivered: {}", error.what());
                    reported = true;
                }
            });
            return Json(nullptr);
        });
    });
}

}  // namespace zentrova::platform::plugins
