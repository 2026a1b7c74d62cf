/*
 * Rewrites command text line by line so that arguments carrying a password come out as ***. Each
 * line is trimmed and split into tokens, secret_arguments flags the tokens to hide, and only a
 * line with a flagged token is rebuilt from its tokens. Blank lines, comments and lines without a
 * secret are copied as they are, with their line breaks.
 */
#include "infrastructure/database/redis/redis_log_text.hpp"

#include "infrastructure/database/redis/redis_command_text.hpp"

#include "domain/services/unicode_text.hpp"

#include <set>
#include <vector>

namespace zentrova::infrastructure::database::redis {

namespace {

bool is_secret_config(std::string_view parameter) {
    static const std::set<std::string, std::less<>> kSecret = {"REQUIREPASS", "MASTERAUTH", "TLS-KEY-FILE-PASS",
                                                               "TLS-CLIENT-KEY-FILE-PASS"};
    return kSecret.count(upper_ascii(parameter)) > 0;
}

// The places of the arguments that carry a secret.
std::vector<bool> secret_arguments(const std::vector<std::string>& tokens) {
    std::vector<bool> secret(tokens.size(), false);
    if (tokens.empty()) return secret;
    auto mark = [&](std::size_t from, std::size_t count) {
        // The second bound stops at the last token, so a line cut short, such as HELLO 3 AUTH bob,
        // marks only what is there.
        for (std::size_t i = from; i < from + count && i < tokens.size(); ++i) secret[i] = true;
    };
    const std::string command = upper_ascii(tokens[0]);
    const std::string sub = tokens.size() > 1 ? upper_ascii(tokens[1]) : std::string();
    if (command == "AUTH") {
        mark(1, tokens.size());
    } else if (command == "HELLO" || command == "MIGRATE") {
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            const std::string word = upper_ascii(tokens[i]);
            // HELLO takes a user name and a password after AUTH, MIGRATE only a password: HELLO 3
            // AUTH bob pw marks tokens 3 and 4.
            if (word == "AUTH") mark(i + 1, command == "HELLO" ? 2 : 1);
            if (word == "AUTH2") mark(i + 1, 2);
        }
    } else if (command == "CONFIG" && sub == "SET") {
        // Names and values alternate from token 2 on: CONFIG SET maxmemory 1gb requirepass pw
        // marks token 5.
        for (std::size_t i = 2; i + 1 < tokens.size(); i += 2)
            if (is_secret_config(tokens[i])) secret[i + 1] = true;
    } else if (command == "ACL" && sub == "SETUSER") {
        // >password and <password add and remove a password, #hash and !hash a hashed one.
        for (std::size_t i = 3; i < tokens.size(); ++i)
            if (!tokens[i].empty() && (tokens[i][0] == '>' || tokens[i][0] == '<' || tokens[i][0] == '#' ||
                                       tokens[i][0] == '!'))
                secret[i] = true;
    }
    return secret;
}

std::string shown_argument(const std::string& token) {
    // The tokens are joined again with single spaces, so one that is empty or holds a blank needs
    // quotes to still read as one argument.
    bool plain = !token.empty() && !redis_text(token).binary;
    for (char c : token)
        if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == '\r' || c == '\n') plain = false;
    return plain ? token : "\"" + escape_redis_bytes(token) + "\"";
}

}  // namespace

std::string with_passwords_masked(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    // The <= gives text that ends in a line break a last, empty line: for PING and a break, start
    // is 5 and so is the size, and that extra pass puts the final break back.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(start, end - start);
        if (start > 0) out += '\n';
        start = end + 1;
        const auto line = domain::services::trim_unicode(raw);
        if (is_blank_or_comment(line)) {
            out += raw;
            continue;
        }
        const auto tokens = tokenize_command_line(line);
        const auto secret = secret_arguments(tokens);
        bool any = false;
        for (bool s : secret) any = any || s;
        if (!any) {
            out += raw;
            continue;
        }
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (i > 0) out += ' ';
            out += secret[i] ? std::string("***") : shown_argument(tokens[i]);
        }
    }
    return out;
}

}  // namespace zentrova::infrastructure::database::redis
