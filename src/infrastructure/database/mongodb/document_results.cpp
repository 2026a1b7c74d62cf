// Column discovery and row building over a set of documents, one pass per document.
#include "infrastructure/database/mongodb/document_results.hpp"

#include "infrastructure/database/mongodb/bson_cells.hpp"

#include <unordered_map>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using domain::entities::CellValue;
using domain::entities::Column;
using domain::entities::QueryResult;
using domain::entities::Row;

// Keys in first-appearance order with "_id" first, and for each the index of its column.
struct ColumnIndex {
    // Starting with "_id" keeps column 0 for it even when no document has that field, which is
    // what lets callers mark index 0 as the primary key.
    std::vector<std::string> keys{"_id"};
    std::unordered_map<std::string, std::size_t> position{{"_id", 0}};

    // Gives the column of a key and adds one when the key is new. The size before the insertion is
    // the new column's index, so keys and position must grow together: after _id, the fields b, a,
    // b get 1, 2 and 1.
    std::size_t add(const char* key) {
        auto [it, inserted] = position.try_emplace(key, keys.size());
        if (inserted) keys.emplace_back(key);
        return it->second;
    }
};

}  // namespace

std::vector<std::string> collect_column_keys(const std::vector<BsonDoc>& documents) {
    ColumnIndex index;
    for (const auto& doc : documents) {
        bson_iter_t it;
        if (!bson_iter_init(&it, doc.get())) continue;
        while (bson_iter_next(&it)) index.add(bson_iter_key(&it));
    }
    // The move is spelled out because keys is a member of a local object, which a plain return
    // would copy.
    return std::move(index.keys);
}

// An empty entry means "no type seen yet", so the first document holding a field decides its type,
// even when the value there is null and a later document holds a number.
std::vector<std::string> column_type_names(const std::vector<BsonDoc>& documents, const std::vector<std::string>& keys) {
    std::vector<std::string> types(keys.size());
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < keys.size(); ++i) position.emplace(keys[i], i);
    // Counts the keys still without a type. Once it reaches zero, no later document can change the
    // outcome and the rest are not read.
    std::size_t missing = keys.size();
    for (const auto& doc : documents) {
        if (missing == 0) break;
        bson_iter_t it;
        if (!bson_iter_init(&it, doc.get())) continue;
        while (bson_iter_next(&it)) {
            auto found = position.find(bson_iter_key(&it));
            if (found == position.end() || !types[found->second].empty()) continue;
            types[found->second] = std::string(bson_type_name(bson_iter_type(&it)));
            --missing;
        }
    }
    for (auto& type : types)
        if (type.empty()) type = "mixed";
    return types;
}

// Goes over the documents once for the keys and again for the types, and arrives at the same
// columns as DocumentRowsBuilder.
std::vector<Column> document_columns(const std::vector<BsonDoc>& documents) {
    auto keys = collect_column_keys(documents);
    auto types = column_type_names(documents, keys);
    std::vector<Column> columns;
    columns.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        columns.push_back(Column{std::move(keys[i]), std::move(types[i]), true, i == 0});
    return columns;
}

// emplace keeps the first index of a repeated name, so column names are expected to be distinct: a
// second column of the same name would receive no values.
ColumnRows::ColumnRows(const std::vector<Column>& columns) : width_(columns.size()) {
    for (std::size_t i = 0; i < columns.size(); ++i) position_.emplace(columns[i].name, i);
}

// The width is fixed here, unlike in DocumentRowsBuilder::add, and a field without a column is
// dropped. Over the columns _id, a, b the document {b: 2} gives null, null, 2.
Row ColumnRows::row(const bson_t* document) const {
    Row row(width_);
    bson_iter_t it;
    if (!bson_iter_init(&it, document)) return row;
    while (bson_iter_next(&it)) {
        auto found = position_.find(bson_iter_key(&it));
        // A later field of the same name wins, as in the rows built while the columns grow.
        if (found != position_.end()) row[found->second] = bson_to_cell(it);
    }
    return row;
}

std::vector<Row> ColumnRows::rows(const std::vector<BsonDoc>& documents, std::size_t from, std::size_t to) const {
    std::vector<Row> out;
    // The sizes are unsigned, so without this test a range with to below from would wrap to a huge
    // number and reserve would throw. The loop itself also stops at the last document when to lies
    // beyond it.
    out.reserve(to > from ? to - from : 0);
    for (std::size_t i = from; i < to && i < documents.size(); ++i) out.push_back(row(documents[i].get()));
    return out;
}

DocumentRowsBuilder::DocumentRowsBuilder() : keys_{"_id"}, types_{""}, position_{{"_id", 0}} {}

void DocumentRowsBuilder::add(const bson_t* document) {
    Row row(keys_.size());
    bson_iter_t it;
    if (bson_iter_init(&it, document)) {
        while (bson_iter_next(&it)) {
            // The size is taken before the insertion, so it is the index the new key gets in both
            // keys_ and types_; the three containers must stay in step.
            auto [found, inserted] = position_.try_emplace(bson_iter_key(&it), keys_.size());
            if (inserted) {
                keys_.emplace_back(found->first);
                types_.emplace_back();
            }
            std::size_t column = found->second;
            if (types_[column].empty()) types_[column] = std::string(bson_type_name(bson_iter_type(&it)));
            // The row was sized before this document's own new fields were known. With two columns
            // known, a new field becomes column 2 and the row grows to three cells before the
            // write.
            if (column >= row.size()) row.resize(column + 1);
            row[column] = bson_to_cell(it);
        }
    }
    rows_.push_back(std::move(row));
}

// Call it once, after the last add: the rows are moved out of the builder, so count() has to be
// read before.
QueryResult DocumentRowsBuilder::finish(std::string query, std::uint64_t execution_ms, std::uint64_t affected_rows) {
    QueryResult result;
    // Rows built before a later document added columns are padded with nulls.
    for (auto& row : rows_) row.resize(keys_.size());
    result.rows = std::move(rows_);
    result.columns.reserve(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        Column column;
        column.name = keys_[i];
        column.data_type = types_[i].empty() ? "mixed" : types_[i];
        column.is_nullable = true;
        column.is_primary_key = i == 0;
        result.columns.push_back(std::move(column));
    }
    result.query = std::move(query);
    result.execution_time_ms = execution_ms;
    result.affected_rows = affected_rows;
    return result;
}

// Produces what document_columns and ColumnRows give together, but finds columns, types and cells
// in a single pass.
QueryResult docs_to_result(const std::vector<BsonDoc>& documents, std::string query, std::uint64_t execution_ms,
                           std::uint64_t affected_rows) {
    DocumentRowsBuilder builder;
    for (const auto& doc : documents) builder.add(doc.get());
    return builder.finish(std::move(query), execution_ms, affected_rows);
}

Column col(std::string name, std::string data_type, bool nullable) {
    Column column;
    column.name = std::move(name);
    column.data_type = std::move(data_type);
    column.is_nullable = nullable;
    column.is_primary_key = false;
    return column;
}

}  // namespace zentrova::infrastructure::database::mongodb
