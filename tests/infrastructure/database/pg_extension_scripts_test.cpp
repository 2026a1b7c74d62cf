// The PostgreSQL statement splitter against the server itself: every extension script of
// the server's share directory (files "*--*.sql": the contrib modules and pgTAP, large and
// full of dollar quotes, nested comments and function bodies) is run through psql with
// every statement logged back to the client, and the splitter must find exactly as many
// statements as the server received.
#include "infrastructure/database/pg_query_classifier.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"
#include "infrastructure/database/pg_test_database.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace zentrova;

namespace {

std::string run_command(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[65536];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
    int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The script as CREATE EXTENSION would run it: the psql guard line ("\echo ... \quit") left
// out and the placeholders filled in, so that every statement parses.
std::string runnable_script(const fs::path& file, const std::string& user) {
    std::istringstream lines(read_file(file));
    std::string out, line;
    while (std::getline(lines, line))
        if (!line.starts_with("\\echo")) out += line + "\n";
    const std::string extension = file.filename().string().substr(0, file.filename().string().find("--"));
    replace_all(out, "@extschema@", "public");
    replace_all(out, "@extowner@", user);
    replace_all(out, "@database_owner@", user);
    replace_all(out, "MODULE_PATHNAME", "$libdir/" + extension);
    return out;
}

// Statements the splitter finds that the server runs: those with more than comments.
std::size_t splitter_count(const std::string& script) {
    std::size_t count = 0;
    for (const auto& statement : infrastructure::database::split_postgres_statements(script))
        if (infrastructure::database::after_postgres_comments(statement)) ++count;
    return count;
}

// Statements the server received from psql: one "statement:" log line each, plus one for
// each parse error (a statement that does not parse is not logged), told apart from the
// error of a logged statement by psql's line number.
std::size_t server_count(const std::string& psql_output, const std::string& path, std::string& errors) {
    const std::string prefix = "psql:" + path + ":";
    std::istringstream lines(psql_output);
    std::string line, last_logged_at;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        if (!line.starts_with(prefix)) continue;
        const std::string rest = line.substr(prefix.size());
        const std::string at = rest.substr(0, rest.find(':'));
        const std::string message = rest.substr(at.size() + 1);
        if (message.starts_with(" LOG:  statement: ")) {
            ++count;
            last_logged_at = at;
        } else if (message.starts_with(" ERROR:  ") && at != last_logged_at) {
            ++count;
            errors += line + "\n";
        }
    }
    return count;
}

}  // namespace

TEST(PgExtensionScripts, TheSplitterFindsTheStatementsTheServerRuns) {
    ZT_REQUIRE_PG(db);
    const std::string sharedir = run_command("pg_config --sharedir 2>/dev/null");
    const fs::path folder = fs::path(sharedir.substr(0, sharedir.find('\n'))) / "extension";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no extension folder at " << folder;

    std::vector<fs::path> scripts;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("--") != std::string::npos && name.ends_with(".sql")) scripts.push_back(entry.path());
    }
    std::sort(scripts.begin(), scripts.end());
    ASSERT_FALSE(scripts.empty());

    const char* host = std::getenv("ZENTROVA_TEST_PG_HOST");
    const char* port = std::getenv("ZENTROVA_TEST_PG_PORT");
    const char* user = std::getenv("ZENTROVA_TEST_PG_USER");
    const fs::path work = fs::temp_directory_path() / ("zentrova-ext-" + db.name());
    fs::create_directories(work);

    std::size_t total = 0, with_pgtap = 0;
    for (const auto& script : scripts) {
        const std::string text = runnable_script(script, user);
        const fs::path copy = work / script.filename();
        std::ofstream(copy, std::ios::binary) << text;
        const std::string command = std::string("PGOPTIONS='-c log_statement=all -c client_min_messages=log' ") +
                                    "psql -X -q -v ON_ERROR_STOP=0 -h " + host + " -p " + port + " -U " + user +
                                    " -d " + db.name() + " -f '" + copy.string() + "' 2>&1 >/dev/null";
        std::string errors;
        const std::size_t by_server = server_count(run_command(command), copy.string(), errors);
        EXPECT_EQ(splitter_count(text), by_server) << script.filename() << "\n" << errors;
        total += by_server;
        if (script.filename().string().starts_with("pgtap")) ++with_pgtap;
    }
    fs::remove_all(work);
    EXPECT_GT(total, 1000u);
    EXPECT_GT(with_pgtap, 0u) << "pgTAP's scripts are missing (scripts/setup installs postgresql-15-pgtap)";
}
