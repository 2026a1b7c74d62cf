// Semantic versions: the program's own version and the versions release manifests announce.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::platform {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release identifiers joined by ".", empty for a release
    std::string build;  // build metadata, ignored when ordering

    std::string to_string() const;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with no leading zeros in numeric parts; none otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence as semantic versioning defines it: numbers first, then a pre-release ranks
// below its release, pre-release identifiers compared one by one. Build metadata is ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace zentrova::platform
