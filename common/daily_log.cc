#include "common/daily_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/program_folder.h"

namespace common {

namespace {

std::mutex& LockFor(DailyLog::Form form) {
  static std::mutex ledgerwell, ferrysend, levyhall;
  switch (form) {
    case DailyLog::Form::kLedgerwell:
      return ledgerwell;
    case DailyLog::Form::kFerrysend:
      return ferrysend;
    case DailyLog::Form::kLevyhall:
      break;
  }
  return levyhall;
}

// Appends `data` to `path`, creating the file. Returns an errno-style reason on failure.
bool AppendToFile(const std::string& path, std::string_view data, std::string& error,
                  bool& opened) {
  opened = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  opened = true;
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

DailyLog::DailyLog(Form form, std::string folder, const Clock* clock)
    : form_(form), folder_(WithTrailingSeparator(std::move(folder))), clock_(clock) {}

std::string DailyLog::FilePathFor(const LocalTime& t) const {
  switch (form_) {
    case Form::kLedgerwell:
      return folder_ + "Ledgerwell" + FormatDate6(t) + ".log";
    case Form::kFerrysend:
      return folder_ + "log/err" + FormatDate6(t) + ".log";
    case Form::kLevyhall:
      break;
  }
  return folder_ + "Levyhall" + FormatDate6(t) + ".log";
}

std::string DailyLog::LineFor(const LocalTime& t, std::string_view message) const {
  std::string line;
  switch (form_) {
    case Form::kLedgerwell:
      line = "  " + FormatLogStamp(t) + "  ";
      break;
    case Form::kFerrysend:
      line = FormatTime6(t) + " : ";
      break;
    case Form::kLevyhall:
      line = "  ";
      break;
  }
  line.append(message);
  line.append("\r\n");
  return line;
}

void DailyLog::Write(std::string_view message) const {
  const LocalTime now = (clock_ ? *clock_ : CurrentClock()).Now();
  const std::string path = FilePathFor(now);
  const std::string line = LineFor(now, message);
  std::string error;
  bool opened = false;
  if (form_ == Form::kFerrysend) {
    const std::string dir = folder_ + "log";
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) ::mkdir(dir.c_str(), 0755);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!AppendToFile(path, line, error, opened)) {
      throw LogError((opened ? "cannot write log file " : "cannot open log file ") + path + ": " +
                     error);
    }
    return;
  }
  std::lock_guard lock(LockFor(form_));
  AppendToFile(path, line, error, opened);  // failures lose the line, by design
}

void WriteLedgerwellLog(std::string_view message) {
  DailyLog(DailyLog::Form::kLedgerwell, ProgramFolder()).Write(message);
}

void WriteFerrysendLog(std::string_view message) {
  DailyLog(DailyLog::Form::kFerrysend, ProgramFolder()).Write(message);
}

void WriteLevyhallLog(std::string_view message) {
  static const std::string folder = ProgramFolder();  // determined once at start-up
  DailyLog(DailyLog::Form::kLevyhall, folder).Write(message);
}

}  // namespace common
