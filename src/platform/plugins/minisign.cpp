/*
 * Parses a minisign public key and checks update data against a signature text. Each text is
 * decoded twice: the outer base64 gives lines, and the second line is base64 again, holding binary
 * fields at fixed offsets. Verification runs from format to key id, then the signature over the
 * data, then the one over the trusted comment, and the first failure throws, so returning normally
 * is the only sign of success.
 */
#include "platform/plugins/minisign.hpp"

#include "platform/plugins/plugin_args.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace zentrova::platform::plugins {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Turns the decoder's std::invalid_argument into SignatureError, so callers have one exception
// type to handle; `what` names the text at fault.
std::string decode_or_throw(std::string_view text, std::string_view what) {
    try {
        return decode_base64(text);
    } catch (const std::invalid_argument&) {
        throw SignatureError(std::string(what) + " is not valid base64");
    }
}

// The views point into `text`, so the decoded string must outlive them. Line ends may be LF or
// CRLF, blank lines keep their place, and a final newline adds no extra line: "a\r\nb\n" gives "a"
// and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// sodium_init returns 1 when the library is already set up, so calling this before every operation
// is fine and only a negative result is a failure.
void ensure_sodium() {
    if (sodium_init() < 0) throw SignatureError("the signature library failed to start");
}

}  // namespace

MinisignPublicKey parse_minisign_public_key(std::string_view base64_text) {
    ensure_sodium();
    std::string text = decode_or_throw(base64_text, "the update public key");
    auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        throw SignatureError("the update public key is not a minisign public key");
    std::string raw = decode_or_throw(lines[1], "the update public key");
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the exact size is what keeps both
    // copies below within `raw`.
    if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0)
        throw SignatureError("the update public key is not an Ed25519 minisign key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
    return key;
}

void verify_minisign(const MinisignPublicKey& key, std::string_view data, std::string_view signature_base64) {
    ensure_sodium();
    std::string text = decode_or_throw(signature_base64, "the update signature");
    auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
        throw SignatureError("the update signature is not a minisign signature");
    std::string raw = decode_or_throw(lines[1], "the update signature");
    // 2 + 8 + 64 bytes; the fixed offsets used from here on rely on this check.
    if (raw.size() != 74) throw SignatureError("the update signature has the wrong length");
    std::string_view algorithm(raw.data(), 2);
    if (algorithm != "ED" && algorithm != "Ed") throw SignatureError("the update signature uses an unknown algorithm");
    // Comparing ids first gives a wrong key its own message instead of a general mismatch.
    if (std::memcmp(raw.data() + 2, key.key_id.data(), key.key_id.size()) != 0)
        throw SignatureError("the update was signed with a different key than the one configured");
    const auto* signature = reinterpret_cast<const unsigned char*>(raw.data() + 10);

    int verified = -1;
    if (algorithm == "ED") {
        // The full 64-byte digest with no key is BLAKE2b-512, the form that was signed.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()),
                                               data.size(), key.key.data());
    }
    if (verified != 0) throw SignatureError("the update's signature does not match its contents");

    std::string global = decode_or_throw(lines[3], "the update signature");
    if (global.size() != crypto_sign_BYTES) throw SignatureError("the update signature's comment signature is malformed");
    // Rebuilds the signed message: the 64 raw signature bytes, then the comment without its
    // "trusted comment: " prefix and without the line end that lines_of removed.
    std::string signed_comment(raw.data() + 10, 64);
    signed_comment += lines[2].substr(kTrustedPrefix.size());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        throw SignatureError("the update signature's trusted comment has been altered");
}

}  // namespace zentrova::platform::plugins
