// The shared tables of Redis and MongoDB texts (tests/fixtures/safety, read by the page's tests
// too): the back end's rules give each text the listed grade.
#include "infrastructure/database/mongodb/mongo_risk_rules.hpp"
#include "infrastructure/database/redis/redis_risk_rules.hpp"

#include "support/fixture_cases.hpp"

#include <gtest/gtest.h>


using namespace zentrova;
using domain::entities::Json;

namespace {

Json cases_of(const std::string& name) { return test_support::fixture_cases("safety/" + name); }

// Takes the analyzer as a plain function pointer, so one loop checks both engines. The text is
// attached to each check, because the loop goes on after a mismatch.
void expect_table(const std::string& name, domain::services::QueryAnalysis (*analyze)(std::string_view)) {
    Json cases = cases_of(name);
    // Stops a table that was emptied or cut short from passing with few or no cases checked.
    ASSERT_GT(cases.size(), 20u) << name;
    for (const auto& item : cases) {
        const std::string text = item["text"];
        auto analysis = analyze(text);
        EXPECT_EQ(domain::services::risk_level_name(analysis.risk_level), item["level"].get<std::string>()) << text;
        EXPECT_EQ(analysis.operation_type, item["operationType"].get<std::string>()) << text;
        // Every grade that is not safe stops an unconfirmed run, with a message to show.
        EXPECT_EQ(analysis.requires_confirmation, item["level"] != "safe") << text;
        EXPECT_EQ(analysis.message.has_value(), item["level"] != "safe") << text;
    }
}

}  // namespace

TEST(EngineRiskCases, RedisTextsGradeAsTheSharedTableSays) {
    expect_table("redis_risk_cases.json", infrastructure::database::redis::analyze_redis_script);
}

TEST(EngineRiskCases, MongoTextsGradeAsTheSharedTableSays) {
    expect_table("mongodb_risk_cases.json", infrastructure::database::mongodb::analyze_mongo_text);
}

TEST(EngineRiskCases, ExpiryTimesAreReadAgainstTheClock) {
    using infrastructure::database::redis::analyze_redis_command;
    using domain::services::QueryRiskLevel;
    // The clock is passed in as milliseconds, so the grades do not depend on when the test runs.
    // EXPIREAT and EXAT count seconds, the P forms milliseconds: 1700000000 seconds is exactly
    // this moment and already counts as expired, hence the warning, while one unit later is safe.
    const std::int64_t now_ms = 1'700'000'000'000;
    EXPECT_EQ(analyze_redis_command("EXPIREAT k 1700000000", now_ms).risk_level, QueryRiskLevel::warning);
    EXPECT_EQ(analyze_redis_command("EXPIREAT k 1700000001", now_ms).risk_level, QueryRiskLevel::safe);
    EXPECT_EQ(analyze_redis_command("PEXPIREAT k 1700000000000", now_ms).risk_level, QueryRiskLevel::warning);
    EXPECT_EQ(analyze_redis_command("PEXPIREAT k 1700000000001", now_ms).risk_level, QueryRiskLevel::safe);
    EXPECT_EQ(analyze_redis_command("SET k v PXAT 1700000000000", now_ms).risk_level, QueryRiskLevel::warning);
    EXPECT_EQ(analyze_redis_command("GETEX k EXAT 1700000001", now_ms).risk_level, QueryRiskLevel::safe);
}

TEST(EngineRiskCases, AMongoFilterNestedFarTooDeeplyIsReadWithoutExhaustingTheStack) {
    std::string filter;
    // Each round opens an object and an array, so the filter is 100,000 levels deep, where a
    // reader that calls itself once per level could run out of stack.
    for (int i = 0; i < 50'000; ++i) filter += "{$and:[";
    filter += "{}";
    for (int i = 0; i < 50'000; ++i) filter += "]}";
    const auto analysis = infrastructure::database::mongodb::analyze_mongo_text("db.t.deleteMany(" + filter + ")");
    EXPECT_EQ(analysis.risk_level, domain::services::QueryRiskLevel::warning);
    // The operation is still named in full, however deep its argument goes.
    EXPECT_EQ(analysis.operation_type, "deleteMany");
}
