#include "engine/database/stamp_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "engine/database/identify.h"
#include "engine/database/test_database.h"

namespace {

// A table in a block of its own, freed at the end.
struct table_block {
  // Owns the memory; t points into it, so t is dead once the block is freed.
  void* block = nullptr;
  stamp_index* t = nullptr;
  uint32_t size = 0;
  uint16_t buckets = 0;
  // Asks for as many buckets as nodes and lets index_size round that down in place; 0 (exact) and
  // 1 (rounded) both count as success. index_create then gets the rounded count. It is handed a
  // copy of the size, so that size keeps what index_size reported.
  table_block(uint16_t capacity, uint16_t key_size, uint16_t data_size = 2) {
    buckets = capacity;
    EXPECT_LE(index_size(capacity, data_size, key_size, &buckets, &size), 1);
    block = mymalloc(size);
    uint32_t offered = size;
    EXPECT_LE(index_create(capacity, data_size, key_size, block, &buckets, &offered, &t), 1);
  }
  ~table_block() { myfree(block); }
};

// Reads the number low byte first, the order insert_game writes: {7, 0} gives 7. The pointer must
// not be null, so a lookup that may miss has to be checked before it is passed here.
uint16_t game_of(const void* data) {
  const uint8_t* d = static_cast<const uint8_t*>(data);
  return static_cast<uint16_t>(d[0] | (d[1] << 8));
}

// Passes on the code of index_insert: 0 stored, 7 key already present, 9 table full, 4 not a
// table. Game 300 is stored as 0x2C, 0x01.
int insert_game(stamp_index* t, const stamp6& key, uint16_t game) {
  uint8_t d[2] = {static_cast<uint8_t>(game), static_cast<uint8_t>(game >> 8)};
  return index_insert(t, key.b, d);
}

// Result 1 says the request was rounded down, 0 that it was a power of two already. For 6101 the
// next power, 8192, is too large, so 4096 is used; 32768 is the highest power 16 bits can hold.
TEST(index_size, bucket_count_is_the_largest_power_of_two_not_above_the_request) {
  struct size_case {
    uint16_t requested;
    uint16_t buckets;
    int result;
  };
  for (const size_case& c : {size_case{6101, 4096, 1}, size_case{4096, 4096, 0}, size_case{5, 4, 1},
                             size_case{1, 1, 0}, size_case{2, 2, 0}, size_case{3, 2, 1}, size_case{65535, 32768, 1},
                             size_case{32768, 32768, 0}}) {
    // The bucket count is both input and output, so each case works on its own copy.
    uint16_t b = c.requested;
    uint32_t size = 0;
    EXPECT_EQ(index_size(c.requested, 2, 6, &b, &size), c.result) << c.requested;
    EXPECT_EQ(b, c.buckets) << c.requested;
    EXPECT_GT(size, 0u);
  }
}

TEST(index_size, zero_buckets_is_refused_and_leaves_the_size) {
  uint16_t b = 0;
  uint32_t size = 12345;
  EXPECT_EQ(index_size(10, 2, 6, &b, &size), 2);
  EXPECT_EQ(size, 12345u);
  // Far too small for 11 nodes as well, yet the expected code is 2 and not 3: the bucket count is
  // judged before the block size.
  char block[64];
  stamp_index* t = nullptr;
  uint32_t offered = sizeof block;
  EXPECT_EQ(index_create(10, 2, 6, block, &b, &offered, &t), 2);
  EXPECT_EQ(t, nullptr);
}

TEST(index_create, parts_lie_in_order_inside_one_block) {
  for (uint16_t capacity : {5, 100, 6101}) {
    table_block tb(capacity, 6);
    stamp_index* t = tb.t;
    uint8_t* base = static_cast<uint8_t*>(tb.block);
    ASSERT_EQ(static_cast<void*>(t), tb.block);
    EXPECT_EQ(t->self, t);
    EXPECT_EQ(t->capacity, capacity);
    // With a power of two, count - 1 has all low bits set, so masking a hash always gives a valid
    // bucket: 4 buckets, mask 3.
    EXPECT_EQ(t->bucket_mask, t->bucket_count - 1);
    EXPECT_EQ(t->used_count, 0);
    EXPECT_EQ(t->total_size, tb.size);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(t->buckets), base + sizeof(index_header));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(t->nodes),
              reinterpret_cast<uint8_t*>(t->buckets) + t->bucket_count * sizeof(index_node*));
    // capacity + 1 nodes, then the 6-byte reserve, and nothing more.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(t->nodes) + (capacity + 1u) * t->node_size + 6, base + tb.size);
    EXPECT_GE(t->node_size, sizeof(index_node) + 6 + 2);
    // Nodes lie end to end, so a size that is no multiple of the alignment would misalign the next
    // pointer of later nodes.
    EXPECT_EQ(t->node_size % alignof(index_node), 0u);
    // Every node is on the free list, in address order.
    int free_nodes = 0;
    for (index_node* n = t->free_list; n; n = n->next) {
      EXPECT_EQ(n->flags, 0);
      EXPECT_EQ(reinterpret_cast<uint8_t*>(n), reinterpret_cast<uint8_t*>(t->nodes) + free_nodes * t->node_size);
      free_nodes++;
    }
    // One node more than the capacity: the spare is on the list from the start but is never given
    // to a key.
    EXPECT_EQ(free_nodes, capacity + 1);
  }
}

