/*
 * Tests the Linux autostart desktop entry: how exec_argument writes one argument for the Exec
 * line, that a whole entry for a path with blanks and a switched-off entry both pass
 * desktop-file-validate, and how autostart_entry_enabled reads the Hidden and GNOME enabled keys.
 * The two validation tests write the entry under the temporary folder, named with the process id,
 * and run the external validator, so that tool must be installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/autostart_entry.h"

using namespace ostrel::linux_backend;

TEST(AutostartEntry, ExecArgumentQuoting) {
    struct Case {
        const char* arg;
        const char* written;
    };
    // Plain arguments pass unchanged; a blank or quote puts the argument in double quotes, inside
    // which a quote, dollar or backquote gets two backslashes before it and a backslash becomes
    // four; a percent sign is doubled, quoted or not; the empty argument becomes a pair of quotes.
    const Case cases[] = {
        {"/usr/bin/ostrel", "/usr/bin/ostrel"},
        {"--minimized", "--minimized"},
        {"/home/a b/Mes Applis/ostrel", "\"/home/a b/Mes Applis/ostrel\""},
        {"/opt/it's", "\"/opt/it's\""},
        {"/opt/say \"hi\"", "\"/opt/say \\\\\"hi\\\\\"\""},
        {"/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%", "/opt/100%%"},
        {"/opt/50% off", "\"/opt/50%% off\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        auto q = exec_argument(c.arg);
        // Every argument in the table can be written; only the newline and tab cases after the
        // loop give nothing.
        ASSERT_TRUE(q.has_value()) << c.arg;
        EXPECT_EQ(*q, c.written) << c.arg;
    }
    EXPECT_FALSE(exec_argument("/opt/new\nline").has_value());
    EXPECT_FALSE(exec_argument("/opt/tab\there").has_value());
}

TEST(AutostartEntry, WholeEntryIsValidForAPathWithBlanks) {
    auto text = autostart_entry("/home/a b/Mes Applis/ostrel", {"--minimized"});
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\nExec=\"/home/a b/Mes Applis/ostrel\" --minimized\n"), std::string::npos) << *text;
    // The written entry must also read back as enabled.
    EXPECT_TRUE(autostart_entry_enabled(*text));

    // desktop-file-validate must accept it.
    auto dir = std::filesystem::temp_directory_path() / ("ostrel-autostart-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "ostrel.desktop";
    std::ofstream(file) << *text;
    std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
    // Standard error goes into the same pipe, so the validator's warnings are caught too: exit
    // code 0 alone is not enough, the output must be empty.
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int rc = ::pclose(p);
    // The folder is removed before the expectations, so a failing check leaves no files behind.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "");
}

TEST(AutostartEntry, HiddenEntryIsValidAndSwitchedOff) {
    // The third argument true writes the switched-off form, which autostart_entry_enabled must
    // read as disabled.
    auto text = autostart_entry("/usr/bin/ostrel", {"--minimized"}, true);
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(autostart_entry_enabled(*text));
    auto file = std::filesystem::temp_directory_path() / ("ostrel-hidden-" + std::to_string(::getpid()) + ".desktop");
    std::ofstream(file) << *text;
    int rc = std::system(("desktop-file-validate '" + file.string() + "' >/dev/null 2>&1").c_str());
    std::filesystem::remove(file);
    EXPECT_EQ(rc, 0) << *text;
}

TEST(AutostartEntry, EnabledState) {
    struct Case {
        const char* text;
        bool enabled;
    };
    // Only keys in the [Desktop Entry] group count: Hidden in another group or in a comment leaves
    // the entry enabled, and blanks around the equals sign and the value are ignored.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true \n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=x\n", true},
        {"# Hidden=true\n[Desktop Entry]\nExec=x\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(autostart_entry_enabled(c.text), c.enabled) << c.text;
}
