// The help files are read back the way the help engine reads them: the
// directory's B+ tree, |SYSTEM, the chain of topic records through the
// topic blocks, the context-number map and the context-string tree.
#include "tools/hlpwrite.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/test_support/recording_front_end.h"
#include "tools/dbread.h"
#include "tools/help_content.h"

namespace {

typedef std::vector<uint8_t> bytes;

// Words are little-endian, so bytes 3F 5F 03 00 read as 0x00035F3F through u32. The checked at()
// throws past the end, which fails the test with an exception instead of reading stray memory.
uint32_t u16(const bytes& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
uint32_t u32(const bytes& b, size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

// One topic rebuilt from the record chain. The offset is not stored in the topic's record: the
// reader works it out from the block and the characters counted so far, so it can be held against
// the offsets kept in the maps.
struct read_topic {
  uint32_t offset = 0;
  std::string title;
  std::vector<hlp_paragraph> paragraphs;
};

// Parses one help file into plain containers: first the directory, then each internal file through
// the positions found there. Nothing is cleared between reads, and topics are appended, so each
// file needs a reader of its own.
struct help_reader {
  bytes file;
  std::string error;
  std::map<std::string, std::pair<size_t, size_t>> files;  // name -> data start, size
  std::string title;
  uint32_t contents = 0;
  std::vector<read_topic> topics;
  std::map<uint32_t, uint32_t> numbers;  // context number -> topic offset
  std::map<int32_t, uint32_t> hashes;    // context hash -> topic offset

  // Returns void because the fatal ASSERT macros need it. They leave only this function: the
  // calling test goes on with whatever was filled in up to then.
  void read(const bytes& data) {
    file = data;
    ASSERT_GE(file.size(), 16u);
    ASSERT_EQ(u32(file, 0), 0x00035F3Fu);
    ASSERT_EQ(u32(file, 12), file.size());
    size_t dir = u32(file, 4);
    // The directory starts with a 9-byte file header, and the 38-byte header of its tree follows.
    ASSERT_LT(dir + 9 + 38, file.size());
    size_t tree = dir + 9;
    ASSERT_EQ(u16(file, tree), 0x293Bu);
    // The first page is taken as a leaf right behind the tree header. No index pages are followed,
    // so this reads only directories that fit in one page. The entry count is at 2 and the entries
    // start at 8.
    size_t page = tree + 38;
    size_t n = u16(file, page + 2);
    size_t at = page + 8;
    std::string previous;
    for (size_t i = 0; i < n; ++i) {
      std::string name(reinterpret_cast<const char*>(&file[at]));
      // Strictly less, so a name given twice fails as well as one out of order.
      EXPECT_LT(previous, name) << "directory names in order";
      previous = name;
      at += name.size() + 1;
      // An entry is the name, its NUL and a 4-byte position. That position leads to a 9-byte
      // header with the reserved size, which includes the header, and then the used size; the data
      // follows.
      size_t header = u32(file, at);
      at += 4;
      ASSERT_LE(header + 9, file.size());
      size_t used = u32(file, header + 4);
      ASSERT_GE(u32(file, header), used + 9);
      ASSERT_LE(header + 9 + used, file.size());
      files[name] = {header + 9, used};
    }
    // Must come before the lookups below: files[...] would quietly insert a zero position and size
    // for a name that is not there.
    for (const char* need : {"|SYSTEM", "|TOPIC", "|FONT", "|CONTEXT", "|CTXOMAP"})
      ASSERT_TRUE(files.count(need)) << need;

    size_t sys = files["|SYSTEM"].first, sys_end = sys + files["|SYSTEM"].second;
    ASSERT_EQ(u16(file, sys), 0x036Cu);
    ASSERT_EQ(u16(file, sys + 2), 21u);
    ASSERT_EQ(u16(file, sys + 4), 1u);
    ASSERT_EQ(u16(file, sys + 10), 0u) << "not compressed";
    // Records follow the 12 fixed bytes: a type word, a size word, then the data. A record with 10
    // data bytes moves r on by 14. Type 1 carries the title and type 3 the offset of the contents
    // topic.
    for (size_t r = sys + 12; r + 4 <= sys_end; r += 4 + u16(file, r + 2)) {
      if (u16(file, r) == 1) title = reinterpret_cast<const char*>(&file[r + 4]);
      if (u16(file, r) == 3) contents = u32(file, r + 4);
    }

    // The topic blocks without their headers, end to end.
    size_t tp = files["|TOPIC"].first, tsize = files["|TOPIC"].second;
    ASSERT_EQ(tsize % hlp_topic_block_size, 0u) << "whole blocks";
    // Dropping the 12-byte block headers lets a record that crosses a block boundary be read as
    // one run. The index arithmetic below holds only while hlp_topic_block_data is the block size
    // less those 12 bytes.
    bytes stream;
    for (size_t b = 0; b < tsize; b += hlp_topic_block_size)
      stream.insert(stream.end(), file.begin() + tp + b + 12, file.begin() + tp + b + hlp_topic_block_size);
    // The first record lies right behind the first block's header, hence 12. All bits set marks
    // the end of the chain in both directions, so it is also the back link expected of the first
    // record.
    uint32_t ref = 12, previous_ref = 0xFFFFFFFFu, block = 0, chars = 0;
    int guard = 0;
    // The guard ends the walk if the links form a loop.
    while (ref != 0xFFFFFFFFu && ++guard < 100000) {
      // Less the 12 header bytes, a reference holds the block number above bit 14 and the place
      // within the block's data below it. 0x400C gives 0x4000, which is block 1, place 0.
      uint32_t index = (ref - 12) >> 14;
      size_t at_stream = index * hlp_topic_block_data + ((ref - 12) & 0x3FFF);
      ASSERT_LT(at_stream + 21, stream.size());
      // Characters are counted per block. A record counts wholly towards the block it starts in,
      // even when its bytes run on into the next.
      if (index != block) block = index, chars = 0;
      // len1 counts from the start of the record and takes in the 21-byte record header, so the
      // second part, the text, starts at at_stream + len1.
      uint32_t size = u32(stream, at_stream), len2 = u32(stream, at_stream + 4), len1 = u32(stream, at_stream + 16);
      EXPECT_EQ(u32(stream, at_stream + 8), previous_ref);
      ASSERT_EQ(size, len1 + len2) << "texts stored as they are";
      uint8_t type = stream[at_stream + 20];
      std::string text2(stream.begin() + at_stream + len1, stream.begin() + at_stream + size);
      if (type == 2) {
        read_topic t;
        // Taken before any paragraph of this topic is counted, so the offset points at the topic's
        // beginning.
        t.offset = hlp_topic_offset(block, chars);
        t.title = text2.c_str();
        topics.push_back(t);
      } else {
        ASSERT_EQ(type, 0x20);
        ASSERT_FALSE(topics.empty());
        size_t f = at_stream + 21;
        // The packed forms: the lowest bit tells the short one from the long.
        int32_t packed_size = 0;
        // The short form stores twice the value plus 0x8000, the long one twice the value plus
        // 0x80000001. For 13 these are 0x801A and 0x8000001B; the halving drops the marker bit,
        // and both give 13 again.
        if (stream[f] & 1) {
          packed_size = static_cast<int32_t>((u32(stream, f) - 0x80000000u) / 2), f += 4;
        } else {
          packed_size = static_cast<int32_t>((u16(stream, f) - 0x8000) / 2), f += 2;
        }
        EXPECT_EQ(packed_size, static_cast<int32_t>(len2));
        uint32_t length = 0;
        // Here nothing is added but the marker: 12 is the single byte 24, while 200 needs the word
        // 401. One byte reaches up to 127.
        if (stream[f] & 1) {
          length = u16(stream, f) / 2, f += 2;
        } else {
          length = stream[f] / 2, f += 1;
        }
        // f now stands behind both packed numbers, whatever their width. Taking off 3 leaves the
        // font word 7 bytes past the packed length in all four combinations.
        f -= 3;  // the offsets below count from a short packed size and length
        hlp_paragraph p;
        p.font = static_cast<hlp_font>(u16(stream, f + 10));
        EXPECT_EQ(stream[f + 12], 0x82) << "end of paragraph";
        EXPECT_EQ(stream[f + 13], 0xFF);
        ASSERT_EQ(text2.size(), len2);
        ASSERT_GE(len2, 3u);
        // An empty string comes ahead of the paragraph's text, so the text itself starts at byte
        // 1.
        EXPECT_EQ(text2[0], '\0');
        p.text = text2.c_str() + 1;
        // Each paragraph counts one more than its characters: "First line." has 11 and counts 12,
        // and an empty paragraph still moves the offsets on by 1.
        EXPECT_EQ(length, p.text.size() + 1);
        chars += length;
        topics.back().paragraphs.push_back(p);
      }
      previous_ref = ref;
      ref = u32(stream, at_stream + 12);
    }

    size_t map = files["|CTXOMAP"].first;
    for (size_t i = 0, n_map = u16(file, map); i < n_map; ++i)
      numbers[u32(file, map + 2 + 8 * i)] = u32(file, map + 2 + 8 * i + 4);
    size_t ctx = files["|CONTEXT"].first;
    // Again a single leaf page, but with fixed entries of 8 bytes: hash, then topic offset. The
    // 9-byte file header was already skipped when the directory was read.
    size_t ctx_page = ctx + 38;
    int32_t last = INT32_MIN;
    for (size_t i = 0, n_ctx = u16(file, ctx_page + 2); i < n_ctx; ++i) {
      // The order is that of signed numbers, so a hash with its top bit set belongs before the
      // positive ones.
      int32_t h = static_cast<int32_t>(u32(file, ctx_page + 8 + 8 * i));
      EXPECT_LT(last, h) << "hashes in order";
      last = h;
      hashes[h] = u32(file, ctx_page + 8 + 8 * i + 4);
    }
  }
};

// Each counted character multiplies the hash by 43 and adds its own value, with letters folded to
// one case. "a1" is 17 * 43 + 1 = 732; in "a-b" the hyphen neither adds nor multiplies, which
// leaves 749, the same as "ab".
TEST(HlpHash, KnownValues) {
  struct row {
    const char* context;
    int32_t hash;
  } rows[] = {
      {"", 0},
      {"a", 17},
      {"A", 17},
      {"z", 42},
      {"a1", 17 * 43 + 1},
      {"0", 10},
      {"x.y_", ((40 * 43 + 12) * 43 + 41) * 43 + 13},
      {"a-b", 17 * 43 + 18},  // characters outside the alphabet do not count
  };
  for (const row& r : rows) EXPECT_EQ(hlp_hash(r.context), r.hash) << r.context;
}

// Covers both fonts, an empty paragraph and a topic with number 0, which means no context number:
// it is reached by its context string alone and must stay out of the number map.
hlp_document two_topics() {
  hlp_document doc;
  doc.title = "Test Help";
  doc.topics.push_back({"contents", 1, "Contents", {{"Heading", hlp_heading}, {"First line.", hlp_body}, {"", hlp_body}}});
  doc.topics.push_back({"support", 101, "Technical Support", {{"Call us.", hlp_body}}});
  doc.topics.push_back({"nonumber", 0, "Unmapped", {{"Only by its context string.", hlp_body}}});
  return doc;
}

void expect_same_topics(const help_reader& r, const hlp_document& doc) {
  ASSERT_EQ(r.topics.size(), doc.topics.size());
  for (size_t i = 0; i < doc.topics.size(); ++i) {
    EXPECT_EQ(r.topics[i].title, doc.topics[i].title);
    ASSERT_EQ(r.topics[i].paragraphs.size(), doc.topics[i].paragraphs.size()) << doc.topics[i].title;
    for (size_t k = 0; k < doc.topics[i].paragraphs.size(); ++k) {
      EXPECT_EQ(r.topics[i].paragraphs[k].text, doc.topics[i].paragraphs[k].text);
      EXPECT_EQ(r.topics[i].paragraphs[k].font, doc.topics[i].paragraphs[k].font);
    }
  }
}

TEST(HlpWrite, TopicsNumbersAndContextStringsReadBack) {
  hlp_document doc = two_topics();
  bytes data;
  ASSERT_EQ(hlp_build(doc, &data), "");
  help_reader r;
  r.read(data);
  EXPECT_EQ(r.title, "Test Help");
  expect_same_topics(r, doc);
  EXPECT_EQ(r.contents, r.topics[0].offset) << "the first topic is the contents";
  EXPECT_NE(r.topics[0].offset, r.topics[1].offset);
  EXPECT_EQ(r.numbers, (std::map<uint32_t, uint32_t>{{1, r.topics[0].offset}, {101, r.topics[1].offset}}));
  // Checked ahead of the loop, because looking up a missing hash with [] would add an entry.
  ASSERT_EQ(r.hashes.size(), 3u);
  for (size_t i = 0; i < doc.topics.size(); ++i)
    EXPECT_EQ(r.hashes[hlp_hash(doc.topics[i].context)], r.topics[i].offset) << doc.topics[i].context;
}

TEST(HlpWrite, TopicsRunAcrossBlocks) {
  // Enough text for several 4 KiB blocks: records run on into the next
  // block, and a topic's offset counts from its own block.
  hlp_document doc;
  doc.title = "Long";
  for (int t = 0; t < 5; ++t) {
    hlp_topic topic{"topic" + std::to_string(t), static_cast<uint32_t>(200 + t), "Topic " + std::to_string(t), {}};
    // Each text is 62 or 63 characters long, so the 300 paragraphs hold over 18,600 characters,
    // more than three blocks of 4096 before any record headers are counted.
    for (int p = 0; p < 60; ++p)
      topic.paragraphs.push_back({"Paragraph " + std::to_string(p) + " of topic " + std::to_string(t) + std::string(40, '.'),
                                  hlp_body});
    doc.topics.push_back(topic);
  }
  bytes data;
  ASSERT_EQ(hlp_build(doc, &data), "");
  help_reader r;
  r.read(data);
  ASSERT_GT(r.files["|TOPIC"].second, 3 * hlp_topic_block_size);
  expect_same_topics(r, doc);
  std::map<uint32_t, uint32_t> expected;
  for (size_t t = 0; t < doc.topics.size(); ++t) expected[200 + t] = r.topics[t].offset;
  EXPECT_EQ(r.numbers, expected);
  EXPECT_GE(r.topics.back().offset, 0x8000u) << "the last topic is in a later block";
}

TEST(HlpWrite, RefusesWhatTheFormatCannotHold) {
  // "--" fails because no character of it counts towards a hash. "ab" and "AB" both hash to 17 *
  // 43 + 18 = 749. Both topics of that last row have number 0, which is not taken for a repeated
  // number.
  struct row {
    const char* why;
    hlp_document doc;
    const char* error;
  } rows[] = {
      {"no topic", {"T", {}}, "a help file needs a topic"},
      {"number twice", {"T", {{"a", 5, "A", {}}, {"b", 5, "B", {}}}}, "context number 5 is given twice"},
      {"no context", {"T", {{"--", 0, "A", {}}}}, "topic \"A\" has no usable context string"},
      {"one hash", {"T", {{"ab", 0, "A", {}}, {"AB", 0, "B", {}}}}, "context strings \"ab\" and \"AB\" have one hash"},
  };
  for (const row& r : rows) {
    bytes data;
    EXPECT_EQ(hlp_build(r.doc, &data), r.error) << r.why;
  }
}

TEST(HelpFiles, WrittenFromADatabase) {
  temp_dir dir;
  db_list games(3);
  const char* names[] = {"Zebra Zone", "Alpha Attack", "Gone Game"};
  for (int i = 0; i < 3; ++i) {
    games[i].description = names[i];
    games[i].exe_name = "game" + std::to_string(i) + ".exe";
    games[i].file_length = 40000 + i;
    for (int k = 0; k < 6; ++k) {
      games[i].main_stamp[k] = static_cast<uint8_t>(0x30 + 9 * i + k);
      games[i].verify_stamp[k] = static_cast<uint8_t>(0x70 + 5 * i + k);
    }
    games[i].files = {games[i].exe_name};
  }
  games[2].deleted = 1;
  std::string db = dir.make_dir("db");
  ASSERT_EQ(db_build(games, db), "");
  // The way purgadb build does it: the database read back, then its list;
  // purgahlp writes the program's own files.
  db_image image;
  ASSERT_EQ(db_load_image(db, &image), "");
  db_list read_back;
  ASSERT_EQ(db_decode(image, &read_back), "");
  std::string out = dir.make_dir("out");
  ASSERT_EQ(write_games_list(read_back, out), "");
  ASSERT_EQ(write_program_help(out), "");

  help_reader list;
  list.read(read_whole_file(dir.file("out/gamelist.hlp")));
  ASSERT_EQ(list.topics.size(), 1u);
  std::vector<std::string> texts;
  for (const hlp_paragraph& p : list.topics[0].paragraphs) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Games Purgatex knows", "2 games:", "Alpha Attack  (game1.exe)",
                                             "Zebra Zone  (game0.exe)"}));

  help_reader program;
  program.read(read_whole_file(dir.file("out/purgatex.hlp")));
  ASSERT_TRUE(program.numbers.count(help_support_number));
  ASSERT_EQ(program.topics.size(), 2u);
  EXPECT_EQ(program.numbers[help_support_number], program.topics[1].offset);
  EXPECT_EQ(program.topics[1].title, "Technical Support");
  EXPECT_EQ(program.contents, program.topics[0].offset);

  std::vector<uint8_t> readme = read_whole_file(dir.file("out/readme.txt"));
  std::string text(readme.begin(), readme.end());
  EXPECT_EQ(text, readme_text());
  EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1) << "lines end with CR LF";
}

}  // namespace
