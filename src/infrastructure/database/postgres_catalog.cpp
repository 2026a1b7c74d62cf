// Catalog reading of the PostgreSQL driver: schemas, objects, columns, table information
// and the columns of a whole schema. DDL and ER data are in postgres_catalog_ddl.cpp.
//
// Every statement takes the caller's names as bound parameters; an absent schema means
// "public". A table or schema that does not exist is no error: the statements simply find
// nothing. Statements that can run side by side go through run_all, each on a pooled
// session of its own, and their failures are reported in the order the statements are given.
#include "infrastructure/database/postgres_catalog_rows.hpp"
#include "infrastructure/database/postgres_catalog_sql.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "base/runtime.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <unordered_map>
#include <utility>

namespace zentrova::infrastructure::database {

namespace {

namespace sql = pg_catalog_sql;
using domain::entities::ColumnInfo;
using domain::entities::DatabaseObject;
using domain::entities::DatabaseObjectType;
using domain::entities::ForeignKey;
using domain::entities::IndexInfo;
using domain::entities::SchemaInfo;
using domain::entities::TableColumnsMap;
using domain::entities::TableInfo;

// Only an absent schema becomes "public"; an empty string is passed on as it stands.
std::string schema_or_public(const std::optional<std::string>& schema) { return schema.value_or("public"); }

// A user-defined column names its type by udt_name; the others by data_type.
std::string column_type(const PgCatalogRows& rows, int r) {
    // For an enum column called mood, data_type reads "USER-DEFINED" and the result is "mood".
    // get_columns relies on this: it looks up enum labels by the value returned here.
    std::string data_type = rows.text(r, "data_type");
    return data_type == "USER-DEFINED" ? rows.text(r, "udt_name") : data_type;
}

// Fills the fields that get_columns and get_all_columns share, so both of their statements must
// return every column read here under the same name. The comment, identity, generated, full type
// and enum fields are left for get_columns to add.
ColumnInfo column_info(const PgCatalogRows& rows, int r) {
    ColumnInfo c;
    c.name = rows.text(r, "column_name");
    c.data_type = column_type(rows, r);
    c.is_nullable = rows.text(r, "is_nullable") == "YES";
    c.default_value = rows.optional_text(r, "column_default");
    c.is_primary_key = rows.boolean(r, "is_primary");
    c.is_unique = rows.boolean(r, "is_unique");
    c.ordinal_position = static_cast<std::int32_t>(rows.integer(r, "ordinal_position"));
    return c;
}

// Records grouped by a name in the order the names first appear.
template <class Record>
class GroupedByName {
public:
    // The record of `name` and whether it was just made.
    std::pair<Record&, bool> get(const std::string& name) {
        // The size is taken before the record is added, so a new name is mapped to the slot that
        // emplace_back fills next. A known name keeps its old slot: the names a, b, a give 0, 1,
        // 0.
        auto [it, inserted] = index_.try_emplace(name, records_.size());
        if (inserted) records_.emplace_back();
        // The reference points into the vector and holds only until a later get adds a record, so
        // callers fetch it anew for each row.
        return {records_[it->second], inserted};
    }
    // Moves the records out while the index keeps its old slots, so this must be the last call on
    // the object.
    std::vector<Record> take() { return std::move(records_); }

private:
    // Holds positions and not pointers, because the vector moves its records when it grows.
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Record> records_;
};

}  // namespace

std::vector<SchemaInfo> PostgresRepository::get_schemas() {
    PgResult result = run_params(sql::kSchemas);
    PgCatalogRows rows(result);
    std::map<std::string, SchemaInfo> schemas;  // byte-wise name order
    for (int r = 0; r < rows.size(); ++r) {
        std::string name = rows.text(r, "schema_name");
        // The schema is entered before its table name is looked at, so a schema whose only row has
        // no table still appears, with empty lists.
        auto [it, inserted] = schemas.try_emplace(name);
        if (inserted) it->second.name = name;
        std::string table = rows.text(r, "table_name");
        if (table.empty()) continue;
        std::string type = rows.text(r, "table_type");
        // A row of any other table type adds nothing to either list.
        if (type == "BASE TABLE") it->second.tables.push_back(std::move(table));
        else if (type == "VIEW") it->second.views.push_back(std::move(table));
    }
    std::vector<SchemaInfo> out;
    out.reserve(schemas.size());
    for (auto& [name, info] : schemas) out.push_back(std::move(info));
    return out;
}

std::vector<DatabaseObject> PostgresRepository::get_objects(const std::optional<std::string>& schema_arg) {
    std::string schema = schema_or_public(schema_arg);
    // The results are read by position below, so the order of the statements here and the indexes
    // 0 and 1 must change together.
    auto results = run_all({{sql::kTablesAndViews, {schema}}, {sql::kFunctions, {schema}}});

    std::vector<DatabaseObject> objects;
    PgCatalogRows tables(results[0]);
    for (int r = 0; r < tables.size(); ++r) {
        // Everything that is not exactly "VIEW" is listed as a table.
        auto type = tables.text(r, "table_type") == "VIEW" ? DatabaseObjectType::View : DatabaseObjectType::Table;
        objects.push_back(DatabaseObject{tables.text(r, "name"), type, schema, tables.optional_text(r, "comment")});
    }
    PgCatalogRows functions(results[1]);
    for (int r = 0; r < functions.size(); ++r) {
        // The argument list becomes part of the name, which keeps overloads apart.
        // get_function_ddl takes such a name apart again at the first parenthesis: "add(integer,
        // integer)" gives "add" and "integer, integer". Without arguments the name still ends in
        // "()", as that method drops the last character after the opening parenthesis.
        std::string args = functions.optional_text(r, "identity_args").value_or("");
        auto type = functions.text(r, "object_kind") == "procedure" ? DatabaseObjectType::Procedure
                                                                    : DatabaseObjectType::Function;
        objects.push_back(DatabaseObject{functions.text(r, "name") + "(" + args + ")", type, schema,
                                         functions.optional_text(r, "comment")});
    }
    return objects;
}

std::vector<ColumnInfo> PostgresRepository::get_columns(const std::string& table,
                                                        const std::optional<std::string>& schema_arg) {
    std::string schema = schema_or_public(schema_arg);
    PgResult main = run_params(sql::kColumns, {table, schema});
    PgCatalogRows rows(main);

    // Types are told apart by schema as well: schemas of one shape each have an enum of the
    // same name, with labels of their own.
    auto type_key = [](const std::string& type_schema, const std::string& type_name) {
        // PostgreSQL names cannot hold a zero byte, so the separator keeps pairs distinct: "a"
        // with "bc" and "ab" with "c" would otherwise share the key "abc".
        return type_schema + '\0' + type_name;
    };
    // The schemas and names are parallel lists: entry i of both describes one type. They are bound
    // as two arrays, so they must grow together; the keys serve only to skip a type that several
    // columns use.
    std::vector<std::string> candidate_keys, candidate_schemas, candidate_names;
    for (int r = 0; r < rows.size(); ++r) {
        if (rows.text(r, "data_type") != "USER-DEFINED") continue;
        std::string udt_schema = rows.text(r, "udt_schema");
        std::string udt = rows.text(r, "udt_name");
        std::string key = type_key(udt_schema, udt);
        if (std::find(candidate_keys.begin(), candidate_keys.end(), key) != candidate_keys.end()) continue;
        candidate_keys.push_back(std::move(key));
        candidate_schemas.push_back(std::move(udt_schema));
        candidate_names.push_back(std::move(udt));
    }
    std::unordered_map<std::string, std::vector<std::string>> labels;
    // A table without user-defined types costs one statement, not two.
    if (!candidate_keys.empty()) {
        PgResult enums =
            run_params(sql::kEnumLabels, {pg_text_array(candidate_schemas), pg_text_array(candidate_names)});
        PgCatalogRows enum_rows(enums);
        // Labels are appended in row order, so the order the statement returns is the order
        // callers see.
        for (int r = 0; r < enum_rows.size(); ++r)
            labels[type_key(enum_rows.text(r, "enum_schema"), enum_rows.text(r, "enum_name"))].push_back(
                enum_rows.text(r, "enum_value"));
    }

    std::vector<ColumnInfo> columns;
    columns.reserve(static_cast<std::size_t>(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        ColumnInfo c = column_info(rows, r);
        c.comment = rows.optional_text(r, "comment");
        c.is_identity = rows.text(r, "is_identity") == "YES";
        c.is_generated = rows.text(r, "is_generated") == "ALWAYS";
        // The full type is kept only where it says more than data_type, such as "numeric(10,2)"
        // beside "numeric".
        if (auto full = rows.optional_text(r, "full_type"); full && *full != c.data_type) c.full_type = std::move(full);
        // User-defined types that are not enums have no labels here, and their enum_values stay
        // untouched.
        if (rows.text(r, "data_type") == "USER-DEFINED")
            if (auto it = labels.find(type_key(rows.text(r, "udt_schema"), c.data_type)); it != labels.end())
                c.enum_values = it->second;
        columns.push_back(std::move(c));
    }
    return columns;
}

TableInfo PostgresRepository::get_table_info(const std::string& table, const std::optional<std::string>& schema_arg) {
    std::string schema = schema_or_public(schema_arg);

    // The columns (one or two statements in turn) run beside the other four statements.
    auto columns_task = std::make_shared<std::packaged_task<std::vector<ColumnInfo>()>>(
        [this, table, schema_arg] { return get_columns(table, schema_arg); });
    // The future must be taken before the task is handed over. The shared pointer keeps the task
    // alive until the spawned work has run it.
    auto columns_future = columns_task->get_future();
    base::spawn([columns_task] { (*columns_task)(); });

    std::vector<PgResult> results;
    std::exception_ptr others_failed;
    // A failure is held back because the spawned task still uses this object, and the future of a
    // packaged task does not wait when destroyed. Leaving here at once could let the task outlive
    // the repository.
    try {
        results = run_all({{sql::kPrimaryKey, {table, schema}},
                           {sql::kForeignKeys, {table, schema}},
                           {sql::kIndexes, {table, schema}},
                           {sql::kRowEstimate, {table, schema}}});
    } catch (...) {
        others_failed = std::current_exception();
    }
    TableInfo info;
    info.columns = columns_future.get();  // its failure comes first
    // Must stay ahead of the reads below: after a failure the results vector is empty, and
    // results[0] would be out of range.
    if (others_failed) std::rethrow_exception(others_failed);

    info.name = table;
    info.schema = schema;

    PgCatalogRows pk(results[0]);
    // Without a primary key the field keeps its default and is not set to an empty list.
    if (pk.size() > 0) {
        std::vector<std::string> names;
        for (int r = 0; r < pk.size(); ++r) names.push_back(pk.text(r, "attname"));
        info.primary_key = std::move(names);
    }

    PgCatalogRows fk_rows(results[1]);
    // Each row carries one column pair, so a key over (a, b) arrives as two rows and becomes one
    // record with two columns. The constraint name is enough to group by, since the rows belong to
    // a single table.
    GroupedByName<ForeignKey> foreign_keys;
    for (int r = 0; r < fk_rows.size(); ++r) {
        std::string name = fk_rows.text(r, "constraint_name");
        auto [fk, first] = foreign_keys.get(name);
        if (first) {
            fk.name = name;
            fk.referenced_table = fk_rows.text(r, "foreign_table_name");
            fk.referenced_schema = fk_rows.text(r, "foreign_table_schema");
            fk.on_delete = fk_rows.optional_text(r, "delete_rule");
            fk.on_update = fk_rows.optional_text(r, "update_rule");
        }
        // Both lists grow once per row, so columns[i] always refers to referenced_columns[i].
        fk.columns.push_back(fk_rows.text(r, "column_name"));
        fk.referenced_columns.push_back(fk_rows.text(r, "foreign_column_name"));
    }
    info.foreign_keys = foreign_keys.take();

    PgCatalogRows index_rows(results[2]);
    // Grouped as the foreign keys are: the first row of an index sets its properties, and every
    // row adds a column.
    GroupedByName<IndexInfo> indexes;
    for (int r = 0; r < index_rows.size(); ++r) {
        std::string name = index_rows.text(r, "index_name");
        auto [index, first] = indexes.get(name);
        if (first) {
            index.name = name;
            index.is_unique = index_rows.boolean(r, "is_unique");
            index.is_primary = index_rows.boolean(r, "is_primary");
            index.index_type = index_rows.optional_text(r, "index_type");
        }
        index.columns.push_back(index_rows.text(r, "column_name"));
    }
    info.indexes = indexes.take();

    PgCatalogRows estimate(results[3]);
    // With no row, row_count and origin keep their defaults.
    if (estimate.size() > 0) {
        info.row_count = estimate.optional_integer(0, "estimate");
        info.origin = estimate.optional_text(0, "origin");
    }
    return info;
}

TableColumnsMap PostgresRepository::get_all_columns(const std::optional<std::string>& schema_arg) {
    std::string schema = schema_or_public(schema_arg);
    PgResult result = run_params(sql::kAllColumns, {schema});
    PgCatalogRows rows(result);
    // Keys are the unquoted schema and table joined by a dot, as in "public.users".
    TableColumnsMap all;
    for (int r = 0; r < rows.size(); ++r)
        all[schema + "." + rows.text(r, "table_name")].push_back(column_info(rows, r));
    // Sorting by position makes the column order independent of the order in which the rows
    // arrive.
    for (auto& [table, columns] : all)
        std::sort(columns.begin(), columns.end(),
                  [](const ColumnInfo& a, const ColumnInfo& b) { return a.ordinal_position < b.ordinal_position; });
    return all;
}

}  // namespace zentrova::infrastructure::database
