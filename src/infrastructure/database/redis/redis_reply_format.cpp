// Turning replies into cells and result rows.
#include "infrastructure/database/redis/redis_reply_format.hpp"

#include "domain/entities/url/percent_encoding.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::database::redis {

using domain::entities::CellValue;
using domain::entities::Column;
using domain::entities::QueryResult;

namespace {

// Bytes that are not valid UTF-8 are replaced by their count, so three such bytes show as <binary:
// 3 bytes> and do not reach the cell themselves.
std::string bulk_text(const std::string& bytes) {
    if (domain::entities::url::utf8_error(bytes)) return fmt::format("<binary: {} bytes>", bytes.size());
    return bytes;
}

std::string error_cell_text(const RedisValue& error) {
    auto detail = error.error_detail();
    return fmt::format("ERR: {}", detail.empty() ? std::string_view("unknown") : detail);
}

Column column(const char* name, const char* type, bool nullable) { return Column{name, type, nullable, false}; }

// Guards the key/value shape: an empty array, an odd count or a key that is not text sends the
// reply to numbered rows instead. The even count also keeps shape_single_reply from reading past
// the end when it takes elements i and i + 1.
bool pair_keys_are_text(const RedisValue& array) {
    if (array.elements.size() < 2 || array.elements.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < array.elements.size(); i += 2)
        if (!array.elements[i].is_text()) return false;
    return true;
}

}  // namespace

// Calls itself for each element, so the stack it needs grows with the nesting of the reply, which
// RedisReplyReader bounds with kMaxDepth. An array of 1, nil and the string a gives [1, (nil), a],
// with strings left unquoted.
std::string format_redis_value(const RedisValue& value) {
    switch (value.kind) {
    case RedisValue::Kind::Nil:
        return "(nil)";
    case RedisValue::Kind::Integer:
        return std::to_string(value.integer);
    case RedisValue::Kind::Bulk:
        return bulk_text(value.text);
    case RedisValue::Kind::Status:
        return value.text;
    case RedisValue::Kind::Error:
        return "(error) " + value.text;
    case RedisValue::Kind::Array: {
        std::string out = "[";
        for (std::size_t i = 0; i < value.elements.size(); ++i) {
            if (i) out += ", ";
            out += format_redis_value(value.elements[i]);
        }
        return out + "]";
    }
    }
    return {};
}

// A nil or an error reads differently here than inside an array: on its own it becomes a null cell
// or a text starting with ERR:, while an array is flattened to one text where they show as (nil)
// and (error).
CellValue redis_value_to_cell(const RedisValue& value) {
    switch (value.kind) {
    case RedisValue::Kind::Nil:
        return CellValue::null();
    case RedisValue::Kind::Integer:
        return CellValue::integer(value.integer);
    case RedisValue::Kind::Bulk:
        return CellValue::text(bulk_text(value.text));
    case RedisValue::Kind::Status:
        return CellValue::text(value.text);
    case RedisValue::Kind::Error:
        return CellValue::text(error_cell_text(value));
    case RedisValue::Kind::Array:
        return CellValue::text(format_redis_value(value));
    }
    return CellValue::null();
}

bool replies_in_pairs(const std::vector<std::string>& tokens) {
    if (tokens.empty()) return false;
    const std::string name = upper_ascii(tokens[0]);
    if (name == "HGETALL" || name == "XINFO" || name == "ZPOPMIN" || name == "ZPOPMAX") return true;
    if (name == "CONFIG") return tokens.size() > 1 && upper_ascii(tokens[1]) == "GET";
    // The option is looked for at every place after the name, since it follows a varying number of
    // arguments, as in ZRANGE key 0 -1 WITHSCORES.
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string word = upper_ascii(tokens[i]);
        if (word == "WITHSCORES") return true;
        if (name == "HRANDFIELD" && word == "WITHVALUES") return true;
    }
    return false;
}

QueryResult shape_single_reply(const std::vector<std::string>& tokens, const RedisValue& reply) {
    QueryResult result;
    // The command only suggests pairs and the reply has to bear it out: f1, v1, f2, v2 gives two
    // rows, while an array of arrays falls through to the numbered rows.
    if (reply.kind == RedisValue::Kind::Array && replies_in_pairs(tokens) && pair_keys_are_text(reply)) {
        result.columns = {column("key", "string", false), column("value", "string", true)};
        for (std::size_t i = 0; i < reply.elements.size(); i += 2)
            result.rows.push_back({redis_value_to_cell(reply.elements[i]), redis_value_to_cell(reply.elements[i + 1])});
        result.affected_rows = 0;
        return result;
    }
    if (reply.kind == RedisValue::Kind::Array) {
        result.columns = {column("#", "integer", false), column("value", "string", true)};
        for (std::size_t i = 0; i < reply.elements.size(); ++i)
            result.rows.push_back(
                {CellValue::integer(static_cast<std::int64_t>(i + 1)), redis_value_to_cell(reply.elements[i])});
        result.affected_rows = result.rows.size();
        return result;
    }
    // Any reply that is not an array ends here as a single row; the column is nullable because a
    // nil reply gives a null cell.
    result.columns = {column("result", "string", true)};
    result.rows.push_back({redis_value_to_cell(reply)});
    return result;
}

QueryResult shape_pipeline_replies(const std::vector<RedisCommandLine>& lines, const std::vector<RedisValue>& replies) {
    QueryResult result;
    result.columns = {column("command", "string", false), column("result", "string", true)};
    std::size_t i = 0;
    for (const auto& line : lines) {
        // A line without tokens has no reply and must not advance i: for GET a, a blank line and
        // GET b, replies 0 and 1 belong to the first and third lines.
        if (line.tokens.empty()) continue;
        // With fewer replies than commands the rows end at the last reply, and affected_rows
        // counts just those.
        if (i >= replies.size()) break;
        result.rows.push_back({CellValue::text(line.text), redis_value_to_cell(replies[i])});
        ++i;
    }
    result.affected_rows = result.rows.size();
    return result;
}

}  // namespace zentrova::infrastructure::database::redis
