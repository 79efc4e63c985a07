// The file is a small file system: a 16-byte header, internal files each
// behind a 9-byte header, and a directory of them kept as a one-page B+
// tree. The topics are a chain of records in |TOPIC, cut into 4 KiB blocks
// of 12-byte header and data; a record may run on into the next block.
#include "tools/hlpwrite.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

typedef std::vector<uint8_t> bytes;

void put16(bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void set32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_text(bytes& b, const std::string& s) {
  for (char c : s) b.push_back(c >= 0x20 && c < 0x7F ? static_cast<uint8_t>(c) : '?');
  b.push_back(0);
}

// The packed numbers of the paragraph records: the lowest bit of the
// first byte tells the short form from the long one.
void put_compressed_long(bytes& b, int32_t v) {
  if (v >= -0x4000 && v < 0x4000) {
    put16(b, static_cast<uint32_t>(v * 2 + 0x8000));
  } else {
    put32(b, static_cast<uint32_t>(v) * 2u + 0x80000000u + 1u);
  }
}
void put_compressed_ushort(bytes& b, uint32_t v) {
  if (v < 0x80) {
    b.push_back(static_cast<uint8_t>(v * 2));
  } else {
    put16(b, v * 2 + 1);
  }
}

const uint32_t none = 0xFFFFFFFFu;
const uint8_t record_topic_header = 0x02;
const uint8_t record_text = 0x20;
const size_t link_header = 21;  // the fixed part of every record

struct record {
  uint8_t type;
  bytes data1;  // after the fixed part
  bytes data2;  // the texts
  uint32_t chars = 0;  // characters a text record adds to its block's count
  size_t topic = 0;
};

record topic_header(const hlp_topic& t, size_t index) {
  record r{record_topic_header, {}, {}, 0, index};
  // Size, browse back, browse forward, number, non-scrolling region,
  // scrolling region, next topic: filled in once every place is known.
  for (int i = 0; i < 7; ++i) put32(r.data1, none);
  set32(r.data1, 12, static_cast<uint32_t>(index));
  put_text(r.data2, t.title);
  return r;
}

record text_paragraph(const hlp_paragraph& p, size_t index) {
  record r{record_text, {}, {}, 0, index};
  // Texts alternate with commands: "" font-change, text end-of-paragraph,
  // "" end.
  r.data2.push_back(0);
  put_text(r.data2, p.text);
  r.data2.push_back(0);
  r.chars = static_cast<uint32_t>(p.text.size()) + 1;
  put_compressed_long(r.data1, static_cast<int32_t>(r.data2.size()));
  put_compressed_ushort(r.data1, r.chars);
  r.data1.push_back(0x00);
  r.data1.push_back(0x80);
  put16(r.data1, 0);  // paragraph id
  put16(r.data1, 0);  // no paragraph attributes: left aligned, no spacing
  r.data1.push_back(0x80);
  put16(r.data1, static_cast<uint32_t>(p.font));
  r.data1.push_back(0x82);
  r.data1.push_back(0xFF);
  return r;
}

uint32_t topic_pos(size_t stream_offset) {
  uint32_t block = static_cast<uint32_t>(stream_offset / hlp_topic_block_data);
  uint32_t within = static_cast<uint32_t>(stream_offset % hlp_topic_block_data);
  return block * 0x4000u + 12u + within;
}

// |TOPIC, and the offset of each topic as the help engine counts it.
std::string build_topics(const hlp_document& doc, bytes* topic_file, std::vector<uint32_t>* offsets) {
  std::vector<record> records;
  for (size_t i = 0; i < doc.topics.size(); ++i) {
    records.push_back(topic_header(doc.topics[i], i));
    for (const hlp_paragraph& p : doc.topics[i].paragraphs) records.push_back(text_paragraph(p, i));
  }
  std::vector<size_t> start(records.size());
  size_t at = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    start[i] = at;
    at += link_header + records[i].data1.size() + records[i].data2.size();
  }
  size_t stream_size = at;
  if (stream_size / hlp_topic_block_data >= 0x40000) return "the topics do not fit in a help file";

  // A topic's offset: its block, and the characters of the text records
  // that begin in that block before it.
  offsets->assign(doc.topics.size(), 0);
  std::vector<size_t> header_of(doc.topics.size());
  uint32_t block = 0, chars = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    uint32_t b = static_cast<uint32_t>(start[i] / hlp_topic_block_data);
    if (b != block) {
      block = b;
      chars = 0;
    }
    if (records[i].type == record_topic_header) {
      (*offsets)[records[i].topic] = hlp_topic_offset(block, chars);
      header_of[records[i].topic] = i;
    } else {
      chars += records[i].chars;
    }
  }
  for (size_t t = 0; t < doc.topics.size(); ++t) {
    record& h = records[header_of[t]];
    size_t end = t + 1 < doc.topics.size() ? start[header_of[t + 1]] : stream_size;
    set32(h.data1, 0, static_cast<uint32_t>(end - start[header_of[t]]));
    set32(h.data1, 4, t > 0 ? (*offsets)[t - 1] : none);
    set32(h.data1, 8, t + 1 < doc.topics.size() ? (*offsets)[t + 1] : none);
    set32(h.data1, 20, header_of[t] + 1 < records.size() && records[header_of[t] + 1].type == record_text
                           ? topic_pos(start[header_of[t] + 1])
                           : none);
    set32(h.data1, 24, t + 1 < doc.topics.size() ? topic_pos(start[header_of[t + 1]]) : none);
  }

  bytes stream;
  for (size_t i = 0; i < records.size(); ++i) {
    const record& r = records[i];
    uint32_t data_len1 = static_cast<uint32_t>(link_header + r.data1.size());
    put32(stream, data_len1 + static_cast<uint32_t>(r.data2.size()));
    put32(stream, static_cast<uint32_t>(r.data2.size()));
    put32(stream, i > 0 ? topic_pos(start[i - 1]) : none);
    put32(stream, i + 1 < records.size() ? topic_pos(start[i + 1]) : none);
    put32(stream, data_len1);
    stream.push_back(r.type);
    stream.insert(stream.end(), r.data1.begin(), r.data1.end());
    stream.insert(stream.end(), r.data2.begin(), r.data2.end());
  }

  // Every block is written whole: readers copy whole blocks.
  size_t blocks = stream_size == 0 ? 1 : (stream_size + hlp_topic_block_data - 1) / hlp_topic_block_data;
  topic_file->clear();
  size_t rec = 0;
  uint32_t last_link = none, last_header = none;
  for (size_t b = 0; b < blocks; ++b) {
    size_t from = b * hlp_topic_block_data, to = from + hlp_topic_block_data;
    uint32_t first_link = none;
    size_t r = rec;
    while (r < records.size() && start[r] < to) {
      if (start[r] >= from && first_link == none) first_link = topic_pos(start[r]);
      ++r;
    }
    put32(*topic_file, last_link);
    put32(*topic_file, first_link);
    put32(*topic_file, last_header);
    for (; rec < r; ++rec) {
      last_link = topic_pos(start[rec]);
      if (records[rec].type == record_topic_header) last_header = last_link;
    }
    for (size_t i = from; i < to; ++i) topic_file->push_back(i < stream.size() ? stream[i] : 0);
  }
  return "";
}

