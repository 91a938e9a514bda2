// The daily diagnostic log files of the three programs.
//
// One file per calendar day, opened, appended to and closed for every line, so a line is on
// disk when Write returns. Text is UTF-8 without byte-order mark; lines end with CR LF. The
// date in the file name is taken at the moment of the call. Messages are written unchanged
// (a message with line breaks spans several lines). Callers that log a connection string
// mask its password first (common/secret_mask.h).
//
//   form        folder            file name                 line
//   kLedgerwell folder            "Ledgerwell" yymmdd .log  "  " yy-mm-dd hh:mm:ss "  " message
//   kFerrysend  folder + "log/"   "err" yyMMdd .log         hhmmss " : " message
//   kLevyhall   folder            "Levyhall" yymmdd .log    "  " message
//
// Retention: the first line a process writes on each day removes the files of the same form
// in that folder whose date in the name lies more than LogRetentionDays() days back (default
// 90; 0 keeps every file). Other files are never touched.
//
// The process keeps one descriptor in reserve for its log files: a line that finds the
// process out of descriptors is written through that slot (best effort).
//
// kLedgerwell and kLevyhall hold one process-wide lock (one per form) around the whole
// open-write-close and ignore every I/O failure: the line is lost and the caller goes on.
// The first failure for a file is also reported on standard error ("<program>: cannot write
// the log file <path>: <reason>"), so that a service manager's journal shows why the daily
// log stays empty. kFerrysend takes no lock; it creates its "log/" folder when missing and returns
// without writing when that fails; a failure to open or write the file throws LogError.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"

namespace common {

class LogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DailyLog {
 public:
  enum class Form { kLedgerwell, kFerrysend, kLevyhall };

  // `folder` is the program folder (with or without trailing "/"); `clock` may be null for
  // the process-wide clock and must outlive the log otherwise.
  DailyLog(Form form, std::string folder, const Clock* clock = nullptr);

  void Write(std::string_view message) const;

  // The file a line written at `t` goes to.
  std::string FilePathFor(const LocalTime& t) const;
  // The complete line (with CR LF) for `message` written at `t`.
  std::string LineFor(const LocalTime& t, std::string_view message) const;

 private:
  Form form_;
  std::string folder_;
  const Clock* clock_;
};

// Days a daily log file is kept (see above). Process-wide; values below 0 count as 0.
void SetLogRetentionDays(int days);
int LogRetentionDays();
inline constexpr int kDefaultLogRetentionDays = 90;

// Removes the files of `form` in `folder` (its "log/" for kFerrysend) dated more than `days`
// days before `today`; returns the paths removed. `days` 0 removes nothing.
std::vector<std::string> PruneDailyLogs(DailyLog::Form form, const std::string& folder,
                                        const LocalTime& today, int days);

// The programs' WriteLog: each writes into ProgramFolder() with the process-wide clock.
void WriteLedgerwellLog(std::string_view message);
void WriteFerrysendLog(std::string_view message);  // throws LogError
void WriteLevyhallLog(std::string_view message);

}  // namespace common
