// Connection URIs: import of pasted URLs into connection settings, export of saved
// connections, and the URL parsing rules underneath.
#include "domain/entities/connection_uri.hpp"

#include <gtest/gtest.h>

namespace zentrova::domain::entities {
namespace {

// Expected settings of one import. The defaults are what a PostgreSQL URL gives when it leaves a
// part out, so a row names just the fields that differ. Designated initializers have to follow the
// order of declaration: the rows write ssl before name and name before use_srv and options, so
// moving a field here stops them from compiling.
struct Imported {
    DatabaseDriver driver = DatabaseDriver::PostgreSQL;
    std::string host;
    // PostgreSQL's port. Rows for another driver have to give their own: 6379 for Redis, 27017 for
    // MongoDB and 0 for SQLite, which has no server.
    std::uint16_t port = 5432;
    // Filled in when the URL has no user. Redis rows expect "default" instead, MongoDB rows "root"
    // and SQLite rows an empty text.
    std::string username = "postgres";
    // No value means no password. A URL with "u:@h" expects no value too, not an empty text.
    std::optional<std::string> password;
    std::string database;
    // Prefer is also the result when the sslmode word is empty or unknown, as with "maybe". SQLite
    // rows expect Disable.
    SslMode ssl = SslMode::Prefer;
    // The given name if there is one, else database@host, such as db@h. For SQLite it is the last
    // part of the path, or the whole path when that has no usable last part, as with "/" or a path
    // ending in "..".
    std::string name;
    bool use_srv = false;
    // Query pairs that remain for the driver once the TLS words are taken out. Just the MongoDB
    // rows expect any; a PostgreSQL query such as sslmode=require leaves none here.
    std::optional<std::string> options;
};

// Builds a full ConnectionConfig so that the test can compare with one ==. Fields not set here
// keep their defaults, so an import that changes one of them fails as soon as == covers that
// field.
ConnectionConfig config_of(const Imported& e) {
    ConnectionConfig c;
    c.name = e.name;
    c.driver = e.driver;
    c.host = e.host;
    c.port = e.port;
    c.username = e.username;
    c.password = e.password;
    c.database = e.database;
    c.ssl_mode = e.ssl;
    c.use_srv = e.use_srv;
    c.options = e.options;
    return c;
}

// One accepted URL and the settings it must give. The label describes the rule under test and is
// what GoogleTest prints for the parameter.
struct ImportCase {
    const char* label;
    std::string url;
    // Passed on as the second argument of the import. {} in a row means no name, so one is derived
    // from the URL, while "" is a given name and must come back empty.
    std::optional<std::string> name;
    Imported expected;
};

using D = DatabaseDriver;
using S = SslMode;

// Repeats a whole piece, where the std::string constructor can repeat just one character. "%76"
// taken 64 times makes 192 bytes that decode to 64 letters v. Zero or fewer times gives an empty
// text.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The longest host that is accepted; the refusals use 254. It has to stand above the tables,
// because objects at namespace scope are initialized in the order they are defined within a file
// and kImports copies this text.
const std::string k253 = std::string(253, 'h');
// The longest database name that is accepted; 129 bytes are refused for PostgreSQL and Redis
// alike.
const std::string k128 = std::string(128, 'd');

// Limits count decoded bytes: the long username is 64 + 192 = 256 bytes in the URL but 128 once
// decoded, so it passes. Paths differ from userinfo: they are not decoded, so "my db%20x" becomes
// "my%20db%20x". For TLS words sslmode comes before tls and tls before ssl, whatever their order
// in the query. A repeated key keeps its first place and spelling but takes the last value:
// W=1&x=2&w=3 gives W=3&x=2. An embedded IPv4 address becomes two hex groups: 192.168 is c0a8 and
// 0.1 is 1.
const ImportCase kImports[] = {
    {"white space around", "  \n postgres://db.example/app \r\n\t", {}, {.host = "db.example", .database = "app", .name = "app@db.example"}},
    {"postgresql scheme, explicit default port", "postgresql://u@h:5432/db", {}, {.host = "h", .username = "u", .database = "db", .name = "db@h"}},
    {"given name kept", "postgres://h/db", "Mine", {.host = "h", .database = "db", .name = "Mine"}},
    {"empty given name counts as given", "postgres://h/db", "", {.host = "h", .database = "db", .name = ""}},
    {"sqlite in capitals", "SQLITE://data.db", {}, {.driver = D::SQLite, .host = "", .port = 0, .username = "", .database = "data.db", .ssl = S::Disable, .name = "data.db"}},
    {"sqlite alone is in memory", "sqlite://", {}, {.driver = D::SQLite, .host = "", .port = 0, .username = "", .database = ":memory:", .ssl = S::Disable, .name = ":memory:"}},
    {"sqlite absolute path, name given", "sqlite:///home/me/x.db", "Mine", {.driver = D::SQLite, .host = "", .port = 0, .username = "", .database = "/home/me/x.db", .ssl = S::Disable, .name = "Mine"}},
    {"sqlite path is not decoded", "sqlite://my%20dir/a.db", {}, {.driver = D::SQLite, .host = "", .port = 0, .username = "", .database = "my%20dir/a.db", .ssl = S::Disable, .name = "a.db"}},
    {"sqlite path ending in .. names itself", "sqlite:///tmp/dir/..", {}, {.driver = D::SQLite, .host = "", .port = 0, .username = "", .database = "/tmp/dir/..", .ssl = S::Disable, .name = "/tmp/dir/.."}},
    {"sqlite root names itself", "sqlite:///", {}, {.driver = D::SQLite, .host = "", .port = 0, .username = "", .database = "/", .ssl = S::Disable, .name = "/"}},
    {"host exactly 253 bytes", "postgres://" + k253 + "/db", {}, {.host = k253, .database = "db", .name = "db@" + k253}},
    {"username exactly 128 bytes after decoding", "postgres://" + std::string(64, 'u') + repeat("%76", 64) + "@h/db", {}, {.host = "h", .username = std::string(64, 'u') + std::string(64, 'v'), .database = "db", .name = "db@h"}},
    {"database exactly 128 bytes", "postgres://h/" + k128, {}, {.host = "h", .database = k128, .name = k128 + "@h"}},
    {"userinfo splits at the last @", "postgres://us@er:p@ss@h/db", {}, {.host = "h", .username = "us@er", .password = "p@ss", .database = "db", .name = "db@h"}},
    {"percent-encoded @ : / in the password", "postgres://u:p%40ss%3Aw%2Frd@h/db", {}, {.host = "h", .username = "u", .password = "p@ss:w/rd", .database = "db", .name = "db@h"}},
    {"+ stays + in userinfo", "postgres://a+b:c+d@h/db", {}, {.host = "h", .username = "a+b", .password = "c+d", .database = "db", .name = "db@h"}},
    {"non-ASCII userinfo", "postgres://j%C3%B6rg:p%C3%A4ss@h/db", {}, {.host = "h", .username = "jörg", .password = "päss", .database = "db", .name = "db@h"}},
    {"empty password is none", "postgres://u:@h/db", {}, {.host = "h", .username = "u", .database = "db", .name = "db@h"}},
    {"sslmode word unknown", "postgres://h/db?sslmode=maybe", {}, {.host = "h", .database = "db", .name = "db@h"}},
    // Asked to verify the server, a connection must not fall back to no TLS at all.
    {"sslmode verify-full requires TLS", "postgres://h/db?sslmode=verify-full", {}, {.host = "h", .database = "db", .ssl = S::Require, .name = "db@h"}},
    {"sslmode verify-ca requires TLS", "postgres://h/db?sslmode=Verify-CA", {}, {.host = "h", .database = "db", .ssl = S::Require, .name = "db@h"}},
    {"sslmode in capitals", "postgres://h/db?SSLMODE=REQUIRE", {}, {.host = "h", .database = "db", .ssl = S::Require, .name = "db@h"}},
    {"ssl=on", "postgres://h/db?ssl=on", {}, {.host = "h", .database = "db", .ssl = S::Require, .name = "db@h"}},
    {"sslmode asked before tls", "postgres://h/db?tls=true&sslmode=disable", {}, {.host = "h", .database = "db", .ssl = S::Disable, .name = "db@h"}},
    {"tls asked before ssl", "postgres://h/db?ssl=yes&tls=off", {}, {.host = "h", .database = "db", .ssl = S::Disable, .name = "db@h"}},
    {"empty ssl word", "postgres://h/db?sslmode=", {}, {.host = "h", .database = "db", .name = "db@h"}},
    {"repeated key: last value wins", "postgres://h/db?sslmode=require&SSLMode=no", {}, {.host = "h", .database = "db", .ssl = S::Disable, .name = "db@h"}},
    {"redis defaults", "redis://cache", {}, {.driver = D::Redis, .host = "cache", .port = 6379, .username = "default", .database = "0", .name = "0@cache"}},
    {"redis password only", "redis://:s3cret@cache:6380", {}, {.driver = D::Redis, .host = "cache", .port = 6380, .username = "default", .password = "s3cret", .database = "0", .name = "0@cache"}},
    {"redis keeps a database postgres refuses", "redis://cache/a;b", {}, {.driver = D::Redis, .host = "cache", .port = 6379, .username = "default", .database = "a;b", .name = "a;b@cache"}},
    {"rediss forces require", "rediss://cache/2?sslmode=disable", {}, {.driver = D::Redis, .host = "cache", .port = 6379, .username = "default", .database = "2", .ssl = S::Require, .name = "2@cache"}},
    {"mongodb options without the TLS words", "mongodb://u:p@m1:27018/shop?retryWrites=true&tls=true&w=majority", {}, {.driver = D::MongoDB, .host = "m1", .port = 27018, .username = "u", .password = "p", .database = "shop", .ssl = S::Require, .name = "shop@m1", .options = "retryWrites=true&w=majority"}},
    {"mongodb defaults", "mongodb://m1", {}, {.driver = D::MongoDB, .host = "m1", .port = 27017, .username = "root", .database = "test", .name = "test@m1"}},
    {"mongodb keeps ssl among its options", "mongodb://m1/db?ssl=true&sslmode=x", {}, {.driver = D::MongoDB, .host = "m1", .port = 27017, .username = "root", .database = "db", .ssl = S::Prefer, .name = "db@m1", .options = "ssl=true"}},
    {"+ in the query is a space, re-encoded", "mongodb://m1/db?appName=my+app&x=a%2Bb", {}, {.driver = D::MongoDB, .host = "m1", .port = 27017, .username = "root", .database = "db", .name = "db@m1", .options = "appName=my%20app&x=a%2Bb"}},
    {"repeated key keeps first place and spelling", "mongodb://m1/db?W=1&x=2&w=3", {}, {.driver = D::MongoDB, .host = "m1", .port = 27017, .username = "root", .database = "db", .name = "db@m1", .options = "W=3&x=2"}},
    {"mongodb+srv", "mongodb+srv://cluster.example.net/db", {}, {.driver = D::MongoDB, .host = "cluster.example.net", .port = 27017, .username = "root", .database = "db", .ssl = S::Require, .name = "db@cluster.example.net", .use_srv = true}},
    {"IPv6 keeps brackets", "postgres://[::1]:5433/db", {}, {.host = "[::1]", .port = 5433, .database = "db", .name = "db@[::1]"}},
    {"IPv6 is normalised", "postgres://[0:0:0:0:0:0:0:1]/db", {}, {.host = "[::1]", .database = "db", .name = "db@[::1]"}},
    {"IPv6 with embedded IPv4", "postgres://[::FFFF:192.168.0.1]/db", {}, {.host = "[::ffff:c0a8:1]", .database = "db", .name = "db@[::ffff:c0a8:1]"}},
    {"host kept in its case", "postgres://DB.Example/db", {}, {.host = "DB.Example", .database = "db", .name = "db@DB.Example"}},
    {"non-ASCII host percent-encoded", "postgres://bücher.example/db", {}, {.host = "b%C3%BCcher.example", .database = "db", .name = "db@b%C3%BCcher.example"}},
    {"percent sequence in a host stays", "postgres://a%41b/db", {}, {.host = "a%41b", .database = "db", .name = "db@a%41b"}},
    {"dot segments resolved", "postgres://h/a/../db", {}, {.host = "h", .database = "db", .name = "db@h"}},
    {"path not decoded but encoded", "postgres://h/my db%20x", {}, {.host = "h", .database = "my%20db%20x", .name = "my%20db%20x@h"}},
    {"trailing slash stays", "postgres://h/db/", {}, {.host = "h", .database = "db/", .name = "db/@h"}},
    {"leading slashes removed", "postgres://h//db", {}, {.host = "h", .database = "db", .name = "db@h"}},
    {"fragment ignored", "postgres://h/db#top", {}, {.host = "h", .database = "db", .name = "db@h"}},
    {"tab inside removed", "postgres://h/d\tb", {}, {.host = "h", .database = "db", .name = "db@h"}},
};

// GoogleTest finds this through the namespace of its argument, so it has to stay in the same
// namespace as ImportCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.label; }

// Holds no state. Each table has a fixture type of its own, because an instantiation feeds its
// values to every TEST_P of the suite it names.
class ConnectionUriImport : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ConnectionUriImport, GivesTheSettings) {
    const auto& c = GetParam();
    // No exception is expected from these rows. If one is thrown, GoogleTest reports it as a
    // failure of that case and goes on with the others.
    ConnectionConfig config = connection_config_from_url(c.url, c.name);
    // Compares the settings as a whole, so a wrong field in any place fails the row. The message
    // adds the URL and the settings as JSON, since the name of the case holds just a number.
    EXPECT_EQ(config, config_of(c.expected)) << "url " << c.url << "\n got " << dump_json(Json(config));
}

// GoogleTest allows only letters, digits and underscores in these names, and the labels hold
// spaces and signs, so the row's index is used. Counting starts at 0: the row with the empty given
// name is case3. A row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionUriImport, ::testing::ValuesIn(kImports),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// One URL that must be refused, with the full text of the error.
struct RefusedCase {
    std::string url;
    std::string message;
};

// Shared end of the messages for unsupported schemes. It starts with ". " because it follows
// directly on the quoted scheme. It has to be defined before kRefused, which appends it while the
// table is being initialized.
const std::string kSupported =
    ". Supported: postgresql://, postgres://, redis://, rediss://, mongodb://, mongodb+srv://, sqlite://";

// Many rows fix the order of the checks. An http URL with a bad IPv4 address reports the address,
// not the scheme, so parsing comes before the check of the scheme. In "localhost:5432/db" the part
// before the colon is read as the scheme, while "1postgres" cannot be one because it starts with a
// digit. Byte positions count decoded bytes: "ab%E2%82" fails at index 2. A sequence cut off by
// the end of the text is "incomplete", but one broken by another character, as in "%F0%9F%98x", is
// invalid with the length of its good part, 3.
const RefusedCase kRefused[] = {
    {" \n\t ", "Connection URL is empty"},
    {"db.example.com/app", "Invalid URL: relative URL without a base"},
    {"1postgres://h/db", "Invalid URL: relative URL without a base"},
    {"http://example.com/db", "Unsupported scheme 'http'" + kSupported},
    {"HTTPS://example.com", "Unsupported scheme 'https'" + kSupported},
    {"localhost:5432/db", "Unsupported scheme 'localhost'" + kSupported},
    {"sqlite:/data.db", "Unsupported scheme 'sqlite'" + kSupported},
    {"mysql://h/db", "Unsupported scheme 'mysql'" + kSupported},
    {"http://999.1.1.1/", "Invalid URL: invalid IPv4 address"},
    {"http://a.0x100000000/", "Invalid URL: invalid IPv4 address"},
    {"http://ex%80ample.com/", "Invalid URL: invalid international domain name"},
    {"http://a b/", "Invalid URL: invalid domain character"},
    {"http://:80/", "Invalid URL: empty host"},
    {"postgres://:5432/db", "Invalid URL: empty host"},
    {"postgres://user@/db", "Invalid URL: empty host"},
    {"postgres://h:99999/db", "Invalid URL: invalid port number"},
    {"postgres://h:12ab/db", "Invalid URL: invalid port number"},
    {"postgres://h:65536/db", "Invalid URL: invalid port number"},
    {"postgres://[::1/db", "Invalid URL: invalid IPv6 address"},
    {"postgres://[1:2:3:4:5:6:7:8:9]/db", "Invalid URL: invalid IPv6 address"},
    {"postgres://[::1]x/db", "Invalid URL: invalid IPv6 address"},
    {"postgres://ho st/db", "Invalid URL: invalid domain character"},
    {"postgres://a^b/db", "Invalid URL: invalid domain character"},
    {"postgres:/db", "Missing host in URL"},
    {"postgres:db", "Missing host in URL"},
    {"postgres:///db", "Host cannot be empty"},
    {"postgres://" + std::string(254, 'h') + "/db", "Host name is too long (max 253 characters)"},
    {"mongodb+srv://cluster.example.net:27017/db",
     "mongodb+srv URIs must not specify a port (hosts and ports are resolved via DNS SRV records)"},
    {"postgres://h:0/db", "Port cannot be 0"},
    {"redis://h:00", "Port cannot be 0"},
    {"postgres://%FF@h/db", "Invalid username encoding: invalid utf-8 sequence of 1 bytes from index 0"},
    {"postgres://ab%E2%82@h/db", "Invalid username encoding: incomplete utf-8 byte sequence from index 2"},
    {"postgres://%F0%9F%98x@h/db", "Invalid username encoding: invalid utf-8 sequence of 3 bytes from index 0"},
    {"postgres://" + std::string(129, 'u') + "@h/db", "Username is too long (max 128 characters)"},
    {"postgres://" + repeat("%41", 129) + "@h/db", "Username is too long (max 128 characters)"},
    {"postgres://u:%C3%28@h/db", "Invalid password encoding: invalid utf-8 sequence of 1 bytes from index 0"},
    {"postgres://h", "Missing database name in URL"},
    {"postgres://h/", "Missing database name in URL"},
    {"postgres://h?dbname=x", "Missing database name in URL"},
    {"postgres://h/" + std::string(129, 'd'), "Database name is too long (max 128 characters)"},
    {"redis://h/" + std::string(129, 'd'), "Database name is too long (max 128 characters)"},
    {"postgres://h/app;drop", "Database name contains invalid characters"},
    {"postgres://h/a--b", "Database name contains invalid characters"},
    {"postgres://h/a/*b", "Database name contains invalid characters"},
};

// Test names stay on one line: control characters are shown escaped.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    // Cuts the URL to 60 bytes, because some rows carry hosts or names of more than 128. substr
    // stops at the end of a shorter text, so short URLs need no check.
    for (char ch : c.url.substr(0, 60)) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters without the cast. A newline is shown as \xa. std::dec is needed at the end
        // because std::hex stays set on the stream.
        if (static_cast<unsigned char>(ch) < 0x20) *os << "\\x" << std::hex << int(ch) << std::dec;
        else *os << ch;
    }
}

