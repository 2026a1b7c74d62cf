// A compiled PCRE2 pattern with the semantics every rule of this program assumes: UTF-8
// subjects, Unicode classes (\s, \d, \w and \b follow Unicode properties), `.` stopping only
// at a line feed, `^` meaning the start of the subject. Subjects that are not valid UTF-8
// are searched as they are rather than rejected.
//
// Every search runs under a match limit, so a pathological subject cannot stall the
// caller; a search stopped by the limit is reported as undecided and the caller chooses
// which answer is the safe one.
//
// A Regex is immutable once built and may be shared between threads: each search uses
// its own match data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrova::domain::services {

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegexOptions {
    bool caseless = false;
    // PCRE2's limit on backtracking steps of one search (its default is ten million).
    std::uint32_t match_limit = 1'000'000;
};

// Byte offsets of a match in the subject.
struct RegexMatch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

enum class RegexOutcome { found, not_found, undecided };

struct RegexSearch {
    RegexOutcome outcome = RegexOutcome::not_found;
    RegexMatch match;  // meaningful when found
};

class Regex {
public:
    // Throws RegexError when the pattern does not compile.
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The first match at or after byte `start`.
    RegexSearch search(std::string_view subject, std::size_t start = 0) const;

    // Whether the pattern occurs in `subject`; `when_undecided` when the limit stopped it.
    bool contains(std::string_view subject, bool when_undecided) const;

    const std::string& pattern() const { return pattern_; }

private:
    struct Compiled;
    std::string pattern_;
    std::unique_ptr<Compiled> compiled_;
};

// A pattern written in the source, usable as a template argument.
template <std::size_t N>
struct PatternLiteral {
    char text[N]{};
    constexpr PatternLiteral(const char (&source)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = source[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The pattern compiled on its first use, once per process under the thread-safe guard of a
// function-local static, then shared read-only. A pattern never used is never compiled.
template <PatternLiteral Source, bool Caseless = false>
const Regex& static_regex() {
    static const Regex regex(Source.view(), RegexOptions{.caseless = Caseless});
    return regex;
}

}  // namespace zentrova::domain::services
