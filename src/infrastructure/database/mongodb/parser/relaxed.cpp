// The relaxed-to-strict character pass and the document reader. The pass keeps a stack of
// open containers only to know where a bare key may stand (after "{" and after a comma
// inside an object); it does not check that brackets match, the JSON reader does.
#include "infrastructure/database/mongodb/parser/relaxed.hpp"

#include "base/nesting_depth.hpp"
#include "domain/entities/json.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/mongodb/parser/bson_constructors.hpp"
#include "infrastructure/database/mongodb/parser/comments.hpp"
#include "infrastructure/database/mongodb/parser/extended_json.hpp"
#include "infrastructure/database/mongodb/parser/relaxed_internal.hpp"

// Turns relaxed shell JSON into strict JSON and reads it as one BSON document.
// normalize_relaxed_json removes comments, rewrites constructor calls and then runs Normalizer, a
// single forward scan that quotes bare keys, converts single-quoted strings and drops trailing
// commas. read_strict_json parses the result, and parse_relaxed_doc adds the check for a document
// and the conversion. Repairs do not fail by themselves; the reading steps report problems as
// RelaxedJsonError. The code unit width has to be defined before pcre2.h, which then maps its
// generic names to the 8-bit functions used on UTF-8 text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace zentrova::infrastructure::database::mongodb::parser {

namespace {

using domain::services::is_unicode_white_space;

// One UTF-8 character at `pos`: its code point and byte length (an invalid byte counts as
// one character of its own that is neither white space nor a letter).
struct Char {
    // 0xFFFFFFFF stands for an invalid byte. It lies above every Unicode code point, so it cannot
    // collide with a real character.
    char32_t code = 0;
    std::size_t length = 0;
};

// Needs pos to be inside the text. The first byte gives the length, and the following bytes add
// six bits each: for C3 A9 the first leaves 3, and 3 * 64 + 41 is 233, the code of "é".
Char char_at(std::string_view text, std::size_t pos) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) return {byte, 1};
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    // A stray continuation byte or a character cut off by the end of the text counts as one
    // invalid byte, so a scan still moves forward and does not read past the end.
    if (length == 0 || pos + length > text.size()) return {0xFFFFFFFF, 1};
    // Keeps the payload bits of the first byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    char32_t code = byte & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
        code = (code << 6) | (next & 0x3F);
    }
    return {code, length};
}

// Tests one non-ASCII character against a Unicode property; numeric_too selects the wider class
// for characters after the first of a key.
bool unicode_property(std::string_view character, bool numeric_too) {
    static pcre2_code* alphabetic = nullptr;
    static pcre2_code* alphanumeric = nullptr;
    // The initializer of a local static runs once even when several threads arrive together, so
    // both patterns are compiled before anyone uses them. They are kept for the life of the
    // process.
    static const bool compiled = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        std::string_view a = R"(\p{Alphabetic})", b = R"([\p{Alphabetic}\p{N}])";
        alphabetic = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(a.data()), a.size(), PCRE2_UTF | PCRE2_ANCHORED,
                                   &error, &offset, nullptr);
        alphanumeric = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(b.data()), b.size(), PCRE2_UTF | PCRE2_ANCHORED,
                                     &error, &offset, nullptr);
        if (!alphabetic || !alphanumeric) std::abort();  // fixed patterns
        return true;
    }();
    (void)compiled;
    pcre2_code* code = numeric_too ? alphanumeric : alphabetic;
    // The compiled patterns are shared, but a match writes its result into the match data, so
    // every call creates its own and frees it again.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(character.data()), character.size(), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    // Negative codes cover both "no match" and errors such as malformed UTF-8; either way the
    // character does not count as part of a key.
    return rc >= 0;
}

// Sets length in every case, also when the answer is no; the two key tests below do the same,
// which lets a caller step on by the character just tested.
bool is_white(std::string_view text, std::size_t pos, std::size_t& length) {
    Char c = char_at(text, pos);
    length = c.length;
    return c.code != 0xFFFFFFFF && is_unicode_white_space(c.code);
}

