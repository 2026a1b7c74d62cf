// How often the gate has a long script read: each reading of its text is parsed by the library
// once, with no scan of its own for where the pieces end, and the library's output is read into
// trees once. A second parse of each statement, or a second reading of the output, doubles the
// gate's cost without changing a grade: only these counts show it.
#include "infrastructure/database/pg_json_tree.hpp"
#include "infrastructure/database/pg_parser.hpp"
#include "infrastructure/database/pg_parsing_threads.hpp"
#include "infrastructure/database/pg_statement_grading.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

using namespace zentrova;
using infrastructure::database::parse_postgres_pieces;
using infrastructure::database::parse_postgres_script;
using infrastructure::database::ParsedStatement;
using infrastructure::database::parser_readings;
using infrastructure::database::parsing_thread_count;
using infrastructure::database::PieceReading;
using infrastructure::database::PgJsonTree;
using infrastructure::database::postgres_split_bytes;
using infrastructure::database::RelationLookup;
using infrastructure::database::split_postgres_statements;

namespace {

// Everyday statements without routines (whose bodies are parsed on their own), repeated to
// several pieces' length.
std::string long_script(const std::string& block) {
    std::string script;
    for (int n = 0; script.size() < 300 * 1024; ++n) {
        const std::string i = std::to_string(n);
        script += "SELECT o.id, c.name FROM orders o JOIN customers c ON c.id = o.customer_id WHERE o.id > " + i + ";\n";
        script += "INSERT INTO audit (actor, action) VALUES ('bench', 'login " + i + "');\n";
        script += "UPDATE orders SET status = 'shipped' WHERE id = " + i + ";\n";
        script += "DELETE FROM sessions WHERE id = " + i + ";\n";
        script += "CREATE TABLE IF NOT EXISTS scratch_" + i + " (id bigint PRIMARY KEY, note text);\n";
        script += "GRANT SELECT ON orders TO reporting;\n" + block;
    }
    return script;
}

TEST(PgGateReading, ALongScriptIsParsedOncePerReadingAndItsTreesReadOnce) {
    struct Case {
        const char* name;
        std::string script;
        // Readings of the text: one with the session's setting, and one with the other where
        // a backslash may be read either way.
        std::uint64_t readings;
        // Whether the scanner reads the text alone for where its pieces may end (only where a
        // backslash leaves the light splitter unsure of the setting's reading); else the
        // splitter reads it once, for the pieces' ends and the reply's split alike.
        bool scanned;
    };
    const Case cases[] = {
        {"plain", long_script(""), 1, false},
        {"rule actions", long_script("CREATE RULE r AS ON INSERT TO t DO ALSO (DELETE FROM u; NOTIFY c);\n"), 1,
         false},
        {"backslash", long_script("SELECT 'c:\\\\dir';\n"), 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = parser_readings();
        const auto read_before = PgJsonTree::bytes_read();
        const auto split_before = postgres_split_bytes();
        const auto parse = parse_postgres_script(c.script, true, std::nullopt, "postgres");
        const auto after = parser_readings();
        const auto split_read = postgres_split_bytes() - split_before;
        ASSERT_TRUE(parse.whole.parsed);
        if (c.scanned) {
            EXPECT_FALSE(parse.split);
        } else {
            // Each part read again from its last statement's end on: a few bytes of a piece.
            EXPECT_GE(split_read, c.script.size());
            EXPECT_LE(split_read, c.script.size() + c.script.size() / 50);
            ASSERT_TRUE(parse.split);
            EXPECT_EQ(*parse.split, split_postgres_statements(c.script));
        }
        EXPECT_GT(parse.whole.statements.size(), 5000u);
        EXPECT_EQ(after.parsed_bytes - before.parsed_bytes, c.readings * c.script.size());
        EXPECT_EQ(after.scanned_bytes - before.scanned_bytes, c.scanned ? c.readings * c.script.size() : 0);
        // Each statement's part of the output is read once; the output also holds its list.
        const auto read = PgJsonTree::bytes_read() - read_before;
        const auto output = after.output_bytes - before.output_bytes;
        EXPECT_LE(read, output);
        EXPECT_GT(read, output / 2);
    }
}

// Each distinct statement of a script has its grade as a text of its own from the script's one
// parse, a CREATE of a relation too (whose grade asks the catalog whether the new relation hides
// another): one left out was parsed again on its own, with the catalog asked again, for every
// such statement of the script.
TEST(PgGateReading, EveryStatementOfAScriptIsGradedAloneFromItsOneParse) {
    const std::string script = long_script("");
    std::atomic<std::size_t> asked = 0;
    const RelationLookup lookup = [&](std::string_view, std::string_view, bool) {
        ++asked;
        return false;
    };
    const auto before = parser_readings();
    const auto parse = parse_postgres_script(script, true, std::nullopt, "postgres", lookup);
    EXPECT_EQ(parser_readings().parsed_bytes - before.parsed_bytes, script.size());
    std::set<std::string> distinct;
    std::size_t creates = 0;
    for (const auto& statement : parse.whole.statements) {
        distinct.insert(statement.text);
        if (statement.text.starts_with("CREATE TABLE")) ++creates;
    }
    std::set<std::string> alone;
    for (const auto& own : parse.alone)
        for (const auto& statement : own.statements) alone.insert(statement.text);
    EXPECT_EQ(alone, distinct);
    // Once for each new relation, for its grade alone and in the script alike.
    EXPECT_EQ(asked.load(), creates);
}

}  // namespace

// A script's functions often share one body under different names (made by a generator, or
// one function per table): what PL/pgSQL's parser reads of a body is the same for each, so its
// expressions are parsed for the first of them only, and every copy grades alike.
TEST(PgGateReading, RepeatedRoutineBodiesHaveTheirExpressionsParsedOnce) {
    const auto function = [](int n, const char* body) {
        return "CREATE OR REPLACE FUNCTION bump_" + std::to_string(n) +
               "(p int) RETURNS int LANGUAGE plpgsql AS $$\nBEGIN\n" + body + "\nEND\n$$;\n";
    };
    const char* harmless = "  IF p > 10 THEN RETURN p; END IF;\n  RETURN p + 1;";
    const char* dropping = "  DROP TABLE orders;\n  RETURN p;";
    std::string script;
    for (int n = 0; n < 40; ++n) script += function(n, n % 2 == 0 ? harmless : dropping);
    script += "SELECT bump_1(3);\n";

    const auto before = parser_readings();
    const auto parse = parse_postgres_script(script, true, std::nullopt, "postgres");
    const auto parsed = parser_readings().parsed_bytes - before.parsed_bytes;
    ASSERT_TRUE(parse.whole.parsed);
    ASSERT_EQ(parse.whole.statements.size(), 41u);
    // The script once, and the two bodies' expressions and statements a few hundred bytes.
    EXPECT_LT(parsed, script.size() + 256);
    // The copies of the body that drops a table are as grave in the script as the first.
    for (std::size_t i = 1; i < 40; i += 2) EXPECT_EQ(parse.whole.statements[i].grade, parse.whole.statements[1].grade);
    // A call runs the body the copy was graded with.
    EXPECT_EQ(parse.whole.statements[40].grade.risk_level, domain::services::QueryRiskLevel::dangerous);
}

// The page grades a script again each time it is run: a routine whose text was read lately is
// not given to PL/pgSQL's parser again, while one changed by a byte is read afresh and graded
// by what it now holds.
TEST(PgGateReading, ARoutineReadLatelyIsNotParsedAgainAndAChangedOneIs) {
    const auto script = [](const char* name, const char* body) {
        return std::string("CREATE FUNCTION ") + name + "(p int) RETURNS int LANGUAGE plpgsql AS $$BEGIN " + body +
               " RETURN p; END$$;\nSELECT " + name + "(1)";
    };
    struct Case {
        std::string script;
        bool read;  // given to PL/pgSQL's parser
        domain::services::QueryRiskLevel call;
    };
    const Case cases[] = {
        {script("gate_reading_f", "PERFORM 1;"), true, domain::services::QueryRiskLevel::safe},
        {script("gate_reading_f", "PERFORM 1;"), false, domain::services::QueryRiskLevel::safe},
        {script("gate_reading_f", "DELETE FROM t;"), true, domain::services::QueryRiskLevel::dangerous},
        {script("gate_reading_f", "DELETE FROM t;"), false, domain::services::QueryRiskLevel::dangerous},
        {script("gate_reading_f", "PERFORM 1;"), false, domain::services::QueryRiskLevel::safe},
        {script("gate_reading_g", "PERFORM 1;"), true, domain::services::QueryRiskLevel::safe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto before = parser_readings().plpgsql_parsed_bytes;
        const auto parse = parse_postgres_script(c.script, true, std::nullopt, "postgres");
        EXPECT_EQ(parser_readings().plpgsql_parsed_bytes > before, c.read);
        ASSERT_TRUE(parse.whole.parsed);
        ASSERT_EQ(parse.whole.statements.size(), 2u);
        EXPECT_EQ(parse.whole.statements[1].grade.risk_level, c.call);
    }
}

// Pieces are parsed side by side, ahead of the grading: one that cannot be read stops them all,
// wherever it is, and the text is read as one the parser cannot read: no statement of it is
// taken from the pieces parsed before.
TEST(PgGateReading, APieceThatCannotBeReadStopsThePiecesWhereverItIs) {
    const std::string head = long_script("");
    for (const std::size_t at : {std::size_t{0}, head.size() / 3, head.size() / 2, head.size() - 10}) {
        SCOPED_TRACE(at);
        std::string script = head;
        const std::size_t cut = script.find(";\n", at) + 2;
        script.insert(cut, "SELEC broken FROM;\n");
        const auto parse = parse_postgres_script(script, true, std::nullopt, "postgres");
        EXPECT_FALSE(parse.whole.parsed);
        EXPECT_TRUE(parse.whole.statements.empty());
        ASSERT_TRUE(parse.whole.unparsed_grade);
        EXPECT_EQ(parse.whole.unparsed_grade->operation_type, "UPDATE");
    }
}

// The threads that parse and read a long text's pieces beside the calling thread are kept for
// the next text: one started and ended per grading cost more than the whole parse of a text
// of a hundred kilobytes.
TEST(PgGateReading, TheThreadsThatReadALongTextsPiecesAreKeptForTheNext) {
    if (parsing_thread_count() == 0) GTEST_SKIP() << "one processor: the pieces are read on the calling thread";
    const std::string script = long_script("");
    const auto caller = static_cast<long>(syscall(SYS_gettid));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::mutex mutex;
        std::condition_variable helped;
        std::set<long> helpers;
        std::size_t statements = 0;
        const bool parsed = parse_postgres_pieces(
            script, true,
            [&](std::vector<ParsedStatement>&) {
                const auto self = static_cast<long>(syscall(SYS_gettid));
                std::unique_lock lock(mutex);
                if (self != caller) {
                    helpers.insert(self);
                    helped.notify_all();
                } else {
                    // The calling thread waits for a kept thread to read a piece, however
                    // slowly the threads start.
                    helped.wait(lock, [&] { return !helpers.empty(); });
                }
                return std::unique_ptr<PieceReading>();
            },
            [&](std::vector<ParsedStatement>& piece, PieceReading*) { statements += piece.size(); });
        ASSERT_TRUE(parsed);
        EXPECT_GT(statements, 5000u);
        ASSERT_FALSE(helpers.empty());
        EXPECT_LE(helpers.size(), parsing_thread_count());
        for (const long tid : helpers)
            EXPECT_TRUE(std::filesystem::exists("/proc/self/task/" + std::to_string(tid))) << tid << " has ended";
    }
}

// A statement read on a kept thread may hold a long text of its own, a routine's body, which
// is parsed on that thread alone: in pieces handed to the kept threads too, it would wait for
// threads that all wait, in turn, for the statements before it to be graded.
TEST(PgGateReading, LongRoutineBodiesInALongScriptAreReadWhereTheyAreParsed) {
    std::string script;
    for (int n = 0; n < 12; ++n) {
        std::string body;
        while (body.size() < 70 * 1024) body += "INSERT INTO audit (actor, action) VALUES ('f', 'called');\n";
        if (n == 11) body += "DELETE FROM orders;\n";
        script += "CREATE FUNCTION f_" + std::to_string(n) + "() RETURNS void LANGUAGE sql AS $$\n" + body + "$$;\n";
    }
    script += "SELECT f_11();\n";
    const auto parse = parse_postgres_script(script, true, std::nullopt, "postgres");
    ASSERT_TRUE(parse.whole.parsed);
    ASSERT_EQ(parse.whole.statements.size(), 13u);
    EXPECT_EQ(parse.whole.statements[0].grade, parse.whole.statements[5].grade);
    EXPECT_EQ(parse.whole.statements[12].grade.risk_level, domain::services::QueryRiskLevel::dangerous);
}

// A long text's pieces end where its statements end, found part by part as the pieces are
// taken: a string, a routine body or a comment that holds ";"s and runs past the part read for
// a piece's end is never cut, nor a statement longer than the part, and no piece is parsed
// twice for ending inside one.
TEST(PgGateReading, PiecesEndWhereTheTextsStatementsEndHoweverLongTheyAre) {
    const auto filler = [](std::size_t bytes, const std::string& line) {
        std::string out;
        while (out.size() < bytes) out += line;
        return out;
    };
    struct Case {
        const char* name;
        std::string statement;
    };
    const Case cases[] = {
        {"string", "SELECT '" + filler(30 * 1024, "a; DROP TABLE t; ") + "';\n"},
        {"routine body", "CREATE FUNCTION g() RETURNS void LANGUAGE sql AS $body$\n" +
                             filler(40 * 1024, "UPDATE t SET a = 1 WHERE id = 2;\n") + "$body$;\n"},
        {"comment", "/* " + filler(25 * 1024, "x; /* y; */ ") + " */ SELECT 1;\n"},
        {"long statement", "INSERT INTO t (a) VALUES " + filler(50 * 1024, "(1), ") + "(2);\n"},
    };
    const std::string head = long_script("");
    for (const auto& c : cases) {
        for (const std::size_t at : {std::size_t{10}, head.size() / 3 + 7000, head.size() - 100}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            std::string script = head;
            script.insert(script.find(";\n", at) + 2, c.statement);
            const auto before = parser_readings();
            const auto parse = infrastructure::database::parse_postgres(script, true);
            EXPECT_EQ(parser_readings().parsed_bytes - before.parsed_bytes, script.size());
            ASSERT_FALSE(parse.error);
            const auto split = infrastructure::database::split_postgres_statements(script);
            ASSERT_EQ(parse.statements.size(), split.size());
            for (std::size_t i = 0; i < split.size(); ++i) ASSERT_EQ(parse.statements[i].text, split[i]) << i;
        }
    }
}
