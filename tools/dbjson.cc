// Reading and writing the readable game list.
#include "tools/dbjson.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/database/records.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Value of one hex digit in either case, or -1, which parse_stamp_hex turns into a refusal. For
// 'b' it is 'b' - 'a' + 10 = 11.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A JSON string of any bytes: plain ASCII as it is, everything else escaped
// (bytes above 0x7F read as Latin-1, since old databases carry no UTF-8).
std::string quote(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned, so the byte 0x82 is 130 here: it fails the plain ASCII test and prints as
  // 0082. As a signed char it would be negative and %04x would print a sign-extended value.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // An escape is six characters and a terminator, so eight bytes hold it.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    }
  }
  return out + "\"";
}

// Reads one game object; `who` names the game for messages.
struct game_reader {
  // Only a reference: the parsed document has to outlive the reader.
  const json& obj;
  db_game* g;
  // Starts as the game's position. read_game replaces or extends it once number and description
  // are read, so later messages name the game better.
  std::string who;

  std::string fail(const char* field, const std::string& what) const { return who + ": " + field + ": " + what; }

  // Returns the complaint, or "" when there is none. A field left out is no complaint and leaves
  // *out as it was, which is how the defaults of db_game survive.
  std::string text(const char* field, std::string* out) const {
    auto it = obj.find(field);
    if (it == obj.end()) return "";
    if (!it->is_string()) return fail(field, "not a string");
    *out = it->get<std::string>();
    return "";
  }

  // Whole numbers only; `max` bounds what is kept, larger values are left
  // for the encoder to refuse with the field's own limit.
  std::string whole(const char* field, uint64_t* out, bool* given) const {
    auto it = obj.find(field);
    *given = it != obj.end();
    // *out stays untouched here. The caller learns from *given that the field is missing, which a
    // value of 0 could not tell it.
    if (!*given) return "";
    if (it->is_number_unsigned()) {
      *out = it->get<uint64_t>();
      return "";
    }
    // The unsigned test has to come first, because is_number_integer is true for unsigned values
    // too. What still gets here was written with a minus sign.
    if (it->is_number_integer()) return fail(field, it->dump() + " is negative");
    if (it->is_number_float()) {
      double d = it->get<double>();
      // The constant is 2 to the 64th. The parser turns an integer too large for 64 bits into a
      // float, so such a number, like 1e30, is called too large and not fractional.
      if (d >= 18446744073709551616.0) return fail(field, it->dump() + " does not fit in 32 bits");
      return fail(field, it->dump() + " is not a whole number");
    }
    return fail(field, "not a number");
  }

  std::string stamp(const char* field, uint8_t* out) const {
    std::string s;
    std::string err = text(field, &s);
    // A stamp that is left out or written as "" keeps the bytes already in *out; other text has to
    // be exactly 12 digits.
    if (!err.empty() || s.empty()) return err;
    if (!parse_stamp_hex(s, out)) return fail(field, "\"" + s + "\" is not 12 hex digits");
    return "";
  }
};

// Fills *g from one entry of the "games" list and returns "" or the first complaint. After an
// error *g may be half filled, so db_parse_source drops it. `position` counts from 0, but messages
// count from 1.
std::string read_game(const json& obj, size_t position, db_game* g) {
  game_reader r{obj, g, "game at position " + std::to_string(position + 1)};
  if (!obj.is_object()) return r.who + ": not an object";
  static const char* const known[] = {"number", "deleted", "description", "exe", "length", "main_stamp",
                                      "verify_stamp", "second_stamp", "files", "overlay"};
  uint64_t v = 0;
  bool given = false;
  // Description and number are read before the other fields because they name the game in later
  // messages. If either is refused, the message still gives only the position.
  std::string err = r.text("description", &g->description);
  if (err.empty()) err = r.whole("number", &v, &given);
  if (!err.empty()) return err;
  if (given) {
    // Game numbers start at 1; only a number left out is chosen for the game.
    if (v == 0) return r.fail("number", "0 is not a game number");
    // This bound keeps the cast below from wrapping: 70000 would otherwise become game 4464.
    if (v > 0xFFFF) return r.fail("number", std::to_string(v) + " is above " + std::to_string(db_max_games));
    g->number = static_cast<uint16_t>(v);
  }
  if (g->number) r.who = db_game_name(*g);
  else if (!g->description.empty()) r.who += " \"" + g->description + "\"";

  // Unknown names are refused, so a misspelt "lenght" is reported instead of leaving the length at
  // its default.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) return r.who + ": unknown field \"" + it.key() + "\"";
  }
  auto del = obj.find("deleted");
  if (del != obj.end()) {
    if (!del->is_boolean()) return r.fail("deleted", "not true or false");
    g->deleted = del->get<bool>() ? 1 : 0;
  }
  // Each step runs only while err is empty, so the first bad field is the one reported.
  if (err.empty()) err = r.text("exe", &g->exe_name);
  if (err.empty()) err = r.whole("length", &g->file_length, &given);
  if (err.empty()) err = r.stamp("main_stamp", g->main_stamp);
  if (err.empty()) err = r.stamp("verify_stamp", g->verify_stamp);
  if (err.empty()) err = r.stamp("second_stamp", g->second_stamp);
  if (!err.empty()) return err;
  auto files = obj.find("files");
  if (files != obj.end()) {
    if (!files->is_array()) return r.fail("files", "not a list");
    for (const json& n : *files) {
      if (!n.is_string()) return r.fail("files", n.dump() + " is not a string");
      g->files.push_back(n.get<std::string>());
    }
  }
  err = r.whole("overlay", &v, &given);
  if (!err.empty()) return err;
  if (given) {
    // Compared at 64 bits, before the cast: 4294967296 cut down to an int could pass for overlay
    // 0.
    if (v >= static_cast<uint64_t>(db_ovl_files))
      return r.fail("overlay", std::to_string(v) + " is not 0 to " + std::to_string(db_ovl_files - 1));
    g->ovl = static_cast<int>(v);
  }
  return "";
}

}  // namespace

