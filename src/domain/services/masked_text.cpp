/*
 * Copies unmarked bytes one at a time and, at a marked one, writes the placeholder once and skips
 * the run; bytes beyond the end of the flags count as unmarked.
 */
#include "domain/services/masked_text.hpp"

namespace zentrova::domain::services {

std::string with_marked_runs_replaced(std::string_view text, const std::vector<bool>& marked, std::string_view placeholder) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (i >= marked.size() || !marked[i]) {
            out.push_back(text[i++]);
            continue;
        }
        out.append(placeholder);
        while (i < text.size() && i < marked.size() && marked[i]) ++i;
    }
    return out;
}

}  // namespace zentrova::domain::services
