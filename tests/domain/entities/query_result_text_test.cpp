// The whole-result writer against the tree form it replaces in replies: for every cell kind,
// odd column names and flags, duplicate names, short rows and the trailing fields, the text
// written straight must equal dump_json of the result's JSON tree byte for byte.
#include "domain/entities/query_result_text.hpp"

#include "domain/entities/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentrova::domain::entities {
namespace {

// Returns only what the writer added: the seven characters of the prefix are checked and then cut
// off, so the rest can be compared with the tree form directly.
std::string written_form(const QueryResult& result) {
    std::string out = "prefix:";  // the writer appends; what stood before is kept
    append_query_result_json(out, result);
    EXPECT_EQ(out.substr(0, 7), "prefix:");
    return out.substr(7);
}

TEST(QueryResultText, EveryCellKindMatchesTheTreeForm) {
    const double inf = std::numeric_limits<double>::infinity();
    // The NUL is joined on as a one-character std::string, because a plain literal would end at
    // it. The texts with \xff, a cut sequence, a surrogate or an overlong form are not valid
    // UTF-8, and the writer must treat them just as dump_json does. 18446744073709551615 is the
    // largest unsigned 64-bit value, too big for a signed one.
    std::vector<CellValue> cells = {
        CellValue::null(), CellValue::boolean(true), CellValue::boolean(false), CellValue::integer(0),
        CellValue::integer(std::numeric_limits<std::int64_t>::min()),
        CellValue::integer(std::numeric_limits<std::int64_t>::max()), CellValue::text(""),
        CellValue::text(std::string("\b\f\n\r\t\x01\x1f\x7f nul:") + std::string(1, '\0') + "\"\\/"),
        CellValue::text("ünïcødé 日本 🎉 \xe2\x80\xa8"), CellValue::text("bad \xff byte"), CellValue::text("cut \xe6\x97"),
        CellValue::text("\xed\xa0\x80 surrogate, overlong \xc0\xaf"), CellValue::text(std::string(70000, 'x')),
        CellValue::json(Json::parse(R"({"k":[1,2.5,{"z":null}],"u":18446744073709551615})")),
        CellValue::json(Json(std::string("json \xfe invalid"))),
    };
    for (double d : {0.0, -0.0, 0.1, -2.5e-8, 1.0 / 3.0, 1e300, 5e-324, 1e21, 2.0, std::nan(""), inf, -inf})
        cells.push_back(CellValue::floating(d));
    QueryResult result;
    // The index varies type and flags independently: column 0 is "mixed", nullable and the primary
    // key, column 1 is "text" with neither flag, and column 3 is "text" and nullable.
    for (std::size_t i = 0; i < cells.size(); ++i)
        result.columns.push_back(Column{"c" + std::to_string(i), i % 2 ? "text" : "mixed", i % 3 == 0, i == 0});
    for (std::size_t shift = 0; shift < cells.size(); ++shift) {
        Row row;
        // Row number shift starts at cells[shift] and wraps around, so over all rows each cell
        // stands once in each column, including the first and last places where separators differ.
        for (std::size_t i = 0; i < cells.size(); ++i) row.push_back(cells[(i + shift) % cells.size()]);
        result.rows.push_back(std::move(row));
    }
    // The largest unsigned value would turn negative if the count were written through a signed
    // 64-bit number.
    result.affected_rows = std::numeric_limits<std::uint64_t>::max();
    result.execution_time_ms = 12;
    // The query has quotes, a newline and an invalid byte, so it needs the same escaping as a text
    // cell.
    result.query = "db.c.find({\"a\": \"\xff\"})\n";
    EXPECT_EQ(written_form(result), dump_json(Json(result)));
}

TEST(QueryResultText, ColumnsRowsAndFieldsMatchTheTreeForm) {
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::vector<Row> rows;
    };
    // The second case has a cell but no column to name it, and the last has a row shorter than the
    // columns and one with no cells. No expected text is given: whatever the tree form makes of
    // these, the writer must match.
    const std::vector<Case> cases = {
        {"empty result", {}, {}},
        {"rows without columns", {}, {{}, {CellValue::integer(1)}}},
        {"duplicate names, later wins", {"id", "name", "id"},
         {{CellValue::integer(1), CellValue::text("n"), CellValue::integer(2)}}},
        {"names needing escapes", {"a\"b", "tab\there", "ü\x01", "bad\xff", ""},
         {{CellValue::integer(1), CellValue::integer(2), CellValue::integer(3), CellValue::integer(4),
           CellValue::null()}}},
        {"short and empty rows", {"a", "b", "c"}, {{CellValue::integer(1)}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QueryResult result;
        // The type is built from the name, so the awkward characters go through the writing of
        // dataType too.
        for (const auto& name : c.names) result.columns.push_back(Column{name, name + " type", false, true});
        result.rows = c.rows;
        result.affected_rows = 3;
        result.execution_time_ms = std::numeric_limits<std::uint64_t>::max();
        EXPECT_EQ(written_form(result), dump_json(Json(result)));
    }
}

}  // namespace
}  // namespace zentrova::domain::entities
