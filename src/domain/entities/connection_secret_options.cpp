/*
 * Cuts an "&"-joined options text into pieces, tells the credential-bearing ones by the key before
 * their first "=", and masks, restores, drops or detects them. The pieces are views into the
 * caller's text, and the functions that return a text put the chosen ones back together in their
 * order, so pieces that are not secret come through as written. split_secret_options yields a
 * masked text and a secrets text, and fill_secret_options takes such a pair and puts the values
 * back by key. Nothing is kept between calls.
 */
#include "domain/entities/connection_secret_options.hpp"

#include "domain/entities/url/percent_encoding.hpp"

#include <array>
#include <functional>
#include <vector>

namespace zentrova::domain::entities {

namespace {

// As the driver spells them. The mechanism's properties are a secret as a whole: they hold
// the AWS session token, and what else they hold (a service name) is no reason to show it.
constexpr std::array<std::string_view, 3> kSecretOptionKeys{
    "tlsCertificateKeyFilePassword", "sslClientCertificateKeyPassword", "authMechanismProperties"};

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Without "=" find gives npos and substr takes the whole piece, so a bare word counts as a key.
std::string_view key_of(std::string_view piece) { return piece.substr(0, piece.find('=')); }

// The value is decoded first, so a mask whose asterisks were written as "%2A" still counts as the
// mask.
bool is_masked_piece(std::string_view piece) {
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return false;
    return url::percent_decode(piece.substr(eq + 1)) == kMaskedOptionValue;
}

// The views point into text, which must outlive them. Empty pieces are dropped: "a=1&&b=2" gives
// "a=1" and "b=2".
std::vector<std::string_view> pieces_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) out.push_back(piece);
        start = end + 1;
    }
    return out;
}

std::optional<std::string> joined(const std::vector<std::string>& pieces) {
    if (pieces.empty()) return std::nullopt;
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += '&';
        out += piece;
    }
    return out;
}

std::string masked(std::string_view piece) {
    return std::string(key_of(piece)) + "=" + std::string(kMaskedOptionValue);
}

}  // namespace

bool is_secret_option_key(std::string_view key) {
    for (std::string_view secret : kSecretOptionKeys)
        if (equals_ignore_ascii_case(key, secret)) return true;
    return false;
}

SplitOptions split_secret_options(const std::optional<std::string>& options) {
    if (!options) return {};
    std::vector<std::string> kept, secrets;
    for (std::string_view piece : pieces_of(*options)) {
        if (!is_secret_option_key(key_of(piece))) {
            kept.emplace_back(piece);
        } else {
            // The masked piece holds the place that fill_secret_options later fills:
            // "tls=true&authMechanismProperties=X:1" is kept as
            // "tls=true&authMechanismProperties=********", with "authMechanismProperties=X:1" in
            // the secrets.
            kept.push_back(masked(piece));
            if (!is_masked_piece(piece)) secrets.emplace_back(piece);
        }
    }
    return {joined(kept), joined(secrets)};
}

std::optional<std::string> mask_secret_options(const std::optional<std::string>& options) {
    return split_secret_options(options).kept;
}

std::optional<std::string> fill_secret_options(const std::optional<std::string>& options,
                                               const std::optional<std::string>& secrets) {
    if (!options) return std::nullopt;
    std::vector<std::string_view> stored = secrets ? pieces_of(*secrets) : std::vector<std::string_view>{};
    std::vector<std::string> out;
    for (std::string_view piece : pieces_of(*options)) {
        // A secret piece with a value other than the mask is new input and wins over the stored
        // one.
        if (!is_secret_option_key(key_of(piece)) || !is_masked_piece(piece)) {
            out.emplace_back(piece);
            continue;
        }
        for (std::string_view value : stored) {
            // The first stored piece with an equal key goes in whole, so the key takes the stored
            // spelling.
            if (equals_ignore_ascii_case(key_of(value), key_of(piece))) {
                out.emplace_back(value);
                break;
            }
        }
    }
    return joined(out);
}

std::optional<std::string> options_without_secrets(const std::optional<std::string>& options) {
    if (!options) return std::nullopt;
    std::vector<std::string> kept;
    for (std::string_view piece : pieces_of(*options))
        if (!is_secret_option_key(key_of(piece))) kept.emplace_back(piece);
    return joined(kept);
}

bool has_masked_secret(const std::optional<std::string>& options) {
    if (!options) return false;
    for (std::string_view piece : pieces_of(*options))
        if (is_secret_option_key(key_of(piece)) && is_masked_piece(piece)) return true;
    return false;
}

}  // namespace zentrova::domain::entities
