// purgafleet page: the fleet database's views drawn into one HTML file that
// needs nothing else: figures, two SVG charts, the tables of PCs and games,
// and the data of each PC's own section for the page's small script.
#include "tools/fleet/fleet_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "tools/fleet/fleet.h"
#include "tools/fleet/fleet_page_assets.h"
#include "tools/fleet/fleet_sql.h"
#include "tools/fleet/sha256.h"

namespace {

using nlohmann::json;

// Text from the database as the page shows it: escaped for HTML, with
// control characters and bytes that are not UTF-8 as \x escapes.
std::string html(const std::string& text) {
  std::string out;
  for (char c : fleet_printable(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// At most n characters of a UTF-8 text, "..." where it was cut.
std::string cut(const std::string& text, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) return text.substr(0, i) + "...";
  }
  return text;
}

std::string num(int64_t v) { return std::to_string(v); }

// A size for people: 1.2 MB.
std::string bytes_text(int64_t v) {
  static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  double d = static_cast<double>(v);
  int u = 0;
  while (d >= 1000 && u < 5) d /= 1000, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", d, units[u]);
  return buf;
}

// "2026-03-02T09:00:00Z" as "2026-03-02 09:00".
std::string short_time(const std::string& t) {
  return t.size() >= 16 ? t.substr(0, 10) + " " + t.substr(11, 5) : t;
}

// A round top for an axis: 1, 2 or 5 times a power of ten, at least v.
int64_t axis_top(int64_t v) {
  int64_t step = 1;
  for (;;) {
    for (int64_t m : {1, 2, 5})
      if (m * step >= v) return m * step;
    step *= 10;
  }
}

struct day_row {
  std::string day;
  int64_t found = 0, deleted = 0;
};

// Games found and deleted per day, as bars side by side, with axes and a
// text alternative.
std::string day_chart(const std::vector<day_row>& days) {
  const int width = 760, height = 240, left = 56, right = 12, top = 14, bottom = 46;
  const double plot_w = width - left - right, plot_h = height - top - bottom;
  int64_t most = 1;
  for (const day_row& d : days) most = std::max({most, d.found, d.deleted});
  int64_t y_top = axis_top(most);
  std::string s = "<svg id=\"day-chart\" viewBox=\"0 0 " + num(width) + " " + num(height) +
                  "\" role=\"img\" aria-labelledby=\"day-chart-title day-chart-desc\">"
                  "<title id=\"day-chart-title\">Games found and deleted per day</title>"
                  "<desc id=\"day-chart-desc\">A bar chart of " + num(days.size()) +
                  " days; the figures are in the table below.</desc>";
  for (int k = 0; k <= 4; ++k) {
    double y = top + plot_h - plot_h * k / 4;
    char line[200];
    std::snprintf(line, sizeof line,
                  "<line class=\"grid\" x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>"
                  "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%lld</text>",
                  left, y, width - right, y, left - 6, y + 4, static_cast<long long>(y_top * k / 4));
    s += line;
  }
  double group = days.empty() ? plot_w : plot_w / days.size();
  double bar = std::max(1.0, group * 0.4);
  size_t label_every = std::max<size_t>(1, (days.size() + 7) / 8);
  for (size_t i = 0; i < days.size(); ++i) {
    const day_row& d = days[i];
    double x = left + group * i + group * 0.1;
    for (int series = 0; series < 2; ++series) {
      int64_t v = series ? d.deleted : d.found;
      double h = plot_h * v / y_top;
      char rect[400];
      std::snprintf(rect, sizeof rect,
                    "<rect class=\"%s\" data-day=\"%s\" data-value=\"%lld\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                    "height=\"%.1f\"><title>%s: %lld %s</title></rect>",
                    series ? "deleted" : "found", d.day.c_str(), static_cast<long long>(v), x + bar * series,
                    top + plot_h - h, bar, h, d.day.c_str(), static_cast<long long>(v),
                    series ? "deleted" : "found");
      s += rect;
    }
    if (i % label_every == 0) {
      char label[200];
      std::snprintf(label, sizeof label, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>", x + bar,
                    top + static_cast<int>(plot_h) + 16, d.day.substr(5).c_str());
      s += label;
    }
  }
  char axes[400];
  std::snprintf(axes, sizeof axes,
                "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
                "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">day (UTC)</text>"
                "<text x=\"14\" y=\"%d\" text-anchor=\"middle\" transform=\"rotate(-90 14 %d)\">games</text>",
                left, top, left, top + static_cast<int>(plot_h), left, top + static_cast<int>(plot_h), width - right,
                top + static_cast<int>(plot_h), left + static_cast<int>(plot_w) / 2, height - 8,
                top + static_cast<int>(plot_h) / 2, top + static_cast<int>(plot_h) / 2);
  s += axes;
  s += "</svg>";
  return s;
}

struct top_game {
  int64_t number, hosts;
  std::string description;
};

// The games on the most PCs, as horizontal bars with their names.
std::string games_chart(const std::vector<top_game>& games) {
  const int width = 760, left = 320, right = 60, top = 8, row = 22, bottom = 34;
  int height = top + row * static_cast<int>(games.size()) + bottom;
  int64_t most = 1;
  for (const top_game& g : games) most = std::max(most, g.hosts);
  int64_t x_top = axis_top(most);
  const double plot_w = width - left - right;
  std::string s = "<svg id=\"games-chart\" viewBox=\"0 0 " + num(width) + " " + num(height) +
                  "\" role=\"img\" aria-labelledby=\"games-chart-title games-chart-desc\">"
                  "<title id=\"games-chart-title\">The games found on the most PCs</title>"
                  "<desc id=\"games-chart-desc\">A bar chart of " + num(games.size()) +
                  " games; the figures are in the table below.</desc>";
  for (size_t i = 0; i < games.size(); ++i) {
    const top_game& g = games[i];
    int y = top + row * static_cast<int>(i);
    double w = plot_w * g.hosts / x_top;
    std::string name = html(cut(g.description, 44));
    char buf[600];
    std::snprintf(buf, sizeof buf,
                  "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%lld %s</text>"
                  "<rect class=\"game\" data-game=\"%lld\" data-value=\"%lld\" x=\"%d\" y=\"%d\" width=\"%.1f\" "
                  "height=\"%d\"><title>%lld PCs</title></rect>"
                  "<text x=\"%.1f\" y=\"%d\">%lld</text>",
                  left - 6, y + 15, static_cast<long long>(g.number), name.c_str(), static_cast<long long>(g.number),
                  static_cast<long long>(g.hosts), left, y + 3, w, row - 6, static_cast<long long>(g.hosts),
                  left + w + 4, y + 15, static_cast<long long>(g.hosts));
    s += buf;
  }
  int axis_y = top + row * static_cast<int>(games.size());
  char axes[500];
  std::snprintf(axes, sizeof axes,
                "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
                "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">0</text>"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%lld</text>"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">PCs where it was found</text>",
                left, top, left, axis_y, left, axis_y, width - right, axis_y, left, axis_y + 14, width - right,
                axis_y + 14, static_cast<long long>(x_top), left + static_cast<int>(plot_w) / 2, axis_y + 28);
  s += axes;
  s += "</svg>";
  return s;
}

// A JSON string for a script element: no "</script>" or "<!--" can end or
// change the element.
std::string json_text(const std::string& text) {
  std::string s = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  for (char c : s) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

// Writes the page beside the output and moves it into place whole.
bool write_whole(const std::string& path, const std::string& text, std::string* errors) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *errors += path + ": cannot write the page (" + std::strerror(errno) + ")\n";
    return false;
  }
  size_t done = 0;
  bool ok = fchmod(fd, 0644) == 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  int err = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  err = errno ? errno : err;
  unlink(temp.c_str());
  *errors += path + ": cannot write the page (" + std::strerror(err) + ")\n";
  return false;
}

struct figure_row {
  const char* id;
  const char* label;
  int64_t value;
  bool bytes;
};

}  // namespace

