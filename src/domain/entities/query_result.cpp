/*
 * Turns statement results and their parts into JSON trees. Cells are held by position, so RowKeys
 * first reduces the column list to distinct names, each with the index it reads, and then pairs
 * those names with the cells of each row. A QueryResult builds its keys while being written,
 * whereas a StreamChunk brings keys that it may share with other chunks. An estimate of the memory
 * held by a chunk's rows is kept here as well.
 */
#include "domain/entities/query_result.hpp"

#include "domain/entities/record_json.hpp"

#include <string_view>
#include <unordered_map>

namespace zentrova::domain::entities {

namespace {

// Each case calls the accessor that matches the kind just tested, so none of them can throw
// std::bad_variant_access. A JSON cell is copied into the result.
Json cell_json(const CellValue& cell) {
    switch (cell.kind()) {
    case CellValue::Kind::Null:
        return Json(nullptr);
    case CellValue::Kind::Bool:
        return Json(cell.as_bool());
    case CellValue::Kind::Int:
        return Json(cell.as_int());
    case CellValue::Kind::Float:
        return float_json(cell.as_float());
    case CellValue::Kind::Text:
        return Json(cell.as_text());
    case CellValue::Kind::Json:
        return cell.as_json();
    }
    // Reached only when the kind is none of the enumerators, as with a variant left without a
    // value by an exception.
    return Json(nullptr);
}

// Columns id, name, id give the keys id with column 2 and name with column 1: the first occurrence
// fixes the place, the last one fixes the column. The map borrows the caller's views, while the
// returned keys own copies of the names.
std::vector<RowKeys::Key> keys_of(const std::vector<std::string_view>& names) {
    std::vector<RowKeys::Key> keys;
    keys.reserve(names.size());
    std::unordered_map<std::string_view, std::size_t> position;  // name -> index into keys
    position.reserve(names.size());
    for (std::size_t column = 0; column < names.size(); ++column) {
        // The index offered is the one the key gets if it is pushed next. For a repeated name
        // emplace changes nothing and returns the entry of the first occurrence, which leads to
        // the key to update.
        auto [it, inserted] = position.emplace(names[column], keys.size());
        if (inserted)
            keys.push_back({std::string(names[column]), column});
        else
            keys[it->second].column = column;  // a later column of the same name wins
    }
    return keys;
}

}  // namespace

RowKeys::RowKeys(const std::vector<std::string>& column_names) : column_count_(column_names.size()) {
    std::vector<std::string_view> names(column_names.begin(), column_names.end());
    keys_ = keys_of(names);
}

RowKeys::RowKeys(const std::vector<Column>& columns) : column_count_(columns.size()) {
    std::vector<std::string_view> names;
    names.reserve(columns.size());
    // The views point into the caller's columns, which outlive this constructor call.
    for (const auto& column : columns) names.emplace_back(column.name);
    keys_ = keys_of(names);
}

std::shared_ptr<const RowKeys> RowKeys::shared(const std::vector<Column>& columns) {
    return std::make_shared<const RowKeys>(columns);
}

std::optional<std::size_t> RowKeys::column_of(std::string_view name) const {
    // Names are distinct among the keys, so the first match is the only one.
    for (const auto& key : keys_)
        if (key.name == name) return key.column;
    return std::nullopt;
}

Json RowKeys::row_json(const Row& row) const {
    Json object(Json::value_t::object);
    // The keys are distinct by construction, so the pairs go straight into the object's storage
    // instead of through the ordered map's linear key search.
    auto& storage = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    storage.reserve(keys_.size());
    for (const auto& key : keys_) {
        // With keys reading columns 0, 1 and 2, a row of two cells gets null for the third key.
        // Cells that no key points at, such as those of an earlier duplicate column, are not
        // written.
        if (key.column < row.size())
            storage.emplace_back(key.name, cell_json(row[key.column]));
        else
            storage.emplace_back(key.name, Json(nullptr));
    }
    return object;
}

Json RowKeys::rows_json(const std::vector<Row>& rows) const {
    Json array(Json::value_t::array);
    // Filling the underlying vector directly allows one reservation for all rows, and each
    // finished row is moved into it.
    auto& storage = array.get_ref<Json::array_t&>();
    storage.reserve(rows.size());
    for (const auto& row : rows) storage.push_back(row_json(row));
    return array;
}

// Adds up capacities rather than sizes, since the capacity is what has been allocated. The chunk's
// keys and error text are not counted. A text cell with capacity 30 adds 31 bytes, one of them for
// the terminating null, on top of its CellValue slot in the row.
std::size_t approximate_heap_bytes(const StreamChunk& chunk) {
    // A JSON cell's tree is not walked; documents in result cells are rare and small.
    constexpr std::size_t kJsonCellGuess = 64;
    constexpr std::size_t kShortStringCapacity = 15;  // kept inside the string itself
    std::size_t bytes = chunk.rows.capacity() * sizeof(Row);
    for (const auto& row : chunk.rows) {
        bytes += row.capacity() * sizeof(CellValue);
        for (const auto& cell : row) {
            if (cell.kind() == CellValue::Kind::Text && cell.as_text().capacity() > kShortStringCapacity)
                bytes += cell.as_text().capacity() + 1;
            else if (cell.kind() == CellValue::Kind::Json)
                bytes += kJsonCellGuess;
        }
    }
    return bytes;
}

void to_json(Json& j, const Column& v) {
    j = Json::object();
    j["name"] = v.name;
    j["dataType"] = v.data_type;
    j["isNullable"] = v.is_nullable;
    j["isPrimaryKey"] = v.is_primary_key;
    // Left out when there is no origin, unlike the optional values of TransactionResult, which are
    // written as null.
    if (v.origin) j["origin"] = Json{{"table", v.origin->table}, {"column", v.origin->column}};
}

void to_json(Json& j, const CellValue& v) { j = cell_json(v); }

void to_json(Json& j, const QueryResult& v) {
    // The text replaces the whole object, so the other members are not looked at. Json::parse
    // throws if the text is not valid JSON.
    if (v.written) {
        j = Json::parse(*v.written);
        return;
    }
    j = Json::object();
    j["columns"] = v.columns;
    // The keys are worked out once here and reused for all rows.
    j["rows"] = RowKeys(v.columns).rows_json(v.rows);
    j["affectedRows"] = v.affected_rows;
    j["executionTimeMs"] = v.execution_time_ms;
    j["query"] = v.query;
}

void to_json(Json& j, const StreamChunk& v) {
    j = Json::object();
    // Stands in when a chunk has no keys, which is fine for a chunk without rows: the result is
    // []. Rows without keys would each come out as {}, with their cells dropped.
    static const RowKeys no_keys;
    j["rows"] = (v.keys ? *v.keys : no_keys).rows_json(v.rows);
    j["chunkIndex"] = v.chunk_index;
    j["totalRowsSoFar"] = v.total_rows_so_far;
    j["done"] = v.done;
    if (v.error) j["error"] = *v.error;
}

void to_json(Json& j, const QueryExecutionResult& v) {
    j = Json::object();
    j["query"] = v.query;
    j["rowsAffected"] = v.rows_affected;
    j["executionTimeMs"] = v.execution_time_ms;
}

void to_json(Json& j, const TransactionResult& v) {
    j = Json::object();
    j["success"] = v.success;
    j["queriesExecuted"] = v.queries_executed;
    j["totalRowsAffected"] = v.total_rows_affected;
    j["executionTimeMs"] = v.execution_time_ms;
    j["results"] = v.results;
    // Both keys are present on success too, holding null.
    j["error"] = optional_json(v.error);
    j["failedAtIndex"] = optional_json(v.failed_at_index);
}

}  // namespace zentrova::domain::entities
