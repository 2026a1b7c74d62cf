// The statement of one table page: validation of the page's filter and sort texts, the
// select list with ::text casts for types the cell readers do not handle natively, and
// the statement text itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

// One column as the catalog describes it for paging.
struct TableColumnType {
    std::string column_name;
    std::string udt_name;   // pg_type.typname
    std::string data_type;  // "user-defined" for enumerations, composite types and domains, else typname
    int key_position = 0;   // place in the primary key, from 1; 0 outside it
    std::string relkind;    // pg_class.relkind of the table the column belongs to

    friend bool operator==(const TableColumnType&, const TableColumnType&) = default;
};

// The catalog statement behind TableColumnType; $1 = table, $2 = schema.
extern const char* const kTableColumnTypesSql;

inline constexpr const char* kInvalidFilterMessage =
    "Invalid filter: the WHERE clause contains disallowed keywords. Only comparison operators (=, !=, <, >, "
    "LIKE, IN, IS NULL, BETWEEN, AND, OR, NOT) are allowed.";
inline constexpr const char* kInvalidSortMessage = "Invalid sort: the ORDER BY clause contains disallowed keywords.";

// The text the filter and sort patterns are tried on: every string constant (standard,
// E'...', U&'...', dollar-quoted) becomes '', and every quoted identifier becomes the
// name it stands for, so that "pg_sleep"(1) is seen as pg_sleep(1). Comments stay as they
// are (the patterns refuse them). With `standard_conforming_strings` off, plain strings
// take backslash escapes as the server would.
std::string strip_quoted_literals(std::string_view text, bool standard_conforming_strings = true);

// The first WHERE_FILTER_PATTERNS / ORDER_BY_PATTERNS entry that matches the stripped
// text, by position (1-based), or 0 when none does.
int matching_filter_pattern(std::string_view filter);
int matching_sort_pattern(std::string_view sort);

bool type_needs_text_cast(std::string_view udt_name, std::string_view data_type);

// Refuses a filter or sort that a pattern matches (the filter is tried first; the exact sort
// "ORDER BY 1" is not tried): logs the warn line and throws std::runtime_error with the
// filter or sort message.
void check_table_query_clauses(const std::optional<std::string>& where_clause,
                               const std::optional<std::string>& order_by);

// "SELECT <list> FROM <schema>.<table> <suffix> LIMIT n OFFSET m" (the list is * when the
// catalog knew no columns), for clauses that passed the check. An ORDER BY ends with the
// primary key, else the row's place in a table, so that rows tying on the sort keep one
// order across pages.
std::string build_table_query(const std::string& table, const std::string& schema,
                              const std::optional<std::string>& where_clause,
                              const std::optional<std::string>& order_by, std::int64_t limit, std::int64_t offset,
                              const std::vector<TableColumnType>& columns);

}  // namespace zentrova::infrastructure::database
