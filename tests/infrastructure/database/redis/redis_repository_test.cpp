// RedisRepository against the real test server: typed text and its shapes, the catalog
// answers, commands that would break the shared connection, reconnection, TLS and logins.
#include "domain/entities/connection_uri.hpp"
#include "infrastructure/database/redis/redis_test_server.hpp"
#include "infrastructure/database/redis_repository.hpp"
#include "infrastructure/database/connection_pool.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace zentrova::infrastructure::database {
namespace redis_support = ::zentrova::tests::redis_support;
namespace {

using redis_support::Admin;
using redis_support::plain_url;
using domain::entities::QueryResult;
using Clock = std::chrono::steady_clock;

// Databases of this file (other files use others: tests run in parallel).
constexpr int kQueryDb = 2;
constexpr int kStateDb = 3;
constexpr int kReconnectDb = 4;

std::string error_text(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

std::string cell_text(const QueryResult& result, std::size_t row, std::size_t column) {
    const auto& cell = result.rows.at(row).at(column);
    if (cell.is_null()) return "(null)";
    if (cell.kind() == domain::entities::CellValue::Kind::Int) return std::to_string(cell.as_int());
    return cell.as_text();
}

std::string unique(const std::string& name) { return "zt:" + std::to_string(::getpid()) + ":" + name; }

TEST(RedisRepositoryQueries, RunCommandsAndPipelinesInTheirShapes) {
    ZT_REQUIRE_REDIS();
    Admin admin(kQueryDb);
    auto repo = RedisRepository::create(plain_url(kQueryDb));
    const auto k = unique("q");

    for (const char* blank : {"", "   \n\n", "# only\n// comments\n"})
        EXPECT_EQ(error_text([&] { repo->execute_query(blank); }), "Empty command") << blank;

    // An empty quoted text is an argument.
    repo->execute_query("SET " + k + " \"\"");
    EXPECT_EQ(admin.run({"STRLEN", k}), "0");
    repo->execute_query("HSET " + k + ":h a \"\" b \"\"");
    EXPECT_EQ(admin.run({"HGETALL", k + ":h"}), "a||b|");

    // What the page quotes arrives exactly.
    repo->execute_query("SET " + k + ":q \"say \\\"hi\\\" \\\\ \\t tab\\nline\"");
    EXPECT_EQ(admin.run({"GET", k + ":q"}), "say \"hi\" \\ \t tab\nline");
    repo->execute_query("SET " + k + ":s 'it\"s'");
    EXPECT_EQ(admin.run({"GET", k + ":s"}), "it\"s");

    auto pipeline = repo->execute_query("SET " + k + ":a 1\nGET " + k + ":a");
    ASSERT_EQ(pipeline.columns.size(), 2u);
    EXPECT_EQ(pipeline.columns[0].name, "command");
    EXPECT_EQ(pipeline.affected_rows, 2u);
    EXPECT_EQ(cell_text(pipeline, 0, 0), "SET " + k + ":a 1");
    EXPECT_EQ(cell_text(pipeline, 0, 1), "OK");
    EXPECT_EQ(cell_text(pipeline, 1, 1), "1");

    // A failing command of a pipeline hides nothing that ran.
    auto partial = repo->execute_query("SET " + k + ":b 2\nNOPE");
    ASSERT_EQ(partial.rows.size(), 2u);
    EXPECT_EQ(cell_text(partial, 0, 1), "OK");
    EXPECT_EQ(cell_text(partial, 1, 1).rfind("ERR: unknown command", 0), 0u) << cell_text(partial, 1, 1);
    EXPECT_EQ(admin.run({"GET", k + ":b"}), "2");

    // A single command followed by blank lines is not a pipeline.
    auto single = repo->execute_query("GET " + k + ":a\n\n\n");
    EXPECT_EQ(single.columns.size(), 1u);
    EXPECT_EQ(single.query, "GET " + k + ":a");

    admin.run({"HSET", k + ":hash", "f1", "v1", "f2", "v2"});
    auto hash = repo->execute_query("HGETALL " + k + ":hash");
    EXPECT_EQ(hash.columns[0].name, "key");
    EXPECT_EQ(hash.rows.size(), 2u);
    EXPECT_EQ(hash.affected_rows, 0u);

    admin.run({"RPUSH", k + ":list", "a", "b", "c", "d"});
    auto list = repo->execute_query("LRANGE " + k + ":list 0 -1");
    EXPECT_EQ(list.columns[0].name, "#");
    EXPECT_EQ(list.affected_rows, 4u);
    EXPECT_EQ(cell_text(list, 3, 0), "4");
    auto mget = repo->execute_query("MGET " + k + ":a " + k + ":b " + k + ":a " + k + ":b");
    EXPECT_EQ(mget.columns[0].name, "#");

    auto incr = repo->execute_query("INCR " + k + ":n");
    EXPECT_EQ(incr.rows[0][0].kind(), domain::entities::CellValue::Kind::Int);
    EXPECT_TRUE(repo->execute_query("GET " + k + ":missing").rows[0][0].is_null());
    admin.run({"SET", k + ":bin", std::string("\xff\xfe\xfd\xfc\xfb", 5)});
    EXPECT_EQ(cell_text(repo->execute_query("GET " + k + ":bin"), 0, 0), "<binary: 5 bytes>");

    EXPECT_EQ(error_text([&] { repo->execute_query("SET " + k); }),
              "ERR wrong number of arguments for 'set' command");
    EXPECT_EQ(error_text([&] { repo->execute_query("SUBSCRIBE ch"); }), "SUBSCRIBE is not supported in the command editor");
    EXPECT_EQ(error_text([&] { repo->execute_query("GET a\nclient reply off"); }),
              "CLIENT REPLY OFF is not supported in the command editor");
}

// Replies nest as deep as the server makes them: COMMAND DOCS of a command with argument
// blocks is ten arrays deep, a script's table as deep as it is written. Such a reply is read
// whole, on the shared connection, which the next request still finds as it was.
TEST(RedisRepositoryQueries, DeeplyNestedRepliesAreReadWhole) {
    ZT_REQUIRE_REDIS();
    auto repo = RedisRepository::create(plain_url(kQueryDb));
    const std::string id = cell_text(repo->execute_query("CLIENT ID"), 0, 0);
    auto docs = repo->execute_query("COMMAND DOCS CLIENT|KILL");
    ASSERT_EQ(docs.rows.size(), 2u);
    EXPECT_EQ(cell_text(docs, 0, 1), "client|kill");
    EXPECT_NE(cell_text(docs, 1, 1).find("token, SKIPME"), std::string::npos) << cell_text(docs, 1, 1);
    auto deep = repo->execute_query("EVAL \"return {{{{{{{{{{{{'deep'}}}}}}}}}}}}\" 0");
    ASSERT_EQ(deep.rows.size(), 1u);
    EXPECT_EQ(cell_text(deep, 0, 1), "[[[[[[[[[[[deep]]]]]]]]]]]");
    EXPECT_EQ(cell_text(repo->execute_query("CLIENT ID"), 0, 0), id);
}

TEST(RedisRepositoryQueries, CatalogAnswersAndFixedRefusals) {
    ZT_REQUIRE_REDIS();
    auto repo = RedisRepository::create(plain_url(kQueryDb));
    EXPECT_TRUE(repo->test_connection());
    EXPECT_EQ(repo->current_database(), std::to_string(kQueryDb));
    EXPECT_NE(repo->server_version(), "unknown");
    EXPECT_EQ(repo->server_version().substr(0, 1), "7");
    auto schemas = repo->get_schemas();
    ASSERT_FALSE(schemas.empty());
    EXPECT_EQ(schemas.front().name.substr(0, 2), "db");
    EXPECT_TRUE(repo->get_objects(std::nullopt).empty());
    EXPECT_EQ(error_text([&] { repo->execute_transaction({"SET a 1"}); }), "Transactions are not supported for Redis");
    EXPECT_EQ(error_text([&] { repo->get_er_diagram(std::nullopt); }), "ER diagrams are not available for Redis");
    EXPECT_FALSE(repo->cancel_query(-1));
}

TEST(RedisRepositoryState, TypedSessionCommandsLeaveTheSharedConnectionAlone) {
    ZT_REQUIRE_REDIS();
    Admin admin(kStateDb);
    auto repo = RedisRepository::create(plain_url(kStateDb));
    const auto k = unique("state");
    admin.run({"SET", k, "here"});

    // Typed alone they could only act on a connection of their own, gone by the next run:
    // refused, rather than answered "OK" for an effect that never happens.
    for (const char* typed : {"MULTI", "SELECT 1", "CLIENT SETNAME poisoned", "WATCH x", "  exec  \n# done"}) {
        std::string refusal = error_text([&] { repo->execute_query(typed); });
        EXPECT_NE(refusal.find("has no effect"), std::string::npos) << typed << ": " << refusal;
        auto got = repo->execute_query("GET " + k);
        EXPECT_EQ(cell_text(got, 0, 0), "here") << "after " << typed;
    }
    // Inside one run they act on the commands after them, on a connection of that run.
    auto selected = repo->execute_query("SELECT " + std::to_string(kReconnectDb) + "\nDBSIZE\nCLIENT SETNAME inner\nCLIENT GETNAME");
    EXPECT_EQ(cell_text(selected, 3, 1), "inner");
    EXPECT_TRUE(error_text([&] { repo->execute_query("MULTI\nSET " + k + " changed"); }).starts_with("MULTI has no effect"));
    EXPECT_EQ(admin.run({"GET", k}), "here");
    // A whole transaction still works: it runs together on its own connection.
    auto tx = repo->execute_query("MULTI\nSET " + k + ":tx 1\nINCR " + k + ":tx\nEXEC");
    ASSERT_EQ(tx.rows.size(), 4u);
    EXPECT_EQ(cell_text(tx, 3, 1), "[OK, 2]");
    EXPECT_EQ(admin.run({"GET", k + ":tx"}), "2");
    EXPECT_EQ(cell_text(repo->execute_query("CLIENT GETNAME"), 0, 0), "(null)");
}

// SCRIPT DEBUG YES or SYNC turns the next EVAL into a Lua debugging session, which would
// answer every later command of every tab with the debugger's help; refused, the scripts and
// the keys keep answering as before.
TEST(RedisRepositoryState, ScriptDebuggingIsRefusedAndTheSharedConnectionKeepsAnswering) {
    ZT_REQUIRE_REDIS();
    Admin admin(kStateDb);
    auto repo = RedisRepository::create(plain_url(kStateDb));
    const auto k = unique("debug");
    admin.run({"SET", k, "here"});
    EXPECT_EQ(error_text([&] { repo->execute_query("SCRIPT DEBUG YES"); }),
              "SCRIPT DEBUG YES is not supported in the command editor");
    EXPECT_EQ(error_text([&] { repo->execute_query("GET " + k + "\nscript debug sync\nEVAL \"return 1\" 0"); }),
              "SCRIPT DEBUG SYNC is not supported in the command editor");
    EXPECT_EQ(cell_text(repo->execute_query("EVAL \"return 7\" 0"), 0, 0), "7");
    EXPECT_EQ(cell_text(repo->execute_query("GET " + k), 0, 0), "here");
    EXPECT_EQ(cell_text(repo->execute_query("SCRIPT DEBUG NO"), 0, 0), "OK");
}

// REPLCONF ACK and GETACK get no reply from a server that does not take the caller for a
// replica: on the shared connection every later reply would go to the request before it (the
// key browser's TYPE getting another tab's GET) until the deadline reset the connection.
TEST(RedisRepositoryState, ReplicationHandshakeCommandsAreRefused) {
    ZT_REQUIRE_REDIS();
    Admin admin(kStateDb);
    redis::RedisRetryPolicy policy;
    policy.request_timeout = std::chrono::seconds(2);
    auto repo = RedisRepository::create(plain_url(kStateDb), policy);
    const auto k = unique("replconf");
    admin.run({"SET", k, "here"});
    for (const char* typed : {"REPLCONF ACK 0", "replconf getack *", "GET a\nREPLCONF ACK 0"}) {
        auto replies = std::async(std::launch::async, [&] { return error_text([&] { repo->execute_query(typed); }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string got;
        try {
            got = cell_text(repo->execute_query("GET " + k), 0, 0);
        } catch (const std::exception& error) {
            got = error.what();
        }
        EXPECT_EQ(got, "here") << typed;
        EXPECT_EQ(replies.get(), "REPLCONF is not supported in the command editor") << typed;
    }
}

TEST(RedisRepositoryState, BlockingCommandIsCancelledWhileTheSharedConnectionAnswers) {
    ZT_REQUIRE_REDIS();
    auto repo = RedisRepository::create(plain_url(kStateDb));
    const auto k = unique("blocked");
    auto blocked = std::async(std::launch::async, [&] { return error_text([&] { repo->execute_query("BLPOP " + k + " 0"); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(cell_text(repo->execute_query("PING"), 0, 0), "PONG");
    auto start = Clock::now();
    EXPECT_TRUE(repo->cancel_query(-1));
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(blocked.get(), "canceling statement due to user request");
    EXPECT_FALSE(repo->cancel_query(-1));
}

// Many callers share one connection: each gets its own replies, also for big values that
// take many writes (over TLS too, where a write may have to be retried).
void concurrent_callers(const std::shared_ptr<domain::repositories::DatabaseRepository>& repo, const std::string& prefix) {
    std::vector<std::future<std::string>> callers;
    for (int t = 0; t < 8; ++t) {
        callers.push_back(std::async(std::launch::async, [&, t] {
            const std::string key = prefix + std::to_string(t);
            const std::string big(300 * 1024 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 5; ++i) {
                repo->execute_query("SET " + key + " " + big);
                auto got = repo->execute_query("STRLEN " + key + "\nINCR " + key + ":n");
                if (cell_text(got, 0, 1) != std::to_string(big.size())) return "wrong length for " + key;
                if (cell_text(got, 1, 1) != std::to_string(i + 1)) return "wrong counter for " + key;
            }
            return std::string();
        }));
    }
    for (auto& caller : callers) EXPECT_EQ(caller.get(), "");
}

TEST(RedisRepositoryQueries, ConcurrentCallersGetTheirOwnReplies) {
    ZT_REQUIRE_REDIS();
    Admin admin(kQueryDb);
    const auto prefix = unique("many");
    for (int t = 0; t < 8; ++t) admin.run({"DEL", prefix + std::to_string(t) + ":n"});
    concurrent_callers(RedisRepository::create(plain_url(kQueryDb)), prefix);
}

TEST(RedisRepositoryReconnect, AKilledConnectionComesBackWithItsDatabase) {
    ZT_REQUIRE_REDIS();
    Admin admin(kReconnectDb);
    auto repo = RedisRepository::create(plain_url(kReconnectDb));
    const auto k = unique("rc");
    admin.run({"SET", k, "v"});
    auto id = cell_text(repo->execute_query("CLIENT ID"), 0, 0);
    EXPECT_EQ(admin.run({"CLIENT", "KILL", "ID", id}), "1");
    // The request in flight at the drop may fail; the next ones are served again.
    std::string got;
    for (int i = 0; i < 50 && got != "v"; ++i) {
        try {
            got = cell_text(repo->execute_query("GET " + k), 0, 0);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_EQ(got, "v");
    EXPECT_NE(cell_text(repo->execute_query("CLIENT ID"), 0, 0), id);
    EXPECT_EQ(repo->connection().reconnect_count(), 1u);
}

// A server of this test's own, restarted on the same port.
TEST(RedisRepositoryReconnect, ARestartedServerIsFoundAgain) {
    ZT_REQUIRE_REDIS();
    char dir_template[] = "/tmp/zt-redis-restart.XXXXXX";
    std::string dir = ::mkdtemp(dir_template);
    const int port = tests::support::free_loopback_port();
    auto start_server = [&] {
        std::string cmd = "redis-server --port " + std::to_string(port) +
                          " --bind 127.0.0.1 --save '' --appendonly no --daemonize yes --dir " + dir +
                          " --pidfile " + dir + "/pid --logfile " + dir + "/log";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        for (int i = 0; i < 100; ++i) {
            if (std::system(("redis-cli -p " + std::to_string(port) + " ping >/dev/null 2>&1").c_str()) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the test's own server did not start";
    };
    start_server();
    auto repo = RedisRepository::create("redis://127.0.0.1:" + std::to_string(port) + "/0");
    repo->execute_query("SET k before");
    std::system(("redis-cli -p " + std::to_string(port) + " shutdown nosave >/dev/null 2>&1").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    start_server();
    std::string pong;
    for (int i = 0; i < 60 && pong != "PONG"; ++i) {
        try {
            pong = cell_text(repo->execute_query("PING"), 0, 0);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(pong, "PONG");
    std::system(("redis-cli -p " + std::to_string(port) + " shutdown nosave >/dev/null 2>&1").c_str());
    std::system(("rm -rf " + dir).c_str());
}

// A saved connection for the secured server.
domain::entities::Connection secure_connection(const redis_support::SecureServer& server, bool tls,
                                               const std::string& host, const std::string& user,
                                               std::optional<std::string> password, int db = 0) {
    domain::entities::Connection c;
    c.id = "secure";
    c.driver = domain::entities::DatabaseDriver::Redis;
    c.host = host;
    c.port = static_cast<std::uint16_t>(tls ? server.tls_port : server.port);
    c.username = user;
    c.password = std::move(password);
    c.database = std::to_string(db);
    c.ssl_mode = tls ? domain::entities::SslMode::Require : domain::entities::SslMode::Disable;
    return c;
}

class CertFile {
public:
    explicit CertFile(const std::optional<std::string>& path) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
        if (path) ::setenv("SSL_CERT_FILE", path->c_str(), 1);
        else ::setenv("SSL_CERT_FILE", "/nonexistent/zentrova-no-ca.pem", 1);
    }
    ~CertFile() {
        if (old_) ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
        else ::unsetenv("SSL_CERT_FILE");
    }

private:
    std::optional<std::string> old_;
};

std::string connect_error(const domain::entities::Connection& c) {
    return error_text([&] { ConnectionPool::build_driver(c); });
}

TEST(RedisRepositorySecure, TlsIsVerifiedByCaAndHostName) {
    ZT_REQUIRE_SECURE_REDIS(server);
    {
        CertFile ca(server.ca);
        auto repo = ConnectionPool::build_driver(secure_connection(server, true, "localhost", "alice", server.password));
        EXPECT_TRUE(repo->test_connection());
        // A short-lived connection of a typed session command speaks TLS and logs in too.
        EXPECT_EQ(cell_text(repo->execute_query("SELECT 1\nPING"), 1, 1), "PONG");
        const auto prefix = unique("tls");
        for (int t = 0; t < 8; ++t) repo->execute_query("DEL " + prefix + std::to_string(t) + ":n");
        concurrent_callers(repo, prefix);
        auto error = connect_error(secure_connection(server, true, "127.0.0.1", "alice", server.password));
        EXPECT_EQ(error.rfind("Failed to connect to Redis: certificate verify failed", 0), 0u) << error;
        EXPECT_NE(error.find("IP address mismatch"), std::string::npos) << error;
    }
    CertFile none(std::nullopt);
    auto error = connect_error(secure_connection(server, true, "localhost", "alice", server.password));
    EXPECT_EQ(error.rfind("Failed to connect to Redis: certificate verify failed", 0), 0u) << error;
    EXPECT_EQ(error.find(server.password), std::string::npos);
}

TEST(RedisRepositorySecure, LoginsAreCheckedAndKeptAcrossReconnects) {
    ZT_REQUIRE_SECURE_REDIS(server);
    auto start = Clock::now();
    auto wrong = connect_error(secure_connection(server, false, "127.0.0.1", "alice", "not-the-password"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(wrong.rfind("Failed to connect to Redis: WRONGPASS", 0), 0u) << wrong;
    EXPECT_EQ(wrong.find("not-the-password"), std::string::npos);

    auto anonymous = ConnectionPool::build_driver(secure_connection(server, false, "127.0.0.1", "default", std::nullopt));
    EXPECT_EQ(error_text([&] { anonymous->test_connection(); }), "PING failed: NOAUTH Authentication required.");

    // A password full of URL delimiters survives the URL and the AUTH.
    Admin admin(0, server.port, server.password);
    const std::string odd_user = "zt-odd-" + std::to_string(::getpid());
    const std::string odd_password = "p@ss:w/rd%41#?x";
    ASSERT_EQ(admin.run({"ACL", "SETUSER", odd_user, "on", ">" + odd_password, "~*", "+@all"}), "OK");
    auto odd = ConnectionPool::build_driver(secure_connection(server, false, "127.0.0.1", odd_user, odd_password, 6));
    EXPECT_TRUE(odd->test_connection());

    auto repo = ConnectionPool::build_driver(secure_connection(server, false, "127.0.0.1", "alice", server.password, 7));
    auto id = cell_text(repo->execute_query("CLIENT ID"), 0, 0);
    EXPECT_EQ(admin.run({"CLIENT", "KILL", "ID", id}), "1");
    std::string info;
    for (int i = 0; i < 50 && info.empty(); ++i) {
        try {
            info = cell_text(repo->execute_query("CLIENT INFO"), 0, 0);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_NE(info.find(" db=7 "), std::string::npos) << info;
    EXPECT_NE(info.find(" user=alice "), std::string::npos) << info;
    admin.run({"ACL", "DELUSER", odd_user});
}

// A named user without a password logs in as that user (an ACL user may have no password),
// not as the default user the unauthenticated connection would be.
TEST(RedisRepositorySecure, NamedUserWithoutPasswordLogsInAsThatUser) {
    ZT_REQUIRE_SECURE_REDIS(server);
    Admin admin(0, server.port, server.password);
    const std::string open_user = "zt-nopass-" + std::to_string(::getpid());
    ASSERT_EQ(admin.run({"ACL", "SETUSER", open_user, "on", "nopass", "~*", "+@all"}), "OK");
    auto repo = ConnectionPool::build_driver(secure_connection(server, false, "127.0.0.1", open_user, std::nullopt));
    EXPECT_EQ(cell_text(repo->execute_query("ACL WHOAMI"), 0, 0), open_user);

    // A name the server does not take without a password leaves the connection as it always
    // was without one, on the default user (which this server keeps behind its password).
    const std::string closed_user = "zt-closed-" + std::to_string(::getpid());
    ASSERT_EQ(admin.run({"ACL", "SETUSER", closed_user, "on", ">" + server.password, "~*", "+@all"}), "OK");
    for (const std::string& name : {closed_user, std::string("postgres")}) {
        auto unnamed = ConnectionPool::build_driver(secure_connection(server, false, "127.0.0.1", name, std::nullopt));
        EXPECT_EQ(error_text([&] { unnamed->test_connection(); }), "PING failed: NOAUTH Authentication required.");
    }
    admin.run({"ACL", "DELUSER", open_user, closed_user});
}

// The read-only path runs a text only when every command of it is known to read; a script, a
// function call or a mixed command's writing subcommand refuses the whole text before any of
// it runs, in whatever case or quoting it is written.
TEST(RedisRepositoryQueries, ReadOnlyRunsOnlyKnownReads) {
    ZT_REQUIRE_REDIS();
    Admin admin(kQueryDb);
    auto repo = RedisRepository::create(plain_url(kQueryDb));
    const auto k = unique("ro");
    admin.run({"SET", k, "kept"});
    struct Case {
        std::string text;
        std::string refused;  // empty: runs
    } cases[] = {
        {"GET " + k, ""},
        {"# a comment\nexists " + k + "\nTTL " + k, ""},
        {"MEMORY USAGE " + k, ""},
        {"DEL " + k, "DEL"},
        {"GET " + k + "\nunlink " + k, "UNLINK"},
        {"\"del\" " + k, "DEL"},
        {"EVAL \"return redis.call('del', KEYS[1])\" 1 " + k, "EVAL"},
        {"FCALL f 1 " + k, "FCALL"},
        {"OBJECT ENCODING " + k, ""},
        {"CONFIG SET maxmemory 1", "CONFIG"},
        {"EXPIRE " + k + " 0", "EXPIRE"},
        {"GETDEL " + k, "GETDEL"},
    };
    for (const auto& c : cases) {
        auto [pid_tx, pid_rx] = zentrova::base::oneshot_channel<std::int32_t>();
        std::string error = error_text([&] { repo->execute_read_only_query_cancellable(c.text, 100, std::nullopt, std::move(pid_tx)); });
        if (c.refused.empty()) EXPECT_EQ(error, "") << c.text;
        else EXPECT_EQ(error, c.refused + " may change data: only reading commands run without the user.") << c.text;
        EXPECT_EQ(admin.run({"GET", k}), "kept") << c.text;
    }
    EXPECT_EQ(cell_text(repo->execute_read_only_query("GET " + k, 100), 0, 0), "kept");
}

// The assistant's read holds at most the rows it is given, as the SQL drivers' do: a reply of
// more (a whole list, every key) stops it instead of reaching the assistant whole.
TEST(RedisRepositoryQueries, ReadOnlyRunsStopPastTheirRowBound) {
    ZT_REQUIRE_REDIS();
    Admin admin(kQueryDb);
    auto repo = RedisRepository::create(plain_url(kQueryDb));
    const auto k = unique("bound");
    admin.run({"DEL", k});
    admin.run({"RPUSH", k, "a", "b", "c", "d"});
    EXPECT_EQ(repo->execute_read_only_query("LRANGE " + k + " 0 -1", 4).rows.size(), 4u);
    EXPECT_THROW(repo->execute_read_only_query("LRANGE " + k + " 0 -1", 3), domain::repositories::ReadLimitExceeded);
    EXPECT_THROW(repo->execute_read_only_query("LRANGE " + k + " 0 -1\nGET " + k, 1),
                 domain::repositories::ReadLimitExceeded);
}

}  // namespace
}  // namespace zentrova::infrastructure::database
