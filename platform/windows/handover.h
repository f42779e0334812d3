#pragma once
// The single-instance hand-over as it travels in a WM_COPYDATA message:
// UTF-16 text holding the working folder, then for each argument (the
// program path included) a NUL and the argument. No Windows headers here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::windows_backend {

// The dwData tag of our hand-over messages ("OSTR").
inline constexpr std::uintptr_t kHandoverTag = 0x4F535452;
// Longer hand-overs are refused.
inline constexpr std::size_t kMaxHandoverBytes = 256 * 1024;

struct Handover {
    std::string working_folder;       // UTF-8
    std::vector<std::string> args;    // UTF-8, program path first
};

std::u16string encode_handover(std::u16string_view working_folder, const std::vector<std::u16string>& args);

// Reads a received message defensively: nothing unless it is an even
// number of bytes, at most kMaxHandoverBytes, holds at least one NUL (the
// program path is always sent) and is valid UTF-16.
std::optional<Handover> decode_handover(const void* data, std::size_t bytes);

// UTF-16 to UTF-8; nothing for an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

}  // namespace ostrel::windows_backend
