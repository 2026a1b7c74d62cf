// One result value of PostgreSQL as a CellValue.
//
// The reader is chosen once per column from the column's type name (compared exactly, case
// included) and the transfer format of the statement: binary for statements whose columns
// are all types decoded here, text otherwise (pg_types.hpp). Both forms give the same cells
// for the types read natively: integers and floats as numbers, booleans, JSON documents,
// texts, dates and times in the "%Y-%m-%d %H:%M:%S" layouts (timestamptz in UTC with
// "+00:00"), UUIDs, addresses with their prefix length, MAC addresses in upper case,
// numerics exactly at any precision, bytea as "\x" and hex, arrays in PostgreSQL's own
// form with NULL elements kept. Every other type keeps PostgreSQL's own text.
//
// Nothing fails outward: a value that cannot be read becomes null, or for OID and MAC
// addresses the raw-bytes fallback.
#pragma once

#include "domain/entities/query_result.hpp"

#include <cstddef>
#include <string_view>

namespace zentrova::infrastructure::database {

enum class PgFormat { Text = 0, Binary = 1 };

class PgCellDecoder {
public:
    enum class Group {
        Int2, Int4, Int8, Float4, Float8, Bool, Json, Jsonb, Text, Date, Time, Timestamp, TimestampTz, Uuid,
        Inet, MacAddr, Numeric, Oid, Bytea, Array, Fallback, Default,
    };

    // An empty or unknown name keeps every value as the server's text.
    PgCellDecoder(std::string_view type_name, PgFormat format);

    // A non-null value's bytes.
    domain::entities::CellValue decode(const char* data, std::size_t length) const;

    Group group() const { return group_; }

private:
    domain::entities::CellValue decode_binary(const unsigned char* data, std::size_t length) const;
    domain::entities::CellValue decode_text(std::string_view text) const;

    Group group_;
    PgFormat format_;
};

// One cell: null when `is_null`, else as the column's reader gives it.
domain::entities::CellValue extract_cell_value(std::string_view type_name, PgFormat format, const char* data,
                                               std::size_t length, bool is_null);

// The raw bytes of a value as text when they are UTF-8, else "[binary: <hex>]".
domain::entities::CellValue cell_text_fallback(const char* data, std::size_t length);

}  // namespace zentrova::infrastructure::database
