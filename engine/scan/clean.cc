// What happens to a game the walk found: by mode it is shown and asked
// about, deleted (its programs optionally overwritten with the notice
// program first) or only logged; then it is counted and logged.
#include "engine/scan/clean.h"

#include <cstring>

#include "engine/database/datafile.h"
#include "engine/database/identify.h"
#include "engine/scan/exclusion.h"
#include "engine/scan/mif.h"
#include "engine/scan/names.h"
#include "engine/scan/readahead.h"
#include "engine/scan/report.h"
#include "engine/scan/walk.h"

namespace {

void write_held_back_header() {
  if (!run_options.log_only_if_found) return;
  run_options.log_only_if_found = 0;
  log_printf("Purgatex Log File.    %s\n\n", date_time_string());
}

}  // namespace

size_t find_game_files(os_dir* dir, const char* dir_prefix, const char* main_name, const verify_record& rec,
                       int64_t* total_size, dir_listing* out) {
  *total_size = 0;
  out->clear();
  const unsigned name_count = rec.locator.name_count;
  // A fresh listing: files deleted with an earlier game of this directory
  // are no longer there.
  dir_listing listing;
  list_files(dir, &listing);
  out->reserve(listing.size() + 1);

  // The game's names, each made a terminated string.
  const size_t stride = ovl_name_size + 1;
  myvector<char> names;
  if (name_count > 0) {
    myvector<char> raw(static_cast<size_t>(name_count) * ovl_name_size);
    read_game_file_names(rec.locator, raw.data());
    names.assign(static_cast<size_t>(name_count) * stride, 0);
    for (unsigned k = 0; k < name_count; ++k)
      std::memcpy(&names[k * stride], &raw[k * ovl_name_size], ovl_name_size);
  }

  for (dir_entry& e : listing) {
    // The main program is the entry found, by its name as listed: another
    // file whose name differs from it only in case is not the game's, even
    // where the game's list names it.
    int taken = same_name(e.name.c_str(), main_name);
    if (taken && std::strcmp(entry_disk_name(e), main_name) != 0) continue;
    for (unsigned k = 0; k < name_count && !taken; ++k) taken = same_name(e.name.c_str(), &names[k * stride]);
    if (!taken) continue;
    if (entry_stat(dir, &e) != 0) continue;  // vanished since the listing
    out->push_back(e);
    *total_size += e.size;
  }
  return out->size();
}

int64_t delete_game_files(os_dir* dir, const char* dir_prefix, dir_listing& list, int64_t* bytes) {
  fe_show_status(activity_label, "Deleting:");
  int64_t deleted = 0;
  for (dir_entry& e : list) {
    // Each file on its own: only programs ending in .exe are overwritten.
    int wipe = run_options.wipe && same_name(name_extension(e.name.c_str()), ".exe");
    // Excluded by its short name as well as by its long one.
    if (!e.short_name.empty() && is_excluded(e.short_name.c_str())) continue;
    if (delete_file(dir, e.name.c_str(), dir_prefix, wipe, entry_disk_name(e))) {
      e.deleted = 1;
      ++deleted;
      *bytes += e.size;
    }
  }
  return deleted;
}

int delete_file(os_dir* dir, const char* name, const char* dir_prefix, int wipe, const char* dir_name) {
  if (is_excluded(name)) return 0;
  // The file itself is always reached through the directory that listed it,
  // by the name the listing gave.
  const char* target = dir_name ? dir_name : name;
  mystring shown;
  if (dir_prefix) {
    mystring prefix;
    make_dir_prefix(dir_prefix, &prefix);
    shown = shown_path(prefix.c_str(), name);
  } else {
    shown = shown_text(name);
  }
  fe_add_line(shown.c_str());

  if (!os_can_write(dir, target)) {
    mystring question = shown_text(name);
    question += " is read only, delete ? [y/n]";
    if (fe_ask_yes_no(question.c_str()) != 'y') return 0;
  }
  int failed = 0;
  if (wipe) {
    // No worker of the read-ahead has a file open while one is overwritten.
    // A plain delete needs no such pause: the workers leave the files of the
    // walk's own directory alone, and what they hold shares deleting.
    walk_readahead_hold();
    // A missing notice program leaves the file empty; it is deleted all the
    // same.
    int status = 0;
    os_file* notice = open_for_read(wipe_path.c_str(), &status);
    failed = os_wipe_delete(dir, target, notice) == wipe_failed;
    os_close(notice);
  } else {
    failed = os_delete(dir, target) != 0;
  }
  if (failed) {
    mystring text = "Cannot delete ";
    append_shown(&text, name);
    fe_error(text.c_str());
    return 0;
  }
  return 1;
}

