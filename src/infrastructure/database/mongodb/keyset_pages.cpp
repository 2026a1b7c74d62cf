// Keyset predicates, cursor texts and the page operation.
#include "infrastructure/database/mongodb/keyset_pages.hpp"

#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/mongodb/absent_fields.hpp"
#include "infrastructure/database/mongodb/bson_display.hpp"
#include "infrastructure/database/mongodb/document_results.hpp"
#include "infrastructure/database/mongodb/mongo_handles.hpp"
#include "infrastructure/database/mongodb/parser/relaxed.hpp"
#include "infrastructure/database/mongodb/query_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb {

namespace {

[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

// Type brackets in the server's sort order, each with the $type aliases of its members. The
// numbers are named by "number", which every server knows (FerretDB has no "decimal" alias).
constexpr int kNullBracket = 0;
// The position of an entry is the number bracket_of returns for its types, and
// build_keyset_predicate turns "sorts later" into a range of positions. An entry added or moved
// here needs the same change there, and null has to stay at 0.
const std::array<std::vector<std::string_view>, 11> kBrackets = {{
    {"null"},
    {"number"},
    {"string"},
    {"object"},
    {"array"},
    {"binData"},
    {"objectId"},
    {"bool"},
    {"date"},
    {"timestamp"},
    {"regex"},
}};

// The bracket of a value, or -1 for the rare types that sort outside them (code, MinKey...),
// which are compared by $gt/$lt alone.
int bracket_of(bson_type_t type) {
    switch (type) {
    case BSON_TYPE_EOD:
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
        return 0;
    // The four numeric types share one bracket because the server compares them by value: a $gt
    // with an int32 also finds larger doubles.
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DECIMAL128:
        return 1;
    case BSON_TYPE_UTF8:
    case BSON_TYPE_SYMBOL:
        return 2;
    case BSON_TYPE_DOCUMENT:
        return 3;
    case BSON_TYPE_ARRAY:
        return 4;
    case BSON_TYPE_BINARY:
        return 5;
    case BSON_TYPE_OID:
        return 6;
    case BSON_TYPE_BOOL:
        return 7;
    case BSON_TYPE_DATE_TIME:
        return 8;
    case BSON_TYPE_TIMESTAMP:
        return 9;
    case BSON_TYPE_REGEX:
        return 10;
    default:
        // A negative bracket makes build_keyset_predicate leave out the $type clauses, since there
        // is no position to count from.
        return -1;
    }
}

// Missing and ArrayOnPath are kept apart because a missing field becomes null in the cursor, while
// an array makes check_no_arrays refuse the page.
enum class PathLookup { Found, Missing, ArrayOnPath };

// Follows a dotted key through embedded documents, as the server does when it sorts.
PathLookup find_path(const bson_t* doc, std::string_view path, bson_iter_t& out) {
    // For the path a.b the loop finds a, steps into its document and then looks for b. The
    // iterator handed out points into the memory of doc, so doc must outlive it.
    bson_iter_t it;
    if (!bson_iter_init(&it, doc)) return PathLookup::Missing;
    for (;;) {
        auto dot = path.find('.');
        std::string segment(path.substr(0, dot));
        if (!bson_iter_find_w_len(&it, segment.data(), static_cast<int>(segment.size()))) return PathLookup::Missing;
        // Tested before the end of the path is considered, so an array counts whether it is the
        // sort value itself or a container on the way to it.
        if (BSON_ITER_HOLDS_ARRAY(&it)) return PathLookup::ArrayOnPath;
        if (dot == std::string_view::npos) {
            out = it;
            return PathLookup::Found;
        }
        // A plain value in the middle ends the path: in {a: 5} there is no a.b.
        if (!BSON_ITER_HOLDS_DOCUMENT(&it)) return PathLookup::Missing;
        bson_iter_t child;
        if (!bson_iter_recurse(&it, &child)) return PathLookup::Missing;
        it = child;
        path = path.substr(dot + 1);
    }
}

// Gives two answers: number tells whether the value is numeric at all, and the returned sign means
// something only when it is.
bool is_negative(const bson_iter_t& value, bool& number) {
    bson_iter_t* it = const_cast<bson_iter_t*>(&value);
    number = true;
    switch (bson_iter_type(it)) {
    case BSON_TYPE_INT32:
        return bson_iter_int32(it) < 0;
    case BSON_TYPE_INT64:
        return bson_iter_int64(it) < 0;
    case BSON_TYPE_DOUBLE:
        return bson_iter_double(it) < 0;
    case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t dec;
        bson_iter_decimal128(it, &dec);
        char text[BSON_DECIMAL128_STRING];
        // The sign is read from the decimal's text. "-1.5" is negative, while "-0" has no digit
        // from 1 to 9 and is not, just as a double -0.0 is not below zero.
        bson_decimal128_to_string(&dec, text);
        std::string_view view = text;
        return view.starts_with('-') && view.find_first_of("123456789") != std::string_view::npos &&
               view != "-NaN";
    }
    default:
        number = false;
        return false;
    }
}

// Adds one $or branch: the ties in prefix hold and the field's type lies in the brackets from..to.
// The range 9 to 10 gives {field: {$type: ["timestamp", "regex"]}}.
void append_type_clause(bson_t* clauses, int& index, const bson_t* prefix, const std::string& field, int from, int to) {
    // An empty range is normal at the ends of the order, such as 11 to 10 after a regex ascending
    // or 1 to 0 below a number descending. It must add nothing, as an empty $type list would be no
    // valid condition.
    if (from > to) return;
    BsonDoc clause(bson_copy(prefix));
    bson_t condition, types;
    bson_append_document_begin(clause.get(), field.c_str(), static_cast<int>(field.size()), &condition);
    bson_append_array_begin(&condition, "$type", -1, &types);
    int n = 0;
    // n numbers the aliases, as BSON arrays are keyed "0", "1" and so on, while index numbers the
    // branches of the $or and is shared by all calls for one predicate.
    for (int b = from; b <= to; ++b)
        for (auto alias : kBrackets[static_cast<std::size_t>(b)])
            bson_append_utf8(&types, std::to_string(n++).c_str(), -1, alias.data(), static_cast<int>(alias.size()));
    bson_append_array_end(&condition, &types);
    bson_append_document_end(clause.get(), &condition);
    bson_append_document(clauses, std::to_string(index++).c_str(), -1, clause.get());
}

// On the server $gt and $lt match only values in the operand's own type bracket. That is why later
// or earlier brackets need branches of their own from append_type_clause.
void append_compare_clause(bson_t* clauses, int& index, const bson_t* prefix, const std::string& field,
                           const char* op, const bson_iter_t* value) {
    BsonDoc clause(bson_copy(prefix));
    bson_t condition;
    bson_append_document_begin(clause.get(), field.c_str(), static_cast<int>(field.size()), &condition);
    if (value)
        bson_append_iter(&condition, op, -1, value);
    else
        bson_append_null(&condition, op, -1);
    bson_append_document_end(clause.get(), &condition);
    bson_append_document(clauses, std::to_string(index++).c_str(), -1, clause.get());
}

// Ties compare by equality. A document or a regular expression is wrapped in $eq: as a bare
// value the first would be read as operators, the second as a pattern to match.
void append_tie(bson_t* prefix, const std::string& field, const bson_iter_t* value) {
    int length = static_cast<int>(field.size());
    if (!value) {
        // Equality with null matches a missing field as well as a stored null, which fits a cursor
        // where build_cursor_object wrote null for both.
        bson_append_null(prefix, field.c_str(), length);
        return;
    }
    if (BSON_ITER_HOLDS_DOCUMENT(value) || BSON_ITER_HOLDS_REGEX(value)) {
        bson_t condition;
        bson_append_document_begin(prefix, field.c_str(), length, &condition);
        bson_append_iter(&condition, "$eq", -1, value);
        bson_append_document_end(prefix, &condition);
        return;
    }
    bson_append_iter(prefix, field.c_str(), length, value);
}

BsonDoc read_json_argument(const std::optional<std::string>& text, std::string_view label) {
    // An absent or blank argument reads as an empty document: no filter, or a sort by _id alone
    // once the tiebreaker is added.
    if (!text || domain::services::trim_unicode(*text).empty()) return BsonDoc();
    try {
        return parser::parse_relaxed_doc(*text);
    } catch (const parser::RelaxedJsonError& error) {
        // The label is a format string with two places, for the text and then the error. It needs
        // fmt::runtime because it is not known at compile time.
        fail(fmt::format(fmt::runtime(label), *text, error.what()));
    }
}

}  // namespace

