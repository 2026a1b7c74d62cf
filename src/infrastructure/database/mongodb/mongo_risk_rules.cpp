// The MongoDB risk rules: a shape reader over the compact text, and the driver's parser.
#include "infrastructure/database/mongodb/mongo_risk_rules.hpp"

#include "base/nesting_depth.hpp"
#include "domain/entities/json.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/mongodb/parser/comments.hpp"
#include "infrastructure/database/mongodb/parser/mql.hpp"
#include "infrastructure/database/mongodb/parser/relaxed.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

using domain::services::QueryAnalysis;
using domain::services::QueryRiskLevel;

namespace {

// -- grades ---------------------------------------------------------------------------------

QueryAnalysis mongo_safe() {
    auto analysis = QueryAnalysis::safe();
    analysis.operation_type = "MongoDB";
    return analysis;
}

bool mass_operation(std::string_view operation) {
    for (std::string_view op : {"deleteMany", "updateMany", "drop", "dropDatabase", "$out", "remove"})
        if (operation.find(op) != std::string_view::npos) return true;
    return false;
}

// As the page builds its MongoDB grades: every grade but safe asks for confirmation.
QueryAnalysis grade(QueryRiskLevel level, std::string operation, std::string message, std::string_view details = {},
                    std::string_view suggestion = {}) {
    QueryAnalysis analysis;
    switch (level) {
    case QueryRiskLevel::blocked: analysis = QueryAnalysis::blocked(operation, std::move(message)); break;
    case QueryRiskLevel::dangerous: analysis = QueryAnalysis::dangerous(operation, std::move(message)); break;
    default: analysis = QueryAnalysis::warning(operation, std::move(message)); break;
    }
    analysis.requires_confirmation = true;
    if (!details.empty()) analysis.details = std::string(details);
    if (!suggestion.empty()) analysis.suggestions.emplace_back(suggestion);
    if (level == QueryRiskLevel::dangerous && mass_operation(operation))
        analysis.estimated_affected_rows = "ALL matching documents";
    return analysis;
}

QueryAnalysis drop_database() {
    return grade(QueryRiskLevel::blocked, "dropDatabase()",
                 "Dropping the entire database is not allowed without explicit confirmation",
                 "This deletes EVERY collection and document in the active database. Irreversible without a backup.",
                 "Use a dedicated administration tool, or drop individual collections first");
}

QueryAnalysis drop_collection() {
    return grade(QueryRiskLevel::dangerous, "drop()", "This will permanently delete the collection and ALL its documents",
                 {}, "Use deleteMany with a precise filter if you only need to remove specific documents");
}

QueryAnalysis delete_many(bool every_document) {
    return every_document
               ? grade(QueryRiskLevel::dangerous, "deleteMany", "deleteMany({}) will remove EVERY document in the collection",
                       {}, "Double-check the filter — empty `{}` matches the entire collection")
               : grade(QueryRiskLevel::warning, "deleteMany", "deleteMany will remove all documents matching the filter", {},
                       "Double-check the filter — empty `{}` matches the entire collection");
}

QueryAnalysis remove_documents(bool every_document) {
    return every_document ? grade(QueryRiskLevel::dangerous, "remove", "remove({}) will delete EVERY document in the collection",
                                  {}, "Prefer deleteOne / deleteMany for clearer semantics")
                          : grade(QueryRiskLevel::warning, "remove", "remove() is deprecated and may delete multiple documents",
                                  {}, "Prefer deleteOne / deleteMany for clearer semantics");
}

QueryAnalysis update_many(bool every_document) {
    return every_document ? grade(QueryRiskLevel::dangerous, "updateMany",
                                  "updateMany({}, ...) will modify EVERY document in the collection")
                          : grade(QueryRiskLevel::warning, "updateMany",
                                  "updateMany will modify all documents matching the filter");
}

QueryAnalysis replace_one() {
    return grade(QueryRiskLevel::warning, "replaceOne", "replaceOne will overwrite the entire document (only `_id` is preserved)",
                 {}, "Use updateOne with `$set` if you only need to change specific fields");
}

QueryAnalysis delete_one() {
    return grade(QueryRiskLevel::warning, "deleteOne", "deleteOne removes the first document matching the filter");
}

QueryAnalysis drop_index() {
    return grade(QueryRiskLevel::warning, "dropIndex", "This will remove an index from the collection",
                 "Index drops can severely degrade query performance until rebuilt.");
}

QueryAnalysis out_stage() {
    return grade(QueryRiskLevel::dangerous, "$out", "Aggregation $out replaces the target collection in full",
                 "Existing documents in the destination collection are dropped before the result is written.");
}

QueryAnalysis merge_stage() {
    return grade(QueryRiskLevel::warning, "$merge", "Aggregation $merge writes to a target collection (insert/update/replace)");
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

constexpr std::string_view kReadingCommands[] = {
    "find", "aggregate", "count", "distinct", "listCollections", "listIndexes", "listDatabases", "dbStats",
    "collStats", "dataSize", "ping", "hello", "isMaster", "buildInfo", "serverStatus", "connectionStatus",
    "hostInfo", "getParameter", "getCmdLineOpts", "listCommands", "whatsmyuri", "getLog", "currentOp",
    "usersInfo", "rolesInfo", "getMore", "insert", "create", "createIndexes", "explain", "validate",
    "replSetGetStatus", "replSetGetConfig", "top", "lockInfo", "connPoolStats", "shardConnPoolStats", "dbHash",
    "features", "getDefaultRWConcern",
};

// What a command document says beyond its name, where that decides between reading and
// changing: {profile: -1} only reads the profiler's level, and validate repairs only when asked.
struct CommandOptions {
    std::string first_value;  // the first key's value when it is a number, as written
    bool repairs = false;     // a true "repair" key
    bool deletes_every = false;  // a delete statement with an empty filter and limit 0
    bool updates_every = false;  // an update statement with an empty filter and multi
    bool drops_target = false;   // a true "dropTarget" key
    bool replaces_target = false;  // an "out" naming a collection, or {replace: ...}
    bool expires = false;          // an index with "expireAfterSeconds"
};

// A database command by its name (the first key of its document). The server's names are
// matched without regard to case, so no spelling passes that the server might accept.
std::optional<QueryAnalysis> command_grade(std::string_view name, const CommandOptions& options) {
    if (iequals(name, "profile") && (options.first_value == "-1" || options.first_value == "-1.0")) return std::nullopt;
    if (iequals(name, "validate") && options.repairs)
        return grade(QueryRiskLevel::warning, "runCommand validate",
                     "runCommand({validate:..., repair:true}) repairs the collection and may remove documents");
    if (iequals(name, "dropDatabase"))
        return grade(QueryRiskLevel::blocked, "runCommand dropDatabase", "runCommand({dropDatabase:1}) drops the entire database");
    if (iequals(name, "drop"))
        return grade(QueryRiskLevel::dangerous, "runCommand drop", "runCommand({drop:...}) drops the target collection");
    if (iequals(name, "delete"))
        return options.deletes_every
                   ? grade(QueryRiskLevel::dangerous, "runCommand delete",
                           "runCommand({delete:...}) with an empty filter and limit 0 removes EVERY document in the "
                           "collection",
                           {}, "Double-check the filter — empty `{}` matches the entire collection")
                   : grade(QueryRiskLevel::warning, "runCommand delete",
                           "runCommand({delete:...}) removes the documents its delete statements match");
    // The command forms of the writes the shell methods above are graded for.
    if (iequals(name, "update"))
        return options.updates_every
                   ? grade(QueryRiskLevel::dangerous, "runCommand update",
                           "runCommand({update:...}) with an empty filter and multi: true modifies EVERY document in "
                           "the collection")
                   : grade(QueryRiskLevel::warning, "runCommand update",
                           "runCommand({update:...}) modifies the documents its update statements match");
    if (iequals(name, "findAndModify"))
        return grade(QueryRiskLevel::warning, "runCommand findAndModify",
                     "runCommand({findAndModify:...}) updates, replaces or removes a document");
    if (iequals(name, "dropIndexes"))
        return grade(QueryRiskLevel::warning, "runCommand dropIndexes", "runCommand({dropIndexes:...}) removes indexes");
    if (iequals(name, "renameCollection"))
        return options.drops_target
                   ? grade(QueryRiskLevel::dangerous, "runCommand renameCollection",
                           "runCommand({renameCollection:..., dropTarget: true}) drops the target collection and ALL "
                           "its documents")
                   : grade(QueryRiskLevel::warning, "runCommand renameCollection",
                           "runCommand({renameCollection:...}) renames a collection and may drop the target");
    // Its out, a collection's name or {replace: ...}, drops what that collection held and puts
    // the results in its place, as an aggregation's $out does.
    if (iequals(name, "mapReduce") && options.replaces_target)
        return grade(QueryRiskLevel::dangerous, "runCommand mapReduce",
                     "runCommand({mapReduce:..., out: ...}) replaces the output collection in full",
                     "Existing documents in the output collection are dropped before the results are written.");
    // Its ops are the delete and update commands' statements, for any collection.
    if (iequals(name, "bulkWrite") && (options.deletes_every || options.updates_every))
        return grade(QueryRiskLevel::dangerous, "runCommand bulkWrite",
                     options.deletes_every
                         ? "runCommand({bulkWrite:...}) with a delete of an empty filter and multi: true removes EVERY "
                           "document in the collection"
                         : "runCommand({bulkWrite:...}) with an update of an empty filter and multi: true modifies "
                           "EVERY document in the collection",
                     {}, "Double-check the filter — empty `{}` matches the entire collection");
    // The server deletes, from then on, every document whose date in a TTL index's field lies
    // that long in the past: with 0, those dated before now.
    if (iequals(name, "createIndexes") && options.expires)
        return grade(QueryRiskLevel::warning, "runCommand createIndexes",
                     "runCommand({createIndexes:...}) with expireAfterSeconds makes the server delete documents",
                     "Every document whose date in the index's field lies more than expireAfterSeconds in the past is "
                     "removed, within a minute of the index being built, and so is every later one as it ages.");
    // Any other command is a warning unless it is known to only read (or, like insertOne and
    // createCollection, to only add): mapReduce merging into its out, applyOps, convertToCapped
    // and many more change or remove data under names of their own.
    for (std::string_view known : kReadingCommands)
        if (iequals(name, known)) return std::nullopt;
    return grade(QueryRiskLevel::warning, "runCommand",
                 "runCommand({" + std::string(name) + ":...}) runs a database command that may change data or settings");
}

// The graver of two grades; the first on equal levels.
QueryAnalysis graver(QueryAnalysis first, QueryAnalysis second) {
    return second.risk_level > first.risk_level ? std::move(second) : std::move(first);
}

// -- the compact text -----------------------------------------------------------------------

std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The white-space character at `i`: its length, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t i) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = utf8_length(lead);
    if (i + n > text.size()) return 0;
    char32_t cp = n == 1 ? lead : lead & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return domain::services::is_unicode_white_space(cp) ? n : 0;
}