// Digits and dots are not accepted here, unlike in is_key_part, so "1a" is left unquoted.
bool is_key_start(std::string_view text, std::size_t pos, std::size_t& length) {
    Char c = char_at(text, pos);
    length = c.length;
    if (c.code < 0x80) return std::isalpha(static_cast<int>(c.code)) || c.code == '_' || c.code == '$';
    return c.code != 0xFFFFFFFF && unicode_property(text.substr(pos, c.length), false);
}

// The dot lets a path such as address.city become one quoted key instead of stopping after the
// first word.
bool is_key_part(std::string_view text, std::size_t pos, std::size_t& length) {
    Char c = char_at(text, pos);
    length = c.length;
    if (c.code < 0x80) return std::isalnum(static_cast<int>(c.code)) || c.code == '_' || c.code == '$' || c.code == '.';
    return c.code != 0xFFFFFFFF && unicode_property(text.substr(pos, c.length), true);
}

// Returns the position of the first character that is not white space, or the text's length when
// there is none; it may be called with pos at the end.
std::size_t white_run(std::string_view text, std::size_t pos) {
    std::size_t length = 0;
    while (pos < text.size() && is_white(text, pos, length)) pos += length;
    return pos;
}

// A one-use scanner: run() moves the output out at the end. It holds just a view, so the text
// given to it must live until run() has returned.
class Normalizer {
public:
    // The extra eighth leaves room for added quotes and backslashes; the output still grows if
    // that is not enough.
    explicit Normalizer(std::string_view text) : text_(text) { out_.reserve(text.size() + text.size() / 8); }

    std::string run() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            switch (c) {
            case '{':
                out_.push_back(c);
                ++pos_;
                stack_.push_back('o');
                quote_bare_key();
                break;
            case '[':
                out_.push_back(c);
                ++pos_;
                stack_.push_back('a');
                break;
            case '}':
            case ']':
                // A surplus closing bracket is copied without touching the empty stack, and the
                // JSON reader then reports it.
                if (!stack_.empty()) stack_.pop_back();
                out_.push_back(c);
                ++pos_;
                break;
            case ',': {
                // The white space is skipped first because the next visible character decides
                // whether the comma stays: "[1, ]" becomes "[1 ]".
                std::size_t after = white_run(text_, pos_ + 1);
                std::string_view white = text_.substr(pos_ + 1, after - pos_ - 1);
                if (after < text_.size() && (text_[after] == '}' || text_[after] == ']')) {
                    out_.append(white);  // trailing comma dropped
                    // Stops at the closing bracket instead of consuming it, so that the main loop
                    // copies it and pops the stack.
                    pos_ = after;
                } else {
                    out_.push_back(',');
                    out_.append(white);
                    pos_ = after;
                    // Looks for a key after a comma inside an object, but not in an array or at
                    // the top level, where a bare word is a value.
                    if (!stack_.empty() && stack_.back() == 'o') quote_bare_key();
                }
                break;
            }
            case '"':
                copy_double_quoted();
                break;
            case '\'':
                convert_single_quoted();
                break;
            default:
                out_.push_back(c);
                ++pos_;
            }
        }
        return std::move(out_);
    }