TEST(index_create, too_small_block_is_left_untouched) {
  uint16_t b = 8;
  uint32_t need = 0;
  index_size(8, 2, 6, &b, &need);
  // The fill pattern makes a write show up, even one made before the size check fails.
  std::vector<uint8_t> block(need, 0xCD);
  uint32_t offered = need - 1;
  stamp_index* t = nullptr;
  b = 8;
  EXPECT_EQ(index_create(8, 2, 6, block.data(), &b, &offered, &t), 3);
  EXPECT_EQ(t, nullptr);
  for (uint8_t v : block) ASSERT_EQ(v, 0xCD);
}

TEST(index_insert, results_and_lookups) {
  // Three keys fit, in 2 buckets; the free list starts with four nodes.
  table_block tb(3, 6);
  stamp_index* t = tb.t;
  EXPECT_EQ(insert_game(t, make_stamp(1), 10), 0);
  EXPECT_EQ(insert_game(t, make_stamp(2), 20), 0);
  EXPECT_EQ(insert_game(t, make_stamp(1), 99), 7);  // present: nothing changes
  EXPECT_EQ(game_of(index_find(t, make_stamp(1).b)), 10);
  EXPECT_EQ(insert_game(t, make_stamp(3), 30), 0);
  EXPECT_EQ(t->used_count, 3);
  EXPECT_EQ(insert_game(t, make_stamp(4), 40), 9);  // full: the spare node stays unused
  EXPECT_EQ(t->used_count, 3);
  EXPECT_EQ(index_find(t, make_stamp(4).b), nullptr);
  ASSERT_NE(t->free_list, nullptr);
  EXPECT_EQ(t->free_list->next, nullptr);
  EXPECT_EQ(game_of(index_find(t, make_stamp(2).b)), 20);
  EXPECT_EQ(game_of(index_find(t, make_stamp(3).b)), 30);

  // A key differing in its last byte only is another key.
  stamp6 near = make_stamp(2);
  // Flipping the top bit of the last byte changes only bits 7 and 15 of the folded hash. With 2
  // buckets the mask is 1, so both keys fall into the same bucket and only comparing the whole key
  // tells them apart.
  near.b[5] ^= 0x80;
  EXPECT_EQ(index_find(t, near.b), nullptr);

  index_reset(t);
  EXPECT_EQ(t->used_count, 0);
  EXPECT_EQ(index_find(t, make_stamp(1).b), nullptr);
  // The key refused above as one too many now fits, since the reset gave the nodes back.
  EXPECT_EQ(insert_game(t, make_stamp(4), 40), 0);

  // A block that is not a table is refused and never searched.
  stamp_index copy = *t;
  // The copy still carries the real bucket and node pointers; self is the only field that gives it
  // away.
  copy.self = nullptr;
  EXPECT_EQ(insert_game(&copy, make_stamp(5), 50), 4);
  EXPECT_EQ(index_find(&copy, make_stamp(4).b), nullptr);
  EXPECT_EQ(index_find(nullptr, make_stamp(4).b), nullptr);
}