// A separate fixture, so that the refused URLs do not run through the import test above.
class ConnectionUriRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ConnectionUriRefused, WithItsMessage) {
    // Only ConnectionUriError is caught. An exception of another type leaves the test body, and
    // GoogleTest reports it as a failure.
    try {
        auto config = connection_config_from_url(GetParam().url, std::nullopt);
        // Reached only when the import did not throw. FAIL records the failure and returns from
        // the test, and the JSON shows which settings the URL was taken for.
        FAIL() << GetParam().url << " was accepted: " << dump_json(Json(config));
    } catch (const ConnectionUriError& error) {
        // The whole text is compared, with the index and byte counts in it, so a change of wording
        // in the importer has to be made in the table as well.
        EXPECT_EQ(std::string(error.what()), GetParam().message) << GetParam().url;
    }
}

// The prefix Cases can be used again because the suite name after it differs. Numbers start again
// at 0 for this table.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionUriRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Builds a stored connection for the export table and the round trip. The last three parameters
// have the most common values as defaults: TLS preferred, no SRV lookup and no options.
Connection saved(DatabaseDriver driver, std::string host, std::uint16_t port, std::string username,
                 std::optional<std::string> password, std::string database, SslMode ssl = SslMode::Prefer,
                 bool use_srv = false, std::optional<std::string> options = std::nullopt) {
    Connection c;
    c.id = "id";
    // The name, and likewise the id and the colour below, must not show up in the URI: no expected
    // text in the export table holds them.
    c.name = "ignored by export";
    c.driver = driver;
    c.host = std::move(host);
    c.port = port;
    c.username = std::move(username);
    c.password = std::move(password);
    c.database = std::move(database);
    c.ssl_mode = ssl;
    c.use_srv = use_srv;
    c.options = std::move(options);
    c.color = "#fff";
    return c;
}

