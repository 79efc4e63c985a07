// Writing Windows help files (.hlp, the help engine's version 3.1 form):
// plain-text topics in two fonts, each topic reachable by its context
// string and, when it has one, by a context number, the first topic being
// the contents. No compression, no pictures, no keywords.
//
// Portable (std only), so that both builds can make help files. Every
// function that can fail returns an error text, "" on success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum hlp_font { hlp_body = 0, hlp_heading = 1 };

struct hlp_paragraph {
  std::string text;  // printable ASCII; other bytes are written as '?'
  hlp_font font = hlp_body;
};

struct hlp_topic {
  std::string context;  // the topic's context string, e.g. "contents"
  uint32_t number = 0;  // context number for the help engine; 0: none
  std::string title;
  std::vector<hlp_paragraph> paragraphs;
};

struct hlp_document {
  std::string title;  // the help window's caption
  std::vector<hlp_topic> topics;  // the first is the contents topic
};

// The help engine's hash of a context string.
int32_t hlp_hash(const std::string& context);

// The whole file in memory.
std::string hlp_build(const hlp_document& doc, std::vector<uint8_t>* out);
// hlp_build, then the file at path (UTF-8) is replaced.
std::string hlp_write_file(const hlp_document& doc, const std::string& path);

// Where a topic lands in the topic file, for readers and tests: the offset
// the help engine finds a topic by, as hlp_build computes it.
uint32_t hlp_topic_offset(uint32_t block, uint32_t chars_before);

// The sizes of the format that readers need.
const uint32_t hlp_topic_block_size = 4096;  // a topic block with its 12-byte header
const uint32_t hlp_topic_block_data = hlp_topic_block_size - 12;
