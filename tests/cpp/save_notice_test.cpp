#include "platform/save_notice.h"

#include <gtest/gtest.h>

#include <string>

using ostrel::downloads::failed_notice;
using ostrel::downloads::saved_notice;

namespace {

// FIRST STRONG ISOLATE, LEFT-TO-RIGHT ISOLATE, POP DIRECTIONAL ISOLATE.
const std::string FSI = "\xE2\x81\xA8", LRI = "\xE2\x81\xA6", PDI = "\xE2\x81\xA9";

std::string fsi(const std::string& s) { return FSI + s + PDI; }

}  // namespace

// Each name and each part of its folder reads in its own direction, apart
// from the sentence and from each other; nothing inside can end its
// isolate early or reorder it.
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
        EXPECT_EQ(saved.body, c.body) << "for \"" << c.name << "\" in \"" << c.folder << "\"";
        const auto failed = failed_notice(c.name, c.folder);
        EXPECT_EQ(failed.title, "Enregistrement impossible");
        const std::string failed_body =
            c.body.substr(0, c.body.find(" dans ")) + " n’a pas pu être enregistré" + c.body.substr(c.body.find(" dans ")) + ".";
        EXPECT_EQ(failed.body, failed_body) << "for \"" << c.name << "\" in \"" << c.folder << "\"";
    }
}
