// Documents as query results: columns "_id" first, then every other top-level field in the
// order of first appearance; one row per document, a missing field giving null.
#pragma once

#include "domain/entities/query_result.hpp"
#include "infrastructure/database/mongodb/bson_doc.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova::infrastructure::database::mongodb {

// Rows built document by document, so a cursor's documents need not be kept: each is
// turned into its row while it is the cursor's current document.
class DocumentRowsBuilder {
public:
    DocumentRowsBuilder();
    void add(const bson_t* document);
    std::size_t count() const { return rows_.size(); }
    domain::entities::QueryResult finish(std::string query, std::uint64_t execution_ms, std::uint64_t affected_rows);

private:
    std::vector<std::string> keys_;
    std::vector<std::string> types_;
    std::unordered_map<std::string, std::size_t> position_;
    std::vector<domain::entities::Row> rows_;
};

// The columns docs_to_result gives these documents.
std::vector<domain::entities::Column> document_columns(const std::vector<BsonDoc>& documents);

// Rows of documents over columns known beforehand (every field of the documents has one), so
// that any run of a set's documents can be made into rows on its own.
class ColumnRows {
public:
    explicit ColumnRows(const std::vector<domain::entities::Column>& columns);
    domain::entities::Row row(const bson_t* document) const;
    // The rows of documents [from, to).
    std::vector<domain::entities::Row> rows(const std::vector<BsonDoc>& documents, std::size_t from,
                                            std::size_t to) const;

private:
    std::size_t width_ = 0;
    std::unordered_map<std::string, std::size_t> position_;
};

std::vector<std::string> collect_column_keys(const std::vector<BsonDoc>& documents);

// Column types from the first document holding each field ("mixed" when none does);
// every column nullable, "_id" the primary key.
domain::entities::QueryResult docs_to_result(const std::vector<BsonDoc>& documents, std::string query,
                                             std::uint64_t execution_ms, std::uint64_t affected_rows);

// A fixed result column (command replies, write outcomes): never a primary key.
domain::entities::Column col(std::string name, std::string data_type, bool nullable);

// For each column key, the type name of the field in the first document that has it.
std::vector<std::string> column_type_names(const std::vector<BsonDoc>& documents,
                                           const std::vector<std::string>& keys);

}  // namespace zentrova::infrastructure::database::mongodb
