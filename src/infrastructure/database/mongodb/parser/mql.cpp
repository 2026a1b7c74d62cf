// The statement parser. Each pass is one forward scan. Quoted runs are skipped whole when
// looking for the closing bracket, so brackets and commas inside strings never count.
#include "infrastructure/database/mongodb/parser/mql.hpp"

#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/mongodb/parser/extended_json.hpp"
#include "infrastructure/database/mongodb/parser/relaxed.hpp"
#include "infrastructure/database/mongodb/parser/relaxed_internal.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace zentrova::infrastructure::database::mongodb::parser {

namespace {

using domain::services::trim_start_unicode;
using domain::services::trim_unicode;

// Cuts one shell statement into an operation, a collection name, argument texts and the limit and
// skip numbers, leaving the arguments as text. parse_mql looks the call up in one of the two
// tables below, lets split_call_args find the closing bracket and separate the arguments, and
// hands what follows to parse_cursor_chain. A text outside the grammar gives none rather than an
// error message. Once a statement runs, arg_array and array_documents turn an array argument into
// BSON documents, and arg_array reports an unreadable one as RelaxedJsonError.
struct Method {
    // Ends with "(" in the database table, where it is matched as a prefix, and has no bracket in
    // the collection table, where it is compared as a whole.
    std::string_view name;
    MqlOperation operation;
};

// The bracket in each name keeps a collection called "stats" reachable: "stats.find({})" does not
// start with "stats(". The array size must equal the number of entries, because a surplus entry
// would have an empty name, and every text starts with that.
constexpr std::array<Method, 7> kDatabaseMethods{{
    {"runCommand(", MqlOperation::RunCommand},
    {"adminCommand(", MqlOperation::AdminCommand},
    {"listCollections(", MqlOperation::ListCollections},
    {"getCollectionNames(", MqlOperation::GetCollectionNames},
    {"stats(", MqlOperation::Stats},
    {"createCollection(", MqlOperation::CreateCollection},
    {"dropDatabase(", MqlOperation::DropDatabase},
}};

// Several shell names may share one operation; from then on the statement no longer knows which
// was typed, so messages use operation_name instead. The lookup compares whole names, so the order
// of the entries does not matter and "find" cannot catch "findOne".
constexpr std::array<Method, 19> kCollectionMethods{{
    {"find", MqlOperation::Find},
    {"findOne", MqlOperation::FindOne},
    {"count", MqlOperation::Count},
    {"countDocuments", MqlOperation::Count},
    {"estimatedDocumentCount", MqlOperation::EstimatedDocumentCount},
    {"aggregate", MqlOperation::Aggregate},
    {"insertOne", MqlOperation::InsertOne},
    {"insertMany", MqlOperation::InsertMany},
    {"updateOne", MqlOperation::UpdateOne},
    {"replaceOne", MqlOperation::UpdateOne},
    {"updateMany", MqlOperation::UpdateMany},
    {"deleteOne", MqlOperation::DeleteOne},
    {"remove", MqlOperation::DeleteOne},
    {"deleteMany", MqlOperation::DeleteMany},
    {"drop", MqlOperation::Drop},
    {"getIndexes", MqlOperation::GetIndexes},
    {"listIndexes", MqlOperation::GetIndexes},
    {"getIndexSpecs", MqlOperation::GetIndexes},
    {"distinct", MqlOperation::Distinct},
}};

// Reads a whole argument as an unsigned number. from_chars accepts no plus sign, so one is removed
// first; a minus sign, an overflow or trailing characters give none, so "+20" reads as 20 and
// "20x" as nothing.
std::optional<std::uint64_t> read_u64(std::string_view text) {
    text = trim_unicode(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Ends the current argument and empties the buffer for the next one. A blank piece adds nothing,
// so "()" yields no arguments and a trailing comma yields no extra one.
void push_argument(std::vector<std::string>& args, std::string& buffer) {
    std::string_view trimmed = trim_unicode(buffer);
    if (!trimmed.empty()) args.emplace_back(trimmed);
    buffer.clear();
}

}  // namespace

// Works in two passes so that the second sees just the text between the brackets. For "{a: 1},
// 2).limit(5)" the closing bracket is at index 9, the arguments are "{a: 1}" and "2", and the
// count returned is 10, which leaves ".limit(5)" for the caller.
std::optional<std::pair<std::vector<std::string>, std::size_t>> split_call_args(std::string_view text) {
    // Pass 1: the closing bracket.
    std::size_t close = std::string_view::npos;
    {
        // Starts at 1 because the caller has already passed the opening parenthesis. The three
        // bracket kinds share one counter, so a mismatched pair is not noticed here.
        int depth = 1;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '"' || c == '\'') {
                // Steps over an escaped character together with its backslash, so that \" or \'
                // inside a string does not end it. Reaching the end of the text means that the
                // string is not closed.
                for (++i; i < text.size() && text[i] != c; ++i)
                    if (text[i] == '\\') ++i;
                if (i >= text.size()) return std::nullopt;
            } else if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if (c == ')' || c == ']' || c == '}') {
                if (depth == 1) {
                    close = i;
                    break;
                }
                --depth;
            }
        }
    }
    if (close == std::string_view::npos) return std::nullopt;

