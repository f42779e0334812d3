/*
 * Builds and evaluates a perfect hash over a fixed list of texts. phf_hash mixes a 64-bit key with
 * a text. build_phf tries keys from 1 upward, splitting each key's hashes into buckets by their
 * high 32 bits, and gives each bucket a displacement that shifts its members' low-32-bit slots
 * onto free ones. phf_slot in the header repeats this split at lookup, so the two must divide the
 * hash the same way.
 */
#include "context/phf.h"

#include <algorithm>

namespace ostrel {

uint64_t phf_hash(uint64_t key, std::string_view text) {
  // FNV-1a over the key's bytes then the text, finished with a 64-bit mixer
  // so that both halves of the result are usable.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 8; ++i) {
    h ^= (key >> (8 * i)) & 0xff;
    h *= 0x100000001b3ULL;
  }
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::optional<PhfLayout> build_phf(const std::vector<std::string>& texts) {
  const size_t n = texts.size();
  if (n == 0) return std::nullopt;
  // About two texts per bucket: 5 texts give 3 buckets, 1 text gives 1 bucket.
  const size_t buckets = std::max<size_t>(1, (n + 1) / 2);
  for (uint64_t key = 1; key < 100000; ++key) {
    std::vector<std::vector<size_t>> members(buckets);
    std::vector<uint64_t> hashes(n);
    for (size_t i = 0; i < n; ++i) {
      hashes[i] = phf_hash(key, texts[i]);
      members[(hashes[i] >> 32) % buckets].push_back(i);
    }
    std::vector<size_t> order(buckets);
    for (size_t b = 0; b < buckets; ++b) order[b] = b;
    // The largest buckets are placed first, while most slots are still free. stable_sort keeps
    // buckets of equal size in index order, so a given key always yields the same layout.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].size() > members[b].size(); });
    PhfLayout layout{key, std::vector<uint32_t>(buckets, 0), std::vector<size_t>(n, 0)};
    std::vector<bool> taken(n, false);
    bool ok = true;
    for (size_t b : order) {
      // Empty buckets keep displacement 0.
      if (members[b].empty()) continue;
      bool placed = false;
      // Displacements run from 0 to n-1. A bucket fits only when every member lands on a slot that
      // is neither taken nor already chosen by an earlier member of the same bucket.
      for (uint32_t d = 0; d < n && !placed; ++d) {
        std::vector<size_t> slots;
        bool fits = true;
        for (size_t i : members[b]) {
          size_t s = (static_cast<uint32_t>(hashes[i]) + static_cast<uint64_t>(d)) % n;
          if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(s);
        }
        if (!fits) continue;
        for (size_t j = 0; j < slots.size(); ++j) {
          taken[slots[j]] = true;
          layout.slot_of[members[b][j]] = slots[j];
        }
        layout.disps[b] = d;
        placed = true;
      }
      // If any bucket fits nowhere, this key is abandoned and the next key is tried. If no key up
      // to 99999 works, the result is empty.
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return layout;
  }
  return std::nullopt;
}

}  // namespace ostrel
