/*
 * Builds the JSON report of an upload run from observer events, writes it to a uniquely named
 * file, prunes old reports by the date in their names and renders a report as a text table.
 * RunReporter keeps the report in report_; tables and comparisons of the station in progress
 * collect in current_ until OnStation folds them into a station entry and resets it. The last line
 * from OnLog becomes the failure text of the next failed table and is cleared after each table and
 * station. OnRunStart resets all state, so it must open each run.
 */
#include "uploader/run_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "common/text_util.h"
#include "uploader/shared_values.h"

namespace uploader {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Zero-padded "yyyy-mm-dd hh:mm:ss"; WriteRunReport relies on its 14 digits.
std::string TimeText(const common::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// Seconds rounded to milliseconds, so the report stays readable.
double Rounded(double seconds) {
  // For example 1.23456 s becomes 1234.56 + 0.5, truncated to 1235, giving 1.235 s.
  return static_cast<double>(static_cast<long long>(seconds * 1000 + 0.5)) / 1000;
}

// Days since 1970-01-01 of a local calendar day.
long long DayNumber(int year, int month, int day) {
  using namespace std::chrono;
  // Consecutive days differ by 1 (1970-01-02 gives 1), so PruneRunReports compares days by
  // subtraction.
  return sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month),
                                 std::chrono::day(day)))
      .time_since_epoch()
      .count();
}

}  // namespace

// Without a clock given, the current clock supplies the start and end times.
RunReporter::RunReporter(const common::Clock* clock)
    : clock_(clock ? *clock : common::CurrentClock()) {}

double RunReporter::SecondsSince(std::chrono::steady_clock::time_point t) const {
  return Rounded(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
}

void RunReporter::OnLog(std::string_view line) {
  // Only the latest line is kept.
  last_line_ = std::string(line);
}

void RunReporter::OnRunStart() {
  run_began_ = station_began_ = std::chrono::steady_clock::now();
  report_ = Json::object();
  report_["program"] = "Ferrysend";
  report_["version"] = kUploaderVersion;
  report_["start"] = TimeText(clock_.Now());
  report_["end"] = nullptr;
  report_["seconds"] = 0;
  // These defaults stay when OnRunEnd never comes, so an unfinished report reads as ended early
  // with no end time.
  report_["result"] = "ended early";
  report_["ended_by"] = "";
  // Stays null unless OnStationList comes, which is skipped when the run ends before it has its
  // station list.
  report_["station_count"] = nullptr;
  report_["stations"] = Json::array();
  current_ = nullptr;
  last_line_.clear();
}

void RunReporter::OnStationList(size_t stations) {
  report_["station_count"] = stations;
}

Json& RunReporter::Current(const StationReport& station) {
  // The station entry is created on the first table or comparison, with the station and branch of
  // that first call.
  if (current_.is_null()) {
    current_ = Json::object();
    current_["fwzh"] = station.fwzh;
    current_["fc"] = station.fc;
    current_["tables"] = Json::array();
    current_["compared"] = Json::array();
  }
  return current_;
}

void RunReporter::OnTable(const StationReport& station, const TableReport& table) {
  Json t = Json::object();
  t["table"] = table.table;
  t["display"] = table.display;
  t["rows"] = table.rows;
  t["statements"] = table.statements;
  t["batches"] = table.batches;
  t["seconds"] = Rounded(table.seconds);
  t["time"] = Json{{"read", Rounded(table.read_seconds)},
                   {"build", Rounded(table.build_seconds)},
                   {"wait", Rounded(table.wait_seconds)},
                   {"central", Rounded(table.central_seconds)}};
  t["ok"] = table.ok;
  // A failed table takes as its reason the last log line seen since the previous table or station.
  t["failure"] = table.ok ? std::string() : last_line_;
  Current(station)["tables"].push_back(std::move(t));
  last_line_.clear();
}

void RunReporter::OnCompare(const StationReport& station, std::string_view what, size_t local,
                            size_t central) {
  Current(station)["compared"].push_back(
      Json{{"table", std::string(what)}, {"local", local}, {"central", central}});
}

void RunReporter::OnStation(const StationReport& station) {
  // Current runs here too, so a station with no tables or comparisons still gets empty arrays.
  Json s = Current(station);
  current_ = nullptr;
  Json out = Json::object();
  out["fwzh"] = station.fwzh;
  out["fc"] = station.fc;
  out["upload_number"] = station.upload_number;
  out["window_start"] = station.has_window ? Json(TimeText(station.window_start)) : Json(nullptr);
  out["window_end"] = station.has_window ? Json(TimeText(station.window_end)) : Json(nullptr);
  out["result"] = station.completed ? "completed" : "failed";
  out["history_written"] = station.history_written;
  out["failure"] = station.completed ? std::string() : station.note;
  // Measured from the end of the previous station, or the run start for the first, so time between
  // stations counts too.
  out["seconds"] = SecondsSince(station_began_);
  out["tables"] = std::move(s["tables"]);
  out["compared"] = std::move(s["compared"]);
  report_["stations"].push_back(std::move(out));
  station_began_ = std::chrono::steady_clock::now();
  last_line_.clear();
}

void RunReporter::OnRunEnd(const RunSummary& summary) {
  report_["end"] = TimeText(clock_.Now());
  report_["seconds"] = SecondsSince(run_began_);
  report_["result"] = !summary.ran_to_end      ? "ended early"
                      : summary.AllCompleted() ? "completed"
                                               : "incomplete";
  report_["ended_by"] = summary.ended_by;
  const TimeSplit& split = summary.time_split;
  report_["time"] = Json{{"read", Rounded(split.read_seconds)},
                         {"build", Rounded(split.build_seconds)},
                         {"wait", Rounded(split.wait_seconds)},
                         {"central", Rounded(split.central_seconds)}};
}

std::string WriteRunReport(const nlohmann::json& report, const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // run-yyyymmdd-hhmmss from the start time "yyyy-mm-dd hh:mm:ss".
  std::string stamp;
  // The digits of "yyyy-mm-dd hh:mm:ss" give yyyymmddhhmmss, split after 8 into
  // run-yyyymmdd-hhmmss.
  for (char c : report.value("start", std::string())) {
    if (c >= '0' && c <= '9') stamp += c;
  }
  // A missing or malformed start falls back to the current time.
  if (stamp.size() != 14) stamp = common::FormatStamp14(common::CurrentClock().Now());
  const std::string base = folder + "/run-" + stamp.substr(0, 8) + "-" + stamp.substr(8);
  const std::string text = report.dump(2) + "\n";
  // Tries run-….json first, then run-…-2.json, up to -999.json.
  for (int n = 1; n < 1000; ++n) {
    const std::string path = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
    const std::string temp = path + ".tmp";
    // The temporary name is claimed exclusively, so two writers never share it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A temporary already claimed moves on to the next number; any other open failure is thrown.
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw std::runtime_error("cannot write the run report " + path + ": " + std::strerror(errno));
    }
    // The text is written in full and flushed to disk before it is linked into place, so the final
    // name never shows a partial report.
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    // link() does not replace a report already there; the temporary is removed either way.
    const bool placed = written && ::link(temp.c_str(), path.c_str()) == 0;
    // errno is saved because unlink can overwrite it.
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (placed) return path;
    // A report already under that name moves on to the next number.
    if (written && link_errno == EEXIST) continue;
    throw std::runtime_error("cannot write the run report " + path + ": " +
                             std::strerror(written ? link_errno : errno));
  }
  // All 999 names are taken.
  throw std::runtime_error("cannot write the run report " + base + ".json: too many reports");
}

