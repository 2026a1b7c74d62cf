// Connection records and the sequence form of ConnectionConfig.
#include "domain/entities/connection.hpp"

#include "domain/entities/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zentrova::domain::entities {
namespace {

// Two kinds of failure can leave this helper: a parse error for malformed JSON, and JsonReadError
// for valid JSON that does not fit the record.
ConnectionConfig read(const char* text) { return read_json<ConnectionConfig>(Json::parse(text)); }

// Gives the refusal reason as text so that it can be compared with a table row. If the read
// succeeds, the bracketed marker is returned, which matches none of the expected reasons, so an
// unexpected acceptance shows up as a mismatch.
std::string read_error(const char* text) {
    try {
        read(text);
    } catch (const JsonReadError& e) {
        return e.what();
    }
    return "<accepted>";
}

// `name` and `database` are the two keys without a default; leaving out either one is refused in
// the table below. Everything else is filled in as checked here.
TEST(ConnectionConfigRead, MissingKeysTakeTheirDefaults) {
    ConnectionConfig c = read(R"({"name": "a", "database": "d"})");
    EXPECT_EQ(c.name, "a");
    EXPECT_EQ(c.database, "d");
    EXPECT_EQ(c.driver, DatabaseDriver::PostgreSQL);
    EXPECT_EQ(c.host, "localhost");
    // The value is compared with the literal and with the helper function, so the record's default
    // and the shared default cannot part ways unnoticed.
    EXPECT_EQ(c.host, default_host());
    EXPECT_EQ(c.port, 5432);
    EXPECT_EQ(c.username, "postgres");
    EXPECT_EQ(c.username, default_username());
    EXPECT_EQ(c.password, std::nullopt);
    EXPECT_EQ(c.ssl_mode, SslMode::Prefer);
    EXPECT_EQ(c.color, std::nullopt);
    EXPECT_EQ(c.folder_id, std::nullopt);
    EXPECT_FALSE(c.use_srv);
    EXPECT_EQ(c.options, std::nullopt);
}

// Each known key is given a value, plus an unknown `ssl`, which is skipped and does not cause a
// refusal. The IPv6 host is stored exactly as written, without brackets.
TEST(ConnectionConfigRead, AllKeys) {
    ConnectionConfig c = read(R"({"name":"n","driver":"mongodb","host":"::1","port":27017,"username":"u",
        "password":"p","database":"db","sslMode":"require","color":"#fff","folderId":"f","useSrv":true,
        "options":"authSource=admin","ssl":"ignored"})");
    EXPECT_EQ(c.driver, DatabaseDriver::MongoDB);
    EXPECT_EQ(c.host, "::1");
    EXPECT_EQ(c.port, 27017);
    EXPECT_EQ(c.username, "u");
    EXPECT_EQ(c.password, "p");
    EXPECT_EQ(c.ssl_mode, SslMode::Require);
    EXPECT_EQ(c.color, "#fff");
    EXPECT_EQ(c.folder_id, "f");
    EXPECT_TRUE(c.use_srv);
    EXPECT_EQ(c.options, "authSource=admin");
}

// For the optional fields null means the same as a missing key. That does not extend to fields
// with a default: a null `host`, `driver` or `useSrv` is refused instead of falling back.
TEST(ConnectionConfigRead, NullOptionalsReadAsNone) {
    ConnectionConfig c = read(R"({"name":"a","database":"d","password":null,"color":null,"folderId":null,"options":null})");
    EXPECT_EQ(c.password, std::nullopt);
    EXPECT_EQ(c.color, std::nullopt);
    EXPECT_EQ(c.folder_id, std::nullopt);
    EXPECT_EQ(c.options, std::nullopt);
}

// The reader checks that the port fits in 16 bits and no more, so zero, the lower end of the
// range, gets through.
TEST(ConnectionConfigRead, PortZeroIsAccepted) { EXPECT_EQ(read(R"({"name":"a","database":"d","port":0})").port, 0); }

// The JSON stays as text here and is parsed inside the test body, so a malformed literal would
// fail its own case and leave the other rows running.
struct RefusalCase {
    const char* label;
    const char* json;
    const char* reason;
};

class ConnectionConfigRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ConnectionConfigRefusal, Reason) { EXPECT_EQ(read_error(GetParam().json), GetParam().reason); }

