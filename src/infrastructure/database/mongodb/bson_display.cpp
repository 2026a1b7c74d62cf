// Display texts of BSON values and the compact canonical form of cursor documents.
#include "infrastructure/database/mongodb/bson_display.hpp"

#include "domain/entities/json.hpp"
#include "infrastructure/database/mongodb/bson_cells.hpp"

#include <fmt/format.h>

#include <cmath>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using domain::entities::Json;

// Turns BSON into two kinds of text: a readable display form and compact canonical JSON. For
// display, bson_value_display picks the text by type and children_display calls it back for each
// element, so nested values are written by recursion into one string. The canonical functions let
// libbson write the JSON, then parse and dump it again. Nothing is kept between calls.
bson_iter_t* mutable_iter(const bson_iter_t& value) { return const_cast<bson_iter_t*>(&value); }

// Dumping through Json escapes quotes, backslashes and control characters, for keys as well as for
// string values.
std::string quoted(std::string_view text) { return domain::entities::dump_json(Json(std::string(text))); }

// Array keys ("0", "1", ...) are dropped and document keys are quoted, so {a: [1, "x"]} gives
// {"a": [1, "x"]}. A value that cannot be recursed into gives just the brackets.
std::string children_display(const bson_iter_t& value, bool array) {
    bson_iter_t child;
    std::string out = array ? "[" : "{";
    bool first = true;
    if (bson_iter_recurse(mutable_iter(value), &child)) {
        while (bson_iter_next(&child)) {
            if (!first) out += ", ";
            first = false;
            if (!array) out += quoted(bson_iter_key(&child)) + ": ";
            out += bson_value_display(child);
        }
    }
    out += array ? "]" : "}";
    return out;
}

// NaN and the infinities are handled first because fmt would write them as "nan" and "inf".
std::string double_display(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    return fmt::format("{}", v);
}

}  // namespace

std::string bson_value_display(const bson_iter_t& value) {
    bson_iter_t* it = mutable_iter(value);
    switch (bson_iter_type(it)) {
    case BSON_TYPE_UTF8: {
        // The length is passed on because a BSON string may hold NUL bytes, at which a plain C
        // string would end.
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(it, &length);
        return quoted(std::string_view(text, length));
    }
    case BSON_TYPE_INT32:
        return std::to_string(bson_iter_int32(it));
    case BSON_TYPE_INT64:
        return std::to_string(bson_iter_int64(it));
    case BSON_TYPE_DOUBLE:
        return double_display(bson_iter_double(it));
    case BSON_TYPE_BOOL:
        return bson_iter_bool(it) ? "true" : "false";
    case BSON_TYPE_NULL:
        return "null";
    case BSON_TYPE_UNDEFINED:
        return "undefined";
    case BSON_TYPE_DOCUMENT:
        return children_display(value, false);
    case BSON_TYPE_ARRAY:
        return children_display(value, true);
    case BSON_TYPE_OID: {
        // 24 hex digits and the terminating NUL.
        char hex[25];
        bson_oid_to_string(bson_iter_oid(it), hex);
        return fmt::format("ObjectId(\"{}\")", hex);
    }
    case BSON_TYPE_DATE_TIME:
        return fmt::format("DateTime(\"{}\")", date_cell_text(bson_iter_date_time(it)));
    default: {
        // Code, timestamps, binaries and the rare types read as their cells do.
        auto cell = bson_to_cell(value);
        // A cell that is a string is returned bare, without quotes; other cells are dumped as
        // JSON.
        Json j = cell;
        return j.is_string() ? j.get<std::string>() : domain::entities::dump_json(j);
    }
    }
}

std::string bson_document_display(const bson_t* document) {
    bson_iter_t it;
    std::string out = "{";
    bool first = true;
    if (bson_iter_init(&it, document)) {
        while (bson_iter_next(&it)) {
            if (!first) out += ", ";
            first = false;
            out += quoted(bson_iter_key(&it)) + ": " + bson_value_display(it);
        }
    }
    return out + "}";
}

std::string bson_sort_display(const bson_t* sort) {
    // Without this an empty sort would come out as "{  }".
    if (bson_count_keys(sort) == 0) return "{}";
    std::string inner = bson_document_display(sort);
    // Swaps the outer braces for spaced ones: {"_id": 1} loses its first and last character and
    // becomes { "_id": 1 }.
    return "{ " + inner.substr(1, inner.size() - 2) + " }";
}

std::string compact_canonical_json(const bson_t* document) {
    char* text = bson_as_canonical_extended_json(document, nullptr);
    if (!text) return "{}";
    // libbson's buffer is copied and freed before the parse, which may throw.
    std::string canonical = text;
    bson_free(text);
    try {
        // The round trip removes the spaces libbson writes: { "a" : { "$numberInt" : "1" } }
        // becomes {"a":{"$numberInt":"1"}}.
        return domain::entities::dump_json(Json::parse(canonical));
    } catch (const std::exception&) {
        return "{}";
    }
}

std::string canonical_id_json(const bson_t* document) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, document, "_id")) return "null";
    // libbson converts whole documents, so the _id is wrapped in a document of its own and taken
    // out of the JSON again below. If the conversion gave "{}", at() throws and the result is
    // "null".
    bson_t only_id = BSON_INITIALIZER;
    bson_append_iter(&only_id, "_id", 3, &it);
    std::string text = compact_canonical_json(&only_id);
    bson_destroy(&only_id);
    try {
        return domain::entities::dump_json(Json::parse(text).at("_id"));
    } catch (const std::exception&) {
        return "null";
    }
}

}  // namespace zentrova::infrastructure::database::mongodb
