/*
 * Builds the JSON answers with nlohmann::json. StationJson maps one judged row to the object that
 * both the list and the station documents use, Nullable turns empty text into null, and Dump
 * writes compact text. Missing values become null instead of being left out, so each document
 * carries the same keys every time.
 */
#include <map>

#include <nlohmann/json.hpp>

#include "uploadview/render.h"

namespace uploadview {
namespace {

using nlohmann::json;

// For example, an unknown published version becomes null instead of "".
json Nullable(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

json StationJson(const StationRow& r) {
  json j;
  j["fwzh"] = r.fwzh;
  j["fc"] = r.fc;
  j["name"] = r.name;
  j["state"] = StateKey(r.state);
  j["state_text"] = StateLabel(r.state);
  // A default-constructed json is null, so a missing time gives null.
  j["last_upload"] = r.last_upload ? json(common::FormatSqlDateTime(*r.last_upload)) : json();
  j["lag_seconds"] = r.lag_seconds ? json(*r.lag_seconds) : json();
  j["completed_uploads"] = r.completed_uploads;
  // When there was no run today the value is null. So is an empty stamp, while an unreadable stamp
  // comes through as its raw text by way of ShowStamp14.
  j["first_run_today"] = r.ran_today ? Nullable(ShowStamp14(r.first_run)) : json();
  j["latest_run_today"] = r.ran_today ? Nullable(ShowStamp14(r.latest_run)) : json();
  j["last_run_day"] = Nullable(r.run_day);
  j["version"] = Nullable(r.version);
  j["upload_request"] = r.request_flag ? json(*r.request_flag) : json();
  j["interval_minutes"] = r.interval_minutes;
  return j;
}

std::string Dump(const json& j) {
  // Invalid UTF-8 from a database is replaced rather than failing the answer.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string RenderListJson(const ListPage& page) {
  const Snapshot& s = *page.snapshot;
  json j;
  j["now"] = common::FormatSqlDateTime(page.now);
  j["read_at"] = common::FormatSqlDateTime(s.taken_at);
  j["read_ms"] = s.read_ms;
  j["published_version"] = Nullable(s.published_version);
  j["error"] = Nullable(s.error);
  j["sort"] = page.query.sort;
  j["state"] = page.query.state ? json(StateKey(*page.query.state)) : json();
  // Counts come from all rows, as on the HTML page. Every state key is present and reads 0 when
  // the state has no rows.
  std::map<UploadState, int64_t> per_state;
  for (const auto& r : *page.all) ++per_state[r.state];
  json counts = json::object();
  for (UploadState st : kAllStates) counts[std::string(StateKey(st))] = per_state[st];
  j["counts"] = counts;
  json rows = json::array();
  for (const StationRow* r : page.rows) rows.push_back(StationJson(*r));
  j["stations"] = std::move(rows);
  return Dump(j);
}

std::string RenderStationJson(const StationDetail& d, const common::LocalTime& now) {
  json j;
  j["now"] = common::FormatSqlDateTime(now);
  j["fwzh"] = d.fwzh;
  j["error"] = Nullable(d.error);
  json branches = json::array();
  for (const auto& r : d.branches) branches.push_back(StationJson(r));
  j["branches"] = std::move(branches);
  json uploads = json::array();
  for (const auto& u : d.uploads) {
    // The upload's file name field wjm appears here but not on the HTML page.
    uploads.push_back({{"fc", u.fc},
                       {"wjm", u.wjm},
                       {"scsj", u.scsj},
                       {"drbz", u.drbz},
                       {"drsj", u.drsj},
                       {"bbh", u.bbh}});
  }
  j["uploads"] = std::move(uploads);
  json central = json::array();
  for (const auto& t : d.central) {
    json per = json::object();
    // Counts are keyed by branch code, so the empty code becomes the key "", and a repeated code
    // keeps its last count.
    for (const auto& [fc, n] : t.per_branch) per[fc] = n;
    central.push_back(
        {{"table", t.name}, {"name", t.display_name}, {"rows", per}, {"error", Nullable(t.error)}});
  }
  j["central"] = std::move(central);
  j["central_error"] = Nullable(d.central_error);
  return Dump(j);
}

}  // namespace uploadview
