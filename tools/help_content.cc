#include "tools/help_content.h"

#include <algorithm>
#include <cstdio>

namespace {

hlp_paragraph heading(const std::string& text) { return {text, hlp_heading}; }
// With empty text this gives an empty paragraph, used as a blank line between sections.
hlp_paragraph body(const std::string& text) { return {text, hlp_body}; }

// "out" gives "out/readme.txt", and "out/" or "out\" gets no second separator. The empty case
// comes first because back() needs a character, and because a bare name stays in the current
// directory where "/readme.txt" would point to the root.
std::string in_dir(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  char last = dir.back();
  return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

}  // namespace

hlp_document program_help() {
  hlp_document doc;
  doc.title = "Purgatex Help";
  hlp_topic contents;
  contents.context = "contents";
  contents.number = 1;
  contents.title = "Contents";
  contents.paragraphs = {
      heading("Purgatex for Windows"),
      body("Purgatex finds computer games installed on this computer and, if you wish, removes them."),
      body(""),
      heading("Searching"),
      body("Search for Games (the Search button) shows each game found and asks whether to delete its files."),
      body("Search and Clean (the Clean button) deletes every game found without asking; it asks once before "
           "it starts."),
      body("Search and Log (the Log button) only reports the games found."),
      body("Stop ends a search after a last question."),
      body(""),
      heading("Settings"),
      body("Search Path chooses the directory to search: move to it in the directory list and press Done."),
      body("Check All Files examines every file instead of .exe and .com files only."),
      body("Check Compressed Files looks into .zip, .arj, .rar and .lzh archives with pkunzip, arj, rar and lha "
           "found along the PATH."),
      body("Clear Screen empties the report and the log."),
      body(""),
      heading("The log"),
      body("Every search adds its report to the log. Save Log File writes the log to a text file; Print Log "
           "prints it."),
      body(""),
      body("See Technical Support for help with problems."),
  };
  hlp_topic support;
  support.context = "support";
  support.number = help_support_number;
  support.title = "Technical Support";
  support.paragraphs = {
      heading("Technical Support"),
      body("When you call for help, have the version shown by Help > About Purgatex at hand, and the log of the "
           "search (File > Save Log File)."),
      body("If a game is not found, check that its main program lies below the search path and that Check All "
           "Files or Check Compressed Files is on where the game needs it."),
      body("If a compressed file is not examined, check that its unpacker is on the PATH."),
      body("The game database (purgatex.cfg, main.ovl, verify.ovl and the files?.ovl files) is read from the "
           "directory named by the PURGATEX environment variable, or else from the program's own directory, or "
           "else from the Purgatex folder in ProgramData, where the installer copies one. Without a database the "
           "program ends at once, and its message names the folders where it looked."),
      body("The games list (Help > Games List) is gamelist.hlp beside the database; purgadb build writes it."),
  };
  doc.topics = {contents, support};
  return doc;
}

// Works on pointers into games, so the list must stay unchanged until the function returns. With
// no live game the topic still has its heading and "0 games:", which is enough for hlp_build.
hlp_document games_help(const db_list& games) {
  std::vector<const db_game*> live;
  for (const db_game& g : games)
    if (!g.deleted) live.push_back(&g);
  // Byte order, so capitals sort before small letters. Games with equal descriptions keep their
  // database order, which makes the list the same on every run.
  std::stable_sort(live.begin(), live.end(),
                   [](const db_game* a, const db_game* b) { return a->description < b->description; });
  hlp_document doc;
  doc.title = "Purgatex Games List";
  hlp_topic index;
  index.context = "index";
  index.number = 1;
  index.title = "Games List";
  index.paragraphs.push_back(heading("Games Purgatex knows"));
  // Counts only the games kept above: three entries with one deleted give "2 games:", and a single
  // one gives "1 game:".
  index.paragraphs.push_back(body(std::to_string(live.size()) + (live.size() == 1 ? " game:" : " games:")));
  for (const db_game* g : live) index.paragraphs.push_back(body(g->description + "  (" + g->exe_name + ")"));
  doc.topics = {index};
  return doc;
}

std::string readme_text() {
  static const char* const lines[] = {
      "Purgatex for Windows",
      "====================",
      "",
      "Purgatex finds computer games installed on this computer and, on",
      "request, removes them.",
      "",
      "Files",
      "  purgatew.exe     the program, with its window (Start menu: Purgatex)",
      "  purgatex.exe     the same for a command prompt, full screen or batch",
      "                   (Start menu: Purgatex Console; purgatex.exe /? lists",
      "                   its switches)",
      "  purgatex.hlp     the help (Help > Contents)",
      "  wipenote.dat     the notice written over wiped game programs",
      "  examples\\demo    a demo database of invented games, to try the",
      "                   programs with: set PURGATEX to this folder",
      "",
      "The game database",
      "  purgatex.cfg, main.ovl, verify.ovl and files*.ovl, made with purgadb,",
      "  and gamelist.hlp beside them, the games it knows (Help > Games List).",
      "  No database comes with the programs: the installer copies yours to",
      "  the Purgatex folder in ProgramData when its database page (or /DB=",
      "  for a silent install) names its folder. The programs look for it in",
      "  the folder the PURGATEX environment variable names, else in their",
      "  own folder, else in ProgramData\\Purgatex; without one they end with",
      "  \"Cannot open config file\" and say where they looked.",
      "",
      "Command line",
      "  purgatew [search path] [/A] [/C] [/L] [/S] [/Mfile] [/O] [/W]",
      "           [/Xfile] [/Y] [/Z]",
      "  /S, /C, /L   start Search, Search and Clean or Search and Log at once",
      "  /A           check all files, not only .exe and .com files",
      "  /Z           look into compressed files (pkunzip, arj, rar, lha",
      "               found along PATH)",
      "  /W           overwrite a game's .exe files before deleting them",
      "  /O           write the log only when a game was found",
      "  /Mfile       write one MIF row per game found into file",
      "  /Xfile       leave the games and files named in file alone",
      "  /Y           accepted for the DOS program's sake",
  };
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

std::string write_program_help(const std::string& dir) {
  std::string error = hlp_write_file(program_help(), in_dir(dir, "purgatex.hlp"));
  if (!error.empty()) return error;
  std::string path = in_dir(dir, "readme.txt");
  std::string text = readme_text();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "cannot write " + path;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) return "cannot write " + path;
  return "";
}

std::string write_games_list(const db_list& games, const std::string& dir) {
  return hlp_write_file(games_help(games), in_dir(dir, "gamelist.hlp"));
}
