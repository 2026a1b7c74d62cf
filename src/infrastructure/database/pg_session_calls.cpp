#include "infrastructure/database/pg_session_calls.hpp"

#include "domain/services/pg_sql_lexer.hpp"
#include "domain/services/side_effect_functions.hpp"
#include "infrastructure/database/pg_parser.hpp"
#include "infrastructure/database/pg_tree_grader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace zentrova::infrastructure::database {
using domain::services::lex_sql;
using domain::services::SqlToken;

namespace {

constexpr std::array<std::string_view, 13> kNames = {
    "pg_terminate_backend", "pg_cancel_backend", "pg_reload_conf", "set_config", "pg_notify", "dblink",
    // Server-wide actions that no rollback undoes.
    "pg_promote", "pg_switch_wal", "pg_rotate_logfile", "pg_create_restore_point",
    // They run a query given as a string, where no token of it can be seen.
    "query_to_xml", "query_to_xmlschema", "query_to_xml_and_xmlschema",
};
// Whole families: every advisory-lock function, every large-object function, every dblink_*.
constexpr std::array<std::string_view, 4> kPrefixes = {"pg_advisory_", "pg_try_advisory_", "lo_", "dblink_"};

bool is_punct(const SqlToken& token, char c) {
    return token.kind == SqlToken::Kind::Other && token.text.size() == 1 && token.text[0] == c;
}

// The name the server looks up: bare names fold to lower case, quoted ones stay as written.
std::string server_name(const SqlToken& token) {
    if (token.kind == SqlToken::Kind::QuotedIdentifier) return token.text;
    std::string out = token.text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

bool refused_name(std::string_view name) {
    if (domain::services::side_effect_function(name)) return true;
    for (auto n : kNames)
        if (name == n) return true;
    for (auto p : kPrefixes)
        if (name.starts_with(p)) return true;
    return false;
}

// COPY's program or server file, from the first FROM or TO outside parentheses (a query's own
// FROM is inside them) up to the end of the statement: none for STDIN and STDOUT.
std::optional<std::string> copy_target(const std::vector<SqlToken>& tokens, std::size_t from) {
    int depth = 0;
    for (std::size_t i = from; i < tokens.size() && !(depth == 0 && is_punct(tokens[i], ';')); ++i) {
        if (is_punct(tokens[i], '(')) ++depth;
        else if (is_punct(tokens[i], ')')) depth = std::max(0, depth - 1);
        else if (depth == 0 && tokens[i].kind == SqlToken::Kind::Word && (tokens[i].text == "FROM" || tokens[i].text == "TO")) {
            if (i + 1 >= tokens.size()) return std::nullopt;
            if (tokens[i + 1].kind == SqlToken::Kind::Word && tokens[i + 1].text == "PROGRAM") return std::string("COPY PROGRAM");
            if (tokens[i + 1].kind == SqlToken::Kind::String) return std::string("COPY FILE");
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The tokens' reading, for a text the parser cannot read (which the server, of the same
// grammar, rejects too, unless it is newer).
std::optional<std::string> find_by_tokens(std::string_view sql) {
    std::vector<SqlToken> tokens;
    for (auto& token : lex_sql(sql))
        if (token.kind != SqlToken::Kind::Comment) tokens.push_back(std::move(token));
    bool statement_start = true;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const SqlToken& token = tokens[i];
        if (is_punct(token, ';')) {
            statement_start = true;
            continue;
        }
        if (statement_start && token.kind == SqlToken::Kind::Word && token.text == "SET") {
            // SET LOCAL ends with the transaction; SET and SET SESSION outlive it.
            bool local = i + 1 < tokens.size() && tokens[i + 1].kind == SqlToken::Kind::Word &&
                         tokens[i + 1].text == "LOCAL";
            if (!local) return std::string("SET");
        }
        // A DO block's code is a string the check cannot see into.
        if (statement_start && token.kind == SqlToken::Kind::Word && token.text == "DO") return std::string("DO");
        if (statement_start && token.kind == SqlToken::Kind::Word && token.text == "COPY")
            if (auto copy = copy_target(tokens, i + 1)) return copy;
        statement_start = false;
        bool name = token.kind == SqlToken::Kind::Word || token.kind == SqlToken::Kind::QuotedIdentifier;
        if (name && i + 1 < tokens.size() && is_punct(tokens[i + 1], '(')) {
            std::string called = server_name(token);
            if (refused_name(called)) return called;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_session_acting_call(std::string_view sql, bool standard_conforming_strings) {
    PostgresParse parse = parse_postgres(sql, standard_conforming_strings);
    if (parse.error) return find_by_tokens(sql);
    for (const auto& statement : parse.statements) {
        PgTreeReading reading = read_statement_tree(statement);
        if (reading.session_setting) return std::string("SET");
        if (reading.do_block) return std::string("DO");
        if (reading.copy_program) return std::string("COPY PROGRAM");
        if (reading.copy_server_file) return std::string("COPY FILE");
        for (const auto& name : reading.called_functions) {
            if (name.empty()) return std::string("an unreadable function call");
            if (refused_name(name)) return name;
        }
    }
    return std::nullopt;
}

std::string session_acting_call_refusal(const std::string& name) {
    if (name == "COPY PROGRAM")
        return "COPY ... PROGRAM is not allowed in read-only queries: it runs a command on the database server.";
    if (name == "COPY FILE")
        return "COPY to or from a server file is not allowed in read-only queries: the file is outside the "
               "query's transaction.";
    if (name == "SET")
        return "SET is not allowed in read-only queries: a session setting outlives the query. Use SET LOCAL.";
    if (name == "DO") return "DO blocks are not allowed in read-only queries.";
    return fmt::format("{} is not allowed in read-only queries: its effect outlives the query's transaction.", name);
}

}  // namespace zentrova::infrastructure::database