// -- the shape reader -----------------------------------------------------------------------

// A quoted text starting at `i` (its quote character): the value and the index after it.
std::optional<std::pair<std::string, std::size_t>> read_quoted(std::string_view c, std::size_t i) {
    if (i >= c.size() || (c[i] != '"' && c[i] != '\'' && c[i] != '`')) return std::nullopt;
    const char quote = c[i];
    std::string value;
    for (std::size_t j = i + 1; j < c.size(); ++j) {
        char ch = c[j];
        if (ch == quote) return std::make_pair(std::move(value), j + 1);
        if (ch != '\\' || j + 1 >= c.size()) {
            value += ch;
            continue;
        }
        char next = c[++j];
        switch (next) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'u':
            if (j + 4 < c.size()) {
                std::string hex(c.substr(j + 1, 4));
                char* end = nullptr;
                long cp = std::strtol(hex.c_str(), &end, 16);
                if (end == hex.c_str() + 4) {
                    // Only the ASCII range matters for command names and stage keys.
                    value += cp < 0x80 ? static_cast<char>(cp) : '?';
                    j += 4;
                    break;
                }
            }
            value += next;
            break;
        default: value += next; break;
        }
    }
    return std::nullopt;
}

bool name_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$';
}

// A key written as a name or as quoted text, followed by ":": the key and the index after ":".
std::optional<std::pair<std::string, std::size_t>> read_key(std::string_view c, std::size_t i) {
    std::string key;
    std::size_t end = i;
    if (auto quoted = read_quoted(c, i)) {
        key = std::move(quoted->first);
        end = quoted->second;
    } else {
        while (end < c.size() && name_char(c[end])) ++end;
        if (end == i) return std::nullopt;
        key = std::string(c.substr(i, end - i));
    }
    if (end >= c.size() || c[end] != ':') return std::nullopt;
    return std::make_pair(std::move(key), end + 1);
}

