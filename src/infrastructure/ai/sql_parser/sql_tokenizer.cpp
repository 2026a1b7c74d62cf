/*
 * Turns SQL text into a flat list of tokens in one pass from left to right. The loop picks a
 * reader by the character at the current position and the one after it; that reader either moves
 * the position past what it read or throws SqlSyntaxError with a line and column. Spaces and
 * comments leave no token. Token texts are views into the source, so the source must outlive the
 * tokens.
 */
#include "infrastructure/ai/sql_parser/sql_tokenizer.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::ai::sql_parser {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_high_byte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool starts_word(char c) { return is_ascii_letter(c) || c == '_' || is_high_byte(c); }
// Leaves out "$", which ends a dollar-string tag; in a word it is allowed, so a$b$ is one word and
// opens no dollar string.
bool continues_tag(char c) { return starts_word(c) || is_digit(c); }
bool continues_word(char c) { return continues_tag(c) || c == '$'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_symbol(char c) {
    static constexpr std::string_view kSymbols = "+-*/<>=~!@#%^&|?:";
    return kSymbols.find(c) != std::string_view::npos;
}

class Lexer {
public:
    explicit Lexer(std::string_view sql) : sql_(sql) {}

    // The order of the tests carries meaning: comments come before the operators that share their
    // first characters, and E'…' before words, or E would become a word of its own and the
    // backslashes in the string would be read as plain text.
    std::vector<Token> run() {
        while (pos_ < sql_.size()) {
            const char c = sql_[pos_];
            const char next = peek(1);
            if (is_space(c)) {
                ++pos_;
            } else if (c == '-' && next == '-') {
                std::size_t line_feed = sql_.find('\n', pos_);
                pos_ = line_feed == std::string_view::npos ? sql_.size() : line_feed + 1;
            } else if (c == '/' && next == '*') {
                block_comment();
            } else if ((c == 'E' || c == 'e') && next == '\'') {
                quoted(TokenKind::string, pos_ + 1, true);
            } else if (starts_word(c)) {
                std::size_t end = pos_ + 1;
                while (end < sql_.size() && continues_word(sql_[end])) ++end;
                emit(TokenKind::word, end);
            } else if (is_digit(c) || (c == '.' && is_digit(next))) {
                number();
            } else if (c == '\'') {
                quoted(TokenKind::string, pos_, false);
            } else if (c == '"' || c == '`') {
                quoted(TokenKind::quoted_name, pos_, false);
            } else if (c == '$') {
                dollar();
            } else {
                punctuation(c);
            }
        }
        return std::move(tokens_);
    }

private:
    char peek(std::size_t ahead) const { return pos_ + ahead < sql_.size() ? sql_[pos_ + ahead] : '\0'; }

    // Cuts the token from pos_ to end, so a reader must leave pos_ at the token's first byte until
    // it calls this.
    void emit(TokenKind kind, std::size_t end) {
        tokens_.push_back(Token{kind, sql_.substr(pos_, end - pos_), pos_});
        pos_ = end;
    }

    [[noreturn]] void fail(std::string_view what, std::size_t at) const {
        throw SqlSyntaxError(fmt::format("sql parser error: {} at {}", what, describe_position(sql_, at)));
    }

    void block_comment() {
        std::size_t close = sql_.find("*/", pos_ + 2);
        std::size_t nested = sql_.find("/*", pos_ + 2);
        if (close == std::string_view::npos) fail("Unterminated block comment", pos_);
        if (nested != std::string_view::npos && nested < close) fail("Nested block comment", nested);
        pos_ = close + 2;
    }

    // A quoted token whose opening quote is at `quote_at` (after an E prefix when escapes
    // is set); the quote character doubled stands for itself.
    void quoted(TokenKind kind, std::size_t quote_at, bool escapes) {
        const char quote = sql_[quote_at];
        std::size_t i = quote_at + 1;
        while (i < sql_.size()) {
            if (escapes && sql_[i] == '\\') {
                // An escaped character cannot close the string. A backslash as the last byte moves
                // i past the end, and the text is reported as unterminated.
                i += 2;
                continue;
            }
            if (sql_[i] == quote) {
                if (i + 1 < sql_.size() && sql_[i + 1] == quote) {
                    i += 2;
                    continue;
                }
                emit(kind, i + 1);
                return;
            }
            ++i;
        }
        fail(kind == TokenKind::string ? "Unterminated string literal" : "Unterminated quoted identifier", pos_);
    }

    // Reads digits, an optional fraction and an optional exponent. For .5 the first loop reads
    // nothing and the period starts the fraction; 1. is a number too.
    void number() {
        std::size_t end = pos_;
        while (end < sql_.size() && is_digit(sql_[end])) ++end;
        if (end < sql_.size() && sql_[end] == '.') {
            ++end;
            while (end < sql_.size() && is_digit(sql_[end])) ++end;
        }
        if (end < sql_.size() && (sql_[end] == 'e' || sql_[end] == 'E')) {
            std::size_t exponent = end + 1;
            if (exponent < sql_.size() && (sql_[exponent] == '+' || sql_[exponent] == '-')) ++exponent;
            // Without a digit the exponent is given up and end stays before the e: 1e+ gives the
            // number 1, the word e and the symbol +.
            if (exponent < sql_.size() && is_digit(sql_[exponent])) {
                end = exponent;
                while (end < sql_.size() && is_digit(sql_[end])) ++end;
            }
        }
        emit(TokenKind::number, end);
    }

    void dollar() {
        std::size_t end = pos_ + 1;
        if (end < sql_.size() && is_digit(sql_[end])) {
            while (end < sql_.size() && is_digit(sql_[end])) ++end;
            emit(TokenKind::parameter, end);
            return;
        }
        if (end < sql_.size() && starts_word(sql_[end])) {
            while (end < sql_.size() && continues_tag(sql_[end])) ++end;
        }
        if (end < sql_.size() && sql_[end] == '$') {
            // The tag includes both dollar signs, and the closing one must match it byte for byte.
            // In $$a$$ the tag is $$, the search starts at offset 2 and finds the close at 3, and
            // the token ends at 5.
            std::string_view tag = sql_.substr(pos_, end + 1 - pos_);
            std::size_t close = sql_.find(tag, end + 1);
            if (close == std::string_view::npos) fail("Unterminated dollar-quoted string", pos_);
            emit(TokenKind::string, close + tag.size());
            return;
        }
        if (end == pos_ + 1) fail("Unexpected character '$'", pos_);
        emit(TokenKind::parameter, end);
    }

    void punctuation(char c) {
        switch (c) {
        case '(':
            return emit(TokenKind::left_paren, pos_ + 1);
        case ')':
            return emit(TokenKind::right_paren, pos_ + 1);
        case '[':
            return emit(TokenKind::left_bracket, pos_ + 1);
        case ']':
            return emit(TokenKind::right_bracket, pos_ + 1);
        case ',':
            return emit(TokenKind::comma, pos_ + 1);
        case ';':
            return emit(TokenKind::semicolon, pos_ + 1);
        case '.':
            return emit(TokenKind::period, pos_ + 1);
        default:
            break;
        }
        if (is_symbol(c)) return emit(TokenKind::symbol, pos_ + 1);
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            fail(fmt::format("Unexpected character U+{:04X}", static_cast<unsigned>(c)), pos_);
        fail(fmt::format("Unexpected character '{}'", c), pos_);
    }

    std::string_view sql_;
    std::size_t pos_ = 0;
    std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize_sql(std::string_view sql) { return Lexer(sql).run(); }

std::string describe_position(std::string_view sql, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < sql.size(); ++i) {
        if (sql[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(sql[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return fmt::format("Line: {}, Column: {}", line, column);
}

// Folds just the token to upper case, so the keyword must be passed in upper case. A quoted name
// does not match, whatever it spells.
bool is_keyword(const Token& token, std::string_view keyword) {
    if (token.kind != TokenKind::word || token.text.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        char c = token.text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != keyword[i]) return false;
    }
    return true;
}

}  // namespace zentrova::infrastructure::ai::sql_parser
