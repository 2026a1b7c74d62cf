/*
 * Writes a keyset page as JSON text, placing literal keys and separators around the shared text
 * writers. The keys and their order repeat those of the page's to_json, so a change to either has
 * to be made in both.
 */
#include "domain/entities/mongo_page_text.hpp"

#include "domain/entities/json_text.hpp"
#include "domain/entities/query_result_text.hpp"

namespace zentrova::domain::entities {

void append_mongo_cursor_page_json(std::string& out, const MongoCursorPage& page,
                                   std::optional<std::size_t> rows_to_follow) {
    out += "{\"result\":";
    append_query_result_json(out, page.result);
    out += ",\"nextCursor\":";
    append_json_optional_string(out, page.next_cursor);
    out += ",\"ids\":";
    append_json_string_array(out, page.ids);
    out += ",\"absent\":[";
    for (std::size_t i = 0; i < page.absent.size(); ++i) {
        if (i) out += ',';
        append_json_string_array(out, page.absent[i]);
    }
    out += ']';
    // A count of 0 is still written, because the test is whether one was given.
    if (rows_to_follow) {
        out += ",\"rowsToFollow\":";
        append_json_uint(out, *rows_to_follow);
    }
    out += '}';
}

}  // namespace zentrova::domain::entities
