// The search run and the directory walk: each directory's files first, then
// each subdirectory completely, in the order the file system lists them.
//
// Directories are held open and everything below them is reached by name
// relative to them, so that neither depth nor path length is bounded and no
// link is followed. The walk keeps its own stack instead of recursing, and
// one shared prefix buffer, so that memory grows with the depth of the tree
// and not with its number of files.
#include "engine/scan/walk.h"

#include <cstring>
#include <ctime>

#include "engine/database/identify.h"
#include "engine/scan/archive.h"
#include "engine/scan/clean.h"
#include "engine/scan/exclusion.h"
#include "engine/scan/names.h"
#include "engine/scan/readahead.h"
#include "engine/scan/report.h"

namespace {

// Open directory handles the walk keeps at most; deeper levels give theirs
// back and open them again, from the nearest open ancestor, when they need
// them to reach their next subdirectory.
const size_t max_open_dirs = 64;

void fold_case(mystring* s) {
  if (os_fold_case) os_fold_name(s);
}

// The Esc key asks whether to stop; 1 when the answer is yes.
int stop_requested() {
  if (fe_poll_stop() != 27) return 0;
  return fe_ask_yes_no(program_settings.stop_question) == 'y';
}

struct listing_target {
  dir_listing* files;  // null: files are not wanted
  dir_listing* dirs;
};

void collect_entry(void* ctx, const char* name, int kind, const char* short_name) {
  listing_target* t = static_cast<listing_target*>(ctx);
  dir_listing* into = kind == kind_dir ? t->dirs : kind == kind_file ? t->files : nullptr;
  if (!into) return;
  into->emplace_back();
  dir_entry& e = into->back();
  e.name = name;
  fold_case(&e.name);
  if (e.name != name) e.disk_name = name;  // the file is opened by the name as listed
  if (kind == kind_file && short_name && !same_name(short_name, name)) e.short_name = short_name;
  // Size, times and the other attribute bits come from entry_stat, only
  // for the entries that need them.
  e.attrib = kind == kind_dir ? attr_dir : attr_archive;
}

// An entry of a listing a read-ahead worker made, which carries no short
// names (they are the listing's on Windows, where the walk lists itself).
void collect_listed(void* ctx, const char* name, int kind) { collect_entry(ctx, name, kind, nullptr); }

// One read of a directory gives both listings. An unreadable directory gives
// two empty ones.
void list_both(os_dir* dir, dir_listing* files, dir_listing* dirs) {
  if (files) files->clear();
  if (dirs) dirs->clear();
  listing_target t = {files, dirs};
  if (os_dir_list_with_short(dir, collect_entry, &t) != 0) {
    if (files) files->clear();
    if (dirs) dirs->clear();
  }
}

struct walk_level {
  os_dir* dir = nullptr;  // null while given back
  size_t prefix_len = 0;  // this directory's prefix in the shared buffer
  dir_listing subdirs;
  size_t next = 0;  // the next subdirectory to enter
};

struct walk_state {
  myvector<walk_level> levels;
  mystring prefix;  // the deepest level's prefix; shallower ones are its beginnings
  size_t open_count = 0;
  size_t lowest_open = 1;  // no level from 1 below this one holds a handle
  myvector<uint32_t> at;   // where the walk is, told to the read-ahead
};

// Tells the read-ahead which directory the walk has just entered.
void tell_readahead(walk_state& w) {
  w.at.clear();
  for (size_t k = 0; k + 1 < w.levels.size(); ++k) w.at.push_back(static_cast<uint32_t>(w.levels[k].next - 1));
  walk_readahead_at(w.at.data(), w.at.size(), w.levels.back().dir);
}

// The read-ahead ends with the walk, however the walk ends.
struct readahead_guard {
  explicit readahead_guard(os_dir* root) { walk_readahead_start(root); }
  ~readahead_guard() { walk_readahead_stop(); }
};

void close_level(walk_state& w, walk_level& l) {
  if (!l.dir) return;
  os_dir_close(l.dir);
  l.dir = nullptr;
  --w.open_count;
}

// Gives back handles of shallow levels (never the first, never from
// `keep_from` on) until the walk is within its budget.
void trim_open(walk_state& w, size_t keep_from) {
  while (w.open_count > max_open_dirs) {
    size_t i = w.lowest_open;
    while (i < keep_from && !w.levels[i].dir) ++i;
    if (i >= keep_from) return;
    close_level(w, w.levels[i]);
    w.lowest_open = i + 1;
  }
}

// Opens the subdirectory `name` of level `parent` as a new level.
os_dir* open_below(walk_state& w, size_t parent, const char* name) {
  os_dir* d = nullptr;
  if (os_dir_open(w.levels[parent].dir, name, &d) != 0) return nullptr;
  if (is_scratch_dir(d)) {  // what the program unpacked is no part of the search
    os_dir_close(d);
    return nullptr;
  }
  ++w.open_count;
  return d;
}

// Makes sure level i holds its handle again; 0 when it cannot be reached.
int reopen_level(walk_state& w, size_t i) {
  if (w.levels[i].dir) return 1;
  size_t j = i;
  while (j > 0 && !w.levels[j - 1].dir) --j;
  for (size_t k = j; k <= i; ++k) {
    walk_level& parent = w.levels[k - 1];
    const dir_entry& e = parent.subdirs[parent.next - 1];
    w.levels[k].dir = open_below(w, k - 1, entry_disk_name(e));
    if (!w.levels[k].dir) return 0;
    if (k < w.lowest_open) w.lowest_open = k;
    trim_open(w, k);
  }
  return 1;
}

// The files of the deepest level, then its subdirectory listing. 1 when
// the user stopped the search.
int visit_level(walk_state& w) {
  walk_level& l = w.levels.back();
  dir_listing files;
  dir_listing dirs;
  // A read-ahead worker may have listed it already, as it is now.
  listing_target t = {&files, &dirs};
  if (!walk_readahead_listing(w.at.data(), w.at.size(), l.dir, collect_listed, &t)) list_both(l.dir, &files, &dirs);
  int stopped = 0;
  if (!files.empty()) {
    int64_t counter = 0;
    stopped = check_directory(l.dir, files.size(), &counter, w.prefix.c_str(), files, nullptr);
    scan_totals.files_listed += static_cast<int64_t>(files.size());
    scan_totals.files_checked += counter;
  }
  l.subdirs.swap(dirs);
  return stopped;
}

void pack_dos_time(int64_t t, uint16_t* date, uint16_t* time) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  os_localtime(t, &tm);
  int year = tm.tm_year + 1900 - 1980;
  if (year < 0) year = 0;
  if (year > 127) year = 127;
  *date = static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace

void reset_totals() { scan_totals = scan_totals_record(); }

size_t make_dir_prefix(const char* path, mystring* out) {
  out->clear();
  if (!path || !*path) return 0;
  *out = path;
  if (!os_is_separator(out->back())) *out += os_sep;
  fold_case(out);
  return out->size();
}

size_t list_files(os_dir* dir, dir_listing* out) {
  list_both(dir, out, nullptr);
  return out->size();
}

size_t list_subdirs(os_dir* dir, dir_listing* out) {
  list_both(dir, nullptr, out);
  return out->size();
}

int entry_stat(os_dir* dir, dir_entry* e) {
  if (e->stat_done) return 0;
  os_stat_info st;
  if (os_stat(dir, entry_disk_name(*e), &st) != 0) return -1;
  e->size = st.size;
  e->mtime = st.mtime;
  e->attrib = st.attrib;
  pack_dos_time(st.mtime, &e->date, &e->time);
  e->stat_done = 1;
  return 0;
}

int check_directory(os_dir* dir, size_t count, int64_t* counter, const char* dir_prefix, dir_listing& listing,
                    const archive_context* archive) {
  if (run_options.batch && !run_options.quiet) fe_spin();
  int result = 0;
  // One buffer for the shown paths of the whole directory.
  mystring shown_prefix = shown_text(dir_prefix);
  mystring line;
  if (count > listing.size()) count = listing.size();
  for (size_t i = 0; i < count; ++i) {
    dir_entry& e = listing[i];
    if (!archive && stop_requested()) {
      result = 1;
      break;
    }
    if (e.attrib & attr_dir) continue;
    const char* name = e.name.c_str();
    if (!archive && !run_options.batch) {
      line = shown_prefix;
      append_shown(&line, name);
      fe_add_line(line.c_str());
    }
    if (!archive && run_options.check_archives) {
      int kind = 0;
      if (is_archive(name, &kind)) {
        mystring full = dir_prefix;
        full += e.name;
        check_archive(dir, full.c_str(), kind, e);
        ++*counter;
        continue;
      }
    }
    // With long names the extension is what follows the last dot.
    const char* ext = name_extension(name);
    if (!run_options.all_files && !same_name(ext, ".exe") && !same_name(ext, ".com")) continue;
    ++*counter;
    identified_game game;
    if (identify_game(dir, entry_disk_name(e), &game) != match_found) continue;
    if (is_entry_excluded(e)) continue;
    handling_game_guard now;
    if (archive) {
      // The rest of the archive's files are not examined.
      handle_archive_game(e, game, *archive);
      break;
    }
    handle_found_game(dir, e, game, dir_prefix);
  }
  return result;
}

int walk_directory(const char* path) {
  if (stop_requested()) return 1;
  walk_state w;
  make_dir_prefix(path, &w.prefix);
  os_dir* root = nullptr;
  // A search path that cannot be opened is an empty directory.
  if (os_dir_open(nullptr, path, &root) != 0) return 0;
  w.open_count = 1;
  w.levels.emplace_back();
  w.levels.back().dir = root;
  w.levels.back().prefix_len = w.prefix.size();
  readahead_guard ahead(root);
  tell_readahead(w);
  int stopped = visit_level(w);

  while (!w.levels.empty()) {
    size_t top = w.levels.size() - 1;
    walk_level* l = &w.levels[top];
    if (stopped || l->next >= l->subdirs.size() || !reopen_level(w, top)) {
      close_level(w, *l);
      w.levels.pop_back();
      if (!w.levels.empty()) w.prefix.resize(w.levels.back().prefix_len);
      if (w.lowest_open > w.levels.size()) w.lowest_open = w.levels.size();
      if (w.lowest_open < 1) w.lowest_open = 1;
      continue;
    }
    if (stop_requested()) {
      stopped = 1;
      continue;
    }
    const dir_entry& sub = l->subdirs[l->next++];
    w.prefix.resize(l->prefix_len);
    size_t name_at = w.prefix.size();
    w.prefix += sub.name;  // folded already where names ignore case
    w.prefix += os_sep;
    os_dir* d = open_below(w, top, entry_disk_name(sub));
    if (!d) {
      // Passed over like an empty directory.
      w.prefix.resize(name_at);
      continue;
    }
    w.levels.emplace_back();  // may move the levels: l is not used again
    w.levels.back().dir = d;
    w.levels.back().prefix_len = w.prefix.size();
    trim_open(w, w.levels.size() - 1);
    tell_readahead(w);
    stopped = visit_level(w);
  }
  return stopped;
}

void run_search() {
  const int batch = run_options.batch;
  reset_totals();
  if (!batch) show_running_totals();
  fe_clear_activity();
  if (!batch) fe_show_status(activity_label, "Now checking:");
  if (!run_options.quiet) fe_show_status(status_line, "Searching...");
  log_printf("Purgatex Log File.    %s\n\n", date_time_string());
  walk_directory(run_options.search_path.c_str());  // a stopped walk ends the run like a finished one
  fe_clear_activity();
  if (!run_options.quiet) fe_add_line("   Search Complete !");
  ring_bell();
  show_final_results();
  if (batch) {
    close_report_file(run_options.log_name.c_str(), &run_options.log_file);
    close_report_file(run_options.mif_name.c_str(), &run_options.mif_file);
    exit_program(0);
  }
}
