// The records in which statement results travel to the page: Column, CellValue,
// QueryResult, StreamChunk, QueryExecutionResult and TransactionResult.
//
// Rows are the hot path (a stream may carry millions), so a row is stored as a vector of cells
// parallel to the result's columns, never as a map. The map form of the contract - one JSON
// object per row keyed by column name, a later column winning over an earlier one of the same
// name - is produced only when the row is written, through RowKeys, which is computed once per
// result (or once per stream and shared by its chunks).
//
// These records are only written, never read from JSON.
#pragma once

#include "domain/entities/json.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zentrova::domain::entities {

// The table column a result column reads as it stands (no expression, no alias of another
// column): `table` names the table as its TableInfo's `origin` does, `column` is that column's
// ordinal position there. An edit of the result is written back only through such columns.
struct ColumnOrigin {
    std::string table;
    std::int32_t column = 0;

    friend bool operator==(const ColumnOrigin&, const ColumnOrigin&) = default;
};

// One result column.
struct Column {
    std::string name;
    std::string data_type;  // the driver's name for the column's type
    bool is_nullable = true;
    bool is_primary_key = false;
    std::optional<ColumnOrigin> origin;

    friend bool operator==(const Column&, const Column&) = default;
};

// One result cell. Written without a tag, as the bare value: Null as null, Bool as a boolean,
// Int as a JSON integer with all digits, Float as the shortest number that reads back as the
// same double (NaN and the infinities as null), Text as a string, Json as it stands.
struct CellValue {
    enum class Kind : std::uint8_t { Null, Bool, Int, Float, Text, Json };
    // Alternatives in Kind order.
    using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string, entities::Json>;

    Variant value;

    CellValue() = default;
    explicit CellValue(Variant v) : value(std::move(v)) {}

    static CellValue null() { return CellValue(); }
    static CellValue boolean(bool v) { return CellValue(Variant(std::in_place_index<1>, v)); }
    static CellValue integer(std::int64_t v) { return CellValue(Variant(std::in_place_index<2>, v)); }
    static CellValue floating(double v) { return CellValue(Variant(std::in_place_index<3>, v)); }
    static CellValue text(std::string v) { return CellValue(Variant(std::in_place_index<4>, std::move(v))); }
    static CellValue json(entities::Json v) { return CellValue(Variant(std::in_place_index<5>, std::move(v))); }

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool is_null() const { return kind() == Kind::Null; }

    // Accessors for the variant held; calling the wrong one throws std::bad_variant_access.
    bool as_bool() const { return std::get<1>(value); }
    std::int64_t as_int() const { return std::get<2>(value); }
    double as_float() const { return std::get<3>(value); }
    const std::string& as_text() const { return std::get<4>(value); }
    const entities::Json& as_json() const { return std::get<5>(value); }

    friend bool operator==(const CellValue& a, const CellValue& b) { return a.value == b.value; }
};

// One row: cell i belongs to column i of its result.
using Row = std::vector<CellValue>;

// The keys of a written row: each distinct column name once, paired with the index of the last
// column of that name (whose value the key holds). Keys keep the position of the name's first
// occurrence; the order of keys inside a row carries no meaning for the page.
class RowKeys {
public:
    struct Key {
        std::string name;
        std::size_t column;  // index into the row
    };

    RowKeys() = default;
    explicit RowKeys(const std::vector<std::string>& column_names);
    explicit RowKeys(const std::vector<Column>& columns);

    // The same, shared: built once per stream and handed to every chunk.
    static std::shared_ptr<const RowKeys> shared(const std::vector<Column>& columns);

    const std::vector<Key>& keys() const { return keys_; }
    std::size_t column_count() const { return column_count_; }

    // The column whose value the row's key `name` holds (the last column of that name), as the
    // page reads a cell; none when no column has the name.
    std::optional<std::size_t> column_of(std::string_view name) const;

    // One row as its JSON object. A cell missing from a short row is written as null.
    Json row_json(const Row& row) const;
    // Rows as a JSON array of objects.
    Json rows_json(const std::vector<Row>& rows) const;

private:
    std::vector<Key> keys_;
    std::size_t column_count_ = 0;
};

// The result of one statement.
struct QueryResult {
    std::vector<Column> columns;  // empty when the driver has no column information
    std::vector<Row> rows;        // each parallel to `columns`
    std::uint64_t affected_rows = 0;
    std::uint64_t execution_time_ms = 0;
    std::string query;
    // The whole result already written as its JSON text, when the driver was asked for it
    // (a document store, whose documents cost many times their text as cells): `columns` and
    // `rows` are then empty and the text is what the reply carries. `row_count` says how many
    // rows the text holds.
    std::shared_ptr<std::string> written;
    std::size_t row_count() const { return written ? written_rows : rows.size(); }
    std::size_t written_rows = 0;
};

// One batch of a streamed result after its first part; the payload of `query-stream-{id}`.
// `keys` names the cells of `rows`; a chunk without rows may leave it empty.
struct StreamChunk {
    std::shared_ptr<const RowKeys> keys;
    std::vector<Row> rows;
    std::uint32_t chunk_index = 0;
    std::uint64_t total_rows_so_far = 0;
    bool done = false;
    // Set on the last chunk when the statement failed after its first rows were sent, so the
    // page can tell a complete result from a cut one. Written only when set.
    std::optional<std::string> error;
};

// About how much memory the chunk's rows hold (cells, their vectors and long texts), for
// bounding what a stream keeps queued. Walks every cell: cheap next to writing the chunk.
std::size_t approximate_heap_bytes(const StreamChunk& chunk);

// One executed statement of a transaction.
struct QueryExecutionResult {
    std::string query;
    std::uint64_t rows_affected = 0;
    std::uint64_t execution_time_ms = 0;

    friend bool operator==(const QueryExecutionResult&, const QueryExecutionResult&) = default;
};

// The outcome of execute_transaction. A failing statement is reported here (success false,
// error, failed_at_index), not as an error of the operation.
struct TransactionResult {
    bool success = false;
    std::uint64_t queries_executed = 0;
    std::uint64_t total_rows_affected = 0;
    std::uint64_t execution_time_ms = 0;
    std::vector<QueryExecutionResult> results;
    std::optional<std::string> error;
    std::optional<std::uint64_t> failed_at_index;
};

void to_json(Json& j, const Column& v);
void to_json(Json& j, const CellValue& v);
void to_json(Json& j, const QueryResult& v);
void to_json(Json& j, const StreamChunk& v);
void to_json(Json& j, const QueryExecutionResult& v);
void to_json(Json& j, const TransactionResult& v);

}  // namespace zentrova::domain::entities
