/*
 * Filters log records by target and level and writes the accepted ones to standard error as single
 * lines. A filter text is parsed into directives, which are swapped into one shared configuration.
 * The level check and the writer read that configuration under a shared lock, so threads may log
 * while another reconfigures. Writing does not repeat the level check, so callers ask first. The
 * remaining helpers shape texts for log lines and share no state.
 */
#include "base/logging.hpp"

#include <chrono>
#include <cstdio>
#include "base/environment.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zentrova::base::log {

using base::get_env;

namespace {

struct Directive {
    std::string target;  // empty: every target
    Level level;
};

// These defaults hold until the first configure call: info for every target, without colour.
struct Config {
    std::vector<Directive> directives{{"", Level::Info}};
    bool colour = false;
};

// Guards config; output_mutex separately keeps lines whole, and write releases this one before
// taking the other.
std::shared_mutex config_mutex;
Config config;
std::mutex output_mutex;

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// Ignores ASCII case, so "WARN" and "warn" are equal; on an unknown word it returns false and
// leaves out untouched.
bool parse_level(std::string_view word, Level& out) {
    std::string lower;
    for (char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static const std::pair<const char*, Level> names[] = {{"off", Level::Off},     {"error", Level::Error},
                                                          {"warn", Level::Warn},   {"info", Level::Info},
                                                          {"debug", Level::Debug}, {"trace", Level::Trace}};
    for (auto& [name, level] : names) {
        if (lower == name) {
            out = level;
            return true;
        }
    }
    return false;
}

// Splits at commas and skips empty parts and pairs whose level word is unknown. For example,
// "warn, db=debug" gives warn for every target and debug for db.
std::vector<Directive> parse_filter(std::string_view filter) {
    std::vector<Directive> out;
    std::size_t start = 0;
    while (start <= filter.size()) {
        auto end = filter.find(',', start);
        if (end == std::string_view::npos) end = filter.size();
        std::string part = trim(filter.substr(start, end - start));
        // After the last part this becomes size + 1, which ends the loop.
        start = end + 1;
        if (part.empty()) continue;
        auto eq = part.find('=');
        Level level;
        if (eq == std::string::npos) {
            // A bare word is a level for every target, or a target enabled at every level.
            if (parse_level(part, level)) out.push_back({"", level});
            else out.push_back({part, Level::Trace});
        } else if (parse_level(trim(part.substr(eq + 1)), level)) {
            out.push_back({trim(part.substr(0, eq)), level});
        }
    }
    // An empty filter, or one with no usable part, still logs at info.
    if (out.empty()) out.push_back({"", Level::Info});
    return out;
}

// A directive matches its own target and every module below it.
bool target_matches(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (target.substr(0, directive.size()) != directive) return false;
    // The "::" check stops a match in the middle of a name: "db" covers "db::pool" but not "dbx".
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

// Names are padded to five characters so that the targets line up.
const char* level_name(Level level) {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN ";
    case Level::Info: return "INFO ";
    case Level::Debug: return "DEBUG";
    default: return "TRACE";
    }
}

const char* level_colour(Level level) {
    switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    default: return "\x1b[36m";
    }
}

std::string timestamp() {
    auto now = std::chrono::system_clock::now();
    // One millisecond count supplies both parts, so they agree: 1500 gives second 1 and ".500".
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

}  // namespace

// The new configuration is built before the lock is taken, so readers wait only for the move and
// see either the old or the new one whole.
void configure(std::string_view filter, std::string_view style) {
    Config next;
    next.directives = parse_filter(filter);
    if (style == "always") next.colour = true;
    else if (style == "never") next.colour = false;
    else next.colour = isatty(STDERR_FILENO) != 0;
    std::unique_lock lock(config_mutex);
    config = std::move(next);
}

void init_from_env() {
    auto filter = get_env("ZENTROVA_LOG");
    auto style = get_env("ZENTROVA_LOG_STYLE");
    configure(filter ? *filter : "info", style ? *style : "auto");
}

bool enabled(Level level, std::string_view target) {
    std::shared_lock lock(config_mutex);
    const Directive* best = nullptr;
    for (const auto& d : config.directives) {
        // The longest matching target wins, and >= lets the later of two equal ones win. With
        // "info,db=debug", target "db::pool" gets debug and "ui" gets info.
        if (target_matches(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
    }
    // Lower numbers are more severe, so a directive of Off (0) rejects Error (1) and everything
    // above it.
    return best && level <= best->level;
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
    return fmt::format("[{} {} {}] {}", timestamp(), level_name(level), target, message);
}

namespace {

// The message as it goes into its line: a line break or a control character in a text the
// user or a peer named (a folder, a snippet title, a server's reply) would start a forged line
// or send the terminal its own sequences, so each is written as an escape. Tabs stay.
std::string one_line(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative, which would pass the < 0x20
    // test and be escaped.
    for (unsigned char c : message) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if ((c < 0x20 && c != '\t') || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

void write(Level level, std::string_view target, std::string_view raw_message) {
    std::string message = one_line(raw_message);
    bool colour;
    {
        std::shared_lock lock(config_mutex);
        colour = config.colour;
    }
    std::string line;
    if (colour) {
        line = fmt::format("[{} {}{}\x1b[0m {}] {}\n", timestamp(), level_colour(level), level_name(level), target,
                           message);
    } else {
        line = format_line(level, target, message);
        line += '\n';
    }
    // The finished line goes out and is flushed under one lock, so lines from different threads do
    // not mix.
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string optional_debug(const std::optional<std::string>& text) {
    if (!text) return "None";
    return "Some(" + log::quoted(*text) + ")";
}

// Returns a view into the given text, which must outlive it. With "aé" (3 bytes) and a limit of 2,
// the cut would fall on the second byte of "é", so it steps back and returns "a".
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // Step back over continuation bytes so the cut never splits a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace zentrova::base::log
