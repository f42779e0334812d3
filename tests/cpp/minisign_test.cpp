// Keys and signatures are made at test time by the minisign tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/minisign.h"

namespace fs = std::filesystem;
using namespace ostrel;

namespace {

// Reads the whole file as bytes into a string. If the file cannot be opened, the result is empty,
// and the parse helpers below then report an error for it.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The shell's output is discarded, so a failure shows only the command text. Being an ASSERT
// inside a void helper, a non-zero status ends this helper and marks the test failed, but the
// caller goes on.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Everything the suite needs is made once, in one temporary directory shared by every test: two
// key pairs, a content file, two signatures by key a and one by key b.
class Minisign : public ::testing::Test {
protected:
    // The process id in the name keeps parallel runs of the suite from sharing or removing each
    // other's files.
    static inline fs::path dir;
    // All three signatures are made over exactly these bytes, and the tests pass this same string
    // to verify.
    static inline std::string content = std::string("installer bytes\n") + std::string(100000, 'x');

    // Paths are single-quoted for the shell. -W makes keys without a password so no prompt blocks
    // the run. -t sets the trusted comment, and -l makes the legacy, non-prehashed form.
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("ostrel-minisign-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "file", std::ios::binary) << content;
        const std::string d = "'" + dir.string() + "'";
        run("minisign -G -W -p " + d + "/a.pub -s " + d + "/a.key");
        run("minisign -G -W -p " + d + "/b.pub -s " + d + "/b.key");
        // AcceptsGoodSignatures expects this trusted comment back, and RefusesWhatDoesNotVerify
        // rewrites it in the signature's text.
        run("minisign -S -s " + d + "/a.key -m " + d + "/file -x " + d + "/file.ed -t 'file:ostrel-setup'");
        run("minisign -S -l -s " + d + "/a.key -m " + d + "/file -x " + d + "/file.legacy");
        run("minisign -S -s " + d + "/b.key -m " + d + "/file -x " + d + "/file.b");
    }
    // Removes the directory and all it holds after the last test of the suite.
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // A parse error is recorded as a non-fatal failure. std::get then throws bad_variant_access,
    // which gtest also reports as a failure of the running test.
    static minisign::PublicKey key(const char* name) {
        auto k = minisign::parse_public_key(slurp(dir / name));
        if (auto* e = std::get_if<std::string>(&k)) ADD_FAILURE() << *e;
        return std::get<minisign::PublicKey>(k);
    }
    static minisign::Signature sig(const std::string& text) {
        auto s = minisign::parse_signature(text);
        if (auto* e = std::get_if<std::string>(&s)) ADD_FAILURE() << *e;
        return std::get<minisign::Signature>(s);
    }
};

}  // namespace

// verify answers with an empty string when the signature holds and with an error text otherwise.
// Both the prehashed and the legacy form must pass with key a.
TEST_F(Minisign, AcceptsGoodSignatures) {
    auto s = sig(slurp(dir / "file.ed"));
    EXPECT_TRUE(s.prehashed);
    EXPECT_EQ(s.trusted_comment, "file:ostrel-setup");
    EXPECT_EQ(minisign::verify(key("a.pub"), s, content), "");

    auto legacy = sig(slurp(dir / "file.legacy"));
    EXPECT_FALSE(legacy.prehashed);
    EXPECT_EQ(minisign::verify(key("a.pub"), legacy, content), "");
}

TEST_F(Minisign, AcceptsTheBase64FormsOfKeyAndSignature) {
    std::string pub = slurp(dir / "a.pub");
    std::string b64;
    // Reads the tool's whole output line by line into b64, then reaps the child with pclose.
    FILE* p = ::popen(("base64 -w0 '" + (dir / "a.pub").string() + "'").c_str(), "r");
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) b64 += buf;
    ::pclose(p);
    EXPECT_EQ(b64.size(), 152u);
    auto k = minisign::parse_public_key_base64(b64);
    ASSERT_TRUE(std::holds_alternative<minisign::PublicKey>(k));
    // Parsing the base64 form must give the same key bytes as parsing the text file.
    EXPECT_EQ(std::get<minisign::PublicKey>(k).key, key("a.pub").key);
}