// The limits are tested from just outside: 65536 is one more than a u16 can hold. In the array
// form a config has 12 values and needs at least 9, so 8 is refused, although the missing ninth,
// `color`, could have been null. 13 is refused with another message, about surplus elements. In
// `array_host_null` the null in third place is refused, while the null in sixth place, the
// password, would be fine. Enum texts are matched exactly, so `Postgres` and `Prefer` fail on
// their capital letter alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionConfigRefusal,
    ::testing::Values(
        RefusalCase{"only_name", R"({"name":"a"})", "missing field `database`"},
        RefusalCase{"only_database", R"({"database":"d"})", "missing field `name`"},
        RefusalCase{"host_null", R"({"name":"a","database":"d","host":null})",
                    "invalid type: null, expected a string"},
        RefusalCase{"driver_null", R"({"name":"a","database":"d","driver":null})",
                    "invalid type: null, expected enum DatabaseDriver"},
        RefusalCase{"use_srv_null", R"({"name":"a","database":"d","useSrv":null})",
                    "invalid type: null, expected a boolean"},
        RefusalCase{"driver_capitalised", R"({"name":"a","database":"d","driver":"Postgres"})",
                    "unknown variant `Postgres`, expected one of `postgresql`, `sqlite`, `redis`, `mongodb`"},
        RefusalCase{"driver_short", R"({"name":"a","database":"d","driver":"pg"})",
                    "unknown variant `pg`, expected one of `postgresql`, `sqlite`, `redis`, `mongodb`"},
        RefusalCase{"ssl_verify_full", R"({"name":"a","database":"d","sslMode":"verify-full"})",
                    "unknown variant `verify-full`, expected one of `disable`, `prefer`, `require`"},
        RefusalCase{"ssl_capitalised", R"({"name":"a","database":"d","sslMode":"Prefer"})",
                    "unknown variant `Prefer`, expected one of `disable`, `prefer`, `require`"},
        RefusalCase{"port_too_big", R"({"name":"a","database":"d","port":65536})",
                    "invalid value: integer `65536`, expected u16"},
        RefusalCase{"port_negative", R"({"name":"a","database":"d","port":-1})",
                    "invalid value: integer `-1`, expected u16"},
        RefusalCase{"port_text", R"({"name":"a","database":"d","port":"5432"})",
                    "invalid type: string \"5432\", expected u16"},
        RefusalCase{"name_number", R"({"name":1,"database":"d"})", "invalid type: integer `1`, expected a string"},
        RefusalCase{"not_a_record", R"("x")", "invalid type: string \"x\", expected struct ConnectionConfig"},
        RefusalCase{"array_empty", R"([])", "invalid length 0, expected struct ConnectionConfig with 12 elements"},
        RefusalCase{"array_8", R"(["n","postgresql","h",1,"u",null,"d","prefer"])",
                    "invalid length 8, expected struct ConnectionConfig with 12 elements"},
        RefusalCase{"array_13", R"(["n","postgresql","h",1,"u",null,"d","prefer",null,null,false,null,0])",
                    "invalid length 13, expected fewer elements in array"},
        RefusalCase{"array_host_null", R"(["n","postgresql",null,1,"u",null,"d","prefer",null])",
                    "invalid type: null, expected a string"}),
    [](const auto& info) { return std::string(info.param.label); });

// Nine values reach as far as `color`; the three fields after it take their defaults. A value that
// is present is kept as it is: the empty host and port 0 are not replaced by `localhost` and 5432.
TEST(ConnectionConfigRead, NineElementArrayLeavesOffFolderUseSrvAndOptions) {
    ConnectionConfig c = read(R"(["n","sqlite","",0,"u","pw","/tmp/x.db","disable","red"])");
    EXPECT_EQ(c.name, "n");
    EXPECT_EQ(c.driver, DatabaseDriver::SQLite);
    EXPECT_EQ(c.host, "");
    EXPECT_EQ(c.port, 0);
    EXPECT_EQ(c.username, "u");
    EXPECT_EQ(c.password, "pw");
    EXPECT_EQ(c.database, "/tmp/x.db");
    EXPECT_EQ(c.ssl_mode, SslMode::Disable);
    EXPECT_EQ(c.color, "red");
    EXPECT_EQ(c.folder_id, std::nullopt);
    EXPECT_FALSE(c.use_srv);
    EXPECT_EQ(c.options, std::nullopt);
}

// The object form leaves out the password, `sslMode` and `color`, where the array has null,
// `prefer` and null, so equality also shows that these are the values an absent key stands for.
TEST(ConnectionConfigRead, TwelveElementArrayEqualsObjectForm) {
    ConnectionConfig a = read(R"(["n","redis","h",6379,"u",null,"0","prefer",null,"f",true,"x=1"])");
    ConnectionConfig b = read(R"({"name":"n","driver":"redis","host":"h","port":6379,"username":"u",
        "database":"0","folderId":"f","useSrv":true,"options":"x=1"})");
    EXPECT_EQ(a, b);
}