int empty_directory(const char* path) {
  os_dir* d = nullptr;
  if (os_dir_open(nullptr, path, &d) != 0) return 1;
  dir_listing files;
  list_files(d, &files);
  for (const dir_entry& e : files) os_delete(d, entry_disk_name(e));
  os_dir_close(d);
  return 1;
}

namespace {

// The question (Search) or the removal (Clean) of a found game, whether its
// files or a whole archive; in Search and Log mode nothing is removed.
// Returns what remove() removed.
template <class remove_fn>
int64_t offer_removal(const dir_entry& entry, const verify_record& rec, int64_t size, const char* question,
                      remove_fn remove) {
  int64_t removed = 0;
  switch (run_options.mode) {
    case mode_search:
      show_game_panel(entry, rec, size);
      fe_clear_activity();
      if (fe_ask_delete_game(question) == 'y') removed = remove();
      fe_clear_activity();
      fe_show_status(activity_label, "Now checking:");
      break;
    case mode_clean:
      removed = remove();
      fe_clear_activity();
      if (!run_options.batch) fe_show_status(activity_label, "Now checking:");
      break;
    default:  // Search and Log
      break;
  }
  return removed;
}

void count_found_game(int64_t bytes, int64_t files, int64_t files_removed, int64_t bytes_removed) {
  scan_totals.game_bytes_total += bytes;
  scan_totals.game_files_total += files;
  scan_totals.games_found += 1;
  if (files_removed > 0) {
    scan_totals.bytes_deleted += bytes_removed;
    scan_totals.files_deleted += files_removed;
    scan_totals.games_deleted += 1;
  }
  write_held_back_header();
}

}  // namespace

void handle_found_game(os_dir* dir, dir_entry& entry, const identified_game& game, const char* dir_prefix) {
  const verify_record& rec = game.record;
  dir_listing list;
  int64_t total = 0;
  size_t count = find_game_files(dir, dir_prefix, entry_disk_name(entry), rec, &total, &list);

  // The MIF row is made while the main program is still there to be read.
  mystring mif_row;
  if (run_options.mif_file) {
    mystring full = dir_prefix;
    full += entry.name;
    make_mif_row(dir, entry_disk_name(entry), full.c_str(), &mif_row);
  }

  int64_t bytes = 0;
  int64_t deleted = offer_removal(entry, rec, total, "Delete game files [y/n] ?",
                                  [&] { return delete_game_files(dir, dir_prefix, list, &bytes); });
  count_found_game(total, static_cast<int64_t>(count), deleted, bytes);
  log_game_block(entry, game, static_cast<long>(count), total, static_cast<long>(deleted), bytes, list, dir_prefix,
                 mif_row);
  if (!run_options.batch) show_running_totals();
}

void handle_archive_game(const dir_entry& entry, const identified_game& game, const archive_context& archive) {
  const verify_record& rec = game.record;
  dir_entry whole = *archive.entry;
  entry_stat(archive.dir, &whole);
  const int64_t size = whole.size;
  const char* on_disk = entry_disk_name(whole);

  mystring mif_row;
  if (run_options.mif_file) make_mif_row(archive.dir, on_disk, archive.path, &mif_row);

  mystring question = "Delete ";
  append_shown(&question, whole.name.c_str());
  question += " [y/n] ?";
  int64_t deleted = offer_removal(entry, rec, size, question.c_str(), [&] {
    return static_cast<int64_t>(delete_file(archive.dir, archive.path, nullptr, 0, on_disk));
  });
  count_found_game(size, 1, deleted, size);
  log_archive_block(archive.path, game, size, static_cast<long>(deleted), mif_row);
  if (!run_options.batch) show_running_totals();
}
