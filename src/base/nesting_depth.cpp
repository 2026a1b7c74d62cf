/*
 * Measures bracket depth in one pass with a counter and no recursion, so the text's own depth
 * cannot exhaust the stack.
 */
#include "base/nesting_depth.hpp"

namespace zentrova::base {

bool nested_deeper_than(std::string_view text, std::size_t limit, bool quote_single) {
    std::size_t depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || (quote_single && c == '\'')) {
            quote = c;
        } else if (c == '{' || c == '[') {
            // With a limit of 100, the 101st open bracket ends the scan.
            if (++depth > limit) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace zentrova::base
