/*
 * Splits form text into decoded name and value pairs, in input order and with duplicates kept.
 */
#include "domain/entities/url/form_urlencoded.hpp"

#include "domain/entities/url/percent_encoding.hpp"

namespace zentrova::domain::entities::url {

namespace {

// "+" has to be replaced before decoding: "a%2Bb+c" gives "a+b c", while the other order would
// turn the decoded plus into a space too.
std::string decode_component(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced)
        if (c == '+') c = ' ';
    return utf8_lossy(percent_decode(spaced));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view piece = input.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        // A piece without "=" gets an empty value, so "a" and "a=" give the same pair.
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(decode_component(name), decode_component(value));
    }
    return pairs;
}

}  // namespace zentrova::domain::entities::url
