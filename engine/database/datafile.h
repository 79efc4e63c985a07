// The game database files: where they are and how they are read.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "engine/database/records.h"
#include "engine/run/run_state.h"
#include "platform/os.h"

// The data-file paths, built once at start-up, and the cfg record: the
// database's part of the run record.
inline mystring& cfg_path = the_run.database.cfg_path;
inline mystring& main_path = the_run.database.main_path;
inline mystring& verify_path = the_run.database.verify_path;
inline mystring& wipe_path = the_run.database.wipe_path;
inline mystring (&ovl_paths)[ovl_slots] = the_run.database.ovl_paths;
inline cfg_record& the_cfg = the_run.database.cfg;

mystring make_data_path(const char* name, const char* dir, size_t dir_len, int add_sep);
// The directory of the database: PURGATEX (purgatex_setting) when set; else the program's own
// directory, unless it holds no purgatex.cfg and the machine's place does.
mystring choose_data_dir(const char* purgatex, const char* program, const char* machine);
void setup_data_paths();
// The same with machine_dir as the machine's place ("": none), so that a
// test does not depend on what this machine holds there.
void setup_data_paths(const char* machine_dir);
// The directory of the database in use as its paths name it, ending in the
// separator; empty when the bare names (the current directory) are used.
mystring database_dir();
// What a user whose purgatex.cfg cannot be opened is told below "Cannot
// open config file": where it was looked for (the same choice as
// choose_data_dir) and what to do. status is that of opening it.
mystring database_lookup_text(const char* purgatex, const char* program, const char* machine, int status);

os_file* open_for_read(const char* path, int* status);
// Reads from *pos on and moves *pos past the bytes that arrived.
size_t read_descrambled(void* buf, size_t item_size, size_t item_count, os_file* f, int64_t* pos);

int read_config(const char* path, cfg_record* r);
int read_main_entries(const char* path, uint16_t count, main_entry* buf);
int read_verify_record(const char* path, uint16_t game_number, verify_record* r);
// buf holds locator.name_count * 13 bytes.
int read_game_file_names(const ovl_locator& loc, char* buf);
