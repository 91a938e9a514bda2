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
// kLedgerwell and kLevyhall hold one process-wide lock (one per form) around the whole
// open-write-close and ignore every I/O failure: the line is lost and the caller goes on.
// kFerrysend takes no lock; it creates its "log/" folder when missing and returns without
// writing when that fails; a failure to open or write the file throws LogError.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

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

// The programs' WriteLog: each writes into ProgramFolder() with the process-wide clock.
void WriteLedgerwellLog(std::string_view message);
void WriteFerrysendLog(std::string_view message);  // throws LogError
void WriteLevyhallLog(std::string_view message);

}  // namespace common