// Since _id is unique, ending the sort with it gives every document one fixed place. Without it,
// documents with equal sort values could be skipped or repeated at a page edge. {age: -1} becomes
// {age: -1, _id: 1}, an empty sort becomes {_id: 1}, and a sort that already names _id stays as it
// is.
BsonDoc ensure_id_tiebreaker(const bson_t* sort) {
    BsonDoc out(bson_copy(sort));
    bson_iter_t it;
    if (!bson_iter_init_find(&it, sort, "_id")) bson_append_int32(out.get(), "_id", 3, 1);
    return out;
}

std::vector<SortKey> sort_keys_of(const bson_t* sort, const std::string& sort_text) {
    std::vector<SortKey> keys;
    bson_iter_t it;
    if (!bson_iter_init(&it, sort)) return keys;
    while (bson_iter_next(&it)) {
        bool number = false;
        bool descending = is_negative(it, number);
        // The predicate needs a plain direction for each key, so {age: "desc"} or a $meta
        // expression is refused here, before anything is sent.
        if (!number) fail(fmt::format("Invalid sort '{}': directions must be numbers", sort_text));
        keys.push_back({bson_iter_key(&it), descending});
    }
    return keys;
}

// A document comes after the cursor when, for some key, all earlier keys tie and this one sorts
// later; each such case becomes a branch of one $or. For age and _id ascending and the cursor
// {age: 30, _id: 7} the branches are: age above 30; age of a later type; age 30 with _id above 7;
// age 30 with _id of a later type.
BsonDoc build_keyset_predicate(const std::vector<SortKey>& keys, const bson_t* cursor) {
    if (keys.empty()) fail("Sort keys must not be empty for cursor pagination");
    BsonDoc predicate;
    bson_t clauses;
    bson_append_array_begin(predicate.get(), "$or", 3, &clauses);
    // Numbers the branches across all keys, and at the end also tells whether there were any.
    int index = 0;
    BsonDoc prefix;
    constexpr int kLast = static_cast<int>(kBrackets.size()) - 1;
    for (const auto& key : keys) {
        bson_iter_t found;
        const bson_iter_t* value = nullptr;
        // The cursor is flat: a key such as a.b is stored under that whole name, so it is looked
        // up directly and not through find_path. A field that is absent, null or undefined is
        // handled as null.
        if (bson_iter_init_find(&found, cursor, key.field.c_str()) && !BSON_ITER_HOLDS_NULL(&found) &&
            !BSON_ITER_HOLDS_UNDEFINED(&found))
            value = &found;
        int bracket = value ? bracket_of(bson_iter_type(value)) : kNullBracket;
        if (!key.descending) {
            // At null no comparison is added, as $gt null would match nothing; the $type branch
            // from bracket 1 up then covers every listed type that sorts after null. For a number
            // the pair is $gt and brackets 2 to 10.
            if (bracket != kNullBracket) append_compare_clause(&clauses, index, prefix.get(), key.field, "$gt", value);
            if (bracket >= 0) append_type_clause(&clauses, index, prefix.get(), key.field, bracket + 1, kLast);
        } else {
            // Nothing sorts below null, so a descending key at null adds no branch and only
            // contributes its tie.
            if (bracket != kNullBracket) {
                append_compare_clause(&clauses, index, prefix.get(), key.field, "$lt", value);
                // Starts at 1 because null gets its own branch next. For a string this leaves just
                // the numbers, and for a number the range is empty.
                if (bracket > 0) append_type_clause(&clauses, index, prefix.get(), key.field, 1, bracket - 1);
                // Null is matched by equality and not by $type, because $type "null" would pass
                // over documents that lack the field, and those sort last in descending order too.
                BsonDoc lowest(bson_copy(prefix.get()));
                bson_append_null(lowest.get(), key.field.c_str(), static_cast<int>(key.field.size()));
                bson_append_document(&clauses, std::to_string(index++).c_str(), -1, lowest.get());
            }
        }
        // Comes after the key's own branches: they need the ties of the earlier keys only, and the
        // next key needs this one as well.
        append_tie(prefix.get(), key.field, value);
    }
    // Descending keys all at null (the last document of {_id: -1}): nothing sorts after it. An
    // empty $or is refused by the server, which failed the page after instead of ending the walk.
    if (index == 0) {
        // {_id: {$in: []}} is a condition the server accepts and no document meets, so the next
        // page comes back empty.
        BsonDoc nothing;
        bson_t none, in;
        bson_append_document_begin(nothing.get(), "_id", 3, &none);
        bson_append_array_begin(&none, "$in", 3, &in);
        bson_append_array_end(&none, &in);
        bson_append_document_end(nothing.get(), &none);
        bson_append_document(&clauses, "0", 1, nothing.get());
    }
    bson_append_array_end(predicate.get(), &clauses);
    return predicate;
}