TEST(ConnectionConfigJson, WrittenWithAllTwelveKeys) {
    ConnectionConfig c;
    c.name = "a";
    c.database = "d";
    c.password = "secret";
    // The config is written with its password in plain form, which the round trip below depends
    // on. Treat this text as confidential; ConnectionInfo is the record that leaves the password
    // out.
    EXPECT_EQ(dump_json(Json(c)),
              R"({"name":"a","driver":"postgresql","host":"localhost","port":5432,"username":"postgres",)"
              R"("password":"secret","database":"d","sslMode":"prefer","color":null,"folderId":null,)"
              R"("useSrv":false,"options":null})");
    EXPECT_EQ(read_json<ConnectionConfig>(Json(c)), c);
}

struct CapabilityCase {
    DatabaseDriver driver;
    const char* json;
};

class Capabilities : public ::testing::TestWithParam<CapabilityCase> {};

// The capabilities are derived from the driver alone, so the entire record can be pinned as one
// text per driver.
TEST_P(Capabilities, FixedRowPerDriver) {
    EXPECT_EQ(dump_json(Json(DatabaseCapabilities::for_driver(GetParam().driver))), GetParam().json);
}

// The rows do not follow from one another: MongoDB has tables and transactions but no SQL, and
// Redis is the one driver here with a key browser. A new driver needs a row of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, Capabilities,
    ::testing::Values(
        CapabilityCase{DatabaseDriver::PostgreSQL,
                       R"({"hasSchemas":true,"hasTables":true,"hasSql":true,"hasTransactions":true,)"
                       R"("hasErDiagram":true,"hasDdl":true,"hasKeyBrowser":false,"hasStreaming":true,)"
                       R"("editorLanguage":"sql","defaultDatabase":"postgres"})"},
        CapabilityCase{DatabaseDriver::SQLite,
                       R"({"hasSchemas":false,"hasTables":true,"hasSql":true,"hasTransactions":true,)"
                       R"("hasErDiagram":true,"hasDdl":true,"hasKeyBrowser":false,"hasStreaming":true,)"
                       R"("editorLanguage":"sql","defaultDatabase":""})"},
        CapabilityCase{DatabaseDriver::Redis,
                       R"({"hasSchemas":false,"hasTables":false,"hasSql":false,"hasTransactions":false,)"
                       R"("hasErDiagram":false,"hasDdl":false,"hasKeyBrowser":true,"hasStreaming":false,)"
                       R"("editorLanguage":"redis","defaultDatabase":"0"})"},
        CapabilityCase{DatabaseDriver::MongoDB,
                       R"({"hasSchemas":true,"hasTables":true,"hasSql":false,"hasTransactions":true,)"
                       R"("hasErDiagram":false,"hasDdl":false,"hasKeyBrowser":false,"hasStreaming":false,)"
                       R"("editorLanguage":"javascript","defaultDatabase":"test"})"}),
    [](const auto& info) { return std::string(to_string(info.param.driver)); });

// Each value goes out and back by two routes, through JSON and through its plain text. The
// enumerators are listed by hand, so a new one has to be added to the loops.
TEST(Enumerations, TextsBothWays) {
    for (auto d : {DatabaseDriver::PostgreSQL, DatabaseDriver::SQLite, DatabaseDriver::Redis, DatabaseDriver::MongoDB}) {
        EXPECT_EQ(read_json<DatabaseDriver>(Json(d)), d);
        EXPECT_EQ(parse_database_driver(to_string(d)), d);
    }
    for (auto s : {SslMode::Disable, SslMode::Prefer, SslMode::Require}) {
        EXPECT_EQ(read_json<SslMode>(Json(s)), s);
        EXPECT_EQ(parse_ssl_mode(to_string(s)), s);
    }
    EXPECT_EQ(Json(SslMode::Require), "require");
    // The parse functions answer an unknown or differently capitalised text with nullopt, while
    // read_json throws a reason for the same input. Callers of the former must check the result.
    EXPECT_EQ(parse_database_driver("MongoDB"), std::nullopt);
    EXPECT_EQ(parse_ssl_mode("verify-full"), std::nullopt);
}

// Nearly every value differs from the record's default, so a field that create() or from() failed
// to copy would show up in the tests below. `use_srv` is the exception, being false in both.
ConnectionConfig sample_config() {
    ConnectionConfig c;
    c.name = "local";
    c.driver = DatabaseDriver::Redis;
    c.host = "127.0.0.1";
    c.port = 6379;
    c.username = "default";
    c.password = "pw";
    c.database = "2";
    c.ssl_mode = SslMode::Disable;
    c.color = "blue";
    c.folder_id = "folder-1";
    c.use_srv = false;
    c.options = "a=b";
    return c;
}

