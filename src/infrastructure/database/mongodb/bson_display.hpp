// BSON values in their display form, the one users read in replies and query texts: a string
// in double quotes, a number as its digits, a document as {"key": value, ...}.
#pragma once

#include <bson/bson.h>

#include <string>

namespace zentrova::infrastructure::database::mongodb {

std::string bson_value_display(const bson_iter_t& value);

// A whole document: {"a": 1, "b": "x"} ({} when empty).
std::string bson_document_display(const bson_t* document);

// A sort document as the query text of a page shows it: { "_id": 1 } ({} when empty).
std::string bson_sort_display(const bson_t* sort);

// A document as compact canonical Extended JSON ({"_id":{"$oid":"..."}}); "{}" when it cannot
// be written (text that is not UTF-8).
std::string compact_canonical_json(const bson_t* document);

// The document's _id as compact canonical Extended JSON ({"$oid": ...}, {"$date": ...}, a
// string, ...), "null" when it has none.
std::string canonical_id_json(const bson_t* document);

}  // namespace zentrova::infrastructure::database::mongodb
