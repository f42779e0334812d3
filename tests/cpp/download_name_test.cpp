/*
 * Tests the download name helpers: safe_file_name turns a name given by a page into one usable as
 * a single file in the downloads folder, numbered_name puts a counter before the extension, and
 * reserve_file with release_file claim a free name on disk as an empty placeholder and remove it
 * only while it is untouched. The fixture gives each reserve test its own temporary folder.
 * valid_utf8 and repeat help the length checks.
 */
#include "platform/download_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using ostrel::downloads::kMaxNameBytes;
using ostrel::downloads::numbered_name;
using ostrel::downloads::release_file;
using ostrel::downloads::reserve_file;
using ostrel::downloads::safe_file_name;

namespace {

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        // The lead byte gives the sequence length: 1 below 0x80, then 2, 3 or 4 by its high bits;
        // a continuation byte or anything else in lead position gives 0, which fails.
        const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // A sequence running past the end fails too; only the byte structure is checked here.
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(SafeFileName, HostileAndOrdinaryNames) {
    const std::string nul("x\0y", 3);
    // Paths keep only their last part, split at slashes or backslashes; names left empty, blank or
    // made of dots become fichier; NUL, controls and direction marks each become one underscore;
    // leading dots and blanks and trailing dots and blanks are stripped; each byte that is not
    // valid UTF-8 becomes one U+FFFD.
    const struct {
        std::string in, out;
    } cases[] = {
        {"rapport.pdf", "rapport.pdf"},
        {"résumé final.odt", "résumé final.odt"},
        {"../../etc/passwd", "passwd"},
        {"../evil name.txt", "evil name.txt"},
        {"a/b", "b"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"dossier/", "fichier"},
        {"..", "fichier"},
        {".", "fichier"},
        {"", "fichier"},
        {"   ", "fichier"},
        {nul, "x_y"},                                          // all of it, past the NUL
        {std::string("a\0b.txt", 7), "a_b.txt"},
        {"a\tb\nc\rd\x7f" "e", "a_b_c_d_e"},
        {"a\xC2\x85" "b", "a_b"},                             // C1 control (NEL)
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c.txt", "a_b_c.txt"},   // line and paragraph separators
        {"rapport\xE2\x80\xAE" "fdp.exe", "rapport_fdp.exe"},   // RLO: would read "rapportexe.pdf"
        {"a\xE2\x80\xAD" "b\xE2\x81\xA6" "c\xE2\x81\xA9" "d\xE2\x80\x8F" "e\xD8\x9C" "f", "a_b_c_d_e_f"},  // LRO, LRI, PDI, RLM, ALM
        {"\xD7\xA9\xD7\xA8\xD7\x94.txt", "\xD7\xA9\xD7\xA8\xD7\x94.txt"},  // right-to-left letters stay
        {".bashrc", "bashrc"},
        {"  photo.jpg. ", "photo.jpg"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                     // not UTF-8
        {"\xC0\xAF" "x", "\xEF\xBF\xBD\xEF\xBF\xBD" "x"},       // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << "for \"" << c.in << "\"";
}

TEST(SafeFileName, LongNamesAreCutAtACharacterKeepingTheExtension) {
    // kMaxNameBytes bounds the bytes: with a short extension kept, the stem is cut to
    // kMaxNameBytes minus the extension's 4 bytes.
    EXPECT_EQ(safe_file_name(repeat("a", 300) + ".txt"), repeat("a", kMaxNameBytes - 4) + ".txt");
    EXPECT_EQ(safe_file_name(repeat("a", 300)), repeat("a", kMaxNameBytes));
    // A 30-byte "extension" is part of the name, cut like the rest.
    EXPECT_EQ(safe_file_name("x." + repeat("b", 300)), "x." + repeat("b", kMaxNameBytes - 2));
    // A name already at the limit is left whole.
    EXPECT_EQ(safe_file_name(repeat("a", kMaxNameBytes)), repeat("a", kMaxNameBytes));

    // With multibyte characters the cut falls between characters: the result stays within the
    // limit, is valid UTF-8, ends in whole characters plus the extension, and is not much shorter
    // than the limit.
    for (const std::string ch : {"é", "€", "😀"}) {
        for (const std::string ext : {"", ".pdf"}) {
            const std::string out = safe_file_name(repeat(ch, 300) + ext);
            EXPECT_LE(out.size(), kMaxNameBytes) << ch << ext;
            EXPECT_GT(out.size(), kMaxNameBytes - 4 - ext.size()) << ch << ext;
            EXPECT_TRUE(valid_utf8(out)) << ch << ext;
            EXPECT_TRUE(out.ends_with(ch + ext)) << ch << ext;
        }
    }
}

TEST(NumberedName, GoesBeforeTheExtension) {
    // Number 0 leaves the name as it is.
    EXPECT_EQ(numbered_name("a.txt", 0), "a.txt");
    EXPECT_EQ(numbered_name("a.txt", 1), "a (1).txt");
    EXPECT_EQ(numbered_name("a", 2), "a (2)");
    // Only the last dot counts, so the counter goes before .gz; when what follows the last dot
    // holds a blank, the counter goes at the very end.
    EXPECT_EQ(numbered_name("archive.tar.gz", 1), "archive.tar (1).gz");
    EXPECT_EQ(numbered_name("v2.final draft", 3), "v2.final draft (3)");
    EXPECT_EQ(numbered_name("fichier", 12), "fichier (12)");
}

class ReserveFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills the X's with a unique suffix and creates the folder; a null return fails
        // the set-up.
        char tmpl[] = "/tmp/ostrel-dl-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string dir;
};

TEST_F(ReserveFile, ANameTakenTwiceGetsTheNextNumberAndLeavesTheFirstAlone) {
    std::ofstream(dir + "/a.txt") << "first";
    std::string error;
    // a.txt is taken, so the first reserve gets (1); the placeholder it leaves behind makes the
    // second take (2).
    const auto one = reserve_file(dir, "a.txt", error);
    const auto two = reserve_file(dir, "a.txt", error);
    ASSERT_TRUE(one && two) << error;
    EXPECT_EQ(one->path, dir + "/a (1).txt");
    EXPECT_EQ(two->path, dir + "/a (2).txt");
    EXPECT_EQ(read(dir + "/a.txt"), "first");
    // The placeholder is a real empty file on disk, which is what keeps the second reserve from
    // reusing the name.
    EXPECT_EQ(fs::file_size(one->path), 0u);
}

TEST_F(ReserveFile, ALinkWithTheNameIsNeitherFollowedNorReplaced) {
    const std::string target = dir + "/elsewhere";
    // The link points at nothing: following it would create target, replacing it would lose the
    // link; both are checked below.
    fs::create_symlink(target, dir + "/b.txt");  // dangling
    std::string error;
    const auto file = reserve_file(dir, "b.txt", error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->path, dir + "/b (1).txt");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(dir + "/b.txt"));
}

TEST_F(ReserveFile, ReleaseRemovesOnlyTheUntouchedPlaceholder) {
    std::string error;
    const auto empty = reserve_file(dir, "c.txt", error);
    const auto written = reserve_file(dir, "d.txt", error);
    ASSERT_TRUE(empty && written) << error;
    // An untouched placeholder is removed on release.
    release_file(*empty);
    EXPECT_FALSE(fs::exists(empty->path));

    // The save landed (a new file moved over the placeholder): kept.
    std::ofstream(dir + "/d.tmp") << "saved";
    fs::rename(dir + "/d.tmp", written->path);
    // The file renamed over the placeholder must survive release with its content.
    release_file(*written);
    EXPECT_EQ(read(written->path), "saved");
}

TEST_F(ReserveFile, AMissingFolderIsAnError) {
    std::string error;
    // reserve_file does not create folders: it fails and fills error.
    EXPECT_FALSE(reserve_file(dir + "/missing", "e.txt", error));
    EXPECT_FALSE(error.empty());
}
