#include "infrastructure/database/pg_statement_grading.hpp"

#include "infrastructure/database/pg_parser.hpp"
#include "infrastructure/database/pg_tree_grader.hpp"

#include <fmt/format.h>

#include <utility>

namespace zentrova::infrastructure::database {

using domain::services::EngineParse;
using domain::services::QueryAnalysis;

EngineParse parse_postgres_statements(std::string_view text, bool standard_strings, std::optional<int> server_major) {
    EngineParse out;
    PostgresParse parse = parse_postgres(text, standard_strings);
    if (parse.error) {
        if (server_major && *server_major > parser_major_version())
            out.hint = fmt::format(
                "The server runs PostgreSQL {}, whose syntax is newer than the PostgreSQL {} grammar this grade "
                "was read with, so it was graded by simpler rules.",
                *server_major, parser_major_version());
        return out;
    }
    out.parsed = true;
    for (auto& statement : parse.statements)
        out.statements.push_back({std::move(statement.text), read_statement_tree(statement).grade});
    if (text.find('\\') == std::string_view::npos || out.statements.empty()) return out;
    // The other reading of backslashes: where it finds something graver, the first statement
    // carries it, so the text as a whole never grades milder than either reading.
    PostgresParse other = parse_postgres(text, !standard_strings);
    if (other.error) return out;
    for (const auto& statement : other.statements) {
        QueryAnalysis grade = read_statement_tree(statement).grade;
        bool same_text = false;
        for (auto& mine : out.statements) {
            if (mine.text != statement.text) continue;
            same_text = true;
            if (grade.risk_level > mine.grade.risk_level) mine.grade = grade;
            break;
        }
        if (!same_text && grade.risk_level > out.statements.front().grade.risk_level)
            out.statements.front().grade = std::move(grade);
    }
    return out;
}

}  // namespace zentrova::infrastructure::database