// Every "$out" and "$merge" key anywhere in a compact text (keys only: a value that merely
// reads "$out" is data).
QueryAnalysis stage_grade(std::string_view c) {
    QueryAnalysis found = mongo_safe();
    for (std::size_t i = 0; i < c.size();) {
        if (auto key = read_key(c, i)) {
            if (key->first == "$out") return out_stage();
            if (key->first == "$merge" && found.risk_level == QueryRiskLevel::safe) found = merge_stage();
            i = key->second;
            continue;
        }
        if (auto quoted = read_quoted(c, i)) {
            i = quoted->second;
            continue;
        }
        std::size_t start = i;
        while (i < c.size() && name_char(c[i])) ++i;
        if (i == start) ++i;
    }
    return found;
}

// The first key of a command document's compact text.
std::optional<std::string> first_key(std::string_view c) {
    if (!c.starts_with('{')) return std::nullopt;
    auto key = read_key(c, 1);
    if (!key) return std::nullopt;
    return key->first;
}

// The options of a command document's compact text: its first value and any "repair:true" key.
CommandOptions compact_options(std::string_view c) {
    CommandOptions options;
    if (auto key = read_key(c, 1)) {
        std::size_t end = key->second;
        while (end < c.size() && (name_char(c[end]) || c[end] == '-' || c[end] == '.' || c[end] == '+')) ++end;
        options.first_value = std::string(c.substr(key->second, end - key->second));
    }
    for (std::string_view form : {"repair:true", "\"repair\":true", "'repair':true"})
        if (c.find(form) != std::string_view::npos) options.repairs = true;
    return options;
}