// The result is a flat document in key order, the form build_keyset_predicate looks up: for the
// keys a.b and _id, the last document {_id: 7, a: {b: 3}} gives "a.b" with 3 and "_id" with 7. A
// value that cannot be reached is written as null, so every key is present.
std::string build_cursor_object(const std::vector<SortKey>& keys, const bson_t* last) {
    BsonDoc cursor;
    for (const auto& key : keys) {
        bson_iter_t value;
        int length = static_cast<int>(key.field.size());
        if (find_path(last, key.field, value) == PathLookup::Found)
            bson_append_iter(cursor.get(), key.field.c_str(), length, &value);
        else
            bson_append_null(cursor.get(), key.field.c_str(), length);
    }
    return compact_canonical_json(cursor.get());
}

// The server sorts an array by its lowest or highest element, so the array as a whole is no point
// from which to continue. Only the documents passed in are looked at, so a walk can succeed for
// some pages and be refused at a later one.
void check_no_arrays(const std::vector<SortKey>& keys, const std::vector<BsonDoc>& documents) {
    for (const auto& document : documents)
        for (const auto& key : keys) {
            bson_iter_t value;
            if (find_path(document.get(), key.field, value) == PathLookup::ArrayOnPath)
                fail(fmt::format("Cannot page by '{}': some documents hold arrays there", key.field));
        }
}