TEST(Connection, NewTakesTheConfigAndMakesIdAndTimes) {
    // Taken before create(), so that it is a lower bound for the creation time.
    TimePoint before = std::chrono::system_clock::now();
    Connection c = Connection::create(sample_config());
    EXPECT_TRUE(is_uuid_v4(c.id)) << c.id;
    EXPECT_EQ(c.name, "local");
    EXPECT_EQ(c.driver, DatabaseDriver::Redis);
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 6379);
    EXPECT_EQ(c.username, "default");
    EXPECT_EQ(c.password, "pw");
    EXPECT_EQ(c.database, "2");
    EXPECT_EQ(c.ssl_mode, SslMode::Disable);
    EXPECT_EQ(c.color, "blue");
    // A config carries `folder_id` only, so `folder` has nothing to be filled from and stays
    // unset.
    EXPECT_EQ(c.folder, std::nullopt);
    EXPECT_EQ(c.folder_id, "folder-1");
    EXPECT_EQ(c.sort_order, 0);
    EXPECT_EQ(c.options, "a=b");
    EXPECT_EQ(c.created_at, c.updated_at);
    // The added microsecond allows for a creation time kept in whole microseconds. If `before` is
    // 1.7 µs past a second and the creation at 1.8 µs is cut to 1 µs, the plain comparison would
    // fail, but 1 + 1 = 2 is not less than 1.7.
    EXPECT_GE(c.created_at + std::chrono::microseconds(1), before);
}

TEST(Connection, IdsAreDistinctUuidV4Texts) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        std::string id = Connection::create(sample_config()).id;
        // 32 hexadecimal digits and 4 hyphens make 36 characters. ASSERT ends the loop at the
        // first bad id instead of reporting up to a thousand failures.
        ASSERT_EQ(id.size(), 36u);
        ASSERT_TRUE(is_uuid_v4(id)) << id;
        ids.insert(id);
    }
    // The set drops duplicates, so a single repeated id would leave it with fewer than 1000
    // entries.
    EXPECT_EQ(ids.size(), 1000u);
}

// Each refused text departs from the accepted one in a single respect. The version is the first
// digit of the third group and must be 4; the variant is the first digit of the fourth group and
// must be 8, 9, a or b, so c fails. Upper case and missing hyphens are refused as well, although
// other UUID readers may allow them.
TEST(Uuid, FormCheck) {
    EXPECT_TRUE(is_uuid_v4("123e4567-e89b-42d3-a456-426614174000"));
    EXPECT_FALSE(is_uuid_v4("123e4567-e89b-12d3-a456-426614174000"));  // version 1
    EXPECT_FALSE(is_uuid_v4("123e4567-e89b-42d3-c456-426614174000"));  // variant
    EXPECT_FALSE(is_uuid_v4("123E4567-E89B-42D3-A456-426614174000"));  // upper case
    EXPECT_FALSE(is_uuid_v4("123e4567e89b42d3a456426614174000"));
}

TEST(ConnectionInfo, FromConnectionLeavesOutSecretsAndTimes) {
    // This form of create() takes the id and the time from the caller, which keeps the expected
    // text below the same on each run.
    Connection c = Connection::create(sample_config(), "id-1", base::from_unix_millis(0));
    // create() starts the sort order at 0, so another value is needed to show that from() copies
    // it.
    c.sort_order = 4;
    ConnectionInfo info = ConnectionInfo::from(c);
    // The source is a stored record and says nothing about a live link, so the flag starts as
    // false and has to be set elsewhere.
    EXPECT_FALSE(info.is_connected);
    EXPECT_EQ(info.capabilities, DatabaseCapabilities::for_driver(DatabaseDriver::Redis));
    Json j = info;
    EXPECT_FALSE(j.contains("password"));
    // The exact text also proves that neither time is written. The nested capabilities are spliced
    // in from their own dump, since their content is already pinned per driver above; they sit
    // before `useSrv` and `options`.
    EXPECT_EQ(dump_json(j),
              R"({"id":"id-1","name":"local","driver":"redis","host":"127.0.0.1","port":6379,)"
              R"("username":"default","database":"2","sslMode":"disable","color":"blue","folderId":"folder-1",)"
              R"("sortOrder":4,"isConnected":false,"capabilities":)" +
                  dump_json(Json(DatabaseCapabilities::for_driver(DatabaseDriver::Redis))) +
                  R"(,"useSrv":false,"options":"a=b"})");
}

TEST(ConnectionInfo, UnsetOptionalsWrittenAsNull) {
    ConnectionConfig cfg;
    cfg.name = "a";
    cfg.database = "d";
    Json j = ConnectionInfo::from(Connection::create(cfg));
    // at() throws when the key does not exist, so this tells a written null from a key that was
    // left out.
    EXPECT_TRUE(j.at("color").is_null());
    EXPECT_TRUE(j.at("folderId").is_null());
    EXPECT_TRUE(j.at("options").is_null());
}

}  // namespace
}  // namespace zentrova::domain::entities
