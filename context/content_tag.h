#pragma once
// The tag of an embedded file's content, made when the table is generated:
// the first 16 bytes of its SHA-256, in unpadded base64url (22 characters).
// A new build whose file differs by one byte gives it another tag.
#include <sodium.h>

#include <string>
#include <string_view>

namespace ostrel {

inline std::string content_tag(std::string_view content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  char text[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, digest, 16, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

}  // namespace ostrel
