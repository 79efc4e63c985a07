// The readable game list: parsing, refusals and the one layout it is
// written in.
#include "tools/dbjson.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Reads in binary, so line ends are compared as they are stored. A file that cannot be opened
// gives "", which the test using it checks for first.
std::string demo_text() {
  std::ifstream f(DEMO_SOURCE, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Wraps the fields of a single game in a whole list; the caller writes the commas between fields.
std::string one_game(const std::string& fields) { return "{\"games\": [{" + fields + "}]}"; }

// Leaves out second_stamp, overlay and deleted, so that a test can append them without giving a
// key twice. The main stamp mixes upper and lower case on purpose for the reader.
const char good_fields[] =
    "\"number\": 3, \"description\": \"Pond Hopper\", \"exe\": \"POND.EXE\", \"length\": 4096, "
    "\"main_stamp\": \"0A0b0C0d0E0f\", \"verify_stamp\": \"ffeeddccbbaa\", \"files\": [\"POND.EXE\"]";

TEST(Source, ParsesEveryField) {
  db_list list;
  ASSERT_EQ(db_parse_source(one_game(std::string(good_fields) +
                                     ", \"second_stamp\": \"010000000000\", \"overlay\": 2, \"deleted\": true"),
                            &list),
            "");
  ASSERT_EQ(list.size(), 1u);
  const db_game& g = list[0];
  EXPECT_EQ(g.number, 3);
  EXPECT_EQ(g.deleted, 1);
  EXPECT_EQ(g.description, "Pond Hopper");
  EXPECT_EQ(g.exe_name, "POND.EXE");
  EXPECT_EQ(g.file_length, 4096u);
  // "0A0b0C0d0E0f" read in pairs, whatever the case of the digits.
  const uint8_t main[6] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  EXPECT_EQ(0, std::memcmp(g.main_stamp, main, 6));
  EXPECT_EQ(g.verify_stamp[0], 0xff);
  EXPECT_EQ(g.second_stamp[0], 0x01);
  EXPECT_EQ(g.files, std::vector<std::string>{"POND.EXE"});
  EXPECT_EQ(g.ovl, 2);
}

TEST(Source, LeftOutFieldsTakeTheirDefaults) {
  db_list list;
  ASSERT_EQ(db_parse_source("{\"games\": [{\"description\": \"Bare\"}, {\"number\": 9, \"deleted\": true}]}", &list), "");
  ASSERT_EQ(list.size(), 2u);
  // 0 and -1 are how a list marks "no number given" and "no overlay given".
  EXPECT_EQ(list[0].number, 0);
  EXPECT_EQ(list[0].ovl, -1);
  EXPECT_EQ(list[0].deleted, 0);
  EXPECT_EQ(list[1].number, 9);
  EXPECT_EQ(list[1].deleted, 1);
}

// Each refusal names the game as far as it is known, and the field.
TEST(Source, RefusesWhatItCannotRead) {
  // `fields` goes through one_game, and `expect` is how the message must begin. Cases with a bad
  // number or description expect the position, since the game has no accepted name yet; the others
  // expect the number and description.
  struct {
    std::string fields;
    const char* expect;
  } cases[] = {
      {"\"number\": 3, \"description\": \"X\", \"main_stamp\": \"0a0b0c0d0e\"", "game 3 \"X\": main_stamp:"},
      {"\"number\": 3, \"description\": \"X\", \"main_stamp\": \"0a0b0c0d0e0f0a\"", "game 3 \"X\": main_stamp:"},
      {"\"number\": 3, \"verify_stamp\": \"0a0b0c0d0e0g\"", "game 3 \"\": verify_stamp:"},
      {"\"number\": 3, \"second_stamp\": \"0x0b0c0d0e0f\"", "game 3 \"\": second_stamp:"},
      {"\"number\": 3, \"main_stamp\": 12", "game 3 \"\": main_stamp:"},
      {"\"description\": \"Anon\", \"length\": -1", "game at position 1 \"Anon\": length:"},
      {"\"number\": 3, \"length\": 1.5", "game 3 \"\": length:"},
      {"\"number\": 3, \"length\": \"4096\"", "game 3 \"\": length:"},
      {"\"number\": 3, \"length\": 1e30", "game 3 \"\": length:"},
      {"\"number\": -2", "game at position 1: number:"},
      {"\"number\": 0", "game at position 1: number:"},
      {"\"number\": 70000", "game at position 1: number:"},
      {"\"number\": 3, \"files\": \"A.EXE\"", "game 3 \"\": files:"},
      {"\"number\": 3, \"files\": [1]", "game 3 \"\": files:"},
      {"\"number\": 3, \"deleted\": 1", "game 3 \"\": deleted:"},
      {"\"number\": 3, \"overlay\": 70", "game 3 \"\": overlay:"},
      {"\"number\": 3, \"description\": 5", "game at position 1: description:"},
      {"\"number\": 3, \"lenght\": 5", "game 3 \"\": unknown field \"lenght\""},
  };
  for (const auto& c : cases) {
    db_list list;
    std::string err = db_parse_source(one_game(c.fields), &list);
    // rfind with position 0 matches only at the start, so this compares a prefix: the name of the
    // game and the field are fixed, the wording after them is free.
    EXPECT_EQ(err.rfind(c.expect, 0), 0u) << c.fields << " gave: " << err;
    EXPECT_TRUE(list.empty());
  }
}

// The parser would keep the last of two values without a word; a list
// edited by hand must not lose a field that way.
TEST(Source, AKeyGivenTwiceIsRefusedNamingKeyAndGame) {
  // Here `expect` is the whole message. The second case shows that the game is named by the value
  // the parser kept, the third that the position leads to the right one of two games, and the last
  // that a repeated "games" is placed at the top level.
  struct {
    std::string text;
    const char* expect;
  } cases[] = {
      {one_game("\"number\": 3, \"description\": \"X\", \"length\": 1, \"length\": 2"),
       "game 3 \"X\": field \"length\" is given twice"},
      {one_game("\"description\": \"Anon\", \"description\": \"Other\""),
       "game at position 1 \"Other\": field \"description\" is given twice"},
      {"{\"games\": [{\"number\": 1}, {\"number\": 2, \"files\": [\"A.EXE\"], \"files\": []}]}",
       "game 2 \"\": field \"files\" is given twice"},
      {"{\"games\": [], \"games\": [{\"number\": 1}]}", "field \"games\" is given twice at the top level"},
  };
  for (const auto& c : cases) {
    db_list list;
    std::string err = db_parse_source(c.text, &list);
    EXPECT_EQ(err, c.expect) << c.text;
    // The finder must report before any game is stored, although the document itself parsed
    // without an error.
    EXPECT_TRUE(list.empty());
  }
  // The same key in two games is no duplicate.
  db_list list;
  // Each object has its own list of keys, which is dropped when the object closes.
  EXPECT_EQ(db_parse_source("{\"games\": [{\"number\": 1}, {\"number\": 2}]}", &list), "");
  EXPECT_EQ(list.size(), 2u);
}

TEST(Source, RefusesAWrongShape) {
  // Covers text that does not parse (empty, or with a trailing comma), a top level that is no
  // object, "games" missing or of the wrong type, an extra top-level field, and a game that is no
  // object.
  const char* texts[] = {"", "[1, 2]", "{\"games\": {}}", "{}", "{\"games\": [], \"extra\": 1}", "{\"games\": [5]}",
                         "{\"games\": [{\"number\": 1,}]}"};
  for (const char* t : texts) {
    db_list list;
    // Only asks for some error; the wording is left open.
    EXPECT_NE(db_parse_source(t, &list), "") << t;
  }
}

TEST(Source, StampHexTakesEitherCaseAndWritesLower) {
  uint8_t s[6];
  ASSERT_TRUE(parse_stamp_hex("DeadBEEF0a1B", s));
  EXPECT_EQ(stamp_hex(s), "deadbeef0a1b");
  // Eleven digits fail on length. The next two have twelve characters, so they get past the length
  // test and fail on a single character: a space at the end, a sign at the start.
  EXPECT_FALSE(parse_stamp_hex("deadbeef0a1", s));
  EXPECT_FALSE(parse_stamp_hex("deadbeef0a1 ", s));
  EXPECT_FALSE(parse_stamp_hex("-eadbeef0a1b", s));
}

// The demo list is kept in the layout purgadb writes, so formatting what
// was parsed gives the file back byte for byte.
TEST(Source, FormatGivesTheDemoListBack) {
  std::string text = demo_text();
  // Without this, a demo file that could not be opened would show up only as a parse error.
  ASSERT_FALSE(text.empty());
  db_list list;
  ASSERT_EQ(db_parse_source(text, &list), "");
  EXPECT_EQ(db_format_source(list), text);
}

TEST(Source, FormatThenParseKeepsEveryField) {
  // Three games for the three ways of writing one: live with every field set, deleted with a
  // description left, and deleted with nothing left.
  db_game live;
  live.number = 4;
  // Both characters need a backslash in the text and must come back as single characters.
  live.description = "Quote \" and \\";
  live.exe_name = "Q.EXE";
  // The largest 32-bit value, which has to come back unchanged.
  live.file_length = 0xFFFFFFFFull;
  live.main_stamp[0] = 1;
  live.verify_stamp[5] = 2;
  live.second_stamp[2] = 3;
  live.files = {"Q.EXE", "Q.DAT"};
  live.ovl = 7;
  db_game gone;
  gone.number = 5;
  gone.deleted = 1;
  gone.description = "Kept when deleted";
  db_game blank_gone;
  blank_gone.number = 6;
  blank_gone.deleted = 1;
  db_list back;
  std::string text = db_format_source({live, gone, blank_gone});
  ASSERT_EQ(db_parse_source(text, &back), "") << text;
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].description, live.description);
  EXPECT_EQ(back[0].file_length, live.file_length);
  // The stamps have one nonzero byte each, at different positions, so swapped fields or shifted
  // bytes would show.
  EXPECT_EQ(0, std::memcmp(back[0].second_stamp, live.second_stamp, 6));
  EXPECT_EQ(0, std::memcmp(back[0].verify_stamp, live.verify_stamp, 6));
  EXPECT_EQ(back[0].files, live.files);
  EXPECT_EQ(back[0].ovl, 7);
  EXPECT_EQ(back[1].deleted, 1);
  EXPECT_EQ(back[1].description, "Kept when deleted");
  // Formatting the parsed list again also covers fields not compared one by one above.
  EXPECT_EQ(db_format_source(back), text);
  // A deleted game with nothing left shows only its number.
  EXPECT_NE(text.find("\"number\": 6,\n      \"deleted\": true\n    }"), std::string::npos) << text;
  // An empty list has its own closing form, without a line break inside the brackets.
  EXPECT_EQ(db_format_source({}), "{\n  \"games\": []\n}\n");
}

TEST(Source, BytesOfOldDatabasesAreEscaped) {
  db_game g;
  g.number = 1;
  // The length is given, so the string is exactly these six bytes: three letters, 0x82, a space
  // and 0x01.
  g.description = std::string("Caf\x82 \x01", 6);
  std::string text = db_format_source({g});
  // One byte above ASCII and one control byte, each written as a four-digit escape, while the
  // space between them stays plain.
  EXPECT_NE(text.find("\"Caf\\u0082 \\u0001\""), std::string::npos) << text;
  db_list back;
  // Asks only that the escaped text is accepted; the bytes that come back are not compared.
  EXPECT_EQ(db_parse_source(text, &back), "");
}

}  // namespace
