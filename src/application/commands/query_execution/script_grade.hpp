// The gate's one answer about a whole script, given before any of it runs: the grade of the
// text as the engine that will run it reads it, the statements that engine finds in it (the
// page runs exactly these, so what runs is what was graded), how many of them need the
// user's attention, and which one the grade is about.
#pragma once

#include "domain/repositories/database_repository.hpp"
#include "domain/services/query_validator.hpp"
#include "domain/services/statement_reader.hpp"
#include "infrastructure/database/connection_pool.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::application::commands::query_execution {

struct ScriptGrade {
    domain::services::QueryAnalysis analysis;
    std::vector<std::string> statements;
    std::size_t attention_count = 0;  // statements that need a confirmation or are refused
    std::size_t gravest_index = 0;    // 0-based, into statements
};

// The analysis' own keys, then statementCount, dangerousStatementCount, statementIndex
// (1-based; 0 when there is no statement) and statements.
void to_json(domain::entities::Json& json, const ScriptGrade& grade);

// By the connected driver of the connection; one that is not connected is graded as
// grade_script_unknown_engine does.
ScriptGrade grade_script(const infrastructure::database::ConnectionPool& pool, std::string_view connection_id,
                         std::string_view text);
ScriptGrade grade_script(const domain::repositories::DatabaseRepository& driver, std::string_view text);

// By a named engine's rules without a connection: "postgresql", "sqlite", "redis" or
// "mongodb". False when the name is none of them.
bool grade_script_for_engine_name(std::string_view engine, std::string_view text, ScriptGrade& out);

// With no engine known: the gravest of the shared rules and of PostgreSQL's and SQLite's
// readings, never milder than the engine that may run it. Where the two engines read the
// text differently, the details say so.
ScriptGrade grade_script_unknown_engine(std::string_view text);

// Several texts as one script, in order: a blocked text's grade ends the combination; else
// a text's grade replaces the kept one only when strictly graver.
ScriptGrade combine_scripts(std::vector<ScriptGrade> grades);

}  // namespace zentrova::application::commands::query_execution