    // Pass 2: the arguments. A single-quoted string becomes the JSON string of the same
    // value: its escapes are read as the JSON reader would read them after the relaxed
    // pass, so a stored text is the same whichever way the argument reaches it.
    std::string_view body = text.substr(0, close);
    std::vector<std::string> args;
    std::string buffer;
    // Starts at 0 this time, since the body holds neither the opening nor the closing parenthesis
    // of the call; depth 0 is the level at which commas separate arguments.
    int depth = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '"') {
            buffer.push_back(c);
            for (++i; i < body.size(); ++i) {
                buffer.push_back(body[i]);
                if (body[i] == '\\' && i + 1 < body.size()) {
                    // The escaped character is copied along with its backslash, otherwise the
                    // quote in \" would be taken for the end of the string.
                    buffer.push_back(body[++i]);
                } else if (body[i] == '"') {
                    break;
                }
            }
        } else if (c == '\'') {
            buffer.push_back('"');
            for (++i; i < body.size() && body[i] != '\''; ++i) {
                char d = body[i];
                if (d == '\\' && i + 1 < body.size()) {
                    char next = body[++i];
                    // JSON has no \' escape, so the backslash is dropped; other escapes are kept
                    // for the JSON reader. The shell text 'it\'s' becomes "it's".
                    if (next == '\'') {
                        buffer.push_back('\'');
                    } else {
                        buffer.push_back('\\');
                        buffer.push_back(next);
                    }
                } else if (d == '"') {
                    // A plain double quote inside single quotes would end the new JSON string
                    // early, so it gets a backslash: 'a"b' becomes "a\"b".
                    buffer.append("\\\"");
                } else {
                    buffer.push_back(d);
                }
            }
            buffer.push_back('"');
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
            buffer.push_back(c);
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
            buffer.push_back(c);
        } else if (c == ',' && depth == 0) {
            // Commas inside nested brackets belong to the argument: "{a: 1, b: 2}, {c: 1}" gives
            // two arguments, not three.
            push_argument(args, buffer);
        } else {
            buffer.push_back(c);
        }
    }
    push_argument(args, buffer);
    return std::make_pair(std::move(args), close + 1);
}

