#pragma once
// Minisign signature checks (Ed25519, plain or over a BLAKE2b-512 prehash), used by the updater to
// refuse any package whose signature does not verify against the configured public key.
#include "core/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::shell::plugins::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Accepts the key as the base64 text of a whole public-key file (comment line and key line), as
// the key file's text itself, or as its bare key line.
Result<PublicKey> parse_public_key(std::string_view text);

// `signature` is the base64 text of a signature file, or the file's text itself. Checks the key id,
// the signature over the data and the signature over the trusted comment; answers that comment.
Result<std::string> verify(const PublicKey& key, std::string_view data, std::string_view signature);

// Standard base64 (RFC 4648) without line breaks; none on any other character.
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The value of `name` among a trusted comment's tab-separated "name:value" fields.
std::optional<std::string> comment_field(std::string_view comment, std::string_view name);

} // namespace tobrel::shell::plugins::minisign
