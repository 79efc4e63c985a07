// The fleet page's own style and script, written inline into every page;
// the page's Content-Security-Policy names their hashes and nothing else.
#include "tools/fleet/fleet_page_assets.h"

const char* const fleet_page_style = R"css(
body { font: 15px/1.4 system-ui, sans-serif; margin: 1em auto; max-width: 70em; padding: 0 1em; color: #1b1b1b;
  background: #fff; }
h1 { font-size: 1.6em; margin: 0.2em 0; }
h2 { font-size: 1.25em; margin: 1.4em 0 0.4em; border-bottom: 1px solid #ccc; }
.made { color: #555; margin-top: 0; }
.figures { display: flex; flex-wrap: wrap; gap: 0.6em; margin: 0; padding: 0; }
.figures div { border: 1px solid #ccc; border-radius: 4px; padding: 0.4em 0.8em; min-width: 9em; }
.figures dt { font-size: 0.85em; color: #555; }
.figures dd { margin: 0; font-size: 1.5em; font-weight: 600; }
figure { margin: 0.5em 0; }
svg { max-width: 100%; height: auto; }
svg text { font: 11px system-ui, sans-serif; fill: #333; }
svg .axis { stroke: #666; stroke-width: 1; }
svg .grid { stroke: #ddd; stroke-width: 1; }
svg .found { fill: #3a6ea5; }
svg .deleted { fill: #c0392b; }
svg .game { fill: #5b8c5a; }
.key span { display: inline-block; width: 0.8em; height: 0.8em; margin: 0 0.3em 0 1em; vertical-align: -0.05em; }
.key .found { background: #3a6ea5; }
.key .deleted { background: #c0392b; }
table { border-collapse: collapse; width: 100%; margin: 0.4em 0; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
th { background: #f2f2f2; }
td.n, #pcs td:nth-child(4) { text-align: right; font-variant-numeric: tabular-nums; }
th button { font: inherit; font-weight: 600; border: 0; background: none; padding: 0; cursor: pointer; }
th[aria-sort=ascending] button::after { content: " \25B2"; }
th[aria-sort=descending] button::after { content: " \25BC"; }
.flag { display: inline-block; border-radius: 3px; padding: 0 0.3em; margin-right: 0.3em; background: #fbe3b3;
  font-size: 0.85em; }
.tools { margin: 0.3em 0; }
.tools input { font: inherit; padding: 0.1em 0.3em; }
.pager button { font: inherit; margin: 0 0.4em; }
.lazy { content-visibility: auto; contain-intrinsic-size: auto 40em; }
#pc-detail { border: 1px solid #3a6ea5; border-radius: 4px; padding: 0 1em 0.6em; margin: 1em 0; }
#pc-detail:empty { display: none; }
.games-list { columns: 18em; }
@media print {
  body { max-width: none; font-size: 10pt; }
  .tools, .pager, th button::after, #pc-detail { display: none; }
  .lazy { content-visibility: visible; }
  tr, figure, .figures div { break-inside: avoid; }
  details { display: block; }
  a { color: inherit; text-decoration: none; }
}
)css";

// Sorting, filtering and paging of the tables, and a PC's own section
// drawn from the page's data when its link is followed. Without scripts
// the tables are whole and nothing else is needed.
const char* const fleet_page_script = R"js(
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("fleet-data").textContent);
  // Each PC's name, from its link in the table, before the table is paged.
  var hosts = {};
  Array.prototype.forEach.call(document.querySelectorAll("#pcs a"), function (a) {
    hosts[a.getAttribute("href").slice(4)] = a.textContent;
  });

  function element(name, text, className) {
    var e = document.createElement(name);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (className) e.className = className;
    return e;
  }

  function sortValue(cell) {
    var v = cell.getAttribute("data-v");
    if (v === null) v = cell.textContent.toLowerCase();
    return v;
  }

  function compare(a, b) {
    var x = Number(a), y = Number(b);
    if (a !== "" && b !== "" && !isNaN(x) && !isNaN(y)) return x - y;
    return a < b ? -1 : a > b ? 1 : 0;
  }

  // A table of the page made sortable by its headers, filtered by a box
  // above it and shown a page of rows at a time.
  function Table(table, pageSize, label) {
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var shown = rows, page = 0;
    var tools = element("p", null, "tools");
    var box = element("input");
    box.type = "search";
    box.setAttribute("aria-label", label);
    box.placeholder = label;
    var count = element("span");
    tools.appendChild(box);
    tools.appendChild(count);
    table.parentNode.insertBefore(tools, table);
    var pager = element("p", null, "pager");
    var previous = element("button", "Previous"), next = element("button", "Next"), where = element("span");
    previous.type = next.type = "button";
    pager.appendChild(previous);
    pager.appendChild(where);
    pager.appendChild(next);
    table.parentNode.insertBefore(pager, table.nextSibling);

    function render() {
      var pages = Math.max(1, Math.ceil(shown.length / pageSize));
      page = Math.min(page, pages - 1);
      body.replaceChildren.apply(body, shown.slice(page * pageSize, (page + 1) * pageSize));
      where.textContent = "page " + (page + 1) + " of " + pages;
      previous.disabled = page === 0;
      next.disabled = page >= pages - 1;
      pager.hidden = pages === 1;
      count.textContent = " " + shown.length + " of " + rows.length + " rows";
    }
    previous.addEventListener("click", function () { page--; render(); });
    next.addEventListener("click", function () { page++; render(); });
    box.addEventListener("input", function () {
      var q = box.value.toLowerCase();
      var keep = rows.filter(function (r) { return r.textContent.toLowerCase().indexOf(q) >= 0; });
      // The order of the rows as last sorted.
      shown = keep;
      page = 0;
      render();
    });
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, column) {
      var b = element("button", th.textContent);
      b.type = "button";
      th.replaceChildren(b);
      b.addEventListener("click", function () {
        var up = th.getAttribute("aria-sort") !== "ascending";
        Array.prototype.forEach.call(table.tHead.rows[0].cells, function (o) { o.removeAttribute("aria-sort"); });
        th.setAttribute("aria-sort", up ? "ascending" : "descending");
        var order = function (a, b) {
          var c = compare(sortValue(a.cells[column]), sortValue(b.cells[column]));
          return up ? c : -c;
        };
        rows.sort(order);
        shown.sort(order);
        page = 0;
        render();
      });
    });
    window.addEventListener("beforeprint", function () { body.replaceChildren.apply(body, shown); });
    window.addEventListener("afterprint", render);
    render();
  }

  new Table(document.getElementById("pcs"), 100, "Filter the PCs");
  new Table(document.getElementById("games"), 100, "Filter the games");

  var outcomes = { d: "deleted", k: "kept", p: "partly deleted", "": "found" };

  // The section of the PC the address names (#pc-N).
  function showPc() {
    var detail = document.getElementById("pc-detail");
    var m = /^#pc-(\d+)$/.exec(location.hash);
    var pc = m && data.pcs[m[1]];
    if (!pc) {
      detail.replaceChildren();
      return;
    }
    var machine = pc[0], runs = pc[1], latest = pc[2], games = pc[3] ? pc[3].split(" ") : [];
    var parts = [element("h2", hosts[m[1]])];
    if (machine) parts.push(element("p", "Machine id " + machine + ": another PC reports the same host name."));
    parts.push(element("h3", "Its latest runs (" + latest.length + " of " + runs + ")"));
    var t = element("table");
    var head = t.createTHead().insertRow();
    ["Start (UTC)", "Search path", "Mode", "Games", "Deleted"].forEach(function (h) { head.appendChild(element("th", h)); });
    var body = t.createTBody();
    latest.forEach(function (r) {
      var row = body.insertRow();
      r.forEach(function (v, i) { row.appendChild(element("td", v, i >= 3 ? "n" : "")); });
    });
    parts.push(t);
    parts.push(element("h3", "The games of its latest complete runs (" + games.length + ")"));
    var list = element("ul", null, "games-list");
    games.forEach(function (g) {
      var number = g.replace(/[a-z]$/, ""), how = g.slice(number.length);
      list.appendChild(element("li", number + " " + (data.games[number] || "") + " (" + outcomes[how] + ")"));
    });
    parts.push(list);
    detail.replaceChildren.apply(detail, parts);
    detail.scrollIntoView();
  }
  window.addEventListener("hashchange", showPc);
  showPc();
})();
)js";
