/*
 * Gathers the upload state of every station from the after-sales database into judged StationRow
 * values, and for one station adds its latest uploads and per-branch row counts from the central
 * database. ReadAll runs the statements of ListQueries in order on one connection and merges their
 * rows into a map keyed by station number and branch, so results come out sorted by both.
 * ReadStation does the same for one station with filtered statements. ApplyStationRecords is
 * shared by both and lays the daily run record and request flag over a station's branches. Both
 * public reads hold mutex_ while using the lazily reopened connections, and turn any exception
 * into an error string while dropping the failed connection.
 */
#include "uploadview/status_reader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

#include "common/text_util.h"
#include "database/connection_string.h"
#include "uploadview/catalogue_tables.h"

namespace uploadview {
namespace {

// Column positions matter: ReadAll reads fwzh, fc, the name and the interval as r[0] to r[3], so a
// change to this select list must change those indexes too.
constexpr const char* kStationsSql = "select fwzh, fc, fwzmc, sjsjjg from t_fwzxx";
// Only rows with drbz='1' are counted, so a (fwzh, fc) pair with none of them gets no last_upload
// from this statement.
constexpr const char* kHistorySql =
    "select fwzh, fc, max(scsj) as last_scsj, count(*) as n from t_drjl where drbz='1' "
    "group by fwzh, fc";
// The daily run records of the last kRunDays days; the newest per station is kept. A station
// without a run in that time shows no run and no version (its history says late or never).
constexpr const char* kRunsSql =
    "select fwzh, rq, kqsj, zjgxsj, bbh from wxyyfwqrz where rq >= :since";
constexpr int kRunDays = 31;
// Column r[1] of these rows becomes request_flag through Int.
constexpr const char* kFlagsSql = "select fwzh, wxdascbz from fwzk";
constexpr const char* kPublishedSql = "select mc from cssz where bh='ZD'";

// Station numbers the uploader never sends.
bool NeverUploaded(const std::string& fwzh) {
  return fwzh == "000000" || fwzh == "999999";
}

// Every cell is read as trimmed text, so a padded value keys and compares equal to its unpadded
// form.
std::string Text(const db::Value& v) {
  return common::Trim(v.ToText());
}

std::optional<int64_t> Int(const db::Value& v) {
  // Null and unparseable text both give nullopt, which callers turn into 0 with value_or.
  if (v.is_null()) return std::nullopt;
  long long n = 0;
  std::string t = Text(v);
  const size_t dot = t.find('.');
  // Everything after the dot is dropped, not rounded: "-5.7" gives -5.
  if (dot != std::string::npos) t.resize(dot);  // a numeric column read as "30.0"
  if (!common::ParseInt(t, n)) return std::nullopt;
  return n;
}

// A datetime column: a date-time value, or its text "yyyy-mm-dd hh:mm:ss[.mmm]".
std::optional<common::LocalTime> Time(const db::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.kind() == db::ValueKind::kDateTime) return v.as_datetime();
  const std::string t = Text(v);
  std::string digits;
  // Only the first 19 characters are used, so a ".mmm" tail is dropped, and the separators are
  // stripped, which leaves 14 digits for a full stamp; a shorter or oddly formed text yields fewer
  // digits, and ParseStamp14 decides what those give.
  for (char c : t.substr(0, 19)) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  return ParseStamp14(digits);
}

std::string ShowTime(const db::Value& v) {
  auto t = Time(v);
  // Text that is not a readable time is shown as it stands rather than hidden.
  return t ? common::FormatSqlDateTime(*t) : Text(v);
}

using Key = std::pair<std::string, std::string>;

// Runs are read as r[0] fwzh, r[1] rq, r[2] to r[4] the two times and the version; flags as r[0]
// fwzh and r[1] the flag. Pointers into both result sets are kept, so they must outlive this call.
void ApplyStationRecords(std::map<Key, StationRow>& rows, const db::ResultSet& runs,
                         const db::ResultSet& flags) {
  std::map<std::string, const db::Row*> run_of, flag_of;
  for (const auto& r : runs.rows) {
    const db::Row*& newest = run_of[Text(r[0])];
    // The newest run is picked by comparing rq as text, which orders correctly only for
    // zero-padded dates; on equal rq the first row read stays.
    if (!newest || Text((*newest)[1]) < Text(r[1])) newest = &r;
  }
  for (const auto& r : flags.rows) flag_of[Text(r[0])] = &r;
  // A station the daily record or the flag knows, but no site of: its main site.
  for (const auto* m : {&run_of, &flag_of}) {
    for (const auto& [fwzh, row] : *m) {
      if (NeverUploaded(fwzh) || fwzh.empty()) continue;
      // Because "" sorts before any branch code, lower_bound lands on the station's first entry if
      // it has one; only a station with no entry at all gets a new one under branch "", and a
      // station in both maps is added once.
      auto it = rows.lower_bound({fwzh, ""});
      if (it == rows.end() || it->first.first != fwzh) {
        StationRow s;
        s.fwzh = fwzh;
        rows.emplace(Key{fwzh, ""}, std::move(s));
      }
    }
  }
  // Every branch of a station gets the same run and flag, since both are matched on station number
  // only.
  for (auto& [key, s] : rows) {
    if (auto it = run_of.find(key.first); it != run_of.end()) {
      const db::Row& r = *it->second;
      s.run_day = Text(r[1]);
      s.first_run = Text(r[2]);
      s.latest_run = Text(r[3]);
      s.version = Text(r[4]);
    }
    if (auto it = flag_of.find(key.first); it != flag_of.end())
      s.request_flag = Int((*it->second)[1]);
  }
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

// ReadAll takes the results by position, so this order (stations, history, runs, flags, published)
// must match its indexes 0 to 4.
std::vector<std::pair<std::string, db::Params>> ListQueries(const common::LocalTime& now) {
  return {{kStationsSql, {}},
          {kHistorySql, {}},
          {kRunsSql, {{"since", DayBefore(now, kRunDays)}}},
          {kFlagsSql, {}},
          {kPublishedSql, {}}};
}

bool IsStationNumber(std::string_view text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string ReadOnlyConnectionString(const std::string& cs) {
  // Example: "Server=a" becomes "Server=a;Mode=Read", "Server=a;" gains only "Mode=Read", an empty
  // string becomes "Mode=Read", and a string that names any Mode is returned unchanged.
  if (db::ConnectionString::Parse(cs).Get("Mode")) return cs;
  std::string out = cs;
  if (!out.empty() && out.back() != ';') out += ';';
  return out + "Mode=Read";
}

StatusReader::StatusReader(ReaderSettings settings) : settings_(std::move(settings)) {}
StatusReader::~StatusReader() = default;

db::Connection& StatusReader::AfterSales() {
  // The old connection is released before a new one is opened; callers must hold mutex_, as both
  // public reads do.
  if (!after_sales_ || !after_sales_->IsOpen()) {
    after_sales_.reset();
    after_sales_ = db::Connection::Open(ReadOnlyConnectionString(settings_.after_sales),
                                        settings_.connect_timeout_s);
    after_sales_->SetCommandTimeout(settings_.command_timeout_s);
  }
  return *after_sales_;
}

db::Connection& StatusReader::Central() {
  // This throws inside ReadStation's second try block, so a missing central database shows as
  // central_error while the after-sales part of the detail stays.
  if (settings_.central.empty()) throw db::Error("no central database is configured");
  if (!central_ || !central_->IsOpen()) {
    central_.reset();
    central_ = db::Connection::Open(ReadOnlyConnectionString(settings_.central),
                                    settings_.connect_timeout_s);
    central_->SetCommandTimeout(settings_.command_timeout_s);
  }
  return *central_;
}

Snapshot StatusReader::ReadAll(const common::LocalTime& now, const StateRules& rules) {
  // The whole read holds the lock, so a concurrent ReadStation waits until it ends.
  std::lock_guard lock(mutex_);
  Snapshot snap;
  snap.taken_at = now;
  const auto start = std::chrono::steady_clock::now();
  try {
    db::Connection& con = AfterSales();
    std::vector<db::ResultSet> results;
    for (const auto& [sql, params] : ListQueries(now)) results.push_back(con.Query(sql, params));
    const db::ResultSet& stations = results[0];
    const db::ResultSet& history = results[1];
    const db::ResultSet& runs = results[2];
    const db::ResultSet& flags = results[3];
    const db::ResultSet& published = results[4];
    std::map<Key, StationRow> rows;
    for (const auto& r : stations.rows) {
      StationRow s;
      s.fwzh = Text(r[0]);
      s.fc = Text(r[1]);
      // Rows with an empty or never-sent number are dropped; a repeated (fwzh, fc) keeps its first
      // row because emplace does not overwrite.
      if (s.fwzh.empty() || NeverUploaded(s.fwzh)) continue;
      s.name = Text(r[2]);
      s.interval_minutes = static_cast<int>(Int(r[3]).value_or(0));
      // A null, unparseable, zero or negative interval falls back to the rules' default.
      if (s.interval_minutes <= 0) s.interval_minutes = rules.default_interval_minutes;
      rows.emplace(Key{s.fwzh, s.fc}, std::move(s));
    }
    for (const auto& r : history.rows) {
      Key key{Text(r[0]), Text(r[1])};
      if (key.first.empty() || NeverUploaded(key.first)) continue;
      // History for a site missing from the station table still makes a row, with the default
      // interval and an empty name.
      auto [it, added] = rows.try_emplace(key);
      if (added) {
        it->second.fwzh = key.first;
        it->second.fc = key.second;
        it->second.interval_minutes = rules.default_interval_minutes;
      }
      it->second.last_upload = Time(r[2]);
      it->second.completed_uploads = Int(r[3]).value_or(0);
    }
    ApplyStationRecords(rows, runs, flags);
    if (!published.rows.empty()) snap.published_version = Text(published.rows[0][0]);
    snap.rows.reserve(rows.size());
    for (auto& [key, s] : rows) {
      // Rows added by ApplyStationRecords start with no interval and get the default here.
      if (s.interval_minutes <= 0) s.interval_minutes = rules.default_interval_minutes;
      Judge(s, now, rules);
      snap.rows.push_back(std::move(s));
    }
  } catch (const std::exception& e) {
    // A failed read returns no partial rows, and dropping the connection makes the next call
    // reopen it.
    snap.rows.clear();
    snap.error = e.what();
    after_sales_.reset();
  }
  // Measured on success and failure alike, so time lost to a timeout shows in read_ms.
  snap.read_ms = MillisecondsSince(start);
  return snap;
}

StationDetail StatusReader::ReadStation(const std::string& fwzh, const common::LocalTime& now,
                                        const StateRules& rules) {
  StationDetail d;
  d.fwzh = fwzh;
  // Checked before the lock and before any query, so an invalid number costs no database work.
  if (!IsStationNumber(fwzh)) {
    d.error = "服务站号无效";
    return d;
  }
  std::lock_guard lock(mutex_);
  const db::Params key = {{"fwzh", fwzh}};
  try {
    db::Connection& con = AfterSales();
    const db::ResultSet sites =
        con.Query("select fc, fwzmc, sjsjjg from t_fwzxx where fwzh = :fwzh", key);
    const db::ResultSet history = con.Query(
        "select fc, max(scsj) as last_scsj, count(*) as n from t_drjl "
        "where fwzh = :fwzh and drbz='1' group by fc",
        key);
    const db::ResultSet runs = con.Query(
        "select top 1 fwzh, rq, kqsj, zjgxsj, bbh from wxyyfwqrz where fwzh = :fwzh "
        "order by rq desc",
        key);
    const db::ResultSet flags =
        con.Query("select fwzh, wxdascbz from fwzk where fwzh = :fwzh", key);
    // Only a constant is concatenated into this statement; the station number goes in as a
    // parameter.
    const db::ResultSet uploads = con.Query(
        "select top " + std::to_string(kStationUploads) +
            " fc, wjm, scsj, drbz, drsj, bbh from t_drjl where fwzh = :fwzh order by scsj desc",
        key);
    std::map<Key, StationRow> rows;
    for (const auto& r : sites.rows) {
      StationRow s;
      s.fwzh = fwzh;
      s.fc = Text(r[0]);
      s.name = Text(r[1]);
      // A bad interval is left at 0 here and replaced with the default after ApplyStationRecords.
      s.interval_minutes = static_cast<int>(Int(r[2]).value_or(0));
      rows.emplace(Key{fwzh, s.fc}, std::move(s));
    }
    for (const auto& r : history.rows) {
      auto [it, added] = rows.try_emplace(Key{fwzh, Text(r[0])});
      if (added) {
        it->second.fwzh = fwzh;
        it->second.fc = Text(r[0]);
      }
      it->second.last_upload = Time(r[1]);
      it->second.completed_uploads = Int(r[2]).value_or(0);
    }
    ApplyStationRecords(rows, runs, flags);
    for (auto& [k, s] : rows) {
      if (s.interval_minutes <= 0) s.interval_minutes = rules.default_interval_minutes;
      Judge(s, now, rules);
      d.branches.push_back(std::move(s));
    }
    for (const auto& r : uploads.rows) {
      d.uploads.push_back(
          {Text(r[0]), Text(r[1]), ShowTime(r[2]), Text(r[3]), ShowTime(r[4]), Text(r[5])});
    }
    // A station counts as found if it has any site, history, run or flag row, or any upload.
    d.found = !d.branches.empty() || !d.uploads.empty();
  } catch (const std::exception& e) {
    d.error = e.what();
    after_sales_.reset();
    return d;
  }
  // An unknown station never touches the central database.
  if (!d.found) return d;
  try {
    db::Connection& con = Central();
    for (const CatalogueTable& t : CatalogueTables()) {
      TableCount c;
      c.name = std::string(t.name);
      c.display_name = std::string(t.display_name);
      try {
        // The table name comes from the fixed list above, never from the request.
        // A table without a branch column counts under the main site.
        const db::ResultSet rs = con.Query(
            t.has_branch
                ? "select fc, count(*) as n from " + c.name + " where fwzh = :fwzh group by fc"
                : "select '' as fc, count(*) as n from " + c.name + " where fwzh = :fwzh",
            key);
        for (const auto& r : rs.rows) c.per_branch.emplace_back(Text(r[0]), Int(r[1]).value_or(0));
        // Sorted by branch code, then count, so the order does not depend on how the database
        // returns groups.
        std::sort(c.per_branch.begin(), c.per_branch.end());
      } catch (const db::Error& e) {
        c.error = e.what();
        // A failing table records its error and the loop goes on, unless the connection itself
        // closed; then the outer handler discards all counts.
        if (!con.IsOpen()) throw;
      }
      d.central.push_back(std::move(c));
    }
  } catch (const std::exception& e) {
    // Partial counts are cleared so the detail carries either every table or only the error;
    // dropping central_ makes the next call reopen it.
    d.central.clear();
    d.central_error = e.what();
    central_.reset();
  }
  return d;
}

}  // namespace uploadview
