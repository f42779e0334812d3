// Minisign verification in the Windows build, against signatures made once
// with the real minisign tool (tools/windows/make-minisign-fixtures.sh).
#include "platform/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <variant>

namespace minisign = ostrel::minisign;

namespace {

// Reads a fixture whole in binary mode, so CR LF pairs and NUL bytes reach the verifier unchanged;
// a missing file records a failure and yields an empty string instead of stopping the test.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/tests/windows/fixtures/minisign/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// A key that fails to parse records the error with the fixture's name and gives a default key, so
// the test carries on to its later checks.
minisign::PublicKey key(const std::string& name) {
    auto k = minisign::parse_public_key(fixture(name));
    if (auto* error = std::get_if<std::string>(&k)) ADD_FAILURE() << name << ": " << *error;
    return std::holds_alternative<minisign::PublicKey>(k) ? std::get<minisign::PublicKey>(k) : minisign::PublicKey{};
}

minisign::Signature sig(const std::string& text) {
    auto s = minisign::parse_signature(text);
    if (auto* error = std::get_if<std::string>(&s)) ADD_FAILURE() << *error;
    return std::holds_alternative<minisign::Signature>(s) ? std::get<minisign::Signature>(s) : minisign::Signature{};
}

}  // namespace

TEST(WindowsMinisign, AcceptsTheToolsSignaturesOverBinaryContent) {
    const std::string content = fixture("file");
    // A NUL and a CR LF in the content show that a reader stopping at NUL or translating line ends
    // would change what is verified.
    ASSERT_NE(content.find('\0'), std::string::npos);  // read whole, in binary
    ASSERT_NE(content.find("\r\n"), std::string::npos);
    const auto prehashed = sig(fixture("file.ed"));
    EXPECT_TRUE(prehashed.prehashed);
    EXPECT_EQ(prehashed.trusted_comment, "file:ostrel-setup.exe");
    // verify gives an empty string on success and a message otherwise.
    EXPECT_EQ(minisign::verify(key("a.pub"), prehashed, content), "");
    const auto legacy = sig(fixture("file.legacy"));
    EXPECT_FALSE(legacy.prehashed);
    EXPECT_EQ(minisign::verify(key("a.pub"), legacy, content), "");
}

TEST(WindowsMinisign, RefusesTamperedFilesOtherKeysAndDamagedComments) {
    const std::string content = fixture("file");
    const auto a = key("a.pub");
    const auto good = sig(fixture("file.ed"));

    std::string tampered = content;
    // Flips the low bit of byte 3: a one-byte change that both signature kinds must refuse.
    tampered[3] ^= 1;
    EXPECT_NE(minisign::verify(a, good, tampered), "");
    EXPECT_NE(minisign::verify(a, sig(fixture("file.legacy")), tampered), "");
    // Text-mode damage: CR LF turned into LF.
    std::string lf = content;
    lf.erase(lf.find("\r\n"), 1);
    EXPECT_NE(minisign::verify(a, good, lf), "");

    EXPECT_NE(minisign::verify(key("b.pub"), good, content), "");
    EXPECT_NE(minisign::verify(a, sig(fixture("file.b")), content), "");

    std::string text = fixture("file.ed");
    // Turns the first six characters of "ostrel-setup.exe" into "Ostrel", changing only the
    // trusted comment: file and signature are untouched, yet verification must fail.
    text.replace(text.find("ostrel-setup.exe"), 6, "Ostrel");
    EXPECT_NE(minisign::verify(a, sig(text), content), "");
}
