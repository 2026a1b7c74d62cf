/*
 * Answers a grader's questions about a text, without a connection, by passing them to each
 * engine's splitter, write check and lexer. Both readers implement StatementReader and keep no
 * data of their own, so one shared instance of each serves all callers. They differ in how a write
 * is found: PostgreSQL goes by the statement text alone, while SQLite gets a fresh in-memory
 * database for each question.
 */
#include "infrastructure/database/lexical_readings.hpp"

#include "domain/services/pg_sql_lexer.hpp"
#include "domain/services/sqlite_sql_lexer.hpp"
#include "infrastructure/database/pg_query_classifier.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"
#include "infrastructure/database/sqlite_statement_splitter.hpp"

#include <sqlite3.h>

namespace zentrova::infrastructure::database {

namespace {

class SqliteLexicalReading final : public domain::services::StatementReader {
public:
    std::vector<std::string> split_statements(std::string_view text) const override {
        return split_sqlite_statements(text);
    }
    // Asked of an empty database of its own: a statement naming tables it lacks does not
    // prepare and is judged by its words.
    bool engine_reports_write(std::string_view statement) const override {
        sqlite3* db = nullptr;
        // sqlite3_open_v2 can leave a handle behind even when it fails, so it is closed on this
        // path too; closing null does nothing. With no engine to ask, the statement counts as a
        // write, the stricter answer.
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return true;
        }
        // Held in a local so that the database is closed before the answer is returned.
        const bool writes = sqlite_statement_writes(db, statement);
        sqlite3_close(db);
        return writes;
    }
    std::vector<std::vector<domain::services::SqlToken>> grading_readings(std::string_view statement) const override {
        // One reading is enough here, as the lexer has no session setting to vary.
        return {domain::services::lex_sqlite_sql(statement)};
    }
};

}  // namespace

std::vector<std::string> PostgresLexicalReading::split_statements(std::string_view text) const {
    return split_postgres_statements(text);
}

bool PostgresLexicalReading::engine_reports_write(std::string_view statement) const {
    return statement_can_write(statement);
}

// A session may have turned standard_conforming_strings off: both readings are graded.
std::vector<std::vector<domain::services::SqlToken>> PostgresLexicalReading::grading_readings(
    std::string_view statement) const {
    // The two differ on a backslash in a plain literal: in 'a\' the string ends at the second
    // quote when the setting is on, but runs on past it when off, so later words may be code in
    // one reading and text in the other.
    return {domain::services::lex_sql(statement), domain::services::lex_sql(statement, false)};
}

const domain::services::StatementReader& postgres_lexical_reading() {
    // Built on the first call, which C++ makes thread-safe, and valid until the program ends;
    // callers may keep the reference.
    static const PostgresLexicalReading reading;
    return reading;
}

const domain::services::StatementReader& sqlite_lexical_reading() {
    static const SqliteLexicalReading reading;
    return reading;
}

}  // namespace zentrova::infrastructure::database
