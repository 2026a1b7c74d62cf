// The updater: finds a newer release in the release manifest, downloads it with progress,
// verifies its minisign signature against the configured key and only then installs it, by
// replacing the running executable (or the image it runs from).
//
// The manifest at the configured endpoint:
//   {"version": "0.0.78", "notes": "...", "pub_date": "2025-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 minisign signature>"}}}
// An endpoint answering 204 No Content has no update.
#pragma once

#include "platform/plugins/plugin_environment.hpp"
#include "platform/plugins/plugin_registry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::platform::plugins {

// Far above any build of the program, far below what would exhaust the machine's memory.
inline constexpr std::uint64_t kMaxUpdateDownloadBytes = std::uint64_t{1} << 30;

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;           // base64 of the minisign public-key text
    std::string current_version;  // the running version
    std::string target;           // the manifest's platform key
    // The file an update replaces; the running executable unless a test says otherwise.
    std::function<std::filesystem::path()> install_target;
    // The most a download may hold: it is kept in memory until its signature is checked.
    std::uint64_t max_download_bytes = kMaxUpdateDownloadBytes;
};

struct UpdateRelease {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
    Json raw;  // the manifest as received
};

// "linux-x86_64", "linux-aarch64", ...: this build's platform key in release manifests.
std::string updater_platform_target();

class Updater {
public:
    explicit Updater(UpdaterSettings settings);

    // The newer release, or none when the running version is the newest. Throws with a
    // message the page shows.
    std::optional<UpdateRelease> check() const;

    // Progress goes to `progress` as {"event": "Started", "data": {"contentLength": n | null}},
    // then {"event": "Progress", "data": {"chunkLength": n}} for every piece received, then
    // {"event": "Finished"} once the download is complete. Nothing is replaced unless the
    // signature verifies. Throws with a message the page shows.
    void download_and_install(const UpdateRelease& release, const std::function<void(const Json&)>& progress) const;

private:
    UpdaterSettings settings_;
};

// Registers check -> update | null and download_and_install {rid, onEvent}; progress is
// emitted as events named by onEvent.
void register_updater_plugin(PluginRegistry& registry, std::shared_ptr<PluginEnvironment> environment,
                             UpdaterSettings settings);

}  // namespace zentrova::platform::plugins
