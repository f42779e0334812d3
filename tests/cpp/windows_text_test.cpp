// The Windows shell's pure text pieces: the single-instance hand-over as it
// travels in WM_COPYDATA, command-line quoting, and the addresses handed to
// the default browser. Built for both platforms.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "platform/windows/command_line.h"
#include "platform/windows/handover.h"

namespace {

using namespace ostrel::windows_backend;

// The decoder takes a byte count, twice the number of UTF-16 units.
std::optional<Handover> decode(const std::u16string& s) { return decode_handover(s.data(), s.size() * 2); }

// The folder and each argument are joined by one NUL with none at the end, so an empty argument
// shows as two NULs in a row; decoding turns each into UTF-8.
TEST(WindowsHandover, CarriesTheFolderThenEachArgument) {
    const std::u16string msg = encode_handover(u"C:\\Users\\é", {u"C:\\ostrel.exe", u"--minimized", u"", u"a b\U0001F600"});
    static constexpr char16_t kWire[] = u"C:\\Users\\é\0C:\\ostrel.exe\0--minimized\0\0a b\U0001F600";
    // One less than the array's size leaves out its own terminating NUL.
    ASSERT_EQ(msg, std::u16string(kWire, std::size(kWire) - 1));
    auto h = decode(msg);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->working_folder, "C:\\Users\\é");
    EXPECT_EQ(h->args, (std::vector<std::string>{"C:\\ostrel.exe", "--minimized", "", "a b\xF0\x9F\x98\x80"}));
}

TEST(WindowsHandover, MalformedMessagesAreIgnored) {
    const std::u16string good = encode_handover(u"C:\\", {u"C:\\ostrel.exe"});
    // The raw bytes as they would travel in WM_COPYDATA.
    std::string bytes(reinterpret_cast<const char*>(good.data()), good.size() * 2);
    EXPECT_TRUE(decode_handover(bytes.data(), bytes.size()));
    // Cut short inside a UTF-16 unit, no NUL at all, empty, null.
    EXPECT_FALSE(decode_handover(bytes.data(), bytes.size() - 1));
    // With no NUL there is a folder but no argument, and the message is refused.
    EXPECT_FALSE(decode(u"C:\\folder-without-arguments"));
    EXPECT_FALSE(decode_handover(bytes.data(), 0));
    EXPECT_FALSE(decode_handover(nullptr, 8));
    // Unpaired surrogates: a high one at the end (cut short), a lone low one.
    EXPECT_FALSE(decode(u"C:\\" + std::u16string(1, u'\0') + u"x" + std::u16string(1, char16_t(0xD83D))));
    EXPECT_FALSE(decode(u"C:\\" + std::u16string(1, u'\0') + std::u16string(1, char16_t(0xDE00)) + u"x"));
    // Larger than the limit.
    std::u16string huge(kMaxHandoverBytes / 2 + 1, u'a');
    // A NUL early on makes the message well formed otherwise, so only its size refuses it.
    huge[1] = u'\0';
    EXPECT_FALSE(decode(huge));
    // Odd alignment of the sender's buffer does not matter.
    std::string shifted = "x" + bytes;
    // The bytes start one past an even address yet decode the same.
    EXPECT_TRUE(decode_handover(shifted.data() + 1, bytes.size()));
}

// Quotes only where needed (a space, a quote, or an empty argument); backslashes are doubled only
// before a quote or the closing quote, so a trailing backslash in a spaced path becomes two.
TEST(WindowsCommandLine, QuotesAsCommandLineToArgvReadsBack) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"--passive", L"--passive"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
        {L"C:\\plain\\path", L"C:\\plain\\path"},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_argument(arg), quoted);
    // The program is quoted like any argument and all parts are joined by single spaces.
    EXPECT_EQ(command_line(L"C:\\Program Files\\x.exe", {L"--passive", L"--minimized"}),
              L"\"C:\\Program Files\\x.exe\" --passive --minimized");
}

// Only http and https with a non-empty host pass; the scheme is lowered, backslashes become
// slashes, and spaces, quotes, control and non-ASCII bytes are percent-encoded, so no text can end
// the argument, while an existing "%" is left as it is.
TEST(WindowsBrowserAddress, OnlyHttpAddressesWithAHostAndNothingThatLeavesTheArgument) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.org/a?b#c", "https://example.org/a?b#c"},
        {"HTTP://Example.org/", "http://Example.org/"},
        {"https://example.org/a b\"c", "https://example.org/a%20b%22c"},
        {"https://example.org/\" --new-window \"x", "https://example.org/%22%20--new-window%20%22x"},
        {"https://example.org/ä", "https://example.org/%C3%A4"},
        {"https://example.org/x\\", "https://example.org/x/"},
        {"https:\\\\example.org\\a", "https://example.org/a"},
        {"https://user@[::1]:8080/", "https://user@[::1]:8080/"},
        {"https://example.org/50%-off", "https://example.org/50%-off"},
        {"https://example.org/\n\t", "https://example.org/%0A%09"},
        {"file:///C:/Windows/system32/calc.exe", nullptr},
        {"javascript:alert(1)", nullptr},
        {"mailto:a@b.c", nullptr},
        {"https:example.org", nullptr},
        {"https:///path", nullptr},
        {"https://user@/path", nullptr},
        {"http://:80/", nullptr},
        {" https://example.org", nullptr},
        {"", nullptr},
    };
    for (const auto& [url, expected] : cases) {
        auto got = browser_address(url);
        // value_or makes a wrongly refused address show as "<refused>" in the failure.
        if (expected) EXPECT_EQ(got.value_or("<refused>"), expected) << url;
        else EXPECT_FALSE(got) << url << " -> " << *got;
    }
}

}  // namespace
