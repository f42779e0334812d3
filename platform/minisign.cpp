/*
 * Parses minisign public keys and signatures and checks a file's content against them with
 * libsodium. Text is split into lines, the base64 lines are decoded, and their fixed byte layouts
 * are copied into PublicKey and Signature. Parsers return either the value or an error message.
 * verify needs one of each: it compares key ids, checks the signature over the content, or over
 * its BLAKE2b hash when prehashed, then checks the global signature that covers the trusted
 * comment.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace ostrel::minisign {

namespace {

// sodium_init runs once, at the first call. Its result is kept in a function-local static, so a
// failure is remembered and every later call returns false without trying again.
bool ensure_sodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Splits on '\n' and drops one trailing '\r' from each line. Blank lines are kept, so "a\n\nb"
// gives "a", "", "b". No empty line follows a final '\n', because the loop stops once start
// reaches the end.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

bool base64_decode(std::string_view in, std::string& out) {
    if (!ensure_sodium()) return false;
    // Every 4 base64 characters give at most 3 bytes, plus a margin of 3. For example, 56
    // characters reserve 45 bytes, and the buffer is then trimmed to the decoded length.
    out.assign(in.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // The end check rejects input with anything left undecoded. No characters are given to ignore,
    // so whitespace or stray text also fails.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), in.data(), in.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != in.data() + in.size())
        return false;
    out.resize(len);
    return true;
}

Parsed<PublicKey> parse_public_key(std::string_view text) {
    auto ls = lines(text);
    std::string_view key_line;
    // Accepts either a comment line followed by the key line, or the bare key line alone. Only
    // blank lines may follow the key.
    if (ls.size() >= 2 && ls[0].starts_with(kUntrusted)) {
        key_line = ls[1];
        for (std::size_t i = 2; i < ls.size(); ++i)
            if (!ls[i].empty()) return std::string("public key: unexpected text after the key line");
    } else if (ls.size() == 1) {
        key_line = ls[0];
    } else {
        return std::string("public key: not a minisign public key");
    }
    std::string raw;
    if (!base64_decode(key_line, raw)) return std::string("public key: invalid base64");
    // 42 bytes: 2 for the algorithm, an 8-byte key id and a 32-byte key.
    if (raw.size() != 42) return std::string("public key: wrong length");
    if (raw[0] != 'E' || raw[1] != 'd') return std::string("public key: unsupported algorithm");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw.data() + 2, 8);
    std::memcpy(k.key.data(), raw.data() + 10, 32);
    return k;
}

Parsed<PublicKey> parse_public_key_base64(std::string_view b64) {
    std::string text;
    if (!base64_decode(b64, text)) return std::string("public key: invalid base64");
    return parse_public_key(text);
}

Parsed<Signature> parse_signature(std::string_view text) {
    auto ls = lines(text);
    while (!ls.empty() && ls.back().empty()) ls.pop_back();
    if (ls.size() != 4) return std::string("signature: expected four lines");
    if (!ls[0].starts_with(kUntrusted)) return std::string("signature: missing untrusted comment");
    if (!ls[2].starts_with(kTrusted)) return std::string("signature: missing trusted comment");
    std::string raw;
    // 74 bytes: 2 for the algorithm, an 8-byte key id and a 64-byte signature.
    if (!base64_decode(ls[1], raw) || raw.size() != 74) return std::string("signature: malformed signature line");
    Signature s;
    // "ED" means the signature covers a hash of the content, and "Ed" means it covers the content
    // itself.
    if (raw[0] == 'E' && raw[1] == 'D')
        s.prehashed = true;
    else if (raw[0] == 'E' && raw[1] == 'd')
        s.prehashed = false;
    else
        return std::string("signature: unsupported algorithm");
    std::memcpy(s.key_id.data(), raw.data() + 2, 8);
    std::memcpy(s.signature.data(), raw.data() + 10, 64);
    s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
    std::string global;
    if (!base64_decode(ls[3], global) || global.size() != 64)
        return std::string("signature: malformed global signature");
    std::memcpy(s.global_signature.data(), global.data(), 64);
    return s;
}

Parsed<Signature> parse_signature_base64(std::string_view b64) {
    std::string text;
    if (!base64_decode(b64, text)) return std::string("signature: invalid base64");
    return parse_signature(text);
}

std::string verify(const PublicKey& key, const Signature& sig, std::string_view content) {
    if (!ensure_sodium()) return "signature: crypto library unavailable";
    if (sig.key_id != key.key_id) return "signature: made with another key";
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    int rc;
    if (sig.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, data, content.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), data, content.size(), key.key.data());
    }
    if (rc != 0) return "signature: the file does not match its signature";
    // The global signature covers the 64 signature bytes followed by the trusted comment, so an
    // altered comment fails here.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return "signature: the trusted comment does not match its signature";
    // An empty string means both checks passed.
    return {};
}

}  // namespace ostrel::minisign