TEST(index_bucket, hash_of_the_three_words) {
  table_block tb(300, 6);  // 256 buckets
  stamp_index* t = tb.t;
  ASSERT_EQ(t->bucket_count, 256);
  struct hash_case {
    uint8_t key[6];
    unsigned bucket;
  };
  // h = w0 ^ w1 ^ w2 (little-endian words), bucket = (h ^ h >> 8) & mask
  for (const hash_case& c : {hash_case{{0x34, 0x12, 0x00, 0x00, 0x00, 0x00}, 0x26},
                             hash_case{{0x01, 0x02, 0x01, 0x02, 0x00, 0x00}, 0x00},  // words cancel
                             hash_case{{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 0x12 ^ 0x56 ^ 0x9A ^ 0x34 ^ 0x78 ^ 0xBC},
                             hash_case{{0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, 0x00},
                             hash_case{{0x00, 0x12, 0x00, 0x00, 0x00, 0x00}, 0x12},
                             hash_case{{0xFF, 0x00, 0x00, 0xFF, 0x0F, 0xF0}, 0xFF}}) {
    // For the first key h is 0x1234, and 0x1234 ^ 0x12 = 0x1226, masked with 0xFF gives 0x26. With
    // 256 buckets the result is simply the xor of all six key bytes.
    EXPECT_EQ(index_bucket(t, c.key) - t->buckets, static_cast<long>(c.bucket));
  }
  // A key whose words cancel lands in bucket 0 and is still found.
  const uint8_t zero_hash[6] = {0x01, 0x02, 0x01, 0x02, 0x00, 0x00};
  const uint8_t data[2] = {7, 0};
  EXPECT_EQ(index_insert(t, zero_hash, data), 0);
  EXPECT_EQ(t->buckets[0] != nullptr, true);
  EXPECT_EQ(game_of(index_find(t, zero_hash)), 7);
}

TEST(index_bucket, last_inserted_stands_first_in_its_chain) {
  table_block tb(5, 6);  // 4 buckets
  stamp_index* t = tb.t;
  // Same bucket: the words xor to the same value.
  const uint8_t a[6] = {1, 0, 0, 0, 0, 0}, b[6] = {0, 0, 1, 0, 0, 0}, c[6] = {0, 0, 0, 0, 1, 0};
  const uint8_t da[2] = {1, 0}, db_[2] = {2, 0}, dc[2] = {3, 0};
  index_insert(t, a, da);
  index_insert(t, b, db_);
  index_insert(t, c, dc);
  // index_bucket returns the address of the bucket's slot, not the first node, so the chain is
  // read through *head.
  index_node** head = index_bucket(t, a);
  ASSERT_EQ(head, index_bucket(t, b));
  std::vector<uint16_t> order;
  for (index_node* n = *head; n; n = n->next) {
    EXPECT_EQ(n->flags & 1, 1);
    // n + 1 steps over the node header to the key, and 6 more bytes reach the data.
    order.push_back(game_of(reinterpret_cast<uint8_t*>(n + 1) + 6));
  }
  EXPECT_EQ(order, (std::vector<uint16_t>{3, 2, 1}));
  EXPECT_EQ(game_of(index_find(t, a)), 1);
  EXPECT_EQ(game_of(index_find(t, b)), 2);
}

TEST(index_insert, narrow_keys_work_too) {
  for (uint16_t key_size : {2, 4}) {
    table_block tb(50, key_size, 3);
    // Fills the table exactly to its capacity. With key_size 2 only the first two bytes of key
    // count; i alone already keeps the keys distinct.
    for (uint8_t i = 1; i <= 50; i++) {
      const uint8_t key[4] = {i, static_cast<uint8_t>(i * 3), 0, static_cast<uint8_t>(~i)};
      const uint8_t data[3] = {i, 0, static_cast<uint8_t>(i + 1)};
      ASSERT_EQ(index_insert(tb.t, key, data), 0);
    }
    for (uint8_t i = 1; i <= 50; i++) {
      const uint8_t key[4] = {i, static_cast<uint8_t>(i * 3), 0, static_cast<uint8_t>(~i)};
      const uint8_t* d = static_cast<const uint8_t*>(index_find(tb.t, key));
      ASSERT_NE(d, nullptr);
      // The last data byte is the one checked, which fails if the data is cut short or placed at a
      // wrong offset after a narrower key.
      EXPECT_EQ(d[2], i + 1);
    }
  }
}

TEST(index_insert, agrees_with_a_map_on_random_keys) {
  std::mt19937 rng(12345);
  table_block tb(3000, 6);
  std::map<std::string, uint16_t> want;
  for (int i = 0; i < 4000; i++) {
    uint8_t key[6];
    for (uint8_t& k : key) k = static_cast<uint8_t>(rng() % 8);  // small alphabet: many repeats
    std::string s(reinterpret_cast<char*>(key), 6);
    uint16_t game = static_cast<uint16_t>(i + 1);
    uint8_t d[2] = {static_cast<uint8_t>(game), static_cast<uint8_t>(game >> 8)};
    int r = index_insert(tb.t, key, d);
    // Presence is asked before fullness: a key already in a full table must still give 7, not 9.
    // The map keeps the first game number, as the table does.
    if (want.count(s)) {
      EXPECT_EQ(r, 7);
    } else if (want.size() == 3000) {
      EXPECT_EQ(r, 9);
    } else {
      EXPECT_EQ(r, 0);
      want[s] = game;
    }
  }
  EXPECT_EQ(tb.t->used_count, want.size());
  // At most 3000 of the 262144 possible keys are stored, so most of these probes test misses and
  // roughly one in 87 a hit.
  for (int i = 0; i < 20000; i++) {
    uint8_t key[6];
    for (uint8_t& k : key) k = static_cast<uint8_t>(rng() % 8);
    auto it = want.find(std::string(reinterpret_cast<char*>(key), 6));
    void* d = index_find(tb.t, key);
    if (it == want.end()) {
      EXPECT_EQ(d, nullptr);
    } else {
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(game_of(d), it->second);
    }
  }
}

// ---- building from main.ovl ----

struct build_fixture : testing::Test {
  temp_dir dir;
  recording_guard g;
  void SetUp() override { use_data_dir(dir); }
  // Unset again so that later tests do not inherit this test's directory.
  void TearDown() override { set_env("PURGATEX", nullptr); }
  // The files must be in place before read_config, and the_cfg loaded before build_stamp_index.
  // The counts in cfg are written as given, so a test can make them disagree with entries.
  void write_db(const cfg_record& cfg, const std::vector<main_entry>& entries) {
    dir.write("purgatex.cfg", stored(cfg_bytes(cfg)));
    dir.write("main.ovl", stored(main_bytes(entries)));
    read_config(cfg_path.c_str(), &the_cfg);
  }
};

// Number 0 marks a deleted entry; otherwise the build expects the entry's position counted from 1.
main_entry entry(const stamp6& s, uint16_t number) {
  main_entry e{};
  std::memcpy(e.main_stamp, s.b, 6);
  e.game_number = number;
  return e;
}

TEST_F(build_fixture, all_zero_counts_give_an_empty_table_of_five) {
  // No main.ovl at all: with no games it is not read.
  dir.write("purgatex.cfg", stored(cfg_bytes(make_cfg(0))));
  read_config(cfg_path.c_str(), &the_cfg);
  build_stamp_index();
  ASSERT_NE(the_stamp_index, nullptr);
  EXPECT_EQ(the_stamp_index->capacity, 5);
  EXPECT_EQ(the_stamp_index->bucket_count, 4);
  EXPECT_EQ(the_stamp_index->used_count, 0);
  EXPECT_EQ(index_find(the_stamp_index, make_stamp(1).b), nullptr);
  EXPECT_EQ(index_find(the_stamp_index, blank_stamp), nullptr);
  EXPECT_TRUE(g.fe.calls.empty());
}

TEST_F(build_fixture, the_highest_game_number_keeps_a_shared_stamp) {
  std::vector<main_entry> entries;
  for (uint16_t i = 1; i <= 14; i++) entries.push_back(entry(make_stamp(i), i));
  // Stamp 7 now stands at entries 7 and 12, and stamp 12 nowhere. The build runs from the last
  // entry down, so 12 goes in first and entry 7 is turned away as already present.
  entries[12 - 1] = entry(make_stamp(7), 12);
  entries[3 - 1] = entry(make_stamp(3), 0);   // deleted
  entries[9 - 1] = entry(make_stamp(77), 0);  // deleted, its stamp nowhere else
  write_db(make_cfg(14, 1, 2), entries);
  build_stamp_index();
  EXPECT_EQ(game_of(index_find(the_stamp_index, make_stamp(7).b)), 12);
  EXPECT_EQ(game_of(index_find(the_stamp_index, make_stamp(14).b)), 14);
  EXPECT_EQ(game_of(index_find(the_stamp_index, make_stamp(1).b)), 1);
  EXPECT_EQ(index_find(the_stamp_index, make_stamp(3).b), nullptr);
  EXPECT_EQ(index_find(the_stamp_index, make_stamp(77).b), nullptr);
  EXPECT_EQ(index_find(the_stamp_index, make_stamp(12).b), nullptr);
  // distinct stamps among the live entries: 14 - 2 deleted - 1 repeat
  EXPECT_EQ(the_stamp_index->used_count, 11);
  EXPECT_EQ(the_stamp_index->capacity, 14 - 2 - 1 + 5);
}

TEST_F(build_fixture, an_entry_with_another_number_is_a_data_error) {
  std::vector<main_entry> entries;
  for (uint16_t i = 1; i <= 6; i++) entries.push_back(entry(make_stamp(i), i));
  // The fifth entry now claims number 6, which does not match its position.
  entries[5 - 1].game_number = 6;
  write_db(make_cfg(6), entries);
  // An earlier table is given back by the rebuild.
  long before = mallocspace - (the_stamp_index ? static_cast<long>(the_stamp_index->total_size) : 0);
  // The fatal exit arrives as an exception, which exit_code_of turns into its code. The new table
  // already exists by then, hence the_stamp_index can be read below.
  EXPECT_EQ(exit_code_of([] { build_stamp_index(); }), 1);
  EXPECT_EQ(g.fe.messages(), std::vector<std::string>{"Fatal Error: Data error in main file"});
  // Only the table itself is left (it lives until the program ends).
  EXPECT_EQ(mallocspace, before + static_cast<long>(the_stamp_index->total_size));
}

TEST_F(build_fixture, surplus_stamps_are_left_out_without_a_message) {
  // duplicate_count claims 8 repeats that are not there: room for 7 only.
  std::vector<main_entry> entries;
  for (uint16_t i = 1; i <= 10; i++) entries.push_back(entry(make_stamp(i), i));
  write_db(make_cfg(10, 8, 0), entries);
  build_stamp_index();
  // 10 - 8 - 0 + 5 = 7.
  EXPECT_EQ(the_stamp_index->capacity, 7);
  EXPECT_EQ(the_stamp_index->used_count, 7);
  // Built from the last entry down: 10 to 4 are in, 3 to 1 are out.
  EXPECT_NE(index_find(the_stamp_index, make_stamp(4).b), nullptr);
  EXPECT_EQ(index_find(the_stamp_index, make_stamp(3).b), nullptr);
  EXPECT_TRUE(g.fe.messages().empty());
}

TEST_F(build_fixture, counts_that_leave_no_room_give_a_table_that_holds_nothing) {
  // game_count - deleted - duplicates + 5 wraps to 0 in 16 bits.
  std::vector<main_entry> entries;
  for (uint16_t i = 1; i <= 3; i++) entries.push_back(entry(make_stamp(i), i));
  // 3 - 4 - 4 is -5, held as 65531 in 16 bits; adding 5 gives 0. Every stamp is then refused for
  // lack of room, and the build still returns normally.
  write_db(make_cfg(3, 4, 4), entries);
  build_stamp_index();
  ASSERT_NE(the_stamp_index, nullptr);
  EXPECT_EQ(the_stamp_index->capacity, 0);
  EXPECT_EQ(the_stamp_index->used_count, 0);
  EXPECT_EQ(index_find(the_stamp_index, make_stamp(1).b), nullptr);
}

TEST_F(build_fixture, short_main_file_is_fatal) {
  std::vector<main_entry> entries;
  for (uint16_t i = 1; i <= 3; i++) entries.push_back(entry(make_stamp(i), i));
  // The configuration promises four games while main.ovl holds three entries, so the read comes up
  // short.
  write_db(make_cfg(4), entries);
  EXPECT_EQ(exit_code_of([] { build_stamp_index(); }), 1);
  EXPECT_EQ(g.fe.messages(), std::vector<std::string>{"Fatal Error: Main file read error"});
}

}  // namespace
