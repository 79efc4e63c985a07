// Dealing with a found game: its files found, asked about, deleted (the
// programs overwritten with the notice program first, with -w), logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/database/identify.h"
#include "engine/scan/walk.h"

void handle_found_game(os_dir* dir, dir_entry& entry, const identified_game& game, const char* dir_prefix);
void handle_archive_game(const dir_entry& entry, const identified_game& game, const archive_context& archive);
size_t find_game_files(os_dir* dir, const char* dir_prefix, const char* main_name, const verify_record& rec,
                       int64_t* total_size, dir_listing* out);
int64_t delete_game_files(os_dir* dir, const char* dir_prefix, dir_listing& list, int64_t* bytes);
// `name` is what is shown and tested against the exclusion list: a name in
// dir_prefix, or with dir_prefix null the full path. The file itself is
// `dir_name` in `dir` (the name the listing gave) when given, else `name`.
int delete_file(os_dir* dir, const char* name, const char* dir_prefix, int wipe, const char* dir_name = nullptr);
int empty_directory(const char* path);
