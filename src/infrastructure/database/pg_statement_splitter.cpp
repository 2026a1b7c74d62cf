// PostgreSQL statement boundaries from the lexer's tokens, with psql's rules for
// parentheses and SQL-standard function bodies.
#include "infrastructure/database/pg_statement_splitter.hpp"

#include "domain/services/unicode_text.hpp"
#include "domain/services/pg_sql_lexer.hpp"

#include <array>
#include <atomic>

namespace zentrova::infrastructure::database {

using domain::services::lex_sql;
using domain::services::lex_sql_each;
using domain::services::SqlToken;

namespace {

std::atomic<std::uint64_t> split_bytes{0};

bool is_punct(const SqlToken& token, char c) {
    return token.kind == SqlToken::Kind::Other && token.text.size() == 1 && token.text[0] == c;
}

// Whether the statement so far opens with CREATE [OR REPLACE] FUNCTION or PROCEDURE, from
// the first letters of its first four words (as psql tracks it).
class RoutineOpening {
public:
    void word(const std::string& upper) {
        if (count_ < letters_.size() && (upper == "CREATE" || upper == "FUNCTION" || upper == "PROCEDURE" ||
                                         upper == "OR" || upper == "REPLACE"))
            letters_[count_] = upper[0];
        ++count_;
    }
    bool holds() const {
        return letters_[0] == 'C' &&
               (letters_[1] == 'F' || letters_[1] == 'P' ||
                (letters_[1] == 'O' && letters_[2] == 'R' && (letters_[3] == 'F' || letters_[3] == 'P')));
    }
    void reset() { *this = RoutineOpening{}; }

private:
    std::array<char, 4> letters_{};
    std::size_t count_ = 0;
};

// Hands `each` the byte range of every statement of the text up to its first NUL byte, the
// ";" that ends it left out, empty ones included.
template <class Each>
void each_postgres_statement(std::string_view text, Each&& each) {
    split_bytes.fetch_add(text.size(), std::memory_order_relaxed);
    std::size_t start = 0;
    int paren_depth = 0;
    int begin_depth = 0;
    RoutineOpening opening;
    lex_sql_each(text, true, [&](const SqlToken& token) {
        if (token.kind == SqlToken::Kind::Word) {
            opening.word(token.text);
            if (opening.holds() && paren_depth == 0) {
                if (token.text == "BEGIN") ++begin_depth;
                else if (token.text == "CASE" && begin_depth >= 1) ++begin_depth;
                else if (token.text == "END" && begin_depth > 0) --begin_depth;
            }
        } else if (is_punct(token, '(')) {
            ++paren_depth;
        } else if (is_punct(token, ')')) {
            if (paren_depth > 0) --paren_depth;
        } else if (is_punct(token, ';') && paren_depth == 0 && begin_depth == 0) {
            each(start, token.begin);
            start = token.end;
            opening.reset();
        }
    });
    each(start, text.size());
}

}  // namespace

namespace {

// Keeps the statement between `from` and `to`, trimmed, when it is not empty.
void keep_statement(std::string_view text, std::size_t from, std::size_t to, std::vector<std::string>& statements) {
    auto statement = domain::services::trim_unicode(text.substr(from, to - from));
    if (!statement.empty()) statements.emplace_back(statement);
}

}  // namespace

std::uint64_t postgres_split_bytes() { return split_bytes.load(std::memory_order_relaxed); }

std::vector<std::string> split_postgres_statements(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> statements;
    each_postgres_statement(text, [&](std::size_t from, std::size_t to) { keep_statement(text, from, to, statements); });
    return statements;
}

std::vector<std::string> split_postgres_statements_at(std::string_view text, const std::vector<std::size_t>& ends) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> statements;
    statements.reserve(ends.size() + 1);
    std::size_t from = 0;
    for (const std::size_t end : ends) {
        keep_statement(text, from, end, statements);
        from = end + 1;
    }
    keep_statement(text, from, text.size(), statements);
    return statements;
}

std::vector<std::size_t> postgres_statement_ends(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::size_t> ends;
    each_postgres_statement(text, [&](std::size_t, std::size_t to) {
        if (to < text.size()) ends.push_back(to);
    });
    return ends;
}

}  // namespace zentrova::infrastructure::database
