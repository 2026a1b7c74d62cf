// The Redis command text of the editor: lines, comments, arguments, and the escaped form of
// bytes that are not UTF-8.
//
// One command per line; lines are trimmed; empty lines and lines beginning with "#" or "//"
// are comments. Arguments split on white space and group by single or double quotation
// marks; inside double quotes \\ \" \t \r \n and \xHH are read. An empty quoted text is an
// argument of its own (SET k "" stores the empty text).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database::redis {

struct RedisCommandLine {
    std::string text;                // the trimmed line
    std::vector<std::string> tokens;  // empty for a line of only blanks
};

// Whether a trimmed line is no command: blank, or a comment ("#" or "//").
bool is_blank_or_comment(std::string_view trimmed_line);

// The command lines of a text (comments and blank lines dropped), in order.
std::vector<RedisCommandLine> split_command_lines(std::string_view text);

// One line → its arguments (bytes).
std::vector<std::string> tokenize_command_line(std::string_view line);

// Bytes as text that fits between double quotes and reads back as the same bytes: valid
// UTF-8 is kept, backslash, double quote, tab, CR and LF are escaped as the page quotes an
// argument, every byte that is not part of valid UTF-8 becomes \xHH.
std::string escape_redis_bytes(std::string_view bytes);

// The reverse of escape_redis_bytes (the escapes of a double-quoted argument).
std::string unescape_redis_text(std::string_view text);

// The text of bytes for records: as they are when valid UTF-8, else the escaped form;
// `binary` tells which.
struct RedisText {
    std::string text;
    bool binary = false;
};
RedisText redis_text(std::string_view bytes);

// ASCII upper-case copy.
std::string upper_ascii(std::string_view text);

}  // namespace zentrova::infrastructure::database::redis