// Where the value starting at `i` of a compact text ends: at the "," or closing bracket after
// it, outside quoted text and brackets.
std::size_t value_end(std::string_view c, std::size_t i) {
    int depth = 0;
    for (; i < c.size(); ++i) {
        const char ch = c[i];
        if (ch == '"' || ch == '\'' || ch == '`') {
            auto quoted = read_quoted(c, i);
            if (!quoted) return c.size();
            i = quoted->second - 1;
        } else if (ch == '{' || ch == '[' || ch == '(') {
            ++depth;
        } else if (ch == '}' || ch == ']' || ch == ')') {
            if (depth == 0) return i;
            --depth;
        } else if (ch == ',' && depth == 0) {
            return i;
        }
    }
    return c.size();
}

// The top-level keys and value texts of a compact document, or none when it does not read as
// one whole document.
std::optional<std::vector<std::pair<std::string, std::string_view>>> document_entries(std::string_view c) {
    if (!c.starts_with('{')) return std::nullopt;
    std::vector<std::pair<std::string, std::string_view>> entries;
    std::size_t i = 1;
    while (i < c.size() && c[i] != '}') {
        auto key = read_key(c, i);
        if (!key) return std::nullopt;
        const std::size_t end = value_end(c, key->second);
        if (end == key->second || end >= c.size()) return std::nullopt;
        entries.emplace_back(std::move(key->first), c.substr(key->second, end - key->second));
        i = c[end] == ',' ? end + 1 : end;
    }
    if (i + 1 != c.size()) return std::nullopt;
    return entries;
}

// The items of a compact array, or none when it does not read as one whole array.
std::optional<std::vector<std::string_view>> array_items(std::string_view c) {
    if (!c.starts_with('[')) return std::nullopt;
    std::vector<std::string_view> items;
    std::size_t i = 1;
    while (i < c.size() && c[i] != ']') {
        const std::size_t end = value_end(c, i);
        if (end == i || end >= c.size()) return std::nullopt;
        items.push_back(c.substr(i, end - i));
        i = c[end] == ',' ? end + 1 : end;
    }
    if (i + 1 != c.size()) return std::nullopt;
    return items;
}

// A number written bare or in NumberInt(...) and its kin: sign, digits with at most one
// point, an exponent. None for any other value.
std::optional<double> compact_number(std::string_view value) {
    for (std::string_view wrapper : {"NumberInt(", "NumberLong(", "NumberDecimal("}) {
        if (value.starts_with(wrapper) && value.ends_with(')')) {
            value = value.substr(wrapper.size(), value.size() - wrapper.size() - 1);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            break;
        }
    }
    std::size_t i = value.starts_with('-') || value.starts_with('+') ? 1 : 0, digits = 0;
    auto is_digit = [&](std::size_t k) { return k < value.size() && value[k] >= '0' && value[k] <= '9'; };
    for (; is_digit(i); ++i) ++digits;
    if (i < value.size() && value[i] == '.')
        for (++i; is_digit(i); ++i) ++digits;
    if (digits == 0) return std::nullopt;
    if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
        ++i;
        if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
        if (!is_digit(i)) return std::nullopt;
        while (is_digit(i)) ++i;
    }
    if (i != value.size()) return std::nullopt;
    return std::strtod(std::string(value).c_str(), nullptr);
}

// A constant that an $expr or $exists reads as true, written as true or as a number other
// than 0. Any other value may restrict.
bool compact_constant_true(std::string_view value) {
    if (value == "true") return true;
    const auto number = compact_number(value);
    return number && *number != 0.0;
}

// A constant that an $expr reads as false: false, or a number written as 0.
bool compact_constant_false(std::string_view value) {
    if (value == "false") return true;
    const auto number = compact_number(value);
    return number && *number == 0.0;
}

bool compact_matches_every(std::string_view c, std::size_t depth = 0);

// Whether a filter (a compact text) matches no document: one of its conditions holds for none.
// {$expr: false} holds for no document, nor does {_id: {$exists: false}}; an $and holding such
// a filter, an $or of only such filters and a $nor holding a filter that matches every document
// match none either.
bool compact_matches_none(std::string_view c, std::size_t depth = 0) {
    if (depth > base::kMaxNestingDepth) return false;
    auto entries = document_entries(c);
    if (!entries) return false;
    for (const auto& [key, value] : *entries) {
        if (key == "$expr") {
            if (compact_constant_false(value)) return true;
            continue;
        }
        if (key == "_id") {
            auto condition = document_entries(value);
            if (condition && condition->size() == 1 && condition->front().first == "$exists" &&
                condition->front().second == "false")
                return true;
            continue;
        }
        if (key != "$and" && key != "$or" && key != "$nor") continue;
        auto items = array_items(value);
        if (!items || items->empty()) continue;
        bool any = false, all = true;
        for (auto item : *items) {
            const bool none = key == "$nor" ? compact_matches_every(item, depth + 2) : compact_matches_none(item, depth + 2);
            any = any || none;
            all = all && none;
        }
        if (key == "$or" ? all : any) return true;
    }
    return false;
}