// Removes reports whose name date is before today minus days: with days 7, a file from today − 7
// stays and one from today − 8 goes. Names that don't fit, or carry an impossible month or day,
// are left alone; removal errors are ignored and only removed files are counted.
int PruneRunReports(const std::string& folder, int days, const common::LocalTime& today) {
  const long long oldest = DayNumber(today.year, today.month, today.day) - days;
  int removed = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    // A match is at least 18 characters ("run-", 8 digits, '-', ".json") with the '-' at index 12.
    const std::string name = e.path().filename().string();
    // run-yyyymmdd-....json
    if (name.size() < 18 || !name.starts_with("run-") || !name.ends_with(".json") ||
        name[12] != '-')
      continue;
    long long y = 0, m = 0, d = 0;
    if (!common::ParseInt(name.substr(4, 4), y) || !common::ParseInt(name.substr(8, 2), m) ||
        !common::ParseInt(name.substr(10, 2), d) || m < 1 || m > 12 || d < 1 || d > 31)
      continue;
    if (DayNumber(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)) >= oldest)
      continue;
    std::error_code rm;
    if (fs::remove(e.path(), rm)) ++removed;
  }
  return removed;
}

// Missing keys fall back to empty or zero, so a partial report still renders.
std::string FormatRunReportTable(const nlohmann::json& report) {
  std::ostringstream out;
  char line[512];
  std::snprintf(line, sizeof line, "%-16s %-10s %-9s %6s %9s %10s %8s  %s\n", "station/branch",
                "as", "result", "tables", "rows", "statements", "seconds", "failure");
  out << line;
  // One row per station with totals over its tables; each failed table with a reason appends "
  // (table: reason)" after the station's failure.
  for (const Json& s : report.value("stations", Json::array())) {
    long long rows = 0, statements = 0;
    int tables = 0;
    std::string failure = s.value("failure", std::string());
    for (const Json& t : s.value("tables", Json::array())) {
      ++tables;
      rows += t.value("rows", 0LL);
      statements += t.value("statements", 0LL);
      if (!t.value("ok", true) && !t.value("failure", std::string()).empty())
        failure +=
            " (" + t.value("table", std::string()) + ": " + t.value("failure", std::string()) + ")";
    }
    const std::string fc = s.value("fc", std::string());
    // A station without a branch shows as "fwzh/-".
    const std::string name = s.value("fwzh", std::string()) + "/" + (fc.empty() ? "-" : fc);
    std::snprintf(line, sizeof line, "%-16s %-10s %-9s %6d %9lld %10lld %8.1f  ", name.c_str(),
                  s.value("upload_number", std::string()).c_str(),
                  s.value("result", std::string()).c_str(), tables, rows, statements,
                  s.value("seconds", 0.0));
    out << line << failure << "\n";
  }
  const std::string ended_by = report.value("ended_by", std::string());
  std::snprintf(line, sizeof line, "run %s, %.1f s", report.value("result", std::string()).c_str(),
                report.value("seconds", 0.0));
  out << line << (ended_by.empty() ? "" : ": " + ended_by) << "\n";
  // The time split line appears only when the report has a time object, which OnRunEnd adds.
  if (const Json time = report.value("time", Json()); time.is_object()) {
    std::snprintf(line, sizeof line,
                  "time split: read %.1f s, build %.1f s, waiting for the centre %.1f s (batches "
                  "at the centre %.1f s)",
                  time.value("read", 0.0), time.value("build", 0.0), time.value("wait", 0.0),
                  time.value("central", 0.0));
    out << line << "\n";
  }
  return out.str();
}

}  // namespace uploader
