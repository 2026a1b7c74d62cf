/*
 * Makes a minisign key pair and signs with it in memory through libsodium. The constructor draws
 * the keys and a random key id once and the const methods only read them, so a signature from one
 * object carries the same id as its public_key_config(). Both results are multi-line minisign
 * texts whose binary parts are Base64, and the whole text is then encoded in Base64 once more.
 */
#include "support/minisign_signer.hpp"

#include "platform/plugins/plugin_args.hpp"

#include <sodium.h>

#include <stdexcept>

namespace zentrova::tests::support {

using platform::plugins::encode_base64;

MinisignSigner::MinisignSigner() {
    // sodium_init() returns 1 when the library is already set up, so a second signer in the same
    // process passes and only a negative result is an error.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
}

std::string MinisignSigner::public_key_config() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    // The 8 id bytes give 16 hex digits, and sodium_bin2hex adds a terminating NUL, hence 17.
    char hex[17];
    sodium_bin2hex(hex, sizeof hex, key_id_.data(), key_id_.size());
    std::string text = "untrusted comment: minisign public key: " + std::string(hex) + "\n" + encode_base64(raw) + "\n";
    return encode_base64(text);
}

std::string MinisignSigner::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
    } else {
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                             data.size(), secret_key_.data());
    }
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(signature.data()), signature.size());

    // The second signature covers the 64 raw signature bytes followed by the comment's text,
    // without the "trusted comment: " label or the newline. This ties the comment to this one
    // signature.
    std::string comment_signed(reinterpret_cast<const char*>(signature.data()), signature.size());
    comment_signed += trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(comment_signed.data()),
                         comment_signed.size(), secret_key_.data());

    std::string text = "untrusted comment: signature from minisign secret key\n" + encode_base64(raw) +
                       "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                       encode_base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) +
                       "\n";
    return encode_base64(text);
}

}  // namespace zentrova::tests::support
