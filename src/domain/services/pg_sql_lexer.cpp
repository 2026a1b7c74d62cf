/*
 * Cuts SQL text into tokens in one forward pass, choosing a token's kind from its first bytes. The
 * scanning loop hands over to a reader, which moves the shared position past what it took and
 * emits one token with its byte range; whitespace yields none. A comment, string or quoted
 * identifier left unclosed runs to the end of the text instead of failing. Tokens go to a vector
 * or to a sink, and both entry points build a fresh lexer, as the position is never reset.
 */
#include "domain/services/pg_sql_lexer.hpp"

#include <cstdint>
#include <optional>

namespace zentrova::domain::services {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Bytes from 0x80 up count as letters, so a multi-byte UTF-8 character never splits a word; the
// cast is needed because plain char may be signed, which would make those bytes negative.
bool is_word_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9') || c == '$'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Packs the code point six bits at a time behind a lead byte that tells the length: 0xE9 gives
// 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Lexer {
public:
    Lexer(std::string_view s, bool standard, SqlTokenSink sink = nullptr, void* context = nullptr)
        : s_(s), standard_(standard), sink_(sink), context_(context) {}

    std::vector<SqlToken> run() {
        // Texts hold about a token for every two or three bytes: one growth of the vector fewer
        // for long ones, and no memory touched beyond what the tokens use.
        tokens_.reserve(s_.size() / 2 + 8);
        scan();
        return std::move(tokens_);
    }

    // The order of the tests matters: E'...' and U& forms are tried before words, as their first
    // letter would otherwise start one, and comments before single characters. Each branch must
    // move the position on, or the loop would not end.
    void scan() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (is_space(c)) {
                ++pos_;
            } else if (c == '-' && peek(1) == '-') {
                line_comment();
            } else if (c == '/' && peek(1) == '*') {
                block_comment();
            } else if (c == '\'') {
                string(pos_, pos_ + 1, !standard_);
            } else if (c == '"') {
                quoted_identifier(pos_, pos_ + 1, false);
            } else if (c == '$' && dollar_tag()) {
                dollar_string();
            } else if ((c == 'e' || c == 'E') && peek(1) == '\'') {
                string(pos_, pos_ + 2, true);
            } else if ((c == 'u' || c == 'U') && peek(1) == '&' && (peek(2) == '\'' || peek(2) == '"')) {
                if (peek(2) == '\'') string(pos_, pos_ + 3, false);
                else quoted_identifier(pos_, pos_ + 3, true);
            } else if (is_word_start(c)) {
                word();
            } else if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
                number();
            } else {
                // A '$' that opens no quote ends up here: $1 gives '$' and then the number 1.
                emit({SqlToken::Kind::Other, pos_, pos_ + 1, std::string(1, c)});
                ++pos_;
            }
        }
    }

