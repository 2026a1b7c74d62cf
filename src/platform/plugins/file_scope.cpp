/*
 * Decides where a requested write would land and whether that place is allowed.
 * resolve_write_target comes first and yields a path whose folder has its symbolic links resolved;
 * within_scope then compares that path with the patterns. Base folders from the environment are
 * resolved the same way, so both sides of the comparison are real paths. The caller has to write
 * to the resolved path, since that is the one that was judged.
 */
#include "platform/plugins/file_scope.hpp"

#include "base/environment.hpp"
#include "platform/paths.hpp"

#include <fmt/format.h>

namespace zentrova::platform::plugins {
namespace fs = std::filesystem;
namespace {

// An empty or relative value counts as unset, because a relative base would depend on the working
// directory.
std::optional<fs::path> absolute_env(std::string_view name) {
    auto value = base::get_env(name);
    if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
}

// Existing leading parts resolved through their symbolic links, the rest kept as written.
fs::path real_base(const fs::path& base) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(base, error);
    return error ? base.lexically_normal() : resolved;
}

bool glob_from(std::string_view pattern, std::string_view text) {
    while (!pattern.empty()) {
        if (pattern.starts_with("**")) {
            std::string_view rest = pattern.substr(2);
            for (std::size_t skip = 0; skip <= text.size(); ++skip)
                if (glob_from(rest, text.substr(skip))) return true;
            return false;
        }
        if (pattern.front() == '*') {
            std::string_view rest = pattern.substr(1);
            for (std::size_t skip = 0; skip <= text.size(); ++skip) {
                if (glob_from(rest, text.substr(skip))) return true;
                // The run may stop before a slash but not take it in: "*.db" against "a/b.db"
                // fails once the run has reached "a".
                if (skip < text.size() && text[skip] == '/') return false;
            }
            return false;
        }
        if (text.empty()) return false;
        if (pattern.front() == '?' ? text.front() == '/' : pattern.front() != text.front()) return false;
        pattern.remove_prefix(1);
        text.remove_prefix(1);
    }
    return text.empty();
}

}  // namespace

bool path_glob_match(std::string_view pattern, std::string_view path) { return glob_from(pattern, path); }

std::optional<fs::path> scope_variable(std::string_view name, std::string_view identifier) {
    if (name == "$HOME") return absolute_env("HOME");
    if (name == "$APPDATA") {
        // A data folder that cannot be determined makes the variable unresolved, not the whole
        // check a failure.
        try {
            return app_data_dir(identifier);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (name == "$APPCONFIG") {
        if (auto config = absolute_env("XDG_CONFIG_HOME")) return *config / identifier;
        if (auto home = absolute_env("HOME")) return *home / ".config" / identifier;
        return std::nullopt;
    }
    return std::nullopt;
}

fs::path resolve_write_target(std::string_view requested) {
    fs::path path(requested);
    if (requested.empty() || !path.is_absolute())
        throw FileScopeError(fmt::format("the path must be absolute: {}", requested));
    // Removes "." and ".." textually, before the folder is resolved. A path ending in a slash
    // keeps an empty file name and is refused below.
    path = path.lexically_normal();
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        throw FileScopeError(fmt::format("the path names no file: {}", requested));

    std::error_code error;
    fs::path folder = fs::canonical(path.parent_path(), error);
    if (error) throw FileScopeError(fmt::format("the folder of {} does not exist", requested));
    error.clear();
    fs::path target = folder / name;
    // A final link is followed by hand, one hop at a time, so that a link to a file not there
    // yet is judged by where the write would create it.
    constexpr int kMaxLinks = 40;
    // Up to 40 links are followed and a 41st is refused, which also ends a cycle of links. A
    // target that does not exist is no link, so the loop stops there.
    for (int hops = 0; fs::is_symlink(fs::symlink_status(target, error)); ++hops) {
        fs::path next = fs::read_symlink(target, error);
        if (error || hops == kMaxLinks)
            throw FileScopeError(fmt::format("{} is a symbolic link that cannot be resolved", requested));
        // A relative link counts from the folder that holds it: "/data/out" pointing to
        // "../exports/new.db" leads to "/exports/new.db". That folder must exist, the file need
        // not.
        if (next.is_relative()) next = target.parent_path() / next;
        next = next.lexically_normal();
        fs::path next_folder = fs::canonical(next.parent_path(), error);
        if (error || next.filename().empty())
            throw FileScopeError(fmt::format("{} is a symbolic link that cannot be resolved", requested));
        target = next_folder / next.filename();
    }
    return target;
}

bool within_scope(const fs::path& target, const std::vector<std::string>& patterns, std::string_view identifier) {
    std::string text = target.string();
    for (const std::string& pattern : patterns) {
        std::string_view view = pattern;
        if (!view.starts_with("$")) {
            if (path_glob_match(view, text)) return true;
            continue;
        }
        std::size_t slash = view.find('/');
        std::string_view variable = view.substr(0, slash);
        std::string_view rest = slash == std::string_view::npos ? std::string_view() : view.substr(slash);
        auto base = scope_variable(variable, identifier);
        // A variable that cannot be resolved allows nothing; the other patterns still count.
        if (!base) continue;
        // The base is compared literally, so a folder name containing glob characters stays
        // itself; only the part of the pattern after the variable is a glob.
        std::string prefix = real_base(*base).string();
        // A base of "/" becomes empty here, so the slash that starts the rest of the pattern still
        // finds its match in the path.
        if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        if (!std::string_view(text).starts_with(prefix)) continue;
        // The rest is empty or starts with a slash, which keeps the prefix to whole folder names:
        // base "/home/u" leaves "ser/x" of "/home/user/x", and no such pattern matches that.
        if (path_glob_match(rest, std::string_view(text).substr(prefix.size()))) return true;
    }
    return false;
}

}  // namespace zentrova::platform::plugins