// A one-page B+ tree of fixed-size or name-keyed entries.
bytes btree(const char* structure, uint16_t flags, uint16_t page_size, const std::vector<bytes>& entries) {
  bytes b;
  put16(b, 0x293B);
  put16(b, flags);
  put16(b, page_size);
  char s[16] = {};
  for (size_t i = 0; structure[i] && i < 15; ++i) s[i] = structure[i];
  b.insert(b.end(), s, s + 16);
  put16(b, 0);       // must be zero
  put16(b, 0);       // page splits
  put16(b, 0);       // root page
  put16(b, 0xFFFF);  // must be -1
  put16(b, 1);       // pages
  put16(b, 1);       // levels: the root is a leaf
  put32(b, static_cast<uint32_t>(entries.size()));
  size_t used = 8;
  for (const bytes& e : entries) used += e.size();
  put16(b, static_cast<uint32_t>(page_size - used));  // free bytes at the page's end
  put16(b, static_cast<uint32_t>(entries.size()));
  put16(b, 0xFFFF);  // no previous page
  put16(b, 0xFFFF);  // no next page
  for (const bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
  b.resize(38 + page_size, 0);
  return b;
}

const uint16_t page_entries_room = 1024 - 8;

}  // namespace

int32_t hlp_hash(const std::string& context) {
  uint32_t hash = 0;
  for (char c : context) {
    uint32_t x = 0;
    if (c >= 'A' && c <= 'Z') x = static_cast<uint32_t>(c - 'A') + 17;
    if (c >= 'a' && c <= 'z') x = static_cast<uint32_t>(c - 'a') + 17;
    if (c >= '1' && c <= '9') x = static_cast<uint32_t>(c - '0');
    if (c == '0') x = 10;
    if (c == '.') x = 12;
    if (c == '_') x = 13;
    // Characters outside the alphabet do not count; the hash wraps at 32 bits.
    if (x) hash = hash * 43u + x;
  }
  return static_cast<int32_t>(hash);
}

uint32_t hlp_topic_offset(uint32_t block, uint32_t chars_before) { return block * 0x8000u + chars_before; }