private:
    // Handed on as read when a sink is given: a long text's tokens are never held at once.
    void emit(SqlToken&& token) {
        // The token is gone once the sink returns, so a sink must copy what it wants to keep.
        if (sink_) sink_(context_, token);
        else tokens_.push_back(std::move(token));
    }

    // Gives a NUL past the end, which matches none of the characters tested for, so callers need
    // no bounds check of their own.
    char peek(std::size_t ahead) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

    // The server ends a line comment at a line feed or a carriage return.
    void line_comment() {
        std::size_t begin = pos_;
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
        emit({SqlToken::Kind::Comment, begin, pos_, {}});
    }

    void block_comment() {
        std::size_t begin = pos_;
        int depth = 0;
        while (pos_ < s_.size()) {
            if (s_[pos_] == '/' && peek(1) == '*') {
                ++depth;
                pos_ += 2;
            } else if (s_[pos_] == '*' && peek(1) == '/') {
                pos_ += 2;
                if (--depth == 0) break;
            } else {
                ++pos_;
            }
        }
        emit({SqlToken::Kind::Comment, begin, pos_, {}});
    }

    // From `body` (just after the opening quote) to the closing quote; a doubled quote stays
    // inside, and with `backslashes` a backslash takes the next byte with it.
    void string(std::size_t begin, std::size_t body, bool backslashes) {
        pos_ = body;
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (backslashes && c == '\\') {
                pos_ += 2;
            } else if (c == '\'') {
                if (peek(1) == '\'') {
                    pos_ += 2;
                } else {
                    ++pos_;
                    break;
                }
            } else {
                ++pos_;
            }
        }
        // A backslash as the last byte makes the step of two land one past the end; the token's
        // range must stay within the text.
        if (pos_ > s_.size()) pos_ = s_.size();
        emit({SqlToken::Kind::String, begin, pos_, {}});
    }

    void quoted_identifier(std::size_t begin, std::size_t body, bool unicode) {
        pos_ = body;
        std::string name;
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '"') {
                if (peek(1) == '"') {
                    name += '"';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            name += c;
            ++pos_;
        }
        std::size_t end = pos_;
        // The escape character is named after the closing quote, so the body is decoded only once
        // its end is known. The clause is merely looked at: the position stays put, and UESCAPE
        // 'c' comes out as a word and a string of its own.
        if (unicode) name = decode_unicode_escapes(name, uescape_after());
        emit({SqlToken::Kind::QuotedIdentifier, begin, end, std::move(name)});
    }

    // The escape character a following UESCAPE 'c' clause names, else a backslash.
    char uescape_after() const {
        std::size_t p = pos_;
        while (p < s_.size() && is_space(s_[p])) ++p;
        static constexpr std::string_view kWord = "UESCAPE";
        if (p + kWord.size() > s_.size()) return '\\';
        for (std::size_t i = 0; i < kWord.size(); ++i)
            if (upper(s_[p + i]) != kWord[i]) return '\\';
        p += kWord.size();
        while (p < s_.size() && is_space(s_[p])) ++p;
        if (p + 2 < s_.size() && s_[p] == '\'' && s_[p + 2] == '\'') return s_[p + 1];
        return '\\';
    }

    // A doubled escape character gives one; four hex digits after it, or '+' and six, give a code
    // point. With a backslash, d\0061ta becomes data. An escape that fits none of these is kept as
    // written, not rejected.
    static std::string decode_unicode_escapes(const std::string& body, char escape) {
        std::string out;
        auto hex = [&](std::size_t at, std::size_t count) -> std::optional<std::uint32_t> {
            if (at + count > body.size()) return std::nullopt;
            std::uint32_t v = 0;
            for (std::size_t i = 0; i < count; ++i) {
                char c = body[at + i];
                int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (d < 0) return std::nullopt;
                v = v * 16 + static_cast<std::uint32_t>(d);
            }
            return v;
        };
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] != escape) {
                out += body[i];
                continue;
            }
            if (i + 1 < body.size() && body[i + 1] == escape) {
                out += escape;
                ++i;
            } else if (i + 1 < body.size() && body[i + 1] == '+') {
                if (auto cp = hex(i + 2, 6)) {
                    append_utf8(out, *cp);
                    i += 7;
                } else {
                    out += body[i];
                }
            } else if (auto cp = hex(i + 1, 4)) {
                append_utf8(out, *cp);
                i += 4;
            } else {
                out += body[i];
            }
        }
        return out;
    }

    // At a '$': whether a dollar-quote opening tag ($$ or $tag$) starts here; sets tag_. A
    // '$' right after an identifier character never gets here: identifiers take it in
    // (x$a$ is one identifier), as the server reads them.
    bool dollar_tag() {
        std::size_t p = pos_ + 1;
        if (p < s_.size() && is_digit(s_[p])) return false;  // a parameter such as $1
        while (p < s_.size() && s_[p] != '$') {
            if (!is_word_char(s_[p]) || s_[p] == '$') return false;
            ++p;
        }
        if (p >= s_.size()) return false;
        // Keeps both dollar signs, so for $a$ the closing delimiter is the same three bytes and
        // can be searched for as is.
        tag_ = std::string(s_.substr(pos_, p - pos_ + 1));
        return true;
    }

    // Must follow a dollar_tag that returned true at this position, as it relies on tag_. The
    // search starts behind the opening tag, and quotes and backslashes inside mean nothing.
    void dollar_string() {
        std::size_t begin = pos_;
        std::size_t close = s_.find(tag_, pos_ + tag_.size());
        pos_ = close == std::string_view::npos ? s_.size() : close + tag_.size();
        emit({SqlToken::Kind::String, begin, pos_, {}});
    }

    void word() {
        std::size_t begin = pos_;
        while (pos_ < s_.size() && is_word_char(s_[pos_])) ++pos_;
        std::string text(s_.substr(begin, pos_ - begin));
        // Upper-casing lets callers compare keywords directly; the original spelling can still be
        // found through the byte range.
        for (char& c : text) c = upper(c);
        emit({SqlToken::Kind::Word, begin, pos_, std::move(text)});
    }

    // Digits, letters, "_" and "."; a "$" after a number may open a dollar quote.
    void number() {
        std::size_t begin = pos_;
        // is_word_char would accept '$' and bytes from 0x80 up, so both are shut out first. A sign
        // ends the token too: 1e-5 comes out as 1e, - and 5.
        while (pos_ < s_.size() && s_[pos_] != '$' && static_cast<unsigned char>(s_[pos_]) < 0x80 &&
               (is_word_char(s_[pos_]) || s_[pos_] == '.'))
            ++pos_;
        emit({SqlToken::Kind::Other, begin, pos_, std::string(s_.substr(begin, pos_ - begin))});
    }

    std::string_view s_;
    bool standard_;
    std::size_t pos_ = 0;
    std::string tag_;
    SqlTokenSink sink_;
    void* context_;
    std::vector<SqlToken> tokens_;
};

}  // namespace

std::vector<SqlToken> lex_sql(std::string_view sql, bool standard_conforming_strings) {
    return Lexer(sql, standard_conforming_strings).run();
}

void lex_sql_into(std::string_view sql, bool standard_conforming_strings, SqlTokenSink sink, void* context) {
    // Calls scan rather than run, so the token vector is neither reserved nor filled.
    Lexer(sql, standard_conforming_strings, sink, context).scan();
}

}  // namespace zentrova::domain::services