// Whether a filter (a compact text) matches every document: each of its conditions restricts
// nothing. $comment only annotates the query; {$expr: true} holds for every document, and so
// does {_id: {$exists: true}}, as every document has an _id; an $and holds only such filters;
// an $or holds one; a $nor holds only filters that match no document. An empty $and, $or or
// $nor is refused by the server, and so restricts, as does a filter nested deeper than the
// driver reads.
bool compact_matches_every(std::string_view c, std::size_t depth) {
    if (depth > base::kMaxNestingDepth) return false;
    auto entries = document_entries(c);
    if (!entries) return false;
    for (const auto& [key, value] : *entries) {
        if (key == "$comment") continue;
        if (key == "$expr") {
            if (!compact_constant_true(value)) return false;
            continue;
        }
        if (key == "_id") {
            auto condition = document_entries(value);
            if (!condition || condition->size() != 1 || condition->front().first != "$exists" ||
                !compact_constant_true(condition->front().second))
                return false;
            continue;
        }
        if (key != "$and" && key != "$or" && key != "$nor") return false;
        auto items = array_items(value);
        if (!items || items->empty()) return false;
        if (key == "$nor") {
            for (auto item : *items)
                if (!compact_matches_none(item, depth + 2)) return false;
            continue;
        }
        const bool all = key == "$and";
        bool every = all;
        for (auto item : *items) {
            const bool matches = compact_matches_every(item, depth + 2);
            every = all ? every && matches : every || matches;
        }
        if (!every) return false;
    }
    return true;
}

struct Shape {
    bool document = false;           // a bare command document
    bool database_method = false;    // db.method(...)
    std::string method;
    std::vector<std::string> args;   // compact texts
};

std::optional<Shape> read_shape(std::string_view c) {
    Shape shape;
    if (c.starts_with('{')) {
        shape.document = true;
        shape.args.emplace_back(c);
        return shape;
    }
    if (!c.starts_with("db")) return std::nullopt;
    std::size_t pos = 2;
    auto call_args = [&](std::size_t open) -> bool {
        auto split = parser::split_call_args(c.substr(open + 1));
        if (!split) return false;
        shape.args = std::move(split->first);
        pos = open + 1 + split->second;
        return true;
    };
    for (;;) {
        if (pos >= c.size()) return std::nullopt;
        if (c[pos] == '[') {
            auto name = read_quoted(c, pos + 1);
            if (!name || name->second >= c.size() || c[name->second] != ']') return std::nullopt;
            pos = name->second + 1;
            break;  // a collection; its method follows
        }
        if (c[pos] != '.') return std::nullopt;
        // Segments up to the first call: "db.a.b.drop(" is collection "a.b", method "drop".
        std::size_t open = c.find('(', pos);
        if (open == std::string_view::npos) return std::nullopt;
        std::string_view path = c.substr(pos + 1, open - pos - 1);
        std::size_t last_dot = path.rfind('.');
        if (last_dot != std::string_view::npos) {
            shape.method = std::string(path.substr(last_dot + 1));
            if (!call_args(open)) return std::nullopt;
            return shape;
        }
        const std::string name(path);
        if (!call_args(open)) return std::nullopt;
        if (name == "getSiblingDB" || name == "getDB") continue;  // still a database
        if (name == "getCollection") break;                        // a collection; its method follows
        shape.database_method = true;
        shape.method = name;
        return shape;
    }
    // ".method(" of a collection
    if (pos >= c.size() || c[pos] != '.') return std::nullopt;
    std::size_t open = c.find('(', pos);
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view method = c.substr(pos + 1, open - pos - 1);
    if (std::size_t dot = method.rfind('.'); dot != std::string_view::npos) method = method.substr(dot + 1);
    shape.method = std::string(method);
    if (!call_args(open)) return std::nullopt;
    return shape;
}

bool empty_filter(const Shape& shape) { return shape.args.empty() || compact_matches_every(shape.args.front()); }

