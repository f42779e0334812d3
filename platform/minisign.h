// Minisign public keys and signatures, and their verification (libsodium).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the file's BLAKE2b-512 is signed; "Ed": the file itself
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

template <class T>
using Parsed = std::variant<T, std::string>;  // value or error text

// The text of a public-key file (comment line, key line), or only its key line.
Parsed<PublicKey> parse_public_key(std::string_view text);
// The base64 of a public-key file, as the configuration holds it.
Parsed<PublicKey> parse_public_key_base64(std::string_view base64);
// The text of a signature file (four lines).
Parsed<Signature> parse_signature(std::string_view text);
// The base64 of a signature file, as an update manifest carries it.
Parsed<Signature> parse_signature_base64(std::string_view base64);

// Checks key ids, the signature over the content (or its BLAKE2b-512) and
// the global signature over the signature and the trusted comment. Returns
// an empty string when everything verifies, else why not.
std::string verify(const PublicKey& key, const Signature& sig, std::string_view content);

// Standard base64 (with padding) decoding; false on malformed input.
bool base64_decode(std::string_view in, std::string& out);

}  // namespace ostrel::minisign
