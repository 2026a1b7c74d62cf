// Which statements are fetched, which may be retried after a lost session, and which
// errors count as a lost session.
#include "infrastructure/database/pg_query_classifier.hpp"

#include "infrastructure/database/pg_error.hpp"
#include "infrastructure/database/postgres_repository.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::database {
namespace {

// has_read_only_prefix looks at how the text begins once blanks and leading comments are passed
// over, in either letter case. Text with nothing left after its comments, even an unclosed one,
// still counts as having the prefix. The blank after a keyword matters: "WITH x" passes, while a
// tab after WITH, a carriage return after SELECT or a bare SELECT does not.
TEST(PgQueryClassifier, ReadOnlyPrefixFollowsTheLeadingKeywordAfterComments) {
    struct Case {
        const char* sql;
        bool prefix;
    } cases[] = {
        {"  -- note\n select 1", true},
        {"-- only a comment", true},
        {"/* unclosed", true},
        {"/* a */ /* b */ SELECT 1", true},
        {"WITH x AS (SELECT 1) SELECT * FROM x", true},
        {"WITH\tx AS (SELECT 1) SELECT * FROM x", false},
        {"SELECT\r\n1", false},
        {"SELECT", false},
        {"values(1)", true},
        {"TABLE t", true},
        {"SHOW search_path", true},
        {"EXPLAIN SELECT 1", true},
        {"INSERT INTO t VALUES (1)", false},
        {"select 1 /* comment between */", true},
    };
    for (const auto& c : cases) EXPECT_EQ(has_read_only_prefix(c.sql), c.prefix) << c.sql;
}

// Here the whole statement counts, not only its first word. Write keywords inside strings, quoted
// names, dollar quotes or comments are ignored, but a DELETE, UPDATE or INSERT within a WITH makes
// an outer SELECT a write, as do SELECT INTO and FOR UPDATE. EXPLAIN only plans its statement, so
// it stays read-only until ANALYZE is in force; "ANALYZE false" switches that off again.
TEST(PgQueryClassifier, StatementsThatCanWriteAreNotReadOnly) {
    struct Case {
        const char* sql;
        bool read_only;
    } cases[] = {
        {"SELECT * FROM t WHERE note = 'delete me'", true},
        {"SELECT \"update\" FROM t", true},
        {"SELECT $$ INSERT $$", true},
        {"SELECT 1 -- delete", true},
        {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
        {"WITH u AS (update t SET a = 1 RETURNING a) SELECT 1", false},
        {"WITH m AS (INSERT INTO t VALUES (1) RETURNING *) SELECT 1", false},
        {"SELECT * INTO copy_of_t FROM t", false},
        {"SELECT * FROM t FOR UPDATE", false},
        {"EXPLAIN DELETE FROM t", true},
        {"EXPLAIN ANALYZE DELETE FROM t", false},
        {"EXPLAIN ANALYZE SELECT * FROM t", true},
        {"EXPLAIN (ANALYZE, BUFFERS) UPDATE t SET a = 1", false},
        {"EXPLAIN (ANALYZE false) UPDATE t SET a = 1", true},
        {"EXPLAIN (FORMAT JSON) INSERT INTO t VALUES (1)", true},
        {"EXPLAIN VERBOSE ANALYZE INSERT INTO t VALUES (1)", false},
        {"SHOW transaction_isolation", true},
        {"INSERT INTO t VALUES (1)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_read_only_query(c.sql), c.read_only) << c.sql;
}

TEST(PgQueryClassifier, OnlyALostSessionIsAConnectionError) {
    EXPECT_TRUE(is_connection_error(PgError(PgError::Kind::ConnectionLost, "server closed the connection unexpectedly")));
    // Texts that merely look like connection trouble do not count.
    EXPECT_FALSE(is_connection_error(PgError(PgError::Kind::PoolTimedOut, kPoolTimedOutMessage)));
    // A statement timeout cancels the statement but leaves the session usable, so it must not pass
    // for a lost one.
    EXPECT_FALSE(is_connection_error(PgError(PgError::Kind::Server, "canceling statement due to statement timeout")));
    EXPECT_FALSE(is_connection_error(PgError(PgError::Kind::Server, "relation \"closed\" does not exist")));
    // A plain runtime_error carries no PgError kind, so its wording alone cannot make it count.
    EXPECT_FALSE(is_connection_error(std::runtime_error("connection reset by peer")));
}

}  // namespace
}  // namespace zentrova::infrastructure::database
