// The stamp index: one memory block holding, in order, the header, the
// bucket heads, capacity + 1 nodes and a 6-byte reserve. Built once from
// main.ovl and then only searched.
#include "engine/database/stamp_index.h"

#include <cstring>
#include <memory>

#include "base/memory.h"
#include "engine/database/datafile.h"
#include "engine/run/run_state.h"


namespace {

const uint32_t index_reserve = 6;

// Key and data follow the flags and the link inside a node.
uint8_t* node_key(index_node* n) { return reinterpret_cast<uint8_t*>(n + 1); }

index_node* node_at(stamp_index* t, uint32_t i) {
  return reinterpret_cast<index_node*>(reinterpret_cast<uint8_t*>(t->nodes) + static_cast<size_t>(i) * t->node_size);
}

bool is_valid(const stamp_index* t) { return t && t->self == t; }

// Flags, link, key and data, rounded up so that every node's link stays
// aligned.
size_t node_size_for(uint16_t key_size, uint16_t data_size) {
  size_t align = alignof(index_node);
  return (sizeof(index_node) + key_size + data_size + align - 1) / align * align;
}

}  // namespace

int index_size(uint16_t capacity, uint16_t data_size, uint16_t key_size, uint16_t* bucket_count,
               uint32_t* block_size) {
  uint16_t requested = *bucket_count;
  if (requested == 0) return 2;
  uint16_t top = 0x8000;
  while (!(requested & top)) top >>= 1;
  int result = 0;
  if (requested != top) {
    *bucket_count = top;
    result = 1;
  }
  size_t node_size = node_size_for(key_size, data_size);
  uint64_t size = (static_cast<uint64_t>(capacity) + 1) * node_size +
                  static_cast<uint64_t>(*bucket_count) * sizeof(index_node*) + sizeof(index_header) + index_reserve;
  // A data width so large that the block would not fit a 32-bit size
  // leaves no size to work with: reported like a request for no buckets.
  if (size > 0xFFFFFFFFu || node_size > 0xFFFF) return 2;
  *block_size = static_cast<uint32_t>(size);
  return result;
}

int index_create(uint16_t capacity, uint16_t data_size, uint16_t key_size, void* block, uint16_t* bucket_count,
                 uint32_t* block_size, stamp_index** table) {
  uint32_t needed = 0;
  int result = index_size(capacity, data_size, key_size, bucket_count, &needed);
  // No size was worked out: there is nothing to check the block against.
  if (result == 2) return 2;
  if (!block || *block_size < needed) return 3;

  stamp_index* t = static_cast<stamp_index*>(block);
  t->self = t;
  t->bucket_count = *bucket_count;
  t->capacity = capacity;
  t->bucket_mask = static_cast<uint16_t>(*bucket_count - 1);
  t->data_size = data_size;
  t->key_size = key_size;
  t->total_size = needed;
  t->node_size = static_cast<uint16_t>(node_size_for(key_size, data_size));
  t->buckets = reinterpret_cast<index_node**>(t + 1);
  t->nodes = reinterpret_cast<index_node*>(t->buckets + t->bucket_count);
  *table = t;
  index_reset(t);
  *block_size = needed;
  return result;
}

void index_reset(stamp_index* t) {
  if (!is_valid(t)) return;
  t->used_count = 0;
  for (uint32_t b = 0; b < t->bucket_count; b++) t->buckets[b] = nullptr;
  uint32_t nodes = static_cast<uint32_t>(t->capacity) + 1;
  for (uint32_t i = 0; i < nodes; i++) {
    index_node* n = node_at(t, i);
    n->flags = 0;
    n->next = i + 1 < nodes ? node_at(t, i + 1) : nullptr;
  }
  t->free_list = node_at(t, 0);
}

index_node** index_bucket(stamp_index* t, const void* key) {
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint16_t h = 0;
  for (int w = 0; w < t->key_size / 2; w++) h ^= static_cast<uint16_t>(k[2 * w] | (k[2 * w + 1] << 8));
  uint16_t b = static_cast<uint16_t>((h ^ (h >> 8)) & t->bucket_mask);
  return &t->buckets[b];
}

void* index_find(stamp_index* t, const void* key) {
  if (!is_valid(t)) return nullptr;
  index_node** head = index_bucket(t, key);
  if (t->key_size != 2 && t->key_size != 4 && t->key_size != 6) return nullptr;
  for (index_node* n = *head; n; n = n->next)
    if (std::memcmp(node_key(n), key, t->key_size) == 0) return node_key(n) + t->key_size;
  return nullptr;
}

int index_insert(stamp_index* t, const void* key, const void* data) {
  if (!is_valid(t)) return 4;
  if (index_find(t, key)) return 7;
  if (t->used_count == t->capacity || !t->free_list) return 9;
  index_node* n = t->free_list;
  t->free_list = n->next;
  n->flags |= 1;
  std::memcpy(node_key(n), key, t->key_size);
  index_node** head = index_bucket(t, key);
  n->next = *head;
  *head = n;
  std::memcpy(node_key(n) + t->key_size, data, t->data_size);
  t->used_count++;
  return 0;
}

void build_stamp_index() {
  const cfg_record& c = the_cfg;
  uint16_t capacity = static_cast<uint16_t>(c.game_count - c.deleted_count - c.duplicate_count + 5);
  uint16_t buckets = capacity;
  // Counts that add up to no room at all (a damaged cfg record) still give
  // a table: one bucket and no place, so every entry is left out as a full
  // table leaves out its surplus.
  if (buckets == 0) buckets = 1;
  uint32_t size = 0;
  index_size(capacity, 2, stamp_size, &buckets, &size);
  // Rebuilding (tests do) must not leave the old table behind.
  if (the_stamp_index) myfree(the_stamp_index);
  the_stamp_index = nullptr;
  void* block = mymalloc(size);
  stamp_index* table = nullptr;
  index_create(capacity, 2, stamp_size, block, &buckets, &size, &table);
  the_stamp_index = table;

  if (c.game_count == 0) return;
  // Given back on every way out, a fatal report caught by a test included.
  std::unique_ptr<main_entry, void (*)(void*)> buffer(
      static_cast<main_entry*>(mymalloc(static_cast<uint32_t>(c.game_count) * main_entry_size)), myfree);
  main_entry* entries = buffer.get();
  read_main_entries(main_path.c_str(), c.game_count, entries);
  for (uint32_t i = c.game_count; i >= 1; i--) {
    const main_entry& e = entries[i - 1];
    if (e.game_number == 0) continue;
    if (e.game_number != i) fe_fatal("Data error in main file", nullptr);
    uint8_t data[2];
    put_le16(data, static_cast<uint16_t>(i));
    index_insert(table, e.main_stamp, data);  // 7 (repeated stamp) and 9 (full) leave the entry out
  }
}