KeysetPageRead read_keyset_page(mongoc_client_t* client, const std::string& database, const std::string& collection,
                                const std::optional<std::string>& where_clause,
                                const std::optional<std::string>& sort_json, std::int64_t limit,
                                const std::optional<std::string>& cursor_after) {
    // Taken before the arguments are read, so the time page_record reports covers parsing and row
    // building as well as the query.
    StartMark start = std::chrono::steady_clock::now();
    if (limit < 1 || limit > 1000) fail("limit must be between 1 and 1000");
    BsonDoc filter = read_json_argument(where_clause, "Invalid filter '{}': {}");
    // The tiebreaker is added before the keys are derived, so that the sort sent and the predicate
    // built from the keys describe the same order.
    BsonDoc sort = ensure_id_tiebreaker(read_json_argument(sort_json, "Invalid sort '{}': {}").get());
    auto keys = sort_keys_of(sort.get(), sort_json.value_or(""));

    BsonDoc final_filter;
    // A blank cursor means the first page, just like an absent one.
    if (cursor_after && !domain::services::trim_unicode(*cursor_after).empty()) {
        BsonDoc cursor;
        try {
            cursor = parser::parse_relaxed_doc(*cursor_after);
        } catch (const parser::RelaxedJsonError& error) {
            fail(fmt::format("Invalid cursor_after value '{}': {}", *cursor_after, error.what()));
        }
        BsonDoc predicate = build_keyset_predicate(keys, cursor.get());
        if (filter.empty()) {
            final_filter = std::move(predicate);
        } else {
            // The two conditions are joined under $and and not merged into one document, because
            // the filter may have an $or or a sort field of its own, which would then clash with
            // the predicate's.
            bson_t both;
            bson_append_array_begin(final_filter.get(), "$and", 4, &both);
            bson_append_document(&both, "0", 1, filter.get());
            bson_append_document(&both, "1", 1, predicate.get());
            bson_append_array_end(final_filter.get(), &both);
        }
    } else {
        final_filter = std::move(filter);
    }

    CollectionHandle coll(mongoc_client_get_collection(client, checked_name(database, "database"),
                                                       checked_name(collection, "collection")));
    BsonDoc opts;
    BSON_APPEND_DOCUMENT(opts.get(), "sort", sort.get());
    BSON_APPEND_INT64(opts.get(), "limit", limit);
    KeysetPageRead read;
    read.start = start;
    read.collection = collection;
    // The doubled braces come out of fmt::format as {}, the place left for the error text once the
    // collection name is filled in.
    read.documents = read_all(mongoc_collection_find_with_opts(coll.get(), final_filter.get(), opts.get(), nullptr),
                              fmt::format("Failed to query collection '{}': {{}}", collection), "Cursor error: {}");
    // Must precede the cursor: build_cursor_object would write null for an array, and the next
    // page would continue from the wrong place.
    check_no_arrays(keys, read.documents);
    // A page shorter than the limit still gets a cursor. The walk ends with an empty page, which
    // has none.
    if (!read.documents.empty()) read.next_cursor = build_cursor_object(keys, read.documents.back().get());
    read.query = fmt::format("db.{}.find().sort({}).limit({})", collection, bson_sort_display(sort.get()), limit);
    return read;
}