// One stored connection and the exact URI it must be written as.
struct ExportCase {
    const char* label;
    Connection connection;
    std::string uri;
};

// Redis writes database 0 for "256", "abc" and an empty text, but reads "+7" as 7. MongoDB adds
// authSource=admin when there is a password, unless the options hold that key in any case or the
// user is "default". The row with mixed options traces the cleaning: the empty piece and "=x" are
// dropped for want of a key, "flag" becomes "flag=", "%FF" is not valid UTF-8 once decoded and so
// stays as text with its percent sign encoded to %25FF, and a=1 with A=2 join to a=2.
const ExportCase kExports[] = {
    {"postgres always writes its username and only sslmode",
     saved(D::PostgreSQL, "h", 5432, "postgres", std::nullopt, "db", S::Prefer, false, "connect_timeout=5"),
     "postgres://postgres@h:5432/db?sslmode=prefer"},
    {"postgres credentials encoded", saved(D::PostgreSQL, "h", 5433, "us er", "p@ss:w/rd", "db", S::Require),
     "postgres://us%20er:p%40ss%3Aw%2Frd@h:5433/db?sslmode=require"},
    {"empty password is none", saved(D::PostgreSQL, "h", 1, "u", "", "db", S::Disable),
     "postgres://u@h:1/db?sslmode=disable"},
    {"no username, a password", saved(D::PostgreSQL, "h", 1, "", "pw", "db"), "postgres://:pw@h:1/db?sslmode=prefer"},
    {"bare IPv6 gets brackets", saved(D::PostgreSQL, "::1", 5432, "u", std::nullopt, "db"),
     "postgres://u@[::1]:5432/db?sslmode=prefer"},
    {"bracketed IPv6 unchanged", saved(D::PostgreSQL, "[::1]", 5432, "u", std::nullopt, "db"),
     "postgres://u@[::1]:5432/db?sslmode=prefer"},
    {"postgres socket directory encoded as libpq writes it",
     saved(D::PostgreSQL, "/run/postgresql", 5432, "u", std::nullopt, "db"),
     "postgres://u@%2Frun%2Fpostgresql:5432/db?sslmode=prefer"},
    {"redis default user counts as none", saved(D::Redis, "cache", 6380, "default", "s3cret", "0"),
     "redis://:s3cret@cache:6380/0"},
    {"redis named user", saved(D::Redis, "cache", 6379, "app", "pw", "16", S::Require), "rediss://app:pw@cache:6379/16"},
    {"redis database 256", saved(D::Redis, "c", 1, "default", std::nullopt, "256"), "redis://c:1/0"},
    {"redis database abc", saved(D::Redis, "c", 1, "default", std::nullopt, "abc"), "redis://c:1/0"},
    {"redis database empty", saved(D::Redis, "c", 1, "default", std::nullopt, ""), "redis://c:1/0"},
    {"redis database +7", saved(D::Redis, "c", 1, "", std::nullopt, "+7"), "redis://c:1/7"},
    {"mongodb adds authSource with a password",
     saved(D::MongoDB, "m1", 27017, "app", "pw", "shop", S::Prefer, false, "retryWrites=true"),
     "mongodb://app:pw@m1:27017/shop?retryWrites=true&authSource=admin"},
    {"mongodb keeps an authSource it has",
     saved(D::MongoDB, "m1", 27017, "admin", "pw", "shop", S::Prefer, false, "AUTHSOURCE=other&w=1"),
     "mongodb://admin:pw@m1:27017/shop?AUTHSOURCE=other&w=1"},
    {"mongodb user default gets no authSource", saved(D::MongoDB, "m1", 27017, "default", "pw", "shop"),
     "mongodb://default:pw@m1:27017/shop"},
    {"mongodb require adds tls", saved(D::MongoDB, "m1", 27017, "root", std::nullopt, "test", S::Require),
     "mongodb://root@m1:27017/test?tls=true"},
    {"mongodb keeps its own tls", saved(D::MongoDB, "m1", 27017, "root", std::nullopt, "test", S::Require, false, "TLS=false"),
     "mongodb://root@m1:27017/test?TLS=false"},
    {"mongodb+srv: no port, no tls added",
     saved(D::MongoDB, "cluster.net", 27017, "u", "pw", "db", S::Require, true),
     "mongodb+srv://u:pw@cluster.net/db?authSource=admin"},
    {"mongodb options read back and re-encoded",
     saved(D::MongoDB, "m", 1, "", std::nullopt, "db", S::Prefer, false, "appName=my%20app&&=x&flag&bad=%FF&a=1&A=2"),
     "mongodb://m:1/db?appName=my%20app&flag=&bad=%25FF&a=2"},
    {"sqlite path trimmed, not encoded", saved(D::SQLite, "", 0, "", "pw", " /tmp/my db.sqlite \n"),
     "sqlite:///tmp/my db.sqlite"},
    {"sqlite in memory", saved(D::SQLite, "", 0, "", std::nullopt, ":memory:"), "sqlite://:memory:"},
};

