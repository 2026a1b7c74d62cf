// The one nesting bound of every JSON-like text the program reads.
//
// Readers further down (the JSON-to-BSON conversion, libbson's validation and libmongoc's
// command building, value copies and dumps) walk a value recursively, one stack frame or
// more per level, so a pasted or generated text ten thousand levels deep would overflow the
// stack. 100 is the document depth MongoDB itself accepts; every reader refuses deeper texts
// with kNestedTooDeeply before building anything.
#pragma once

#include <cstddef>
#include <string_view>

namespace zentrova::base {

inline constexpr std::size_t kMaxNestingDepth = 100;
inline constexpr std::string_view kNestedTooDeeply = "Document is nested too deeply (more than 100 levels)";

// Whether the brackets ("{" and "[") of a JSON text nest deeper than `limit`, counted outside
// double-quoted strings (a backslash escapes the next character). Unbalanced or otherwise
// broken text is measured all the same: a reader that would fail on it anyway may report
// the depth instead. `quote_single` also skips single-quoted strings, for shell-style text.
bool nested_deeper_than(std::string_view text, std::size_t limit = kMaxNestingDepth, bool quote_single = false);

}  // namespace zentrova::base