// The rows argument limits only the rows built. Ids, columns and absent fields cover all documents
// read, so the remaining rows can be made later with ColumnRows over the same columns.
domain::entities::MongoCursorPage page_record(const KeysetPageRead& read, std::size_t rows) {
    const auto& documents = read.documents;
    domain::entities::MongoCursorPage page;
    page.next_cursor = read.next_cursor;
    page.ids.reserve(documents.size());
    for (const auto& document : documents) page.ids.push_back(canonical_id_json(document.get()));
    page.result.columns = document_columns(documents);
    page.result.rows = ColumnRows(page.result.columns).rows(documents, 0, std::min(rows, documents.size()));
    page.result.query = read.query;
    page.result.execution_time_ms = elapsed_ms(read.start);
    page.absent = absent_fields(documents, page.result.columns);
    return page;
}

domain::entities::MongoCursorPage cursor_page(mongoc_client_t* client, const std::string& database,
                                              const std::string& collection,
                                              const std::optional<std::string>& where_clause,
                                              const std::optional<std::string>& sort_json, std::int64_t limit,
                                              const std::optional<std::string>& cursor_after) {
    auto read = read_keyset_page(client, database, collection, where_clause, sort_json, limit, cursor_after);
    // Asks for as many rows as there are documents, so this page is complete in itself.
    return page_record(read, read.documents.size());
}

}  // namespace zentrova::infrastructure::database::mongodb
