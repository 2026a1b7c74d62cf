// The port `zentrova --serve` last served on, kept in the configuration directory. The served
// page's origin includes its port, and the browser keeps the page's local storage (appearance,
// filter presets, panel layouts) per origin: serving on the same port again keeps those settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zentrova::platform {

// The file under the configuration directory (see app_config_dir).
std::filesystem::path serve_port_file(const std::filesystem::path& config_dir);

// The port written there, or none when the file is missing or holds anything but a port
// number from 1 to 65535.
std::optional<std::uint16_t> read_serve_port(const std::filesystem::path& file);

// Writes the port, making the directory when needed. Throws std::runtime_error when it cannot.
void write_serve_port(const std::filesystem::path& file, std::uint16_t port);

}  // namespace zentrova::platform
