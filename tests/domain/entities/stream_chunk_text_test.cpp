// The chunk writer against the tree form it replaces: for every cell kind, awkward texts and
// numbers, repeated and odd key names, short rows and the optional error, the text written
// straight must equal dump_json of the chunk's JSON tree byte for byte.
#include "domain/entities/stream_chunk_text.hpp"

#include "domain/entities/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentrova::domain::entities {
namespace {

Column col(std::string name) { return Column{std::move(name), "text", true, false}; }

std::string tree_form(const StreamChunk& chunk) { return dump_json(Json(chunk)); }

// The writer comes in by reference so that a caller can use one for several chunks and carry its
// cached state from one call to the next.
std::string written_form(StreamChunkWriter& writer, const StreamChunk& chunk) {
    std::string out = "prefix:";  // the writer appends; what stood before is kept
    writer.write(chunk, out);
    EXPECT_EQ(out.substr(0, 7), "prefix:");
    return out.substr(7);
}

// Beside the plain values, the list has texts that are not valid UTF-8: a stray byte, a cut
// sequence, a surrogate, an overlong form and \xf4\x90\x80\x80, which lies past the last code
// point U+10FFFF. Doubles are added in a loop and include both zeros, the smallest and largest
// magnitudes, and the three values JSON has no number for.
std::vector<CellValue> every_cell_kind() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<CellValue> cells = {
        CellValue::null(), CellValue::boolean(true), CellValue::boolean(false), CellValue::integer(0),
        CellValue::integer(-42), CellValue::integer(std::numeric_limits<std::int64_t>::min()),
        CellValue::integer(std::numeric_limits<std::int64_t>::max()),
        CellValue::text(""), CellValue::text("plain"), CellValue::text("quote \" backslash \\ slash /"),
        CellValue::text(std::string("\b\f\n\r\t\x01\x1f\x7f nul:") + std::string(1, '\0') + "!"),
        CellValue::text("ünïcødé 日本 🎉 \xe2\x80\xa8"),
        CellValue::text("bad \xff byte"), CellValue::text("cut \xe6\x97"), CellValue::text("\xed\xa0\x80 surrogate"),
        CellValue::text("overlong \xc0\xaf and \xf4\x90\x80\x80"),
        CellValue::json(Json::parse(R"({"k":[1,2.5,{"z":null,"s":"a\nb"}],"u":18446744073709551615})")),
        CellValue::json(Json(nullptr)), CellValue::json(Json("s\"")), CellValue::json(Json::array()),
        CellValue::json(Json(std::string("json \xfe invalid"))),
    };
    for (double d : {0.0, -0.0, 0.1, 1.5, -2.5e-8, 1.0 / 3.0, 1e300, 5e-324, 1e21, 1e-7, 123456789.125, 2.0,
                     std::nan(""), inf, -inf, std::numeric_limits<double>::max()})
        cells.push_back(CellValue::floating(d));
    return cells;
}

TEST(StreamChunkWriter, WritesEveryCellKindAsTheTreeFormDoes) {
    auto cells = every_cell_kind();
    // Each cell under its own column, and each row shifted so every cell meets every column.
    std::vector<Column> columns;
    for (std::size_t i = 0; i < cells.size(); ++i) columns.push_back(col("c" + std::to_string(i)));
    StreamChunk chunk;
    chunk.keys = RowKeys::shared(columns);
    for (std::size_t shift = 0; shift < cells.size(); ++shift) {
        Row row;
        // Row 1 starts with cells[1] and ends with cells[0], so the index wraps and stays in
        // range.
        for (std::size_t i = 0; i < cells.size(); ++i) row.push_back(cells[(i + shift) % cells.size()]);
        chunk.rows.push_back(std::move(row));
    }
    chunk.chunk_index = 7;
    // This total does not fit in 32 bits, so a narrowing in the writer would show.
    chunk.total_rows_so_far = 123456789012ULL;
    StreamChunkWriter writer;
    EXPECT_EQ(written_form(writer, chunk), tree_form(chunk));
}

TEST(StreamChunkWriter, KeysShortRowsAndChunkFieldsMatchTheTreeForm) {
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::vector<Row> rows;
        bool done;
        std::optional<std::string> error;
    };
    // An unset error and an empty one are separate cases: the last entry sets an empty string,
    // while std::nullopt means there is none. The row of "short row" with no cells still has three
    // keys to write.
    std::vector<Case> cases = {
        {"no keys, no rows", {}, {}, true, std::nullopt},
        {"no columns but rows", {}, {{}, {}}, false, std::nullopt},
        {"duplicate names, later wins", {"id", "name", "id"},
         {{CellValue::integer(1), CellValue::text("n"), CellValue::integer(2)}}, false, std::nullopt},
        {"names needing escapes", {"a\"b", "tab\there", "ü\x01", "bad\xff"},
         {{CellValue::integer(1), CellValue::integer(2), CellValue::integer(3), CellValue::integer(4)}}, false,
         std::nullopt},
        {"short row", {"a", "b", "c"}, {{CellValue::integer(1)}, {}}, false, std::nullopt},
        {"done with error", {"a"}, {{CellValue::text("x")}}, true, std::string("server closed \"x\"\n\xff")},
        {"empty name", {""}, {{CellValue::boolean(false)}}, true, std::string()},
    };
    StreamChunkWriter writer;  // one writer for all: the key cache must follow the keys
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StreamChunk chunk;
        // Each turn makes a new keys object, and the previous one may be freed when its chunk goes
        // out of scope. The new one can then get the same address, so a cache that compares bare
        // addresses without holding the keys could write the names of an earlier case.
        chunk.keys = std::make_shared<const RowKeys>(c.names);
        chunk.rows = c.rows;
        chunk.done = c.done;
        chunk.error = c.error;
        // The largest 32-bit and 64-bit unsigned values would come out negative if written as
        // signed numbers of the same width.
        chunk.chunk_index = 4294967295u;
        chunk.total_rows_so_far = std::numeric_limits<std::uint64_t>::max();
        EXPECT_EQ(written_form(writer, chunk), tree_form(chunk));
    }
    StreamChunk keyless;  // a chunk without keys (a done chunk may have none)
    keyless.done = true;
    // The writer has just served a chunk with keys, so this also checks that a null keys pointer
    // is handled after a cached one.
    EXPECT_EQ(written_form(writer, keyless), tree_form(keyless));
}

TEST(JsonText, FloatsAndStringsMatchDumpJsonOnAWideSweep) {
    std::string out;
    // The range goes past both ends of a double on purpose: 10^-400 becomes 0 and 10^398 becomes
    // infinity, so the zero and non-finite branches are reached as well as ordinary exponents.
    for (int i = -400; i <= 400; i += 7) {
        for (double mantissa : {1.0, 1.2345678901234567, 9.999999999999999, 3.0}) {
            double value = mantissa * std::pow(10.0, i);
            out.clear();
            append_json_float(out, value);
            EXPECT_EQ(out, dump_json(Json(value))) << value;
        }
    }
    // The counter is an int because an unsigned char would wrap at 255 and the loop would not end.
    // Bytes from 128 up, standing alone between "a" and "z", are invalid UTF-8; those below 32
    // need escapes.
    for (int byte = 0; byte < 256; ++byte) {
        std::string text = "a" + std::string(1, static_cast<char>(byte)) + "z";
        out.clear();
        append_json_string(out, text);
        EXPECT_EQ(out, dump_json(Json(text))) << byte;
    }
}

}  // namespace
}  // namespace zentrova::domain::entities
