/*
 * Compares each document's top-level field names with the page's columns and lists the names not
 * found, giving one list per document at the same index.
 */
#include "infrastructure/database/mongodb/absent_fields.hpp"

#include <unordered_set>

namespace zentrova::infrastructure::database::mongodb {

std::vector<std::vector<std::string>> absent_fields(const std::vector<BsonDoc>& documents,
                                                    const std::vector<domain::entities::Column>& columns) {
    std::vector<std::vector<std::string>> out;
    out.reserve(documents.size());
    std::unordered_set<std::string> present;
    for (const auto& document : documents) {
        // One set is reused for all documents, so it must be emptied first or fields of the
        // previous document would count as present.
        present.clear();
        bson_iter_t it;
        // A document that cannot be read leaves the set empty, and every column is then reported
        // missing.
        if (bson_iter_init(&it, document.get()))
            while (bson_iter_next(&it)) present.emplace(bson_iter_key(&it));
        std::vector<std::string> missing;
        // Skips the search when the counts show nothing can be missing, which relies on the
        // columns covering every field of the document. Fields a and b against columns a, b and c:
        // 2 < 3, so the search runs and gives c.
        if (present.size() < columns.size())
            for (const auto& column : columns)
                if (!present.contains(column.name)) missing.push_back(column.name);
        out.push_back(std::move(missing));
    }
    return out;
}

}  // namespace zentrova::infrastructure::database::mongodb
