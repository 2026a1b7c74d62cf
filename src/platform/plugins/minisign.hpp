// Verifying update signatures made with minisign (Ed25519).
//
// Both texts arrive base64-encoded, as release pipelines publish them:
//   public key: "untrusted comment: ...\n" + base64("Ed" + key id (8) + public key (32))
//   signature:  "untrusted comment: ...\n" + base64(algorithm (2) + key id (8) + signature (64))
//               + "\ntrusted comment: <text>\n" + base64(global signature (64))
// The algorithm "ED" signs the BLAKE2b-512 digest of the file, the legacy "Ed" the file
// itself. The global signature covers the signature bytes followed by the trusted comment,
// so the comment cannot be altered either.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrova::platform::plugins {

class SignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Throws SignatureError when the text is not a minisign public key.
MinisignPublicKey parse_minisign_public_key(std::string_view base64_text);

// Throws SignatureError, saying why, unless `signature_base64` is a valid signature of `data`
// by `key`.
void verify_minisign(const MinisignPublicKey& key, std::string_view data, std::string_view signature_base64);

}  // namespace zentrova::platform::plugins
