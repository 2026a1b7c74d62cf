// Comment removal for MongoDB shell texts. Single- and double-quoted strings are copied
// whole (a backslash carries the next byte with it), so "//" inside a string is text.
#include "infrastructure/database/mongodb/parser/comments.hpp"

namespace zentrova::infrastructure::database::mongodb::parser {

std::string strip_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            out.push_back(c);
            ++i;
            while (i < n) {
                char d = text[i];
                out.push_back(d);
                ++i;
                if (d == '\\' && i < n) {
                    out.push_back(text[i]);
                    ++i;
                } else if (d == c) {
                    break;
                }
            }
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            std::size_t end = text.find('\n', i);
            if (end == std::string_view::npos) break;
            i = end;  // the line feed itself stays
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 2;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace zentrova::infrastructure::database::mongodb::parser
