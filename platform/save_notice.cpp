/*
 * Builds the notice title and body for a saved or failed attachment. The file name and each folder
 * part are wrapped in Unicode isolates so that none can reorder the sentence around them. The
 * folder as a whole is kept left to right, and each body opens with a left-to-right mark.
 */
#include "platform/save_notice.h"

#include "platform/download_name.h"

namespace ostrel::downloads {

namespace {

constexpr std::string_view kLeftToRightIsolate = "\xE2\x81\xA6";  // U+2066
constexpr std::string_view kFirstStrongIsolate = "\xE2\x81\xA8";  // U+2068
constexpr std::string_view kPopIsolate = "\xE2\x81\xA9";          // U+2069
constexpr std::string_view kLeftToRightMark = "\xE2\x80\x8E";     // U+200E

}  // namespace

std::string isolated_name(std::string_view name) {
    return std::string(kFirstStrongIsolate) + printable_text(name) + std::string(kPopIsolate);
}

std::string isolated_folder(std::string_view folder) {
    std::string out(kLeftToRightIsolate);
    // Splits at each '/'. An empty part, from a leading, doubled or trailing slash, adds no
    // isolate, but its slash is kept: "/home//x" gives "/", isolated "home", "//", then isolated
    // "x", all inside one left-to-right isolate.
    for (std::size_t start = 0;;) {
        const std::size_t slash = folder.find('/', start);
        const std::string_view part = folder.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!part.empty()) out += isolated_name(part);
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out + std::string(kPopIsolate);
}

NoticeText saved_notice(std::string_view name, std::string_view folder) {
    return {"Fichier enregistré",
            std::string(kLeftToRightMark) + isolated_name(name) + " dans " + isolated_folder(folder)};
}

NoticeText failed_notice(std::string_view name, std::string_view folder) {
    return {"Enregistrement impossible", std::string(kLeftToRightMark) + isolated_name(name) +
                                             " n’a pas pu être enregistré dans " + isolated_folder(folder) + "."};
}

}  // namespace ostrel::downloads
