// A running purgatew over a world of fake games, for the tests of the
// searches started from the window.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "windows/rig/menu_table.h"
#include "windows/rig/rig.h"
#include "windows/rig/world.h"

struct search_world {
  rig_world world;
  rig_program program;

  // Builds the games and starts the program on the tree; extra switches go
  // before the tree's path.
  void start(const db_list& games, const std::string& switches = "", bool suspended = false) {
    ASSERT_EQ(world.build(games), "");
    std::string args = switches.empty() ? quote_arg(world.tree) : switches + " " + quote_arg(world.tree);
    ASSERT_TRUE(program.start(args, world.root.path, world.data, suspended)) << program.failure;
    if (suspended) return;
    ASSERT_TRUE(program.wait_main_window()) << program.failure;
  }

  DWORD pid() const { return program.process.dwProcessId; }

  // Clicks a button of a box and waits until the box has gone.
  void answer(HWND box, int id) {
    press_button(box, id);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(box); })) << "the box stays";
  }

  // The titles and texts of the program's boxes that are up now. A box
  // that is being taken down has lost its title already and is left out.
  std::string boxes() const {
    std::string out;
    for (HWND d : program_dialogs(pid())) {
      std::string title = window_text(d);
      if (!title.empty()) out += "[" + title + ": " + dialog_text(d) + "]";
    }
    return out;
  }

  // Waits until a search has ended (File > Save Log File enabled, Stop
  // grayed) with no box shown on the way.
  void wait_search_done() {
    std::string seen;
    bool done = wait_until([&] {
      seen = boxes();
      if (!seen.empty()) return true;
      return !grayed(program.menu_state(IDM_SAVE_LOG)) && grayed(program.menu_state(IDM_STOP));
    }, rig_search_wait);
    ASSERT_TRUE(seen.empty()) << "a box came up: " << seen;
    ASSERT_TRUE(done) << "the search did not end";
  }

  std::vector<std::string> log() { return program.list_lines(IDC_LOG_LIST); }
  std::vector<std::string> activity() { return program.list_lines(IDC_ACTIVITY_LINE); }

  // The files of game i as they are on disk now.
  std::vector<std::string> files_left(size_t i) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(world.game_dir(i)), ec))
      names.push_back(e.path().filename().u8string());
    return names;
  }

  // The size of every file of game i, summed.
  int64_t game_size(size_t i) const {
    int64_t total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(world.game_dir(i)), ec))
      total += static_cast<int64_t>(e.file_size());
    return total;
  }
};

// The texts drawn into the info panel by a repaint: labels (x 20) and
// values (x 160), each with its y.
struct panel_text {
  int y;
  std::string text;
  bool operator==(const panel_text& o) const { return y == o.y && text == o.text; }
};
inline std::ostream& operator<<(std::ostream& os, const panel_text& t) { return os << t.y << ":" << t.text; }

// Only the last drawing of the panel counts: the system may paint twice.
inline void panel_after_repaint(rig_program& p, std::vector<panel_text>* labels, std::vector<panel_text>* values) {
  p.clear_texts();
  p.repaint();
  std::vector<rig_program::drawn> texts;
  wait_until([&] {
    texts = p.drawn_texts();
    for (const rig_program::drawn& d : texts)
      if (d.window == p.main && d.x == 20) return true;
    return false;
  });
  size_t start = 0;
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i].window == p.main && texts[i].x == 20 && texts[i].y == 85) start = i;
  labels->clear();
  values->clear();
  for (size_t i = start; i < texts.size(); ++i) {
    const rig_program::drawn& d = texts[i];
    if (d.window != p.main) continue;
    if (d.x == 20) labels->push_back({d.y, d.text});
    if (d.x == 160) values->push_back({d.y, d.text});
  }
}

// The label set as the panel draws it: label k at y 70 + 15 k.
inline std::vector<panel_text> drawn_labels(const std::vector<std::string>& five) {
  std::vector<panel_text> out;
  for (size_t i = 0; i < five.size(); ++i) {
    out.push_back({85 + 30 * static_cast<int>(i), five[i]});
    if (i + 1 < five.size()) out.push_back({100 + 30 * static_cast<int>(i), "  "});
  }
  return out;
}

inline std::vector<panel_text> drawn_values(const std::vector<std::string>& five) {
  std::vector<panel_text> out;
  for (size_t i = 0; i < five.size(); ++i)
    if (!five[i].empty()) out.push_back({85 + 30 * static_cast<int>(i), five[i]});
  return out;
}
