#include "engine/test_support/recording_front_end.h"


#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Compares table addresses, not contents, so a copy of a known table is named by its first label
// instead. A null or empty table gives "".
std::string label_set_name(const char* const* labels) {
  if (labels == game_labels) return "game";
  if (labels == totals_labels) return "totals";
  if (labels == results_labels) return "results";
  return labels && labels[0] ? labels[0] : "";
}

std::string text_or_empty(const char* text) { return text ? text : ""; }

// Consumes answers from the front: a queue holding only 'y' gives 'y' once, then the fallback on
// each later call.
int next_answer(std::deque<int>* queue, int otherwise) {
  if (queue->empty()) return otherwise;
  int a = queue->front();
  queue->pop_front();
  return a;
}

}  // namespace

void recording_front_end::show_labels(const char* const* labels) {
  calls.push_back("show_labels|" + label_set_name(labels));
}

void recording_front_end::show_field(int row, const char* text) {
  calls.push_back("show_field|" + std::to_string(row) + "|" + text_or_empty(text));
}

void recording_front_end::show_status(status_place place, const char* text) {
  calls.push_back(std::string("show_status|") + (place == activity_label ? "activity" : "status") + "|" +
                  text_or_empty(text));
}

void recording_front_end::add_line(const char* text) { calls.push_back("add_line|" + text_or_empty(text)); }

void recording_front_end::clear_activity() { calls.push_back("clear_activity"); }

int recording_front_end::ask_yes_no(const char* question) {
  calls.push_back("ask_yes_no|" + text_or_empty(question));
  return next_answer(&yes_no_answers, 'n');
}

// Has its own queue, so an extra yes/no question cannot shift the scripted delete answers.
int recording_front_end::ask_delete_game(const char* question) {
  calls.push_back("ask_delete_game|" + text_or_empty(question));
  return next_answer(&delete_answers, 'n');
}

int recording_front_end::poll_stop() {
  calls.push_back("poll_stop");
  return next_answer(&stop_answers, 0);
}

void recording_front_end::spin() { calls.push_back("spin"); }

void recording_front_end::wait_key() { calls.push_back("wait_key"); }

// Returns the byte count, as printf does: "abc" gives 3, while null records "print|" and gives 0.
int recording_front_end::print(const char* text) {
  std::string t = text_or_empty(text);
  calls.push_back("print|" + t);
  return static_cast<int>(t.size());
}

int recording_front_end::message_box(const char* text) {
  calls.push_back("message_box|" + text_or_empty(text));
  return message_box_result;
}

int recording_front_end::message_box_with_hint(const char* text, const char* hint) {
  int r = message_box(text);
  calls.push_back("hint|" + text_or_empty(hint));
  return r;
}

void recording_front_end::bell() { calls.push_back("bell"); }

void recording_front_end::exit_program(int code) {
  calls.push_back("exit_program|" + std::to_string(code));
  // The function is noreturn, so it must leave by throwing; recording first keeps the call visible
  // to the catching test.
  throw fatal_exit{code};
}

std::vector<std::string> recording_front_end::matching(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

std::vector<std::string> recording_front_end::messages() const {
  std::vector<std::string> out;
  // The bar belongs to the prefix, so "message_box|Fatal" yields "Fatal"; later bars in the text
  // are kept.
  const std::string prefix = "message_box|";
  for (const std::string& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c.substr(prefix.size()));
  return out;
}

recording_guard::recording_guard() : previous(program_settings) {
  reset_run();
  read_environment(0);
  program_settings.fe = &fe;
}

recording_guard::~recording_guard() {
  // Streams a test left open are closed, so that one test cannot write
  // into the next one's files.
  if (run_options.log_file) std::fclose(run_options.log_file);
  if (run_options.mif_file) std::fclose(run_options.mif_file);
  if (run_options.json_file) std::fclose(run_options.json_file);
  reset_run();
  read_environment(0);
  program_settings = previous;
}

temp_dir::temp_dir() {
  static std::atomic<unsigned> serial{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; attempt++) {
    fs::path p = base / ("purga-test-" + std::to_string(rd()) + "-" + std::to_string(serial++));
    std::error_code ec;
    // True only when this call created the directory; an existing one gives false, and the next
    // attempt tries a new name.
    if (fs::create_directory(p, ec)) {
      path = p.u8string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // Read-only entries left by a test must not keep the tree alive.
  for (auto it = fs::recursive_directory_iterator(fs::u8path(path), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code pec;
    // Changing permissions follows links, so links are skipped to spare targets outside the tree.
    // A directory gets its rights before the iterator steps into it.
    if (!it->is_symlink(pec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, pec);
  }
  fs::remove_all(fs::u8path(path), ec);
}

// Only builds the path and creates nothing. The name must be relative, because joining an absolute
// one discards the directory.
std::string temp_dir::file(const std::string& name) const { return (fs::u8path(path) / fs::u8path(name)).u8string(); }

std::string temp_dir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  fs::path p = fs::u8path(path) / fs::u8path(name);
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this test catches that too,
  // including a missing parent directory.
  if (!out) throw std::runtime_error("cannot write " + p.u8string());
  return p.u8string();
}

std::string temp_dir::write(const std::string& name, const std::string& text) const {
  // Copies by length, so embedded zero bytes survive and no terminator is added.
  return write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string temp_dir::make_dir(const std::string& name) const {
  fs::path p = fs::u8path(path) / fs::u8path(name);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) throw std::runtime_error("cannot make " + p.u8string());
  return p.u8string();
}

std::vector<uint8_t> read_whole_file(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) return {};
  // Stream buffer iterators take raw bytes, whitespace included, where formatted reading would
  // skip it.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
