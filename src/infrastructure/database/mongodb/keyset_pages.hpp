// Keyset pages of a collection: each page names the sort-key values of its last document,
// and the next page asks for the documents strictly after them in the server's sort order.
//
// "Strictly after" must follow the server across BSON types: $gt and $lt compare only within
// one type bracket (and $gt: null matches nothing), so a key's clause also names every later
// bracket by $type (descending: every lower one, null and missing by {k: null}). Ties are
// broken by "_id", so each document is on exactly one page while the collection stays as it
// is. Arrays under a sort key sort by an element, which no predicate can follow: a page that
// holds one is refused rather than skipping or repeating documents.
#pragma once

#include "domain/entities/mongo.hpp"
#include "infrastructure/database/mongodb/bson_doc.hpp"
#include "infrastructure/database/mongodb/query_text.hpp"

#include <mongoc/mongoc.h>

#include <optional>
#include <string>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

struct SortKey {
    std::string field;
    bool descending = false;
};

// The sort document with "_id": 1 (int32) appended when it has no "_id" entry.
BsonDoc ensure_id_tiebreaker(const bson_t* sort);

// One key per entry, its direction the sign of the number; `sort_text` names the sort in
// "Invalid sort '{}': directions must be numbers" when an entry is not a number.
std::vector<SortKey> sort_keys_of(const bson_t* sort, const std::string& sort_text);

// {"$or": [clauses]}; "Sort keys must not be empty for cursor pagination" for no keys.
BsonDoc build_keyset_predicate(const std::vector<SortKey>& keys, const bson_t* cursor);

// The sort-key values of a document (dotted keys read along their path, missing as null), as
// compact canonical Extended JSON.
std::string build_cursor_object(const std::vector<SortKey>& keys, const bson_t* last);

// "Cannot page by '{}': some documents hold arrays there" when a document holds an array on
// the path of a sort key.
void check_no_arrays(const std::vector<SortKey>& keys, const std::vector<BsonDoc>& documents);

// A page as the server gave it, before it becomes a reply.
struct KeysetPageRead {
    std::vector<BsonDoc> documents;
    std::string collection;
    std::string query;  // the result's query text
    StartMark start;
    std::optional<std::string> next_cursor;
};

// Reads one page; `limit` 1 to 1000 ("limit must be between 1 and 1000").
KeysetPageRead read_keyset_page(mongoc_client_t* client, const std::string& database, const std::string& collection,
                                const std::optional<std::string>& where_clause,
                                const std::optional<std::string>& sort_json, std::int64_t limit,
                                const std::optional<std::string>& cursor_after);

// The page's record with the rows of documents [0, `rows`) only: the columns, ids, absent
// fields and cursor still describe every document of the page.
domain::entities::MongoCursorPage page_record(const KeysetPageRead& read, std::size_t rows);

// One page, every row in its result.
domain::entities::MongoCursorPage cursor_page(mongoc_client_t* client, const std::string& database,
                                              const std::string& collection,
                                              const std::optional<std::string>& where_clause,
                                              const std::optional<std::string>& sort_json, std::int64_t limit,
                                              const std::optional<std::string>& cursor_after);

}  // namespace zentrova::infrastructure::database::mongodb