QueryAnalysis shape_grade(const Shape& shape) {
    std::string all_args;
    for (const auto& arg : shape.args) all_args += arg + ",";
    QueryAnalysis by_method = mongo_safe();
    if (shape.document || (shape.database_method && (shape.method == "runCommand" || shape.method == "adminCommand"))) {
        if (!shape.args.empty())
            if (auto name = first_key(shape.args.front()))
                if (auto command = command_grade(*name, compact_options(shape.args.front())))
                    by_method = std::move(*command);
    } else if (shape.database_method) {
        if (shape.method == "dropDatabase") by_method = drop_database();
    } else if (shape.method == "drop") {
        by_method = drop_collection();
    } else if (shape.method == "deleteMany") {
        by_method = delete_many(empty_filter(shape));
    } else if (shape.method == "remove") {
        by_method = remove_documents(empty_filter(shape));
    } else if (shape.method == "updateMany") {
        by_method = update_many(empty_filter(shape));
    } else if (shape.method == "replaceOne") {
        by_method = replace_one();
    } else if (shape.method == "dropIndex" || shape.method == "dropIndexes") {
        by_method = drop_index();
    } else if (shape.method == "deleteOne") {
        by_method = delete_one();
    }
    return graver(std::move(by_method), stage_grade(all_args));
}

// -- what the driver's parser reads ---------------------------------------------------------

std::optional<BsonDoc> relaxed_document(std::string_view text) {
    try {
        return parser::parse_relaxed_doc(text);
    } catch (const std::exception&) {
        return std::nullopt;  // the driver refuses it too
    }
}

// "$out" and "$merge" keys at any depth of a BSON document or array.
QueryAnalysis bson_stage_grade(const bson_t* document) {
    QueryAnalysis found = mongo_safe();
    bson_iter_t it;
    if (!bson_iter_init(&it, document)) return found;
    while (bson_iter_next(&it)) {
        std::string_view key = bson_iter_key(&it);
        if (key == "$out") return out_stage();
        if (key == "$merge" && found.risk_level == QueryRiskLevel::safe) found = merge_stage();
        if (BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it)) {
            const std::uint8_t* data = nullptr;
            std::uint32_t length = 0;
            if (BSON_ITER_HOLDS_DOCUMENT(&it)) bson_iter_document(&it, &length, &data);
            else bson_iter_array(&it, &length, &data);
            bson_t inner;
            if (bson_init_static(&inner, data, length)) found = graver(std::move(found), bson_stage_grade(&inner));
        }
    }
    return found;
}

// A number that is 0, of any of the number types.
bool holds_zero(const bson_iter_t* it) {
    if (BSON_ITER_HOLDS_INT32(it)) return bson_iter_int32(it) == 0;
    if (BSON_ITER_HOLDS_INT64(it)) return bson_iter_int64(it) == 0;
    if (BSON_ITER_HOLDS_DOUBLE(it)) return bson_iter_double(it) == 0.0;
    if (BSON_ITER_HOLDS_DECIMAL128(it)) {
        bson_decimal128_t value;
        bson_iter_decimal128(it, &value);
        char text[BSON_DECIMAL128_STRING];
        bson_decimal128_to_string(&value, text);
        // Zero whatever its exponent: "0", "-0.00", "0E+3".
        const std::string_view written(text);
        const std::string_view mantissa = written.substr(0, written.find('E'));
        return mantissa.find_first_not_of("+-0.") == std::string_view::npos && mantissa.find('0') != std::string_view::npos;
    }
    return false;
}

// compact_constant_true for a value the driver sends.
bool bson_constant_true(const bson_iter_t* it) {
    if (BSON_ITER_HOLDS_BOOL(it)) return bson_iter_bool(it);
    if (BSON_ITER_HOLDS_INT32(it) || BSON_ITER_HOLDS_INT64(it) || BSON_ITER_HOLDS_DOUBLE(it) ||
        BSON_ITER_HOLDS_DECIMAL128(it))
        return !holds_zero(it);
    return false;
}

bool bson_constant_false(const bson_iter_t* it) {
    if (BSON_ITER_HOLDS_BOOL(it)) return !bson_iter_bool(it);
    if (BSON_ITER_HOLDS_INT32(it) || BSON_ITER_HOLDS_INT64(it) || BSON_ITER_HOLDS_DOUBLE(it) ||
        BSON_ITER_HOLDS_DECIMAL128(it))
        return holds_zero(it);
    return false;
}

// Whether the value under `it` is {$exists: <constant>} alone, with that constant read by `reads`.
bool bson_exists_alone(const bson_iter_t* it, bool (*reads)(const bson_iter_t*)) {
    bson_iter_t condition;
    if (!BSON_ITER_HOLDS_DOCUMENT(it) || !bson_iter_recurse(it, &condition) || !bson_iter_next(&condition) ||
        std::string_view(bson_iter_key(&condition)) != "$exists" || !reads(&condition))
        return false;
    return !bson_iter_next(&condition);
}

