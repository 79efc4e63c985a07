// The stamp index: a fixed-capacity hash table in one memory block, from a
// main stamp to its game number.
#pragma once

#include <cstdint>

#include "engine/run/run_state.h"

struct index_node {
  uint16_t flags;  // bit 0: holds a key
  index_node* next;
  // key_size bytes of key, then data_size bytes of data follow.
};

struct index_header {
  index_header* self;
  uint16_t bucket_count;
  uint16_t capacity;
  uint16_t bucket_mask;
  uint16_t data_size;
  uint16_t key_size;
  index_node* free_list;
  uint16_t used_count;
  uint32_t total_size;
  uint16_t node_size;
  index_node** buckets;
  index_node* nodes;
};

typedef index_header stamp_index;

int index_size(uint16_t capacity, uint16_t data_size, uint16_t key_size, uint16_t* bucket_count, uint32_t* block_size);
int index_create(uint16_t capacity, uint16_t data_size, uint16_t key_size, void* block, uint16_t* bucket_count,
                 uint32_t* block_size, stamp_index** table);
void index_reset(stamp_index* t);
index_node** index_bucket(stamp_index* t, const void* key);
void* index_find(stamp_index* t, const void* key);
int index_insert(stamp_index* t, const void* key, const void* data);

// The table identify_game searches; built once at start-up (the
// database's part of the run record).
inline stamp_index*& the_stamp_index = the_run.database.stamp_index;
void build_stamp_index();