private:
    // Copies the string unchanged up to its closing quote, so brackets, commas and colons in it do
    // not reach the main loop. An unclosed string is copied to the end of the text.
    void copy_double_quoted() {
        out_.push_back('"');
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            out_.push_back(c);
            if (c == '\\' && pos_ < text_.size()) {
                out_.push_back(text_[pos_++]);
            } else if (c == '"') {
                return;
            }
        }
    }

    // Applies the same escape rules as split_call_args, so 'a"b' becomes "a\"b" on both paths.
    // Without a closing quote none is added, which leaves the string open for the JSON reader to
    // report.
    void convert_single_quoted() {
        out_.push_back('"');
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '\'') {
                out_.push_back('"');
                return;
            }
            if (c == '"') {
                out_.append("\\\"");
            } else if (c == '\\' && pos_ < text_.size()) {
                char next = text_[pos_++];
                if (next == '\'') {
                    out_.push_back('\'');
                } else {
                    out_.push_back('\\');
                    out_.push_back(next);
                }
            } else {
                out_.push_back(c);
            }
        }
    }

    // Called where a key may start. It splits the text into white space, word and white space, and
    // keeps the white space on both sides: in "{ age : 1}" the word age is quoted and the blanks
    // around it stay.
    void quote_bare_key() {
        std::size_t start = pos_;
        std::size_t ident_begin = white_run(text_, pos_);
        std::size_t length = 0;
        // A quoted key, a closing bracket or a digit is left to the main loop; just the white
        // space before it is consumed here.
        if (ident_begin >= text_.size() || !is_key_start(text_, ident_begin, length)) {
            out_.append(text_.substr(start, ident_begin - start));
            pos_ = ident_begin;
            return;
        }
        std::size_t ident_end = ident_begin;
        while (ident_end < text_.size() && is_key_part(text_, ident_end, length)) ident_end += length;
        std::size_t after = white_run(text_, ident_end);
        std::string_view first_white = text_.substr(start, ident_begin - start);
        std::string_view ident = text_.substr(ident_begin, ident_end - ident_begin);
        std::string_view second_white = text_.substr(ident_end, after - ident_end);
        out_.append(first_white);
        // Without a colon the word is not a key, so it is copied as it stands and the JSON reader
        // judges it.
        if (after < text_.size() && text_[after] == ':') {
            out_.push_back('"');
            out_.append(ident);
            out_.push_back('"');
        } else {
            out_.append(ident);
        }
        out_.append(second_white);
        pos_ = after;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string out_;
    // One entry per open container, 'o' for an object and 'a' for an array; the last entry is the
    // innermost one.
    std::vector<char> stack_;
};

std::string reader_message(const std::exception& error) {
    std::string_view text = error.what();
    // nlohmann prefixes its messages with an internal tag such as "[json.exception.parse_error.101] ".
    if (text.starts_with("[json.exception.")) {
        auto close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return std::string(text);
}

}  // namespace

// The order matters: Normalizer copies parentheses like any other character, so constructor calls
// must have become JSON before it runs. The rewritten text is held in a local because Normalizer
// keeps a view of it.
std::string normalize_relaxed_json(std::string_view text) {
    std::string stripped = strip_comments(text);
    std::string rewritten = rewrite_constructors(stripped);
    return Normalizer(rewritten).run();
}

domain::entities::Json read_strict_json(const std::string& normalized) {
    // The depth is checked on the text, before a value is built from it, so excessive nesting ends
    // in an ordinary error message.
    if (base::nested_deeper_than(normalized)) throw RelaxedJsonError(std::string(base::kNestedTooDeeply));
    try {
        return domain::entities::Json::parse(normalized);
    } catch (const domain::entities::Json::exception& error) {
        throw RelaxedJsonError(fmt::format("JSON parse error: {} — normalized: {}", reader_message(error), normalized));
    }
}

BsonDoc parse_relaxed_doc(std::string_view text) {
    std::string normalized = normalize_relaxed_json(text);
    domain::entities::Json value = read_strict_json(normalized);
    // A type wrapper is an object in JSON syntax but stands for a single value, so it is refused
    // as a document along with arrays and scalars.
    if (!value.is_object() || is_type_wrapper(value)) {
        // An array or a scalar can be converted but is not a document; a broken wrapper still
        // reports its conversion error first.
        if (value.is_object()) {
            try {
                BsonDoc probe;
                // The document and its key "v" are throwaway; the wrapper is appended just to let
                // a malformed one raise its conversion error.
                append_extended_json(probe.get(), "v", value);
            } catch (const BsonConversionError& error) {
                throw RelaxedJsonError(fmt::format("BSON conversion error: {}", error.what()));
            }
        }
        throw RelaxedJsonError("Expected a JSON object, got a non-object value");
    }
    try {
        return extended_json_to_bson(value);
    } catch (const BsonConversionError& error) {
        throw RelaxedJsonError(fmt::format("BSON conversion error: {}", error.what()));
    }
}

}  // namespace zentrova::infrastructure::database::mongodb::parser