// How many items the array under `it` holds, and how many of them are documents of which
// `holds` is true (an item that is no document is refused by the server, so holds nothing).
template <typename Holds>
std::pair<int, int> bson_items_holding(const bson_iter_t* it, Holds&& holds) {
    int items = 0, holding = 0;
    bson_iter_t item;
    if (!BSON_ITER_HOLDS_ARRAY(it) || !bson_iter_recurse(it, &item)) return {0, 0};
    while (bson_iter_next(&item)) {
        ++items;
        if (!BSON_ITER_HOLDS_DOCUMENT(&item)) continue;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        bson_iter_document(&item, &length, &data);
        bson_t inner;
        if (bson_init_static(&inner, data, length) && holds(&inner)) ++holding;
    }
    return {items, holding};
}

bool bson_matches_every(const bson_t* filter);

// compact_matches_none for the document the driver sends.
bool bson_matches_none(const bson_t* filter) {
    bson_iter_t it;
    if (!bson_iter_init(&it, filter)) return false;
    while (bson_iter_next(&it)) {
        const std::string_view key = bson_iter_key(&it);
        if (key == "$expr" && bson_constant_false(&it)) return true;
        if (key == "_id" && bson_exists_alone(&it, [](const bson_iter_t* value) {
                return BSON_ITER_HOLDS_BOOL(value) && !bson_iter_bool(value);
            }))
            return true;
        if (key != "$and" && key != "$or" && key != "$nor") continue;
        const auto [items, holding] = key == "$nor" ? bson_items_holding(&it, bson_matches_every)
                                                    : bson_items_holding(&it, bson_matches_none);
        if (items > 0 && (key == "$or" ? holding == items : holding > 0)) return true;
    }
    return false;
}

// compact_matches_every for the document the driver sends.
bool bson_matches_every(const bson_t* filter) {
    bson_iter_t it;
    if (!bson_iter_init(&it, filter)) return false;
    while (bson_iter_next(&it)) {
        const std::string_view key = bson_iter_key(&it);
        if (key == "$comment") continue;
        if (key == "$expr") {
            if (!bson_constant_true(&it)) return false;
            continue;
        }
        if (key == "_id") {
            if (!bson_exists_alone(&it, bson_constant_true)) return false;
            continue;
        }
        if (key != "$and" && key != "$or" && key != "$nor") return false;
        const auto [items, holding] = key == "$nor" ? bson_items_holding(&it, bson_matches_none)
                                                    : bson_items_holding(&it, bson_matches_every);
        if (items == 0 || (key == "$or" ? holding == 0 : holding != items)) return false;
    }
    return true;
}


// Whether one statement of a delete (`limit`) or update (`multi`) command touches every
// document: its filter restricts nothing, and a delete has limit 0 while an update has multi. A
// statement without a filter or a limit (the server refuses it) reads as the graver case.
bool statement_touches_every(const bson_t* statement, bool update) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, statement, "q")) {
        if (!BSON_ITER_HOLDS_DOCUMENT(&it)) return false;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        bson_iter_document(&it, &length, &data);
        bson_t filter;
        if (!bson_init_static(&filter, data, length) || !bson_matches_every(&filter)) return false;
    }
    if (update) return bson_iter_init_find(&it, statement, "multi") && bson_iter_as_bool(&it);
    return !bson_iter_init_find(&it, statement, "limit") || holds_zero(&it);
}

bool any_statement_touches_every(const bson_t* command, const char* key, bool update) {
    bson_iter_t it;
    if (!bson_iter_init(&it, command)) return false;
    while (bson_iter_next(&it)) {
        if (std::string_view(bson_iter_key(&it)) != key || !BSON_ITER_HOLDS_ARRAY(&it)) continue;
        bson_iter_t item;
        if (!bson_iter_recurse(&it, &item)) continue;
        while (bson_iter_next(&item)) {
            if (!BSON_ITER_HOLDS_DOCUMENT(&item)) continue;
            const std::uint8_t* data = nullptr;
            std::uint32_t length = 0;
            bson_iter_document(&item, &length, &data);
            bson_t statement;
            if (bson_init_static(&statement, data, length) && statement_touches_every(&statement, update)) return true;
        }
    }
    return false;
}

// Whether one of a bulkWrite command's ops deletes (`kind` "delete") or updates ("update")
// every document: its filter restricts nothing and it has multi. An op without a filter (the
// server refuses it) reads as the graver case.
bool any_bulk_op_touches_every(const bson_t* command, const char* kind) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, command, "ops")) return false;
    const auto [items, touching] = bson_items_holding(&it, [kind](const bson_t* op) {
        bson_iter_t field;
        if (!bson_iter_init_find(&field, op, kind)) return false;
        if (!bson_iter_init_find(&field, op, "multi") || !bson_iter_as_bool(&field)) return false;
        if (!bson_iter_init_find(&field, op, "filter")) return true;
        if (!BSON_ITER_HOLDS_DOCUMENT(&field)) return false;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        bson_iter_document(&field, &length, &data);
        bson_t filter;
        return bson_init_static(&filter, data, length) && bson_matches_every(&filter);
    });
    return items > 0 && touching > 0;
}

