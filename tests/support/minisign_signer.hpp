// Signs update files the way the release pipeline does (minisign, Ed25519), with a key pair
// made for one test, so the updater's verification can be tested against real signatures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentrova::tests::support {

class MinisignSigner {
public:
    MinisignSigner();

    // Base64 of the public-key text, as the updater is configured with it.
    std::string public_key_config() const;

    // Base64 of the signature text. `prehashed` signs the BLAKE2b-512 digest ("ED"), as
    // current minisign does; otherwise the data itself ("Ed", the legacy form).
    std::string sign(std::string_view data, bool prehashed = true,
                     std::string_view trusted_comment = "timestamp:1700000000\tfile:zentrova") const;

private:
    std::array<unsigned char, 8> key_id_{};
    std::array<unsigned char, 32> public_key_{};
    std::array<unsigned char, 64> secret_key_{};
};

}  // namespace zentrova::tests::support
