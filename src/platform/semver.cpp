/*
 * Parses version text into a SemVer, prints it back and ranks two versions. Parsing peels the text
 * from the right, build metadata first, then the pre-release, and what is left must be exactly
 * three numbers. Parsing and ordering share the splitting and digit helpers, and ordering relies
 * on identifier rules that parsing enforces.
 */
#include "platform/semver.hpp"

#include <charconv>
#include <vector>

namespace zentrova::platform {
namespace {

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits are checked first, so a sign or space fails. "0" passes, "01" does not, and a value too
// large for 64 bits gives none instead of wrapping.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The parts are views into `text`, which must outlive them. Empty parts are kept: "1..2" gives
// three parts and an empty text gives one, which is how callers notice a missing identifier.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The flag is set for pre-releases only: "1.0.0-01" is refused, while "1.0.0+01" is accepted.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    for (std::string_view part : split(text, '.')) {
        if (part.empty()) return false;
        for (char c : part) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part.front() == '0') return false;
    }
    return true;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) text += "-" + pre;
    if (!build.empty()) text += "+" + build;
    return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    // The build goes first because it may itself contain a dash: in "1.0.0+a-b" the dash must not
    // start a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
    // pre-release "x-y".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto numbers = split(text, '.');
    if (numbers.size() != 3) return std::nullopt;
    auto major = parse_number(numbers[0]);
    auto minor = parse_number(numbers[1]);
    auto patch = parse_number(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() || b.pre.empty()) {
        // A release ranks above any of its pre-releases.
        return a.pre.empty() <=> b.pre.empty();
    }
    auto left = split(a.pre, '.');
    auto right = split(b.pre, '.');
    // Numeric identifiers are compared as text, so their length is unlimited. This needs them free
    // of leading zeros, as parse_semver ensures; a hand-filled "010" would rank above "9" and "10"
    // alike.
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        bool left_numeric = is_digits(left[i]);
        bool right_numeric = is_digits(right[i]);
        if (left_numeric && right_numeric) {
            // Same-length digit strings order as numbers; a longer one is larger.
            if (auto c = left[i].size() <=> right[i].size(); c != 0) return c;
            if (auto c = left[i].compare(right[i]) <=> 0; c != 0) return c;
        } else if (left_numeric != right_numeric) {
            // A numeric identifier ranks below one with letters or dashes: 1.0.0-1 comes before
            // 1.0.0-alpha.
            return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = left[i].compare(right[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal, so the longer list ranks higher: alpha comes before
    // alpha.1.
    return left.size() <=> right.size();
}

}  // namespace zentrova::platform