CommandOptions bson_options(const bson_t* command) {
    CommandOptions options;
    // delete and update commands' statements, and a bulkWrite's ops of either kind.
    options.deletes_every =
        any_statement_touches_every(command, "deletes", false) || any_bulk_op_touches_every(command, "delete");
    options.updates_every =
        any_statement_touches_every(command, "updates", true) || any_bulk_op_touches_every(command, "update");
    bson_iter_t it;
    if (bson_iter_init(&it, command) && bson_iter_next(&it)) {
        if (BSON_ITER_HOLDS_INT32(&it)) options.first_value = std::to_string(bson_iter_int32(&it));
        else if (BSON_ITER_HOLDS_INT64(&it)) options.first_value = std::to_string(bson_iter_int64(&it));
        else if (BSON_ITER_HOLDS_DOUBLE(&it) && bson_iter_double(&it) == -1.0) options.first_value = "-1";
    }
    if (bson_iter_init_find(&it, command, "repair")) options.repairs = bson_iter_as_bool(&it);
    if (bson_iter_init_find(&it, command, "dropTarget")) options.drops_target = bson_iter_as_bool(&it);
    if (bson_iter_init_find(&it, command, "indexes")) {
        const auto [items, expiring] = bson_items_holding(&it, [](const bson_t* index) {
            bson_iter_t option;
            return bson_iter_init_find(&option, index, "expireAfterSeconds");
        });
        options.expires = items > 0 && expiring > 0;
    }
    if (bson_iter_init_find(&it, command, "out")) {
        bson_iter_t replace;
        options.replaces_target = BSON_ITER_HOLDS_UTF8(&it) ||
                                  (BSON_ITER_HOLDS_DOCUMENT(&it) && bson_iter_recurse(&it, &replace) &&
                                   bson_iter_find(&replace, "replace"));
    }
    return options;
}

QueryAnalysis command_document_grade(const bson_t* command) {
    QueryAnalysis by_name = mongo_safe();
    bson_iter_t it;
    if (bson_iter_init(&it, command) && bson_iter_next(&it))
        if (auto graded = command_grade(bson_iter_key(&it), bson_options(command))) by_name = std::move(*graded);
    return graver(std::move(by_name), bson_stage_grade(command));
}

bool parsed_filter_matches_every(const parser::MqlQuery& query) {
    if (query.args.empty()) return true;
    auto filter = relaxed_document(query.args.front());
    return filter && bson_matches_every(filter->get());
}

QueryAnalysis parsed_grade(std::string_view text) {
    if (text.starts_with('{')) {
        auto command = relaxed_document(text);
        return command ? command_document_grade(command->get()) : mongo_safe();
    }
    auto query = parser::parse_mql(text);
    if (!query) return mongo_safe();
    using parser::MqlOperation;
    switch (query->operation) {
    case MqlOperation::DropDatabase: return drop_database();
    case MqlOperation::Drop: return drop_collection();
    case MqlOperation::DeleteMany: return delete_many(parsed_filter_matches_every(*query));
    case MqlOperation::DeleteOne: return delete_one();
    case MqlOperation::UpdateMany: return update_many(parsed_filter_matches_every(*query));
    case MqlOperation::RunCommand:
    case MqlOperation::AdminCommand: {
        auto command = relaxed_document(query->args.empty() ? std::string_view("{}") : std::string_view(query->args[0]));
        return command ? command_document_grade(command->get()) : mongo_safe();
    }
    case MqlOperation::Aggregate:
        try {
            auto pipeline = parser::arg_array(query->args, 0);
            return bson_stage_grade(pipeline.get());
        } catch (const std::exception&) {
            return mongo_safe();
        }
    default: return mongo_safe();
    }
}

}  // namespace

std::string compact_mongo_text(std::string_view text) {
    const std::string stripped = parser::strip_comments(text);
    std::string out;
    out.reserve(stripped.size());
    for (std::size_t i = 0; i < stripped.size();) {
        char c = stripped[i];
        if (c == '"' || c == '\'' || c == '`') {
            std::size_t j = i + 1;
            while (j < stripped.size() && stripped[j] != c) j += stripped[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, stripped.size());
            out.append(stripped, i, j - i);
            i = j;
            continue;
        }
        if (std::size_t n = white_space_at(stripped, i)) {
            i += n;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

QueryAnalysis analyze_mongo_text(std::string_view text) {
    const std::string compact = compact_mongo_text(text);
    if (compact.empty()) return mongo_safe();
    QueryAnalysis by_shape = mongo_safe();
    if (auto shape = read_shape(compact)) by_shape = shape_grade(*shape);
    const std::string stripped = parser::strip_comments(text);
    return graver(std::move(by_shape), parsed_grade(domain::services::trim_unicode(stripped)));
}

}  // namespace zentrova::infrastructure::database::mongodb