// Each check below expects a non-empty error from verify.
TEST_F(Minisign, RefusesWhatDoesNotVerify) {
    const auto a = key("a.pub");
    const auto good = sig(slurp(dir / "file.ed"));

    std::string tampered = content;
    // Flips the lowest bit of byte 5, inside the "installer bytes" prefix, so the length stays the
    // same.
    tampered[5] ^= 1;
    EXPECT_NE(minisign::verify(a, good, tampered), "");
    // One extra byte at the end must fail as well.
    EXPECT_NE(minisign::verify(a, good, content + "x"), "");
    EXPECT_NE(minisign::verify(a, sig(slurp(dir / "file.legacy")), tampered), "");

    // Another key pair: its key id differs.
    EXPECT_NE(minisign::verify(key("b.pub"), good, content), "");
    // A signature made by key b and checked with key a.
    EXPECT_NE(minisign::verify(a, sig(slurp(dir / "file.b")), content), "");

    // The right key id on the wrong key.
    auto wrong_key = key("b.pub");
    // Key b under key a's id passes the id match, so only the signature check itself can refuse
    // it.
    wrong_key.key_id = a.key_id;
    EXPECT_NE(minisign::verify(wrong_key, good, content), "");

    // A signature whose key id was changed to another one.
    auto wrong_id = good;
    // One changed bit in the signature's id is enough for the ids to stop matching.
    wrong_id.key_id[0] ^= 1;
    EXPECT_NE(minisign::verify(a, wrong_id, content), "");

    // A damaged trusted comment, both as parsed and in the file's text.
    auto damaged = good;
    // The global signature covers the trusted comment, so even one added space must break it.
    damaged.trusted_comment += " ";
    EXPECT_NE(minisign::verify(a, damaged, content), "");
    std::string text = slurp(dir / "file.ed");
    // Overwrites the 6 characters "file:o" with "file:/", so the comment reads "file:/strel-setup"
    // at the same length before it is parsed again.
    text.replace(text.find("file:ostrel-setup"), 6, "file:/");
    EXPECT_NE(minisign::verify(a, sig(text), content), "");

    // A damaged global signature.
    auto global = good;
    // Flips bit 0x40 of byte 10 of the global signature.
    global.global_signature[10] ^= 0x40;
    EXPECT_NE(minisign::verify(a, global, content), "");
}

TEST(MinisignParse, RefusesMalformedInput) {
    // Refused keys: empty text, a comment line alone, a line that is not base64, a key line far
    // too short, an extra line after the key, and a first line that is not an untrusted comment.
    const char* keys[] = {"", "untrusted comment: x\n", "untrusted comment: x\n!!!!\n",
                          "untrusted comment: x\nRWQ=\n", "untrusted comment: x\nRWTRsxkzmwsh39aaiKagCr5DexSyeO1FlbHfhTLfKnnIhlMDFjGFekHg\nmore\n",
                          "no comment\nRWTRsxkzmwsh39aaiKagCr5DexSyeO1FlbHfhTLfKnnIhlMDFjGFekHg\n"};
    // A refused key comes back as the error-string alternative; the key text is printed on
    // failure.
    for (const char* k : keys) EXPECT_TRUE(std::holds_alternative<std::string>(minisign::parse_public_key(k))) << k;
    // The same key line under a proper comment line parses.
    EXPECT_TRUE(std::holds_alternative<minisign::PublicKey>(
        minisign::parse_public_key("untrusted comment: x\nRWTRsxkzmwsh39aaiKagCr5DexSyeO1FlbHfhTLfKnnIhlMDFjGFekHg\n")));

    // Refused signatures: empty text, a signature line too short, a third line that is not a
    // trusted comment, and a last line with one '=' of padding where the third case has two.
    const char* sigs[] = {
        "",
        "untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n",
        "untrusted comment: x\n"
        "RUTRsxkzmwsh3wODgO1XWgODVkMQTgnSt/zdEda7dZpNEG9r6GyBcJvTMVXmgqRzOzPHY9IMfQSKT9WWV1eLg8M9x52hKnsXdQg=\n"
        "no trusted comment\n"
        "Yc3R48vjUkZ7UCsGk0GmoXY80TFCfFAxEdficBlyKqjzqZmDUbYRPzWoanAybUw4P8iGSDwwcutixCCvl+n9AQ==\n",
        "untrusted comment: x\n"
        "RUTRsxkzmwsh3wODgO1XWgODVkMQTgnSt/zdEda7dZpNEG9r6GyBcJvTMVXmgqRzOzPHY9IMfQSKT9WWV1eLg8M9x52hKnsXdQg=\n"
        "trusted comment: t\n"
        "Yc3R48vjUkZ7UCsGk0GmoXY80TFCfFAxEdficBlyKqjzqZmDUbYRPzWoanAybUw4P8iGSDwwcutixCCvl+n9AQ=\n",
    };
    for (const char* s : sigs) EXPECT_TRUE(std::holds_alternative<std::string>(minisign::parse_signature(s))) << s;
    EXPECT_TRUE(std::holds_alternative<std::string>(minisign::parse_signature_base64("not base64!")));
}