// Takes the calls in either order and stops at the first text that is neither of them. When a call
// is repeated, the later readable number replaces the earlier one.
std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> parse_cursor_chain(std::string_view text,
                                                                                         std::string_view* rest) {
    std::optional<std::uint64_t> limit, skip;
    for (;;) {
        text = trim_start_unicode(text);
        std::optional<std::uint64_t>* target = nullptr;
        std::size_t prefix = 0;
        if (text.starts_with(".limit(")) {
            target = &limit;
            // The length of ".limit(", so that the splitter starts right after the parenthesis;
            // the 6 below is the length of ".skip(".
            prefix = 7;
        } else if (text.starts_with(".skip(")) {
            target = &skip;
            prefix = 6;
        } else {
            break;
        }
        auto split = split_call_args(text.substr(prefix));
        // An unclosed call is not consumed, so the remaining text still starts with a dot and
        // parse_mql refuses the statement.
        if (!split) break;
        if (!split->first.empty())
            if (auto value = read_u64(split->first.front())) *target = value;
        text = text.substr(prefix + split->second);
    }
    if (rest) *rest = text;
    return {limit, skip};
}

// Tries the database-level calls first, then the two ways of naming a collection, then the method,
// and last the calls chained behind it. Each step works on the text that the step before left
// over.
std::optional<MqlQuery> parse_mql(std::string_view raw) {
    std::string_view text = trim_unicode(raw);
    if (!text.starts_with("db.")) return std::nullopt;
    std::string_view r = text.substr(3);

    for (const auto& method : kDatabaseMethods) {
        if (!r.starts_with(method.name)) continue;
        MqlQuery query;
        query.operation = method.operation;
        if (auto split = split_call_args(r.substr(method.name.size()))) query.args = std::move(split->first);
        return query;
    }

    // db.getCollection("<name>").method(...) reaches collections whose names are not
    // identifiers ("a.b", "t.deleteMany({})"): the name is one JSON string, taken as data.
    std::string collection;
    std::string_view m;
    if (r.starts_with("getCollection(")) {
        // 14 is the length of "getCollection("; the same offset is added again below to find the
        // text behind the closing bracket.
        auto split = split_call_args(r.substr(14));
        if (!split || split->first.size() != 1) return std::nullopt;
        try {
            // The splitter has already turned single quotes into double ones, so both quote styles
            // parse here. An unquoted name makes the parser throw, and a number is refused by the
            // string check.
            auto value = domain::entities::Json::parse(split->first.front());
            if (!value.is_string()) return std::nullopt;
            collection = value.get<std::string>();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        std::string_view after_name = trim_start_unicode(r.substr(14 + split->second));
        if (!after_name.starts_with('.')) return std::nullopt;
        m = after_name.substr(1);
    } else {
        // The collection name ends at the first dot. For "db.a.b.find({})" the collection would be
        // "a" and the method "b.find", which is not in the table, so such names need
        // getCollection.
        std::size_t dot = r.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        collection = std::string(r.substr(0, dot));
        m = r.substr(dot + 1);
    }
    std::size_t paren = m.find('(');
    if (paren == std::string_view::npos) return std::nullopt;
    std::string_view name = m.substr(0, paren);
    const Method* found = nullptr;
    for (const auto& method : kCollectionMethods)
        if (method.name == name) found = &method;
    if (!found) return std::nullopt;
    auto split = split_call_args(m.substr(paren + 1));
    if (!split) return std::nullopt;

    MqlQuery query;
    query.operation = found->operation;
    query.collection = std::move(collection);
    query.args = std::move(split->first);
    // Starts behind the closing bracket of the method call, since the count from the splitter
    // includes that bracket.
    std::string_view after = m.substr(paren + 1 + split->second);
    std::string_view rest;
    auto [limit, skip] = parse_cursor_chain(after, &rest);
    query.limit = limit;
    query.skip = skip;
    // A further chained call (.sort(...), .project(...)) would be silently ignored, giving a
    // result the user did not ask for; such a statement is not of the grammar. .pretty()
    // and .toArray() change nothing about the result and are allowed at the end, as are a
    // semicolon and whatever follows it (a second statement is ignored).
    for (;;) {
        // 9 and 10 below are the lengths of ".pretty()" and ".toArray()". The cursor chain has
        // been read by now, so ".limit(5).pretty()" is accepted, while ".pretty().limit(5)" leaves
        // a dot behind and is refused.
        rest = trim_start_unicode(rest);
        if (rest.starts_with(".pretty()")) {
            rest.remove_prefix(9);
        } else if (rest.starts_with(".toArray()")) {
            rest.remove_prefix(10);
        } else {
            break;
        }
    }
    if (rest.starts_with('.')) return std::nullopt;
    return query;
}

// Follows the same path as parse_relaxed_doc, normalizing, strict reading and conversion, but
// wants an array at the top. Syntax errors leave read_strict_json as RelaxedJsonError already;
// conversion errors are wrapped here, so callers have one exception type to handle.
BsonDoc arg_array(const std::vector<std::string>& args, std::size_t index) {
    std::string text = index < args.size() ? args[index] : "[]";
    std::string normalized = normalize_relaxed_json(text);
    domain::entities::Json value = read_strict_json(normalized);
    if (!value.is_array()) {
        if (value.is_object()) {
            try {
                // The result is discarded. The call is made for its exception, so that an object
                // with an invalid value reports that problem before the general complaint about a
                // non-array.
                extended_json_to_bson(value);
            } catch (const BsonConversionError& error) {
                throw RelaxedJsonError(fmt::format("BSON conversion: {}", error.what()));
            }
        }
        throw RelaxedJsonError("Expected a JSON array, got a non-array value");
    }
    try {
        return extended_json_to_bson(value);
    } catch (const BsonConversionError& error) {
        throw RelaxedJsonError(fmt::format("BSON conversion: {}", error.what()));
    }
}

// bson_new_from_data copies the bytes, so the documents stay valid after the array is gone;
// callers may pass a temporary. For [{a: 1}, 5, {b: 2}] the result has two documents.
std::vector<BsonDoc> array_documents(const BsonDoc& array) {
    std::vector<BsonDoc> documents;
    bson_iter_t it;
    if (!bson_iter_init(&it, array.get())) return documents;
    while (bson_iter_next(&it)) {
        if (!BSON_ITER_HOLDS_DOCUMENT(&it)) continue;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        bson_iter_document(&it, &length, &data);
        documents.emplace_back(bson_new_from_data(data, length));
    }
    return documents;
}

// Gives one name per operation, not the name typed: a statement written with count() is reported
// as "countDocuments". The switch has no default, which lets a compiler warn when a new enumerator
// is not handled.
std::string_view operation_name(MqlOperation operation) {
    switch (operation) {
    case MqlOperation::Find: return "find";
    case MqlOperation::FindOne: return "findOne";
    case MqlOperation::Count: return "countDocuments";
    case MqlOperation::EstimatedDocumentCount: return "estimatedDocumentCount";
    case MqlOperation::Aggregate: return "aggregate";
    case MqlOperation::InsertOne: return "insertOne";
    case MqlOperation::InsertMany: return "insertMany";
    case MqlOperation::UpdateOne: return "updateOne";
    case MqlOperation::UpdateMany: return "updateMany";
    case MqlOperation::DeleteOne: return "deleteOne";
    case MqlOperation::DeleteMany: return "deleteMany";
    case MqlOperation::Drop: return "drop";
    case MqlOperation::GetIndexes: return "getIndexes";
    case MqlOperation::Distinct: return "distinct";
    case MqlOperation::RunCommand: return "runCommand";
    case MqlOperation::AdminCommand: return "adminCommand";
    case MqlOperation::ListCollections: return "listCollections";
    case MqlOperation::GetCollectionNames: return "getCollectionNames";
    case MqlOperation::Stats: return "stats";
    case MqlOperation::CreateCollection: return "createCollection";
    case MqlOperation::DropDatabase: return "dropDatabase";
    }
    return "";
}

}  // namespace zentrova::infrastructure::database::mongodb::parser
