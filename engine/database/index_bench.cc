// Lookups per second in the stamp index of an 8,000-game database, hits
// and misses, beside std::unordered_map on the same keys. Prints figures;
// build with optimisation (CMAKE_BUILD_TYPE=Release) for numbers that mean
// something.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/memory.h"
#include "engine/database/stamp_index.h"

namespace {

const int games = 8000;
// Each figure times 8000 * 200 = 1,600,000 lookups, enough to lift the loop well above the clock's
// resolution.
const int rounds = 200;

struct key6 {
  uint8_t b[6];
};

// Only six of the eight bytes are copied, so v must start at zero or equal keys could give
// different numbers.
uint64_t as_number(const key6& k) {
  uint64_t v = 0;
  std::memcpy(&v, k.b, 6);
  return v;
}

// Draws n distinct keys. Both calls in main share the seen set, so the second list has no key in
// common with the first and its lookups are sure to miss.
std::vector<key6> make_keys(std::mt19937_64* rng, int n, std::unordered_set<uint64_t>* seen) {
  std::vector<key6> out;
  while (static_cast<int>(out.size()) < n) {
    // Cut to 48 bits before the duplicate test, as a key keeps six bytes; two draws differing only
    // above them would otherwise count as distinct.
    uint64_t v = (*rng)() & 0xFFFFFFFFFFFFull;
    if (!seen->insert(v).second) continue;
    key6 k;
    std::memcpy(k.b, &v, 6);
    out.push_back(k);
  }
  return out;
}

// Runs lookup over the whole list rounds times and divides the number of lookups by the elapsed
// seconds. The hits are summed and handed out through found, which lets main check the results and
// gives the compiler a reason to keep the lookups.
template <class F>
double per_second(const std::vector<key6>& keys, F lookup, long* found) {
  auto start = std::chrono::steady_clock::now();
  long hits = 0;
  for (int r = 0; r < rounds; r++)
    for (const key6& k : keys) hits += lookup(k);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *found = hits;
  return static_cast<double>(keys.size()) * rounds / seconds;
}

}  // namespace

int main() {
  // A fixed seed gives the same keys on every run, so figures from two builds can be compared.
  std::mt19937_64 rng(20240601);
  std::unordered_set<uint64_t> seen;
  std::vector<key6> present = make_keys(&rng, games, &seen);
  std::vector<key6> absent = make_keys(&rng, games, &seen);

  // Sized as the start-up build sizes it: capacity games + 5.
  uint16_t capacity = games + 5;
  uint16_t buckets = capacity;
  uint32_t size = 0;
  // Rounds buckets down to a power of two, here from 8005 to 4096, and works out the block size
  // that mymalloc and index_create need.
  index_size(capacity, 2, 6, &buckets, &size);
  void* block = mymalloc(size);
  stamp_index* table = nullptr;
  index_create(capacity, 2, 6, block, &buckets, &size, &table);
  std::unordered_map<uint64_t, uint16_t> map;
  for (int i = 0; i < games; i++) {
    uint16_t game = static_cast<uint16_t>(i + 1);
    // Low byte first, as build_stamp_index stores it: game 8000 (0x1F40) becomes 0x40, 0x1F.
    uint8_t data[2] = {static_cast<uint8_t>(game), static_cast<uint8_t>(game >> 8)};
    // Neither refusal can occur here: the keys are distinct and 8000 entries fit a capacity of
    // 8005.
    index_insert(table, present[i].b, data);
    map[as_number(present[i])] = game;
  }

  auto in_index = [&](const key6& k) { return index_find(table, k.b) ? 1 : 0; };
  auto in_map = [&](const key6& k) { return map.find(as_number(k)) != map.end() ? 1 : 0; };
  long h1, m1, h2, m2;
  double index_hits = per_second(present, in_index, &h1);
  double index_misses = per_second(absent, in_index, &m1);
  double map_hits = per_second(present, in_map, &h2);
  double map_misses = per_second(absent, in_map, &m2);

  std::printf("stamp index: %d keys, %u buckets, block of %u bytes\n", games, static_cast<unsigned>(buckets),
              static_cast<unsigned>(size));
  std::printf("%-20s %14s %14s\n", "", "hits/s", "misses/s");
  std::printf("%-20s %14.0f %14.0f\n", "stamp index", index_hits, index_misses);
  std::printf("%-20s %14.0f %14.0f\n", "std::unordered_map", map_hits, map_misses);
  // Both must agree, or the figures compare different work.
  if (h1 != h2 || m1 != 0 || m2 != 0 || h1 != static_cast<long>(games) * rounds) {
    std::printf("lookups disagree: %ld %ld %ld %ld\n", h1, h2, m1, m2);
    return 1;
  }
  // The table lies inside this block, so it goes only after the last lookup.
  myfree(block);
  return 0;
}
