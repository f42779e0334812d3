// File names for saved attachments. The name comes from the sender of a
// message, so it is untrusted: it must name one file inside the download
// folder, never a path, and never a hidden or unprintable name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::downloads {

// Used when nothing usable is left of the suggested name.
inline constexpr std::string_view kFallbackName = "fichier";

// Longest name kept, in bytes, leaving room below the usual 255-byte limit
// of file systems for a " (n)" suffix.
inline constexpr std::size_t kMaxNameBytes = 200;

// The name to save a file under, from the name the page suggested:
// - only the last path component is kept ("/" and "\" both separate);
// - the whole of `suggested` counts, NUL bytes included: each control
//   character (C0, DEL, C1, and the line and paragraph separators U+2028
//   and U+2029) and each direction control or mark (U+061C,
//   U+200E, U+200F, U+202A-U+202E, U+2066-U+2069, which would make
//   "rapport" U+202E "fdp.exe" read "rapportexe.pdf" in a file manager)
//   becomes "_", and bytes that are not UTF-8 become U+FFFD; other text
//   stays as it is;
// - leading dots and spaces and trailing spaces and dots are removed, so
//   that "." and ".." and hidden names cannot result;
// - a name longer than kMaxNameBytes is shortened at a character boundary,
//   keeping a short extension;
// - an empty result becomes kFallbackName;
// - on Windows, the characters <>:"|?* become "_" and a device name (CON,
//   NUL, COM1, LPT1, … with or without an extension) gets a "_" before it.
std::string safe_file_name(std::string_view suggested);

// `text` with each control character and each direction control or mark
// replaced by "_" and bytes that are not UTF-8 by U+FFFD, as in a safe
// name (above).
std::string printable_text(std::string_view text);

// The n-th alternative of a safe name when it is taken: " (n)" goes before
// the extension ("a.txt" -> "a (1).txt", "a" -> "a (1)"). n = 0 gives the
// name itself.
std::string numbered_name(std::string_view name, unsigned n);

// A name taken in a folder: an empty file that only we created.
struct ReservedFile {
    std::string path;
    std::uint64_t device = 0, inode = 0;
};

// Takes the first free alternative of the safe name `name` in `dir` by
// creating it exclusively (O_CREAT | O_EXCL on Linux, CREATE_NEW on Windows;
// links and reparse points not followed): whatever
// already has that name, a dangling link included, is left alone and the
// next alternative is tried, and no other process can take the same name
// between the check and the creation. Nothing when no name can be created;
// `error` then says why.
std::optional<ReservedFile> reserve_file(const std::string& dir, std::string_view name, std::string& error);

// Removes a reserved file if it is still the empty file reserve_file made
// (a failed save); leaves anything else in place.
void release_file(const ReservedFile& file);

}  // namespace ostrel::downloads