// Prints the label instead of the bytes of the struct, which holds a whole Connection.
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.label; }

class ConnectionUriExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ConnectionUriExport, WritesTheDriversUri) {
    // The label is added to the message because the test's name gives only the row's index.
    EXPECT_EQ(connection_string(GetParam().connection), GetParam().uri) << GetParam().label;
}

// Named by index like the other two tables, since these labels hold spaces and punctuation too.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionUriExport, ::testing::ValuesIn(kExports),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Exports each connection and imports the result. The host is not compared, because a bare ::1 is
// written in brackets and comes back as [::1]. Options are not compared either: with a password
// the MongoDB export adds authSource=admin, which the import then keeps.
TEST(ConnectionUriRoundTrip, ExportedUrisImportToTheSameSettings) {
    // Chosen so that the export loses nothing that is compared. The first password holds @ : / % +
    // and a space, each of which would change the parsing if it were written raw. The Redis
    // database 3 is in range, so it is not replaced by 0.
    const Connection connections[] = {
        saved(D::PostgreSQL, "db.example", 5433, "jörg", "p@ss:w/rd%+ ", "app", S::Require),
        saved(D::Redis, "cache", 6380, "default", "s3cret", "3"),
        saved(D::MongoDB, "m1", 27018, "app", "pw", "shop", S::Prefer, false, "w=majority"),
        saved(D::PostgreSQL, "::1", 5432, "u", std::nullopt, "db"),
    };
    for (const auto& c : connections) {
        std::string uri = connection_string(c);
        // No name is given, so the import derives one; it differs from the stored name and is not
        // compared.
        ConnectionConfig back = connection_config_from_url(uri, std::nullopt);
        EXPECT_EQ(back.driver, c.driver) << uri;
        // For Redis this covers both directions: the export leaves out the user "default" and the
        // import fills it in again.
        EXPECT_EQ(back.username, c.username) << uri;
        // Both sides are optional, so a connection without a password must come back without one,
        // not with an empty text.
        EXPECT_EQ(back.password, c.password) << uri;
        EXPECT_EQ(back.database, c.database) << uri;
        EXPECT_EQ(back.port, c.port) << uri;
        // Prefer survives in different ways: PostgreSQL writes sslmode=prefer, while Redis and
        // MongoDB write nothing and the import falls back to it.
        EXPECT_EQ(back.ssl_mode, c.ssl_mode) << uri;
    }
}

