// The exclusion list: names of games and files the search leaves alone.
#pragma once

#include "engine/scan/walk.h"

unsigned load_exclusion_list(const char* file_name);
int is_excluded(const char* name);
// A listed file is excluded by its name or by its short name.
int is_entry_excluded(const dir_entry& e);
// Back to no list at all (for tests).
void clear_exclusion_list();
