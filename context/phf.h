#pragma once
// Perfect hashing over a fixed set of texts, shared by the table generator
// and the lookups at run time: one hash, one displacement step, one compare.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

uint64_t phf_hash(uint64_t key, std::string_view text);

// The slot of `text` among `count` slots (count > 0, disps not empty).
inline size_t phf_slot(uint64_t key, std::span<const uint32_t> disps, size_t count,
                       std::string_view text) {
  const uint64_t h = phf_hash(key, text);
  const uint32_t bucket = static_cast<uint32_t>((h >> 32) % disps.size());
  return (static_cast<uint64_t>(static_cast<uint32_t>(h)) + disps[bucket]) % count;
}

struct PhfLayout {
  uint64_t key = 0;
  std::vector<uint32_t> disps;
  std::vector<size_t> slot_of;  // slot of each input text, in input order
};

// Finds a key and displacements that put every text on its own slot.
// Texts must be distinct and not empty as a set.
std::optional<PhfLayout> build_phf(const std::vector<std::string>& texts);

}  // namespace ostrel