// Works through one list step by step, so each check depends on the calls before it. Keys are
// matched without regard to case, and the pairs keep the order in which their keys first came in.
TEST(ConnectionUriParams, UpsertSetIfAbsentTakeAndJoin) {
    uri::ParamList params;
    uri::upsert_param(params, "Retry", "1");
    uri::upsert_param(params, "w", "2");
    // Finds the entry "Retry" and replaces its value in place, so the list stays two long with the
    // first spelling and position.
    uri::upsert_param(params, "RETRY", "3");
    EXPECT_EQ(params, (uri::ParamList{{"Retry", "3"}, {"w", "2"}}));
    // "W" matches the "w" already there, so 9 is dropped and the value stays 2. The next call
    // finds no tls and appends it.
    uri::set_param_if_absent(params, "W", "9");
    uri::set_param_if_absent(params, "tls", "true");
    EXPECT_EQ(uri::join_params(params), "Retry=3&w=2&tls=true");
    // Taking a parameter returns its value and removes it.
    EXPECT_EQ(uri::take_param(params, "retry"), "3");
    // The same key is asked for again to show that the entry is gone; the optional is now empty.
    EXPECT_FALSE(uri::take_param(params, "retry"));
    // Keys and values are both encoded. An & or = inside a value has to be escaped, or it would
    // read as a separator. The letter é is two bytes in UTF-8 and so gives two escapes, %C3%A9.
    EXPECT_EQ(uri::join_params({{"a b", "c&d=é"}}), "a%20b=c%26d%3D%C3%A9");
    EXPECT_EQ(uri::join_params({}), "");
}

}  // namespace
}  // namespace zentrova::domain::entities
