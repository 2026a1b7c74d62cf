/*
 * Answers two questions about a column's type from its oid: what to call it, and whether its
 * values can be fetched in binary. Both answers come from one binary search over a constant table
 * kept in oid order, so they need no server connection and share no mutable state. An oid that is
 * not in the table is no error: it yields no name, which tells the caller to ask the catalog, and
 * a refusal of binary, which leaves the column to the text form.
 */
#include "infrastructure/database/pg_types.hpp"

#include <array>
#include <utility>

namespace zentrova::infrastructure::database {

namespace {

// One row of the table. A new row must go in at its place by oid, since the search relies on that
// order and nothing checks it; a misplaced row could hide itself or others.
struct BuiltinType {
    Oid oid;
    std::string_view name;
    // Set for each type by itself, not derived from an array's element: INT2 is read in binary but
    // INT2[] is not, while INT4 and INT4[] both are. It must agree with what the cell readers can
    // decode.
    bool binary;
};

// Values from the server's catalog (pg_type.dat); they are fixed across releases.
constexpr std::array kBuiltinTypes = {
    BuiltinType{16, "BOOL", true},
    BuiltinType{17, "BYTEA", true},
    BuiltinType{18, "\"CHAR\"", false},
    BuiltinType{19, "NAME", true},
    BuiltinType{20, "INT8", true},
    BuiltinType{21, "INT2", true},
    BuiltinType{23, "INT4", true},
    BuiltinType{25, "TEXT", true},
    BuiltinType{26, "OID", true},
    BuiltinType{114, "JSON", true},
    BuiltinType{199, "JSON[]", false},
    BuiltinType{600, "POINT", false},
    BuiltinType{601, "LSEG", false},
    BuiltinType{602, "PATH", false},
    BuiltinType{603, "BOX", false},
    BuiltinType{604, "POLYGON", false},
    BuiltinType{628, "LINE", false},
    BuiltinType{629, "LINE[]", false},
    BuiltinType{650, "CIDR", true},
    BuiltinType{651, "CIDR[]", false},
    BuiltinType{700, "FLOAT4", true},
    BuiltinType{701, "FLOAT8", true},
    BuiltinType{705, "UNKNOWN", true},
    BuiltinType{718, "CIRCLE", false},
    BuiltinType{719, "CIRCLE[]", false},
    BuiltinType{774, "MACADDR8", false},
    BuiltinType{775, "MACADDR8[]", false},
    BuiltinType{790, "MONEY", false},
    BuiltinType{791, "MONEY[]", false},
    BuiltinType{829, "MACADDR", true},
    BuiltinType{869, "INET", true},
    BuiltinType{1000, "BOOL[]", true},
    BuiltinType{1001, "BYTEA[]", false},
    BuiltinType{1002, "\"CHAR\"[]", false},
    BuiltinType{1003, "NAME[]", false},
    BuiltinType{1005, "INT2[]", false},
    BuiltinType{1007, "INT4[]", true},
    BuiltinType{1009, "TEXT[]", true},
    BuiltinType{1014, "CHAR[]", false},
    BuiltinType{1015, "VARCHAR[]", false},
    BuiltinType{1016, "INT8[]", true},
    BuiltinType{1017, "POINT[]", false},
    BuiltinType{1018, "LSEG[]", false},
    BuiltinType{1019, "PATH[]", false},
    BuiltinType{1020, "BOX[]", false},
    BuiltinType{1021, "FLOAT4[]", false},
    BuiltinType{1022, "FLOAT8[]", true},
    BuiltinType{1027, "POLYGON[]", false},
    BuiltinType{1028, "OID[]", false},
    BuiltinType{1040, "MACADDR[]", false},
    BuiltinType{1041, "INET[]", false},
    BuiltinType{1042, "CHAR", true},
    BuiltinType{1043, "VARCHAR", true},
    BuiltinType{1082, "DATE", true},
    BuiltinType{1083, "TIME", true},
    BuiltinType{1114, "TIMESTAMP", true},
    BuiltinType{1115, "TIMESTAMP[]", false},
    BuiltinType{1182, "DATE[]", false},
    BuiltinType{1183, "TIME[]", false},
    BuiltinType{1184, "TIMESTAMPTZ", true},
    BuiltinType{1185, "TIMESTAMPTZ[]", false},
    BuiltinType{1186, "INTERVAL", false},
    BuiltinType{1187, "INTERVAL[]", false},
    BuiltinType{1231, "NUMERIC[]", false},
    BuiltinType{1266, "TIMETZ", false},
    BuiltinType{1270, "TIMETZ[]", false},
    BuiltinType{1560, "BIT", false},
    BuiltinType{1561, "BIT[]", false},
    BuiltinType{1562, "VARBIT", false},
    BuiltinType{1563, "VARBIT[]", false},
    BuiltinType{1700, "NUMERIC", true},
    BuiltinType{2249, "RECORD", false},
    BuiltinType{2278, "VOID", false},
    BuiltinType{2287, "RECORD[]", false},
    BuiltinType{2950, "UUID", true},
    BuiltinType{2951, "UUID[]", true},
    BuiltinType{3802, "JSONB", true},
    BuiltinType{3807, "JSONB[]", false},
    BuiltinType{3904, "INT4RANGE", false},
    BuiltinType{3905, "INT4RANGE[]", false},
    BuiltinType{3906, "NUMRANGE", false},
    BuiltinType{3907, "NUMRANGE[]", false},
    BuiltinType{3908, "TSRANGE", false},
    BuiltinType{3909, "TSRANGE[]", false},
    BuiltinType{3910, "TSTZRANGE", false},
    BuiltinType{3911, "TSTZRANGE[]", false},
    BuiltinType{3912, "DATERANGE", false},
    BuiltinType{3913, "DATERANGE[]", false},
    BuiltinType{3926, "INT8RANGE", false},
    BuiltinType{3927, "INT8RANGE[]", false},
    BuiltinType{4072, "JSONPATH", false},
    BuiltinType{4073, "JSONPATH[]", false},
};

// Returns a pointer into the constant table, valid as long as the program runs, or null when the
// oid is not listed.
const BuiltinType* find(Oid oid) {
    // The table is sorted by oid.
    std::size_t lo = 0, hi = kBuiltinTypes.size();
    // Narrows down to the first row whose oid is not below the one sought. For 22 it ends on index
    // 6, the row of 23, because index 5 holds 21.
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (kBuiltinTypes[mid].oid < oid) lo = mid + 1;
        else hi = mid;
    }
    // The bound is tested first because an oid above 4073 leaves lo one past the last row. The
    // equality test then rejects a mere neighbour, such as 23 when 22 was sought.
    if (lo < kBuiltinTypes.size() && kBuiltinTypes[lo].oid == oid) return &kBuiltinTypes[lo];
    return nullptr;
}

}  // namespace

// The view refers to a string literal, so the caller may keep it without copying.
std::optional<std::string_view> builtin_type_name(Oid oid) {
    if (const auto* type = find(oid)) return type->name;
    return std::nullopt;
}

bool reads_binary(Oid oid) {
    const auto* type = find(oid);
    // An unlisted type counts as text, so an enumeration column, for instance, turns binary off
    // for its whole statement.
    return type && type->binary;
}

}  // namespace zentrova::infrastructure::database
