// The texts of the notices about a saved attachment. A file name comes from
// the sender and may be written right to left, and so may the user's
// folders: shown raw in a sentence, the bidirectional algorithm would mix
// them with the sentence's words ("pdf dans ~/Téléchargements.تقرير مالي"
// for "تقرير مالي.pdf"). So each is isolated from the sentence, and
// nothing inside can reorder it past its end. A notification service lays
// a text out in the direction of its first strong letter, looking into
// isolates: a sentence that begins with a name begins with a left-to-right
// mark (U+200E) before it. No desktop dependency.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::downloads {

struct NoticeText {
    std::string title, body;
};

// A file name shown in a sentence: between FIRST STRONG ISOLATE (U+2068)
// and POP DIRECTIONAL ISOLATE (U+2069), so that it reads in its own
// direction, with its control characters and direction controls replaced
// as in a saved name (printable_text), so that none can end the isolate
// or reorder the name.
std::string isolated_name(std::string_view name);

// A folder shown in a sentence: its path read part after part, left to
// right, as a path is written ("~/تقارير/2024" stays in that order): the
// whole between LEFT-TO-RIGHT ISOLATE (U+2066) and U+2069, each part
// between "/" isolated as a file name is.
std::string isolated_folder(std::string_view folder);

// "Fichier enregistré": `name` (as saved, its number included) in `folder`,
// both as the user reads them.
NoticeText saved_notice(std::string_view name, std::string_view folder);

// "Enregistrement impossible": `name` could not be saved in `folder`.
NoticeText failed_notice(std::string_view name, std::string_view folder);

}  // namespace ostrel::downloads
