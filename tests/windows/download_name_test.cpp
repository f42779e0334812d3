// Saved files on Windows: the names Windows refuses or takes for devices,
// and taking a name in a folder without overwriting anything.
#include "platform/download_name.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using ostrel::downloads::kMaxNameBytes;
using ostrel::downloads::release_file;
using ostrel::downloads::reserve_file;
using ostrel::downloads::safe_file_name;

namespace {

// Builds names longer than the limits from n copies of a unit.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The first call, with no buffer, returns the UTF-16 length and the second fills it. The length
// counts UTF-16 units, so a four-byte UTF-8 character counts 2.
std::wstring wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Removes a folder tree, also past MAX_PATH (which std::filesystem's
// remove_all does not reach here).
void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // These entries name the folder itself and its parent, so recursing into them would
            // never end.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            // Contents go first because RemoveDirectoryW removes only an empty folder. Errors are
            // ignored, so a missing path does nothing, which SetUp relies on.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(child);
            else DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

// Reads the whole file in binary mode, and a missing file gives an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(WindowsSafeFileName, DeviceNamesAndReservedCharacters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Nul.tar.gz", "_Nul.tar.gz"},
        {"prn", "_prn"},
        {"AUX.", "_AUX"},               // the trailing dot goes first, then the device
        {"CON .txt", "_CON .txt"},      // blanks before the extension are ignored by Windows
        {"COM0", "_COM0"},
        {"COM1", "_COM1"},
        {"lpt0.txt", "_lpt0.txt"},
        {"lpt9.log", "_lpt9.log"},
        {"COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},  // superscript one
        {"CONIN$", "_CONIN$"},
        {"conout$.txt", "_conout$.txt"},
        {"dir/aux.ini", "_aux.ini"},
        {"console.txt", "console.txt"},
        {"COM10", "COM10"},
        {"conx", "conx"},
        {"LPT", "LPT"},
        {"a:b", "a_b"},                 // never a stream of "a"
        {"C:", "C_"},
        {"C:\\Windows\\evil.dll", "evil.dll"},
        {"<>:\"|?*.txt", "_______.txt"},
        {"what?.pdf", "what_.pdf"},
        {"report. . .", "report"},
        {"  .hidden", "hidden"},
        {"..\\..\\boot.ini", "boot.ini"},
    };
    // Streaming c.in names the failing input in the message.
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
}

TEST(WindowsSafeFileName, ControlCharactersNeverReachAName) {
    // The explicit length of 13 keeps the embedded NUL, which a char-pointer constructor would cut
    // at. The literal is split so that a greedy hex escape does not swallow the letter after it.
    const std::string name = safe_file_name(std::string("a\x01" "b\x1f" "c\x7f" "d\0e.txt", 13));
    for (char c : name) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << name;
    // Each of the four control bytes, NUL included, becomes one underscore.
    EXPECT_EQ(name, "a_b_c_d_e.txt");
    // Explorer would show "rapport" RLO "fdp.exe" as "rapportexe.pdf".
    EXPECT_EQ(safe_file_name("rapport\xE2\x80\xAE" "fdp.exe"), "rapport_fdp.exe");
    // Nor line and paragraph separators, which would break its line.
    EXPECT_EQ(safe_file_name("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c.txt"), "a_b_c.txt");
}

// The units take 1, 2 and 4 UTF-8 bytes, and the last takes 2 UTF-16 units, so 400 copies exceed
// each limit in a different measure.
TEST(WindowsSafeFileName, LongNamesFitWindowsLimitWithRoomForANumber) {
    for (const std::string unit : {"a", "\xC3\xA9", "\xF0\x9F\x98\x80"}) {
        const std::string name = safe_file_name(repeat(unit, 400) + ".pdf");
        EXPECT_LE(name.size(), kMaxNameBytes);
        EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
        // A component holds at most 255 UTF-16 units, " (9999)" included.
        EXPECT_LE(wide(name).size() + 7, 255u) << unit;
    }
}

class WindowsReserveFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = (fs::temp_directory_path() / ("ostrel-dl-" + std::to_string(GetCurrentProcessId()))).string();
        remove_tree(L"\\\\?\\" + wide(dir));
        fs::create_directories(dir);
    }
    void TearDown() override { remove_tree(L"\\\\?\\" + wide(dir)); }
    std::string dir;
};

