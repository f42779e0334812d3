#include "platform/save_notice.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/cpp/paragraph_direction.h"

using ostrel::testing::paragraph_direction;
using ostrel::downloads::failed_notice;
using ostrel::downloads::saved_notice;

namespace {

// FIRST STRONG ISOLATE, LEFT-TO-RIGHT ISOLATE, POP DIRECTIONAL ISOLATE,
// LEFT-TO-RIGHT MARK.
const std::string FSI = "\xE2\x81\xA8", LRI = "\xE2\x81\xA6", PDI = "\xE2\x81\xA9", LRM = "\xE2\x80\x8E";

std::string fsi(const std::string& s) { return FSI + s + PDI; }

}  // namespace

// Each name and each part of its folder reads in its own direction, apart
// from the sentence and from each other; nothing inside can end its
// isolate early or reorder it. The sentence begins with a left-to-right
// mark, so that a notification service, which lays a text out by its
// first strong letter, isolated or not, reads it left to right.
TEST(SaveNotice, TheNameAndEachPartOfItsFolderAreIsolated) {
    const std::string report = "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1 \xD9\x85\xD8\xA7\xD9\x84\xD9\x8A";  // تقرير مالي
    const std::string downloads = "\xD8\xAA\xD9\x86\xD8\xB2\xD9\x8A\xD9\x84\xD8\xA7\xD8\xAA";  // تنزيلات
    const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";                           // שלום
    const struct {
        std::string name, folder, body;
    } cases[] = {
        {"rapport.pdf", "~/Téléchargements", fsi("rapport.pdf") + " dans " + LRI + fsi("~") + "/" + fsi("Téléchargements") + PDI},
        {report + ".pdf", "~/Downloads", fsi(report + ".pdf") + " dans " + LRI + fsi("~") + "/" + fsi("Downloads") + PDI},
        // A right-to-left override or an isolate's end in the name would
        // reorder the sentence: replaced as in a saved name.
        {"rapport\xE2\x80\xAE" "fdp.exe", "~/dl", fsi("rapport_fdp.exe") + " dans " + LRI + fsi("~") + "/" + fsi("dl") + PDI},
        {"a" + PDI + "b\xE2\x80\x8F" "c\n.txt", "~/dl", fsi("a_b_c_.txt") + " dans " + LRI + fsi("~") + "/" + fsi("dl") + PDI},
        // A folder with right-to-left parts and numbers after them stays in
        // the order of its path, from the root.
        {"a.txt", "/home/" + shalom + "/" + downloads + "/2024",
         fsi("a.txt") + " dans " + LRI + "/" + fsi("home") + "/" + fsi(shalom) + "/" + fsi(downloads) + "/" + fsi("2024") + PDI},
        {"a.txt", "~/" + downloads + "\xE2\x80\xAE" "x", fsi("a.txt") + " dans " + LRI + fsi("~") + "/" + fsi(downloads + "_x") + PDI},
    };
    for (const auto& c : cases) {
        const auto saved = saved_notice(c.name, c.folder);
        EXPECT_EQ(saved.title, "Fichier enregistré");
        EXPECT_EQ(saved.body, LRM + c.body) << "for \"" << c.name << "\" in \"" << c.folder << "\"";
        EXPECT_EQ(paragraph_direction(saved.title), "ltr");
        EXPECT_EQ(paragraph_direction(saved.body), "ltr") << "for \"" << c.name << "\" in \"" << c.folder << "\"";
        const auto failed = failed_notice(c.name, c.folder);
        EXPECT_EQ(failed.title, "Enregistrement impossible");
        const std::string failed_body =
            c.body.substr(0, c.body.find(" dans ")) + " n’a pas pu être enregistré" + c.body.substr(c.body.find(" dans ")) + ".";
        EXPECT_EQ(failed.body, LRM + failed_body) << "for \"" << c.name << "\" in \"" << c.folder << "\"";
        EXPECT_EQ(paragraph_direction(failed.title), "ltr");
        EXPECT_EQ(paragraph_direction(failed.body), "ltr") << "for \"" << c.name << "\" in \"" << c.folder << "\"";
    }
}

// What the mark is for: Pango, as a notification service uses it, takes a
// paragraph's direction from its first strong letter even inside an
// isolate, so the same sentence without the mark reads right to left.
TEST(SaveNotice, WithoutTheMarkARightToLeftNameTurnsTheSentence) {
    const std::string report = "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1";  // تقرير
    const std::string body = saved_notice(report + ".pdf", "~/Downloads").body;
    ASSERT_EQ(body.rfind(LRM, 0), 0u);
    EXPECT_EQ(paragraph_direction(body.substr(LRM.size())), "rtl");
    EXPECT_EQ(paragraph_direction(body), "ltr");
}