// Returns 1 on success, 0 on failure. Digits are converted as they are checked, so after a 0 the
// stamp may be partly overwritten: "0a0b0c0d0e0g" stores five bytes before the last pair fails.
int parse_stamp_hex(const std::string& text, uint8_t* stamp) {
  if (text.size() != 12) return 0;
  for (int i = 0; i < 6; i++) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return 0;
    stamp[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return 1;
}

std::string stamp_hex(const uint8_t* stamp) {
  char buf[13];
  // Each call writes two digits and a terminator, and the next call overwrites that terminator.
  // The last one lands in buf[12], hence 13 bytes.
  for (int i = 0; i < 6; i++) std::snprintf(buf + 2 * i, 3, "%02x", stamp[i]);
  return buf;
}

namespace {

// The first key given twice in one object: the parser itself keeps the last
// value without a word, so an edited list could lose a field unnoticed.
struct duplicate_finder {
  // One open object or list. `keys` is filled only for objects and `elements` only for lists.
  struct level {
    bool object;
    std::vector<std::string> keys;
    size_t elements = 0;  // values started so far, in a list
  };
  std::vector<level> stack;
  bool found = false;
  std::string key;
  long game = -1;  // position in "games", or -1
  bool top = false;  // found in the top-level object itself

  // Counts a value in the list that directly holds it; a value inside an object belongs to a key
  // and is not counted.
  void value_started() {
    if (!stack.empty() && !stack.back().object) stack.back().elements++;
  }
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    (void)depth;
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // Must run before the push, so that the new object or list counts in its parent and not in
        // itself.
        value_started();
        stack.push_back(level{event == json::parse_event_t::object_start, {}, 0});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case json::parse_event_t::key: {
        // Once a duplicate is found later keys are ignored, so the message is about the first one
        // in the text.
        if (stack.empty() || found) break;
        std::string k = parsed.get<std::string>();
        std::vector<std::string>& keys = stack.back().keys;
        if (std::find(keys.begin(), keys.end(), k) != keys.end()) {
          found = true;
          key = k;
          // With one level open the key belongs to the top-level object. For a game, `elements`
          // already includes the game being read: inside the second game it is 2, so the position
          // is 1.
          top = stack.size() == 1;
          // stack[1] is the "games" list when the duplicate sits in a game.
          if (stack.size() >= 3 && stack[0].object && !stack[1].object && !stack[0].keys.empty() &&
              stack[0].keys.back() == "games")
            game = static_cast<long>(stack[1].elements) - 1;
        } else {
          keys.push_back(k);
        }
        break;
      }
      case json::parse_event_t::value:
        value_started();
        break;
    }
    // True tells the parser to keep the value; the finder only watches and never alters the
    // document.
    return true;
  }
};

// How the game at a position is named: by number and description when its
// own fields give them.
std::string game_called(const json& obj, size_t position) {
  std::string who = "game at position " + std::to_string(position + 1);
  // This runs before read_game has checked anything, so wrong types and numbers out of range are
  // passed over here, not refused.
  if (!obj.is_object()) return who;
  db_game g;
  auto number = obj.find("number");
  if (number != obj.end() && number->is_number_unsigned() && number->get<uint64_t>() > 0 &&
      number->get<uint64_t>() <= 0xFFFF)
    g.number = static_cast<uint16_t>(number->get<uint64_t>());
  auto d = obj.find("description");
  if (d != obj.end() && d->is_string()) g.description = d->get<std::string>();
  if (g.number) return db_game_name(g);
  if (!g.description.empty()) who += " \"" + db_shown(g.description) + "\"";
  return who;
}

}  // namespace

