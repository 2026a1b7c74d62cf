// The process logger: one line per record on standard error,
//   [2026-01-02T03:04:05.678Z INFO  zentrova_lib::module] message
// filtered per target by ZENTROVA_LOG (directives "level" and "target=level", comma
// separated; the longest matching target prefix wins; default "info") and coloured by
// ZENTROVA_LOG_STYLE ("auto", "always", "never").
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::base::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Reads the two environment variables. Safe to call again (tests re-configure).
void init_from_env();
// Replaces the filter and style directly (tests).
void configure(std::string_view filter, std::string_view style);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// The line as it is written, without colour and line feed (exposed for tests).
std::string format_line(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

// A text in quoted form: between double quotes, with backslash escapes (as paths are logged).
std::string quoted(std::string_view text);
// An optional text as log lines show it: None, or Some("text") in quoted form.
std::string optional_debug(const std::optional<std::string>& text);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a UTF-8 character
// boundary (query texts in log lines and messages are cut this way).
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace zentrova::base::log
