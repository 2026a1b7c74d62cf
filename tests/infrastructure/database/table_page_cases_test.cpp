// The shared table of typed filters and sorts (tests/fixtures/filters, whose texts the page's
// tests check it writes): each WHERE and ORDER BY text, run as a page of table f on the real
// engine, shows exactly the listed rows, or fails with the listed error.
#include "infrastructure/database/pg_test_database.hpp"
#include "infrastructure/database/postgres_repository.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"

#include "support/error_of.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zentrova::tests {
namespace {

using domain::entities::Json;
using infrastructure::database::PostgresRepository;

// Replays one JSON table of cases against PostgreSQL and SQLite. A test runs the table's setup
// script for its engine, opens a repository on the result and passes it to run_cases, which asks
// for a page of table f per case and compares either the ids in row order or the error text. The
// PostgreSQL test works on the database it gets from ZT_REQUIRE_PG, while the SQLite test builds a
// temporary file of its own.
Json shared_table() { return Json::parse(fixture_text("filters/table_page_cases.json")); }

// Gives nullopt both when the case lacks the key and when the key has no text for this engine, so
// the caller sees "no filter" either way.
std::optional<std::string> text_for(const Json& item, const char* key, const std::string& engine) {
    if (!item.contains(key) || !item[key].contains(engine)) return std::nullopt;
    return item[key][engine].get<std::string>();
}

template <typename Repo>
void run_cases(Repo& repo, const Json& cases, const std::string& engine, const std::string& schema) {
    int ran = 0;
    for (const auto& item : cases) {
        // Skipped cases are left out before the count, so they cannot help to reach the minimum
        // checked at the end.
        if (item.contains("refused") || (item.contains("engine") && item["engine"] != engine)) continue;
        const std::string name = item["name"];
        auto where = text_for(item, "where", engine);
        // The id comparison depends on order, so a case without a sort needs a fixed one.
        auto order_by = text_for(item, "orderBy", engine).value_or("ORDER BY \"id\" ASC");
        ++ran;
        if (item.contains("error")) {
            EXPECT_NE(error_of([&] { repo.execute_table_query("f", schema, where, order_by, 100, 0); })
                          .find(item["error"].get<std::string>()),
                      std::string::npos)
                << name;
            continue;
        }
        std::vector<std::int64_t> ids;
        try {
            auto page = repo.execute_table_query("f", schema, where, order_by, 100, 0);
            // Takes the id from the first column, so the setup scripts must declare it first in f.
            for (const auto& row : page.rows) ids.push_back(row[0].as_int());
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": " << e.what();
            continue;
        }
        EXPECT_EQ(Json(ids), item["ids"]) << name << " (" << where.value_or("") << " " << order_by << ")";
    }
    // Without this check a table whose cases were all skipped would pass; at least six must run.
    EXPECT_GT(ran, 5) << engine;
}

TEST(TablePageCases, PostgresShowsTheRowsEachTypedFilterNames) {
    ZT_REQUIRE_PG(db);
    Json table = shared_table();
    db.exec(table["setup"]["postgresql"].get<std::string>());
    auto repo = PostgresRepository::connect(db.connection());
    run_cases(*repo, table["cases"], "postgresql", "public");
}

TEST(TablePageCases, SqliteShowsTheRowsEachTypedFilterNames) {
    Json table = shared_table();
    SqliteFile file(table["setup"]["sqlite"].get<std::string>());
    run_cases(*file.repo, table["cases"], "sqlite", "main");
}

}  // namespace
}  // namespace zentrova::tests