int fleet_page(const std::string& db_path, const fleet_page_options& o, std::string* errors) {
  fleet_db d;
  if (!fleet_open(db_path, fleet_open_read, 60, &d, errors)) return fleet_failed;
  const time_t now = std::time(nullptr);
  const std::string now_text = fleet_time_text(now);
  std::string page;
  try {
    // The figures at the top.
    statement f(d, "SELECT COUNT(*), COALESCE(SUM(last_seen >= ?), 0), COALESCE(SUM(last_seen < ?), 0),"
                   " COALESCE(SUM(still_there), 0) FROM fleet_hosts");
    std::string day_ago = fleet_time_text(now - 86400);
    std::string stale_since = fleet_time_text(static_cast<int64_t>(now - o.stale_days * 86400));
    f.text(1, day_ago).text(2, stale_since);
    f.step();
    int64_t pcs = f.col_num(0), seen = f.col_num(1), stale = f.col_num(2), there = f.col_num(3);
    statement gone(d, "SELECT COALESCE(SUM(games_deleted), 0), COALESCE(SUM(bytes_deleted), 0) FROM fleet_days");
    gone.step();
    char stale_label[64];
    std::snprintf(stale_label, sizeof stale_label, "PCs not seen for %g days", o.stale_days);
    std::vector<figure_row> figures = {
        {"f-pcs", "PCs known", pcs, false},
        {"f-seen", "PCs seen in the last day", seen, false},
        {"f-stale", stale_label, stale, false},
        {"f-there", "Games still there", there, false},
        {"f-deleted", "Games deleted in all", gone.col_num(0), false},
        {"f-bytes", "Bytes deleted in all", gone.col_num(1), true},
    };

    // The last eight weeks, each day from the first with runs.
    std::vector<day_row> days;
    std::string first_day = fleet_time_text(now - 55 * 86400).substr(0, 10);
    statement dq(d, "SELECT day, games_found, games_deleted FROM fleet_days WHERE day >= ? ORDER BY day");
    dq.text(1, first_day);
    std::map<std::string, day_row> by_day;
    while (dq.step()) by_day[dq.col_text(0)] = {dq.col_text(0), dq.col_num(1), dq.col_num(2)};
    if (!by_day.empty()) {
      int64_t t = fleet_time_seconds(by_day.begin()->first + "T00:00:00Z");
      for (; t <= now; t += 86400) {
        std::string day = fleet_time_text(t).substr(0, 10);
        auto it = by_day.find(day);
        days.push_back(it == by_day.end() ? day_row{day, 0, 0} : it->second);
      }
    }

    std::vector<top_game> top;
    statement tq(d, "SELECT game, description, hosts FROM fleet_games WHERE hosts > 0"
                    " ORDER BY hosts DESC, copies DESC, game LIMIT 15");
    while (tq.step()) top.push_back({tq.col_num(0), tq.col_num(2), tq.col_text(1)});

    // Each PC's latest complete run per search path.
    std::map<int64_t, std::string> paths;
    statement pq(d, "SELECT pc, search_path, start_time, cut_short_start FROM fleet_host_runs ORDER BY pc, search_path");
    while (pq.step()) {
      std::string& cell = paths[pq.col_num(0)];
      if (!cell.empty()) cell += "<br>";
      cell += html(pq.col_text(1)) + " " + (pq.col_null(2) ? std::string("none complete") : short_time(pq.col_text(2)));
      if (!pq.col_null(3)) cell += " <span class=\"flag\">cut short " + short_time(pq.col_text(3)) + "</span>";
    }

    // The data of each PC's own section, kept small for a page of 10,000
    // PCs: its latest three runs (start, search path, mode or "cut short",
    // games, deleted) and the game numbers of its latest complete runs,
    // each with a letter for what became of it.
    statement lq(d, "SELECT pc_id, start_time, search_path, complete, mode, listed_games, listed_deleted FROM"
                    " (SELECT r.*, ROW_NUMBER() OVER (PARTITION BY pc_id ORDER BY load_id DESC, start_time DESC,"
                    " id DESC) AS n FROM reports r) WHERE n <= 3 ORDER BY pc_id, n");
    std::map<int64_t, std::string> latest;
    while (lq.step()) {
      std::string& runs = latest[lq.col_num(0)];
      runs += std::string(runs.empty() ? "" : ",") + "[" + json_text(short_time(lq.col_text(1))) + "," +
              json_text(fleet_printable(lq.col_text(2))) + "," +
              json_text(lq.col_num(3) ? lq.col_text(4) : std::string("cut short")) + "," + num(lq.col_num(5)) +
              "," + num(lq.col_num(6)) + "]";
    }
    std::map<int64_t, std::string> games_of;
    statement gq(d, "SELECT h.pc, g.game_number, g.outcome FROM fleet_host_runs h JOIN games g ON g.report_id = h.run"
                    " ORDER BY h.pc, g.id");
    while (gq.step()) {
      std::string& list = games_of[gq.col_num(0)];
      std::string outcome = gq.col_text(2);
      if (!list.empty()) list += ' ';
      list += num(gq.col_num(1));
      list += outcome == "deleted" ? "d" : outcome == "kept" ? "k" : outcome == "partly_deleted" ? "p" : "";
    }

    std::string pc_rows, pc_data;
    statement hq(d, "SELECT pc, host, machine_id, last_seen, runs, still_there, cut_short, clock_off, name_shared"
                    " FROM fleet_hosts ORDER BY host, machine_id");
    while (hq.step()) {
      int64_t id = hq.col_num(0);
      std::string host = hq.col_text(1), last_seen = hq.col_text(3);
      std::string flags, names;
      auto flag = [&](bool on, const char* name, const std::string& text) {
        if (!on) return;
        flags += "<span class=\"flag\">" + text + "</span>";
        names += std::string(names.empty() ? "" : " ") + name;
      };
      flag(last_seen < stale_since, "stale", "not seen for " + std::to_string(static_cast<int>(o.stale_days)) +
                                                 (o.stale_days == 1 ? " day" : " days"));
      flag(hq.col_num(6), "cut_short", "last run cut short");
      flag(hq.col_num(7), "clock_off", "clock far off");
      flag(hq.col_num(8), "name_shared", "host name shared");
      pc_rows += std::string("<tr") + (names.empty() ? "" : " data-flags=\"" + names + "\"") +
                 "><td><a href=\"#pc-" + num(id) + "\">" + html(host) + "</a><td>" + html(short_time(last_seen)) +
                 "<td>" + paths[id] + "<td>" + num(hq.col_num(5)) + "<td>" + flags + "\n";
      // The machine id where the host name alone does not tell the PC.
      pc_data += std::string(pc_data.empty() ? "" : ",") + "\"" + num(id) + "\":[" +
                 json_text(hq.col_num(8) ? hq.col_text(2) : std::string()) + "," + num(hq.col_num(4)) + ",[" +
                 latest[id] + "]," + json_text(games_of[id]) + "]";
    }

    std::string game_rows;
    std::string descriptions;
    statement gt(d, "SELECT game, description, hosts_now, still_there, deleted_ever FROM fleet_games"
                    " ORDER BY hosts_now DESC, still_there DESC, game");
    while (gt.step()) {
      descriptions += std::string(descriptions.empty() ? "" : ",") + "\"" + num(gt.col_num(0)) + "\":" +
                      json_text(fleet_printable(gt.col_text(1)));
      game_rows += "<tr><td class=\"n\">" + num(gt.col_num(0)) + "<td>" + html(gt.col_text(1)) + "<td class=\"n\">" +
                   num(gt.col_num(2)) + "<td class=\"n\">" + num(gt.col_num(3)) + "<td class=\"n\">" +
                   num(gt.col_num(4)) + "\n";
    }

    // The page.
    const std::string style = fleet_page_style, script = fleet_page_script;
    page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'sha256-" +
           sha256_base64(style) + "'; script-src 'sha256-" + sha256_base64(script) +
           "'; img-src 'none'; base-uri 'none'; form-action 'none'\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>The fleet at a glance, " + short_time(now_text) + " UTC</title>\n<style>" + style +
           "</style>\n</head>\n<body>\n<h1>The fleet at a glance</h1>\n<p class=\"made\">Made from the fleet database "
           "on " + short_time(now_text) + " UTC.</p>\n<dl class=\"figures\">\n";
    for (const figure_row& r : figures)
      page += std::string("<div><dt>") + html(r.label) + "<dd id=\"" + r.id + "\" data-value=\"" + num(r.value) +
              "\">" + (r.bytes ? bytes_text(r.value) : num(r.value)) + "</div>\n";
    page += "</dl>\n<h2>Games found and deleted per day</h2>\n<figure>" + day_chart(days) +
            "<figcaption class=\"key\"><span class=\"found\"></span>found <span class=\"deleted\"></span>deleted, "
            "per day of the runs (UTC), over the last eight weeks</figcaption></figure>\n"
            "<details><summary>The days as a table</summary><table id=\"days\"><thead><tr><th>Day<th>Games found"
            "<th>Games deleted<tbody>\n";
    for (const day_row& r : days)
      page += "<tr><td>" + r.day + "<td class=\"n\">" + num(r.found) + "<td class=\"n\">" + num(r.deleted) + "\n";
    page += "</table></details>\n<h2>The games found on the most PCs</h2>\n<figure>" + games_chart(top) +
            "<figcaption>Each game's number and name, and the PCs whose latest runs found it.</figcaption></figure>\n"
            "<details><summary>These games as a table</summary><table><thead><tr><th>Game<th>Description<th>PCs"
            "<tbody>\n";
    for (const top_game& g : top)
      page += "<tr><td class=\"n\">" + num(g.number) + "<td>" + html(g.description) + "<td class=\"n\">" +
              num(g.hosts) + "\n";
    page += "</table></details>\n<h2>PCs</h2>\n<section id=\"pc-detail\" aria-live=\"polite\"><noscript><p>With "
            "scripts on, a PC's link shows its runs and games here; the database's views fleet_host_runs and "
            "fleet_still_there hold them too.</p></noscript></section>\n<div class=\"lazy\"><table id=\"pcs\">"
            "<thead><tr><th>Host<th>Last seen (UTC)<th>Latest complete run per search path<th>Games still there"
            "<th>Flags<tbody>\n" +
            pc_rows +
            "</table></div>\n<h2>Games</h2>\n<div class=\"lazy\"><table id=\"games\"><thead><tr><th>Game"
            "<th>Description<th>PCs that have it now<th>Copies still there<th>Copies deleted<tbody>\n" +
            game_rows + "</table></div>\n<script type=\"application/json\" id=\"fleet-data\">" +
            "{\"pcs\":{" + pc_data + "},\"games\":{" + descriptions + "}}</script>\n<script>" + script +
            "</script>\n</body>\n</html>\n";
  } catch (const sql_error& e) {
    *errors += fleet_explain(d, e) + "\n";
    return fleet_failed;
  }
  return write_whole(o.output, page, errors) ? fleet_ok : fleet_failed;
}