// A file a.txt and a folder "a (1).txt" already exist, and the first reservation's placeholder
// makes the second one skip to 3.
TEST_F(WindowsReserveFile, NothingWithTheNameIsOverwritten) {
    std::ofstream(dir + "\\a.txt") << "first";
    fs::create_directory(dir + "\\a (1).txt");
    std::string error;
    const auto one = reserve_file(dir, "a.txt", error);
    const auto two = reserve_file(dir, "a.txt", error);
    ASSERT_TRUE(one && two) << error;
    EXPECT_EQ(one->path, dir + "\\a (2).txt");  // past the file and the folder
    EXPECT_EQ(two->path, dir + "\\a (3).txt");
    EXPECT_EQ(read(dir + "\\a.txt"), "first");
    EXPECT_TRUE(fs::is_directory(dir + "\\a (1).txt"));
    // A reservation leaves an empty placeholder file at its path.
    EXPECT_EQ(fs::file_size(one->path), 0u);
}

TEST_F(WindowsReserveFile, ADeviceNameMadeSafeIsAnOrdinaryFile) {
    std::string error;
    // These become four distinct names, such as _CON and a_b, so the folder ends with exactly four
    // entries.
    for (const char* hostile : {"CON", "nul.txt", "COM1.log", "a:b"}) {
        const auto file = reserve_file(dir, safe_file_name(hostile), error);
        ASSERT_TRUE(file) << hostile << ": " << error;
        EXPECT_TRUE(fs::is_regular_file(file->path)) << file->path;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

TEST_F(WindowsReserveFile, PathsPastMaxPathWork) {
    std::string deep = dir;
    while (deep.size() < 300) deep += "\\" + repeat("d", 40);
    ASSERT_TRUE(fs::create_directories(fs::path("\\\\?\\" + deep)));
    std::string error;
    const auto file = reserve_file(deep, safe_file_name(repeat("n", 150) + ".txt"), error);
    ASSERT_TRUE(file) << error;
    // The deep folder plus a name of more than 150 characters passes 400.
    EXPECT_GT(file->path.size(), 400u);
    release_file(*file);
    EXPECT_EQ(GetFileAttributesW(wide("\\\\?\\" + file->path).c_str()), INVALID_FILE_ATTRIBUTES);
}

// The link b.txt points at a file that does not exist, so creating through the link would make the
// target appear.
TEST_F(WindowsReserveFile, ALinkWithTheNameIsNeitherFollowedNorReplaced) {
    const std::string target = dir + "\\elsewhere.txt";
    // Wine 8 says it made the link but makes nothing: the test then has
    // nothing to check.
    if (!CreateSymbolicLinkW(wide(dir + "\\b.txt").c_str(), wide(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        GetFileAttributesW(wide(dir + "\\b.txt").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no symbolic links here";
    std::string error;
    const auto file = reserve_file(dir, "b.txt", error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->path, dir + "\\b (1).txt");
    EXPECT_FALSE(fs::exists(target));
}

// A placeholder is removed on release while still empty, but one that was written to is kept with
// its contents.
TEST_F(WindowsReserveFile, ReleaseRemovesOnlyTheUntouchedPlaceholder) {
    std::string error;
    const auto empty = reserve_file(dir, "c.txt", error);
    const auto written = reserve_file(dir, "d.txt", error);
    ASSERT_TRUE(empty && written) << error;
    release_file(*empty);
    EXPECT_FALSE(fs::exists(empty->path));
    std::ofstream(written->path, std::ios::binary) << "saved";
    release_file(*written);
    EXPECT_EQ(read(written->path), "saved");
}

// Whichever separator the folder ends in, the name must follow it directly, with no backslash
// added.
TEST_F(WindowsReserveFile, AFolderEndingInASeparatorGetsNoSecondOne) {
    std::string error;
    for (const std::string folder : {dir + "\\", dir + "/"}) {
        const auto file = reserve_file(folder, "f.txt", error);
        ASSERT_TRUE(file) << folder << ": " << error;
        EXPECT_EQ(file->path.substr(0, folder.size()), folder);
        EXPECT_NE(file->path[folder.size()], '\\');
        EXPECT_TRUE(fs::is_regular_file(file->path));
    }
}

// The error text has to name the missing folder.
TEST_F(WindowsReserveFile, AMissingFolderIsAnError) {
    std::string error;
    EXPECT_FALSE(reserve_file(dir + "\\missing", "e.txt", error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}
