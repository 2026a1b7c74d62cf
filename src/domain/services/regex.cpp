/*
 * Wraps PCRE2 so that a search gives a byte range, a plain no, or undecided. The constructor
 * compiles the pattern and builds one match context holding the limit; later searches only read
 * both and allocate match data of their own. Small owner structs free the PCRE2 handles on every
 * path, a throwing constructor included.
 */
#include "domain/services/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

namespace zentrova::domain::services {

// Both pointers start null and PCRE2's free functions accept null, so a constructor that throws
// halfway still releases what it had built.
struct Regex::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_context* match_context = nullptr;

    ~Compiled() {
        pcre2_match_context_free(match_context);
        pcre2_code_free(code);
    }
};

namespace {

struct CompileContext {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    ~CompileContext() { pcre2_compile_context_free(context); }
};

struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

// PCRE2 returns a negative length for a code it does not know; the bare number is reported then.
std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return fmt::format("PCRE2 error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

Regex::Regex(std::string_view pattern, RegexOptions options)
    : pattern_(pattern), compiled_(std::make_unique<Compiled>()) {
    CompileContext compile;
    if (!compile.context) throw RegexError("cannot allocate a PCRE2 compile context");
    // Only a line feed ends a line, whatever PCRE2's build default is.
    pcre2_set_newline(compile.context, PCRE2_NEWLINE_LF);

    // Without PCRE2_MULTILINE, ^ matches at byte 0 only, even when a search starts later.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options.caseless) flags |= PCRE2_CASELESS;

    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), flags,
                                    &error_code, &error_offset, compile.context);
    if (!compiled_->code)
        throw RegexError(fmt::format("invalid pattern {:?} at offset {}: {}", pattern_, error_offset,
                                     error_text(error_code)));

    // Machine code where the platform has it; the interpreter otherwise. Either honours the
    // match limit.
    (void)pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);

    compiled_->match_context = pcre2_match_context_create(nullptr);
    if (!compiled_->match_context) throw RegexError("cannot allocate a PCRE2 match context");
    pcre2_set_match_limit(compiled_->match_context, options.match_limit);
}

// Defaulted here because unique_ptr needs the complete Compiled to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

RegexSearch Regex::search(std::string_view subject, std::size_t start) const {
    // A start equal to the size is still searched, since an empty match can stand at the end.
    if (start > subject.size()) return {};
    MatchData match(compiled_->code);
    if (!match.data) return {RegexOutcome::undecided, {}};
    int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                         match.data, compiled_->match_context);
    if (rc == PCRE2_ERROR_NOMATCH) return {};
    // Any other error, the match limit among them, leaves the question open.
    if (rc < 0) return {RegexOutcome::undecided, {}};
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
    // Offsets count from the start of the subject, not from start: b in abab searched from 2 gives
    // {3, 4}.
    return {RegexOutcome::found, {ovector[0], ovector[1]}};
}

bool Regex::contains(std::string_view subject, bool when_undecided) const {
    switch (search(subject).outcome) {
    case RegexOutcome::found:
        return true;
    case RegexOutcome::not_found:
        return false;
    case RegexOutcome::undecided:
        break;
    }
    return when_undecided;
}

}  // namespace zentrova::domain::services