std::string hlp_build(const hlp_document& doc, std::vector<uint8_t>* out) {
  if (doc.topics.empty()) return "a help file needs a topic";
  std::map<int32_t, std::string> hashes;
  std::map<uint32_t, std::string> numbers;
  for (const hlp_topic& t : doc.topics) {
    if (hlp_hash(t.context) == 0) return "topic \"" + t.title + "\" has no usable context string";
    auto h = hashes.emplace(hlp_hash(t.context), t.context);
    if (!h.second) return "context strings \"" + h.first->second + "\" and \"" + t.context + "\" have one hash";
    if (t.number && !numbers.emplace(t.number, t.context).second)
      return "context number " + std::to_string(t.number) + " is given twice";
  }
  if (hashes.size() * 8 > page_entries_room || numbers.size() > 0xFFFF) return "too many topics for one help file";

  bytes topic;
  std::vector<uint32_t> offsets;
  std::string error = build_topics(doc, &topic, &offsets);
  if (!error.empty()) return error;

  bytes system;
  put16(system, 0x036C);  // magic
  put16(system, 21);      // version 3.1
  put16(system, 1);
  put32(system, 0);       // date of making: none, so that a build is reproducible
  put16(system, 0);       // flags: topic blocks of 4 KiB, not compressed
  bytes title;
  put_text(title, doc.title);
  put16(system, 1);
  put16(system, static_cast<uint32_t>(title.size()));
  system.insert(system.end(), title.begin(), title.end());
  put16(system, 3);  // the contents topic
  put16(system, 4);
  put32(system, offsets[0]);

  bytes font;
  put16(font, 1);   // face names
  put16(font, 2);   // descriptors
  put16(font, 8);   // where the face names start
  put16(font, 28);  // where the descriptors start: one 20-byte name later
  std::string face = "Arial";
  face.resize(20, '\0');
  font.insert(font.end(), face.begin(), face.end());
  for (int bold = 0; bold < 2; ++bold) {
    font.push_back(static_cast<uint8_t>(bold));  // attributes: bit 0 bold
    font.push_back(bold ? 28 : 20);              // half points
    font.push_back(3);                           // family: swiss
    put16(font, 0);                              // face name 0
    for (int i = 0; i < 3; ++i) font.push_back(0);     // black text
    for (int i = 0; i < 3; ++i) font.push_back(0xFF);  // on white
  }

  std::vector<std::pair<int32_t, uint32_t>> by_hash;
  for (size_t i = 0; i < doc.topics.size(); ++i) by_hash.push_back({hlp_hash(doc.topics[i].context), offsets[i]});
  std::sort(by_hash.begin(), by_hash.end());
  std::vector<bytes> context_entries;
  for (const auto& e : by_hash) {
    bytes entry;
    put32(entry, static_cast<uint32_t>(e.first));
    put32(entry, e.second);
    context_entries.push_back(entry);
  }
  bytes context = btree("L4", 0x0002, 1024, context_entries);

  bytes map;
  put16(map, static_cast<uint32_t>(numbers.size()));
  for (size_t i = 0; i < doc.topics.size(); ++i) {
    if (!doc.topics[i].number) continue;
    put32(map, doc.topics[i].number);
    put32(map, offsets[i]);
  }

  // The internal files in the order of their names, as the directory
  // keeps them.
  std::vector<std::pair<std::string, const bytes*>> files = {
      {"|CONTEXT", &context}, {"|CTXOMAP", &map}, {"|FONT", &font}, {"|SYSTEM", &system}, {"|TOPIC", &topic}};
  bytes file(16, 0);
  std::vector<bytes> directory_entries;
  for (const auto& f : files) {
    bytes entry(f.first.begin(), f.first.end());
    entry.push_back(0);
    put32(entry, static_cast<uint32_t>(file.size()));
    directory_entries.push_back(entry);
    put32(file, static_cast<uint32_t>(9 + f.second->size()));  // room, header included
    put32(file, static_cast<uint32_t>(f.second->size()));      // used
    file.push_back(4);
    file.insert(file.end(), f.second->begin(), f.second->end());
  }
  bytes directory = btree("z4", 0x0402, 1024, directory_entries);
  uint32_t directory_at = static_cast<uint32_t>(file.size());
  put32(file, static_cast<uint32_t>(9 + directory.size()));
  put32(file, static_cast<uint32_t>(directory.size()));
  file.push_back(4);
  file.insert(file.end(), directory.begin(), directory.end());

  set32(file, 0, 0x00035F3F);  // magic
  set32(file, 4, directory_at);
  set32(file, 8, none);  // no free blocks
  set32(file, 12, static_cast<uint32_t>(file.size()));
  *out = file;
  return "";
}

std::string hlp_write_file(const hlp_document& doc, const std::string& path) {
  std::vector<uint8_t> data;
  std::string error = hlp_build(doc, &data);
  if (!error.empty()) return error;
  std::string temp = path + ".new";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return "cannot write " + temp;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  std::remove(path.c_str());
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return "cannot write " + path;
  }
  return "";
}
