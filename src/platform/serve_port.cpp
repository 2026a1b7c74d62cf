/*
 * Keeps one port number as a line of text in a small file. Reading turns every problem into
 * "none", while writing reports failure by throwing.
 */
#include "platform/serve_port.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zentrova::platform {

std::filesystem::path serve_port_file(const std::filesystem::path& config_dir) { return config_dir / "serve-port"; }

std::optional<std::uint16_t> read_serve_port(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    unsigned value = 0;
    const char* end = text.data() + text.size();
    // Parsing must consume the whole text, so "8080x" or a leading space gives none. The range is
    // checked before the cast, which would turn 65536 into 0.
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

void write_serve_port(const std::filesystem::path& file, std::uint16_t port) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) throw std::runtime_error("cannot create " + file.parent_path().string() + ": " + error.message());
    // Written beside and renamed over, so that a reader never sees half a number.
    std::filesystem::path partial = file;
    // Appends to the file name itself, so the partial file stays in the same directory and the
    // rename does not cross file systems.
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << port << '\n';
        // Flushed and checked before the rename, so a failed write leaves the previous port file
        // in place.
        if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, file, error);
    if (error) throw std::runtime_error("cannot replace " + file.string() + ": " + error.message());
}

}  // namespace zentrova::platform
