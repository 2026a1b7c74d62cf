// The MongoDB URI options that carry a credential of their own (a session token among the
// mechanism's properties, the TLS key file's password). They are kept with the password: in
// the keyring, never in the store's row and never whole in what the page gets. The row and
// the page hold each of them as its key with kMaskedOptionValue; the keyring item of the
// connection holds the pieces themselves, as written ("key=value" joined by "&").
//
// Pure text processing on the "k=v&k2=v2" options text: pieces are kept as
// written, so that a URI made from them reads as the one imported.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::domain::entities {

inline constexpr std::string_view kMaskedOptionValue = "********";

// The key names an option whose value is a credential (compared ignoring ASCII case, as the
// driver reads keys).
bool is_secret_option_key(std::string_view key);

struct SplitOptions {
    std::optional<std::string> kept;     // the options with each secret's value masked
    std::optional<std::string> secrets;  // the secret pieces whole; none when there are none
};

// Splits options into what may be stored or shown and the secrets. A secret piece whose
// value is already the mask stays masked and adds nothing to the secrets.
SplitOptions split_secret_options(const std::optional<std::string>& options);

// Options with every secret's value masked (for the page).
std::optional<std::string> mask_secret_options(const std::optional<std::string>& options);

// Options whose masked secrets are given their values back from `secrets` (the pieces kept
// elsewhere); a masked piece `secrets` has no value for is left out.
std::optional<std::string> fill_secret_options(const std::optional<std::string>& options,
                                               const std::optional<std::string>& secrets);

// The options without their secrets, whole or masked, for a URI that leaves the password out;
// none when nothing else is left. The other pieces stay as they are written.
std::optional<std::string> options_without_secrets(const std::optional<std::string>& options);

// The options hold a masked secret: its value is kept elsewhere.
bool has_masked_secret(const std::optional<std::string>& options);

}  // namespace zentrova::domain::entities
