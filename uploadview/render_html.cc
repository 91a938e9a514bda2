/*
 * Builds each HTML page as one string by concatenation. Head opens the document with the escaped
 * title and the inline style, Cell wraps escaped text in a td, and StatusCells emits the eight
 * columns that the station list and a station's branch table share. RenderListHtml counts states
 * over all rows for the filter bar, writes headers from kListColumns whose links flip the sort
 * direction and keep the filter, then writes one row per selected station. RenderStationHtml adds
 * the branch table, the recent uploads and a grid of central row counts. Text from the snapshot or
 * detail always goes through HtmlEscape, while constant titles and state labels are inserted as
 * they are.
 */
#include <algorithm>
#include <map>

#include "uploadview/catalogue_tables.h"
#include "uploadview/render.h"

namespace uploadview {
namespace {

// The row classes ok, late, failed and never are the StateKey values, so a row's tr class alone
// colours its state cell. td.old marks a version below the published one, and th.sorted marks the
// column the list is sorted by.
constexpr const char* kStyle = R"(
body{font-family:"WenQuanYi Micro Hei","Noto Sans CJK SC",sans-serif;margin:1.5em;color:#222}
h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.5em}
table{border-collapse:collapse;font-size:.92em}
th,td{border:1px solid #bbb;padding:.25em .6em;text-align:left;white-space:nowrap}
th{background:#eef}th a{color:#003;text-decoration:none}th.sorted{background:#ccf}
td.num{text-align:right}
tr.ok td.state{background:#d8f5d8}tr.late td.state{background:#fde6b0}
tr.failed td.state{background:#f9c4c4;font-weight:bold}tr.never td.state{background:#ddd}
td.old{color:#b00}.meta{color:#555}.error{color:#b00;font-weight:bold}
nav a{margin-right:1em}nav a.current{font-weight:bold;text-decoration:none;color:#000}
)";

// The title is escaped here, so callers pass raw text. The result stops inside body, so every
// renderer must close body and html itself.
std::string Head(std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
         HtmlEscape(title) + "</title><style>" + kStyle + "</style></head><body>\n";
}

// The class is inserted without escaping, and only constant class names are passed in. An empty
// class gives a bare td.
std::string Cell(std::string_view text, std::string_view cls = "") {
  std::string out = "<td";
  if (!cls.empty()) out += " class=\"" + std::string(cls) + "\"";
  return out + ">" + HtmlEscape(text) + "</td>";
}

// The whole URL is HTML-escaped once, so the separator reaches the attribute as &amp;. For
// example, sort "-lag" with state late gives "/?sort=-lag&amp;state=late".
std::string ListLink(std::string_view sort, const std::optional<UploadState>& state) {
  std::string href = "/?sort=" + std::string(sort);
  if (state) href += "&state=" + std::string(StateKey(*state));
  return HtmlEscape(href);
}

// A missing flag gives an empty cell rather than 0.
std::string FlagText(const std::optional<int64_t>& flag) {
  return flag ? std::to_string(*flag) : "";
}

std::string LastUploadText(const StationRow& r) {
  return r.last_upload ? common::FormatSqlDateTime(*r.last_upload) : "";
}

// The columns every station table shows after the station number and branch.
std::string StatusCells(const StationRow& r, const std::string& published_version) {
  // A version counts as old only when both texts are non-empty and CompareVersions puts it lower.
  // For example, "1.9" against a published "1.11" gets the red "old" class. An empty published
  // version turns the marking off.
  const bool old = !r.version.empty() && !published_version.empty() &&
                   CompareVersions(r.version, published_version) < 0;
  std::string out;
  out += Cell(StateLabel(r.state), "state");
  out += Cell(LastUploadText(r));
  out += Cell(LagText(r.lag_seconds), "num");
  // Run times show only when Judge found a run today, so an older day's stamps leave these cells
  // empty. A stamp that does not parse is shown as raw text, which Cell escapes.
  out += Cell(r.ran_today ? ShowStamp14(r.first_run) : "");
  out += Cell(r.ran_today ? ShowStamp14(r.latest_run) : "");
  out += Cell(r.version, old ? "old" : "");
  out += Cell(FlagText(r.request_flag), "num");
  // This is the stored interval, so a 0 shows as 0 even though Judge counts it as the default.
  out += Cell(std::to_string(r.interval_minutes), "num");
  return out;
}

// One list header: its ?sort= key and its title.
struct Column {
  std::string_view sort;  // empty: not sortable
  std::string_view title;
};
// The order must match the cells each list row emits: the number link, the branch, the name, then
// the eight StatusCells columns. RenderStationHtml reuses the titles from index 3 on, so a reorder
// breaks both tables. Each non-empty key is one that IsSortKey accepts.
constexpr Column kListColumns[] = {
    {"fwzh", "服务站号"},        {"", "分厂"},
    {"name", "服务站名称"},      {"state", "状态"},
    {"last", "最后完成上传"},    {"lag", "滞后"},
    {"", "今日首次运行"},        {"run", "今日最近运行"},
    {"version", "上传程序版本"}, {"flag", "上传请求标志"},
    {"", "上传间隔(分)"},
};

// The read time is printed with no decimals, so 12.6 ms shows as "13". The published version is
// added only when it is known.
std::string Meta(const Snapshot& s, const common::LocalTime& now) {
  std::string out = "<p class=\"meta\">当前时间 " + common::FormatSqlDateTime(now) +
                    " · 数据读取于 " + common::FormatSqlDateTime(s.taken_at);
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.0f", s.read_ms);
  out += " (用时 " + std::string(ms) + " 毫秒)";
  if (!s.published_version.empty()) {
    out += " · 最新上传程序版本 " + HtmlEscape(s.published_version);
  }
  return out + "</p>\n";
}

}  // namespace

// The text is escaped byte by byte, so multi-byte UTF-8 passes through unchanged. These five
// characters cover element content and both double- and single-quoted attributes. The reserve is
// only a lower bound, since every replacement grows the output.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// page.snapshot and page.all are dereferenced without a check and must be set.
std::string RenderListHtml(const ListPage& page) {
  const Snapshot& s = *page.snapshot;
  std::string out = Head("服务站上传状态");
  // The reserve guesses about 600 bytes per row to avoid repeated growth on large lists.
  out.reserve(512 + page.rows.size() * 600);
  out += "<h1>服务站上传状态</h1>\n" + Meta(s, page.now);
  if (!s.error.empty()) {
    out += "<p class=\"error\">数据库读取失败：" + HtmlEscape(s.error) + "</p>\n";
  }
  // Counts come from every row, not the selected ones, so the filter bar shows the same numbers
  // whichever filter is active. A state with no rows reads as 0 through map's default.
  std::map<UploadState, size_t> counts;
  for (const auto& r : *page.all) ++counts[r.state];
  // The "all" link drops the state but keeps the current sort. It is marked current when no filter
  // is set.
  out += "<nav id=\"filter\">状态：<a href=\"" + ListLink(page.query.sort, std::nullopt) + "\"" +
         (page.query.state ? "" : " class=\"current\"") + ">全部 (" +
         std::to_string(page.all->size()) + ")</a>";
  // There is one link per state in kAllStates order, and each keeps the current sort.
  for (UploadState st : kAllStates) {
    out += "<a id=\"filter-" + std::string(StateKey(st)) + "\" href=\"" +
           ListLink(page.query.sort, st) + "\"" +
           (page.query.state == st ? " class=\"current\"" : "") + ">" +
           std::string(StateLabel(st)) + " (" + std::to_string(counts[st]) + ")</a>";
  }
  out += "</nav>\n<table id=\"stations\"><thead><tr>";
  for (const Column& c : kListColumns) {
    if (c.sort.empty()) {
      out += "<th>" + std::string(c.title) + "</th>";
      continue;
    }
    // A column counts as sorted for both its key and its "-" form. Its link goes to the descending
    // form only when the current sort is the plain key, so "lag" links to "-lag" and "-lag" links
    // back to "lag". Any other column links to its own ascending key.
    const bool sorted = page.query.sort == c.sort || page.query.sort == "-" + std::string(c.sort);
    const std::string next =
        page.query.sort == c.sort ? "-" + std::string(c.sort) : std::string(c.sort);
    std::string arrow;
    // sort is non-empty here, because it equals a non-empty column key with or without "-".
    if (sorted) arrow = page.query.sort[0] == '-' ? " ▼" : " ▲";
    out += std::string("<th") + (sorted ? " class=\"sorted\"" : "") + "><a href=\"" +
           ListLink(next, page.query.state) + "\">" + std::string(c.title) + arrow + "</a></th>";
  }
  out += "</tr></thead>\n<tbody>\n";
  for (const StationRow* r : page.rows) {
    // The data attributes carry the escaped station number and branch of each row.
    out += "<tr class=\"" + std::string(StateKey(r->state)) + "\" data-fwzh=\"" +
           HtmlEscape(r->fwzh) + "\" data-fc=\"" + HtmlEscape(r->fc) + "\">";
    out += "<td><a href=\"/stations/" + HtmlEscape(r->fwzh) + "\">" + HtmlEscape(r->fwzh) +
           "</a></td>";
    // The cells follow the order of kListColumns.
    out += Cell(r->fc) + Cell(r->name) + StatusCells(*r, s.published_version) + "</tr>\n";
  }
  // The total is the number of selected rows. The JSON link carries no sort or filter.
  out += "</tbody></table>\n<p class=\"meta\">共 " + std::to_string(page.rows.size()) +
         " 行 · <a href=\"/api/stations\">JSON</a></p>\n</body></html>\n";
  return out;
}

// The title takes the first branch's name when one is present. It is escaped where it is used,
// both in Head and in the h1.
std::string RenderStationHtml(const StationDetail& d, const std::string& published_version,
                              const common::LocalTime& now) {
  std::string title = "服务站 " + d.fwzh;
  if (!d.branches.empty() && !d.branches.front().name.empty()) {
    title += " " + d.branches.front().name;
  }
  std::string out = Head(title);
  out += "<p><a href=\"/\">← 全部服务站</a></p>\n<h1>" + HtmlEscape(title) + "</h1>\n";
  out += "<p class=\"meta\">当前时间 " + common::FormatSqlDateTime(now) + "</p>\n";
  if (!d.error.empty()) {
    out += "<p class=\"error\">售后数据库读取失败：" + HtmlEscape(d.error) + "</p>\n";
  }
  out += "<h2>各分厂状态</h2>\n<table id=\"branches\"><thead><tr><th>分厂</th>";
  // Headers are taken from index 3, the state, to the end, which matches StatusCells. The branch
  // header is written by hand because this table has no station-number or name column.
  for (size_t i = 3; i < std::size(kListColumns); ++i) {
    out += "<th>" + std::string(kListColumns[i].title) + "</th>";
  }
  out += "</tr></thead><tbody>\n";
  for (const StationRow& r : d.branches) {
    out += "<tr class=\"" + std::string(StateKey(r.state)) + "\">" + Cell(r.fc) +
           StatusCells(r, published_version) + "</tr>\n";
  }
  out += "</tbody></table>\n";

  // The heading shows kStationUploads, and the rows are whatever d.uploads holds.
  out += "<h2>最近 " + std::to_string(kStationUploads) +
         " 次上传</h2>\n<table id=\"uploads\"><thead><tr><th>分厂</th><th>上传时间(窗口结束)</th>"
         "<th>导入标志</th><th>导入时间</th><th>版本</th></tr></thead><tbody>\n";
  for (const UploadRecord& u : d.uploads) {
    out +=
        "<tr>" + Cell(u.fc) + Cell(u.scsj) + Cell(u.drbz) + Cell(u.drsj) + Cell(u.bbh) + "</tr>\n";
  }
  out += "</tbody></table>\n";

  out += "<h2>中心数据库行数</h2>\n";
  if (!d.central_error.empty()) {
    out += "<p class=\"error\">中心数据库读取失败：" + HtmlEscape(d.central_error) + "</p>\n";
  }
  // The columns are the union of branch codes from the branch rows and from every table's counts,
  // de-duplicated by linear search and then sorted. For example, branches 01 and 02 plus a table
  // counting "" and 03 give the columns "", 01, 02, 03. The empty code gets its own header label.
  std::vector<std::string> fcs;
  for (const StationRow& r : d.branches) fcs.push_back(r.fc);
  for (const TableCount& t : d.central) {
    for (const auto& [fc, n] : t.per_branch) {
      if (std::find(fcs.begin(), fcs.end(), fc) == fcs.end()) fcs.push_back(fc);
    }
  }
  std::sort(fcs.begin(), fcs.end());
  out += "<table id=\"central\"><thead><tr><th>表</th><th>名称</th>";
  for (const std::string& fc : fcs) {
    out += "<th>" + (fc.empty() ? std::string("本部") : "分厂 " + HtmlEscape(fc)) + "</th>";
  }
  out += "</tr></thead><tbody>\n";
  for (const TableCount& t : d.central) {
    out += "<tr>" + Cell(t.name) + Cell(t.display_name);
    if (!t.error.empty()) {
      // A failed table gets one error cell across all branch columns. It spans at least one
      // column, so a row still has a cell when there are no branches.
      out += "<td class=\"error\" colspan=\"" + std::to_string(std::max<size_t>(1, fcs.size())) +
             "\">" + HtmlEscape(t.error) + "</td></tr>\n";
      continue;
    }
    for (const std::string& fc : fcs) {
      // A branch missing from a table's counts shows 0. If a code appears twice, the later count
      // wins.
      int64_t n = 0;
      for (const auto& [f, c] : t.per_branch) {
        if (f == fc) n = c;
      }
      out += Cell(std::to_string(n), "num");
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n<p class=\"meta\"><a href=\"/api/stations/" + HtmlEscape(d.fwzh) +
         "\">JSON</a></p>\n</body></html>\n";
  return out;
}

// The title is escaped twice over, once by Head and once in the h1, and each escape works on its
// own copy of the raw text.
std::string RenderMessageHtml(std::string_view title, std::string_view text) {
  return Head(title) + "<h1>" + HtmlEscape(title) + "</h1>\n<p>" + HtmlEscape(text) +
         "</p>\n<p><a href=\"/\">全部服务站</a></p>\n</body></html>\n";
}

}  // namespace uploadview
