// The host a PostgreSQL connection is opened with, as libpq reads it.
#include "infrastructure/database/pg_connect_params.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include "domain/entities/connection_uri.hpp"
#include "infrastructure/database/pg_test_database.hpp"
#include "support/error_of.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::Connection;

// A port on the IPv6 loopback that nothing listens on (0 where there is no IPv6 loopback).
std::uint16_t closed_ipv6_loopback_port() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin6_port);
    ::close(fd);
    return port;
}

Connection pasted(const std::string& url) {
    return Connection::create(domain::entities::connection_config_from_url(url, std::nullopt), "id", base::utc_now());
}

// A pasted URL keeps its host as written: an IPv6 address in brackets, a socket directory
// encoded.
TEST(PgConnectParams, APastedHostReachesLibpqInTheFormLibpqReads) {
    struct Case {
        std::string host;
        std::string given_to_libpq;
    };
    for (const Case& c : {Case{"[::1]", "::1"}, Case{"::1", "::1"}, Case{"[2001:db8::7]", "2001:db8::7"},
                          Case{"db.example", "db.example"}, Case{"/var/run/postgresql", "/var/run/postgresql"},
                          Case{"%2Fvar%2Frun%2Fpostgresql", "/var/run/postgresql"}, Case{"%2frun", "/run"},
                          Case{"a%41b", "a%41b"}}) {
        Connection connection = pasted("postgres://u@h/db");
        connection.host = c.host;
        PgConnectParams params = PgConnectParams::from_connection(connection);
        const std::string* host = params.find("host");
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(*host, c.given_to_libpq) << c.host;
    }
}

// A URL writes a database name's blanks and other letters encoded, and the URL parser encodes
// those pasted bare: the database libpq is given is the name the URL means, as libpq reads a
// URL's path. A "%" that starts no byte, or bytes that are no text, stay as typed.
TEST(PgConnectParams, APastedDatabaseNameReachesLibpqDecoded) {
    struct Case {
        std::string url;
        std::string dbname;
    };
    for (const Case& c : {Case{"postgres://u@h/my db", "my db"}, Case{"postgres://u@h/caf%C3%A9", "caf\xC3\xA9"},
                          Case{"postgres://u@h/café", "caf\xC3\xA9"}, Case{"postgres://u@h/100%", "100%"},
                          Case{"postgres://u@h/a%zz", "a%zz"}, Case{"postgres://u@h/bad%FF", "bad%FF"},
                          Case{"postgres://u@h/plain_db", "plain_db"}}) {
        PgConnectParams params = PgConnectParams::from_connection(pasted(c.url));
        const std::string* dbname = params.find("dbname");
        ASSERT_NE(dbname, nullptr);
        EXPECT_EQ(*dbname, c.dbname) << c.url;
    }
}

TEST(PgConnectParams, APastedUrlOfADatabaseNamedWithABlankAndAccentConnectsToIt) {
    ZT_REQUIRE_PG(db);
    const std::string name = db.name() + " café";
    db.exec("CREATE DATABASE \"" + name + "\"");
    Connection base = db.connection();
    std::string url = "postgres://" + base.username + "@" + base.host + ":" + std::to_string(base.port) + "/" + name +
                      "?sslmode=require";
    Connection connection = pasted(url);
    connection.password = base.password;
    std::string reached;
    std::string error = error_of([&] { reached = PostgresRepository::connect(connection)->current_database(); });
    db.exec("DROP DATABASE \"" + name + "\" WITH (FORCE)");
    EXPECT_EQ(error, "<no error>");
    EXPECT_EQ(reached, name);
}

TEST(PgConnectParams, APastedIpv6UrlConnectsToThatAddress) {
    std::uint16_t port = closed_ipv6_loopback_port();
    if (port == 0) GTEST_SKIP() << "no IPv6 loopback";
    Connection connection = pasted("postgres://u@[::1]:" + std::to_string(port) + "/db?sslmode=disable");
    ASSERT_EQ(connection.host, "[::1]");
    std::string error = error_of([&] { PostgresRepository::connect(connection); });
    EXPECT_EQ(error.find("could not translate host name"), std::string::npos) << error;
    EXPECT_NE(error.find("\"::1\""), std::string::npos) << error;
}

// A connection through the server's socket directory, copied as a URI and pasted back, reaches
// the same database: the URI names the directory in libpq's encoded form.
TEST(PgConnectParams, ASocketDirectoryConnectionSurvivesItsCopiedUri) {
    ZT_REQUIRE_PG(db);
    std::string directories = db.scalar("SHOW unix_socket_directories");
    std::string directory = directories.substr(0, directories.find(','));
    if (directory.empty() || directory.front() != '/') GTEST_SKIP() << "the server has no socket directory";

    Connection socket = db.connection();
    socket.host = directory;
    EXPECT_EQ(PostgresRepository::connect(socket)->current_database(), db.name());

    std::string uri = domain::entities::connection_string(socket);
    EXPECT_EQ(uri.find(directory), std::string::npos) << uri;
    Connection pasted_back = pasted(uri);
    EXPECT_EQ(PostgresRepository::connect(pasted_back)->current_database(), db.name()) << uri;
}

}  // namespace
}  // namespace zentrova::infrastructure::database