// Parses the text while duplicate_finder watches the parser's events, then checks the top level
// and hands each game to read_game. Returns "" on success; on an error *out is left empty.
std::string db_parse_source(const std::string& text, db_list* out) {
  out->clear();
  json doc;
  duplicate_finder dup;
  try {
    doc = json::parse(text, [&dup](int depth, json::parse_event_t event, json& parsed) {
      return dup(depth, event, parsed);
    });
  } catch (const json::parse_error& e) {
    return std::string("not a readable game list: ") + e.what();
  }
  // Comes before the shape checks, since the document no longer shows that a value was dropped.
  // Names are taken from what the parser kept: of two descriptions, the message shows the second.
  if (dup.found) {
    std::string what = "field \"" + dup.key + "\" is given twice";
    auto games = doc.is_object() ? doc.find("games") : doc.end();
    // The position came from parser events, so it is checked against the finished document before
    // it is used as an index.
    if (dup.game >= 0 && games != doc.end() && games->is_array() && static_cast<size_t>(dup.game) < games->size())
      return game_called((*games)[static_cast<size_t>(dup.game)], static_cast<size_t>(dup.game)) + ": " + what;
    if (dup.top) return what + " at the top level";
    return what;
  }
  if (!doc.is_object()) return "not a readable game list: the top level is not an object";
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (it.key() != "games") return "unknown field \"" + it.key() + "\" at the top level";
  auto games = doc.find("games");
  if (games == doc.end() || !games->is_array()) return "the game list needs a \"games\" list";
  for (size_t i = 0; i < games->size(); i++) {
    db_game g;
    std::string err = read_game((*games)[i], i, &g);
    if (!err.empty()) {
      // Games already read are dropped too, so a caller never gets part of a list.
      out->clear();
      return err;
    }
    out->push_back(g);
  }
  return "";
}

// Collects the fields of each game as finished "name": value strings and then joins them, so
// commas come out right whichever fields are skipped.
std::string db_format_source(const db_list& list) {
  std::ostringstream o;
  o << "{\n  \"games\": [";
  for (size_t i = 0; i < list.size(); i++) {
    const db_game& g = list[i];
    std::vector<std::string> f;
    // Number 0 stands for a game without a number, and the reader refuses a written 0, so the
    // field is left out.
    if (g.number) f.push_back("\"number\": " + std::to_string(g.number));
    if (g.deleted) f.push_back("\"deleted\": true");
    bool all = !g.deleted;  // a deleted game shows only what it still holds
    if (all || !g.description.empty()) f.push_back("\"description\": " + quote(g.description));
    if (all || !g.exe_name.empty()) f.push_back("\"exe\": " + quote(g.exe_name));
    if (all || g.file_length) f.push_back("\"length\": " + std::to_string(g.file_length));
    auto stamp = [&](const char* field, const uint8_t* s) {
      f.push_back(std::string("\"") + field + "\": \"" + stamp_hex(s) + "\"");
    };
    // A live game shows these two stamps even when blank, as twelve zeros. The second stamp is
    // written only when it holds something.
    if (all || !is_blank_stamp(g.main_stamp)) stamp("main_stamp", g.main_stamp);
    if (all || !is_blank_stamp(g.verify_stamp)) stamp("verify_stamp", g.verify_stamp);
    if (!is_blank_stamp(g.second_stamp)) stamp("second_stamp", g.second_stamp);
    if (all || !g.files.empty()) {
      std::string names;
      for (size_t k = 0; k < g.files.size(); k++) names += (k ? ", " : "") + quote(g.files[k]);
      f.push_back("\"files\": [" + names + "]");
    }
    // -1 means no overlay was chosen. Overlay 0 is a real choice and is written.
    if (g.ovl >= 0) f.push_back("\"overlay\": " + std::to_string(g.ovl));
    o << (i ? ",\n" : "\n") << "    {";
    for (size_t k = 0; k < f.size(); k++) o << (k ? ",\n" : "\n") << "      " << f[k];
    o << "\n    }";
  }
  // An empty list closes on the same line, giving "games": [].
  o << (list.empty() ? "]\n}\n" : "\n  ]\n}\n");
  return o.str();
}

std::string db_load_source(const std::string& path, db_list* out) {
  std::ifstream f(fs::u8path(path), std::ios::binary);
  if (!f) return "cannot open " + path;
  std::ostringstream text;
  text << f.rdbuf();
  if (f.bad()) return "cannot read " + path;
  std::string err = db_parse_source(text.str(), out);
  if (!err.empty()) return path + ": " + err;
  return "";
}

std::string db_save_source(const std::string& path, const db_list& list) {
  fs::path target = fs::u8path(path);
  std::random_device rd;
  fs::path tmp = target;
  // The suffix is added to the whole path, so the temporary file lies in the target's directory
  // and the rename stays within it.
  tmp += fs::u8path(".tmp" + std::to_string(rd()));
  std::string text = db_format_source(list);
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return "cannot create " + tmp.u8string();
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what is still buffered, so a failure at that point also shows in the test of
    // f below. The file is closed before it is removed or renamed.
    f.close();
    std::error_code ec;
    if (!f) {
      fs::remove(tmp, ec);
      return "cannot write " + tmp.u8string();
    }
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    // A separate code for the cleanup, so that the message below still gives the reason the rename
    // failed.
    std::error_code ec2;
    fs::remove(tmp, ec2);
    return "cannot replace " + path + ": " + ec.message();
  }
  return "";
}
