/*
 * Appends time-stamped lines to per-day log files for three programs and deletes files older than
 * the retention period. DailyLog::Write reads the time from its own clock or the process clock,
 * derives the file path and the line from its Form, and appends the line; afterwards it prunes at
 * most once per day for each form and folder. The Ferrysend form writes into a log/ subfolder it
 * creates and throws LogError when the open or write fails; the other forms append under a
 * per-form mutex and report a path's first failure on standard error. A spare descriptor on
 * /dev/null is given up when an open fails for lack of descriptors.
 */
#include "common/daily_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "common/program_folder.h"

namespace common {

namespace {

// One mutex per form keeps lines from different threads of that form from interleaving; kLevyhall
// falls through to the final return.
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

// One descriptor the process keeps in reserve for its log files. When it has run out of
// descriptors (a flood of connections, say), the reserve is given up for the moment of
// writing one line, so that the line telling of it still reaches the file; then taken again.
// Best effort: another thread may take the freed slot first, and the line is lost as before.
std::mutex g_reserve_mutex;
int g_reserve = -1;

// Callers hold g_reserve_mutex. If open lands on 0..2 because a standard stream was closed, the
// descriptor is copied to 3 or above and the low one closed, so that slot stays free.
void KeepReserve() {
  if (g_reserve >= 0) return;
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && fd <= 2) {
    // Never in the place of a closed standard stream: writes meant for it would vanish.
    g_reserve = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return;
  }
  g_reserve = fd;
}

int OpenForAppend(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  std::lock_guard lock(g_reserve_mutex);
  int fd = ::open(path.c_str(), kFlags, 0644);
  // Only on EMFILE or ENFILE, and only while a reserve is held: closing it frees one slot for a
  // retry. If the retry also fails, the reserve is taken back and errno restored so the caller
  // reports the open failure.
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && g_reserve >= 0) {
    ::close(g_reserve);
    g_reserve = -1;
    fd = ::open(path.c_str(), kFlags, 0644);
    if (fd < 0) {
      const int saved = errno;
      KeepReserve();
      errno = saved;
    }
  }
  return fd;
}

// Closes a log file; the reserve is taken (again) when it is not held.
int CloseLogFile(int fd) {
  // errno is saved because KeepReserve's own open may overwrite it before the caller reads it.
  const int rc = ::close(fd);
  const int saved = errno;
  std::lock_guard lock(g_reserve_mutex);
  KeepReserve();
  errno = saved;
  return rc;
}

// Appends `data` to `path`, creating the file. Returns an errno-style reason on failure.
bool AppendToFile(const std::string& path, std::string_view data, std::string& error,
                  bool& opened) {
  // opened tells the caller whether the failure came at open or during the write.
  opened = false;
  int fd = OpenForAppend(path);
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
      // An interrupted write is retried; a short write advances done and the loop continues.
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A close failure counts only when the writes succeeded, so the first error is the one reported.
  if (CloseLogFile(fd) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

// Atomic, so pruning on any thread can read it without a lock.
std::atomic<int> g_retention_days{kDefaultLogRetentionDays};

// Used in standard-error messages; for kLevyhall the program name differs from its file prefix.
const char* ProgramName(DailyLog::Form form) {
  switch (form) {
    case DailyLog::Form::kLedgerwell:
      return "Ledgerwell";
    case DailyLog::Form::kFerrysend:
      return "Ferrysend";
    case DailyLog::Form::kLevyhall:
      break;
  }
  return "Dockrecv";
}

// These prefixes match the names FilePathFor builds, so pruning touches only files of the same
// form.
const char* FilePrefix(DailyLog::Form form) {
  switch (form) {
    case DailyLog::Form::kLedgerwell:
      return "Ledgerwell";
    case DailyLog::Form::kFerrysend:
      return "err";
    case DailyLog::Form::kLevyhall:
      break;
  }
  return "Levyhall";
}

// The day in a file name "<prefix>yymmdd.log" (years 2000-2099), as days since 1970.
bool DayOfFileName(const std::string& name, const std::string& prefix, int& days) {
  // The name must be exactly prefix, six digits and ".log": with prefix "err", "err090415.log" has
  // 3 + 10 characters.
  if (name.size() != prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(prefix.size() + 6, 4, ".log") != 0)
    return false;
  int digits[6];
  for (int i = 0; i < 6; ++i) {
    const char c = name[prefix.size() + i];
    if (c < '0' || c > '9') return false;
    digits[i] = c - '0';
  }
  // "090415" reads as 2009-04-15. Impossible dates such as month 13 fail ok() and the file is left
  // alone.
  const std::chrono::year_month_day ymd{
      std::chrono::year(2000 + digits[0] * 10 + digits[1]),
      std::chrono::month(static_cast<unsigned>(digits[2] * 10 + digits[3])),
      std::chrono::day(static_cast<unsigned>(digits[4] * 10 + digits[5]))};
  if (!ymd.ok()) return false;
  days = std::chrono::sys_days(ymd).time_since_epoch().count();
  return true;
}

// Reports the first failure for each file on standard error.
void ReportFailure(DailyLog::Form form, const std::string& path, const std::string& error) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  // insert fails for a path already reported, so each path is reported once per process even if
  // later errors differ.
  if (!reported.insert(path).second) return;
  std::fprintf(stderr, "%s: cannot write the log file %s: %s\n", ProgramName(form), path.c_str(),
               error.c_str());
  std::fflush(stderr);
}

// Prunes once per day, form and folder in this process.
void PruneOncePerDay(DailyLog::Form form, const std::string& folder, const LocalTime& now) {
  static std::mutex mutex;
  static std::map<std::pair<int, std::string>, std::string> last_day;
  const std::string day = FormatDate6(now);
  {
    std::lock_guard lock(mutex);
    std::string& last = last_day[{static_cast<int>(form), folder}];
    // The check and the update happen under one lock, so only the first write of a new day prunes;
    // the pruning itself runs outside the lock.
    if (last == day) return;
    last = day;
  }
  PruneDailyLogs(form, folder, now, LogRetentionDays());
}

}  // namespace

void SetLogRetentionDays(int days) {
  // Negative values become 0, which turns pruning off.
  g_retention_days = days < 0 ? 0 : days;
}

int LogRetentionDays() {
  return g_retention_days;
}

std::vector<std::string> PruneDailyLogs(DailyLog::Form form, const std::string& folder,
                                        const LocalTime& today, int days) {
  std::vector<std::string> removed;
  // Zero keeps every file.
  if (days <= 0) return removed;
  const std::chrono::year_month_day ymd{std::chrono::year(today.year),
                                        std::chrono::month(static_cast<unsigned>(today.month)),
                                        std::chrono::day(static_cast<unsigned>(today.day))};
  if (!ymd.ok()) return removed;
  // With today 2009-04-15 and days 30, oldest_kept is 2009-03-16: a file for 03-16 is kept and one
  // for 03-15 is removed.
  const int oldest_kept = std::chrono::sys_days(ymd).time_since_epoch().count() - days;
  std::string dir = WithTrailingSeparator(folder);
  // Ferrysend's files lie in log/ under the folder, as FilePathFor places them.
  if (form == DailyLog::Form::kFerrysend) dir += "log/";
  const std::string prefix = FilePrefix(form);
  std::error_code ec;
  // The error_code form makes a folder that cannot be opened yield no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    int day = 0;
    std::error_code type_ec;
    // Entries that are not regular files are skipped, even when their names look like log files.
    if (!DayOfFileName(name, prefix, day) || day >= oldest_kept || !entry.is_regular_file(type_ec))
      continue;
    std::error_code remove_ec;
    // Only paths that were actually deleted are returned.
    if (std::filesystem::remove(entry.path(), remove_ec)) removed.push_back(entry.path().string());
  }
  return removed;
}

// The folder gets a trailing separator so file names can be appended directly; a null clock means
// the process clock is read at each write.
DailyLog::DailyLog(Form form, std::string folder, const Clock* clock)
    : form_(form), folder_(WithTrailingSeparator(std::move(folder))), clock_(clock) {}

std::string DailyLog::FilePathFor(const LocalTime& t) const {
  switch (form_) {
    case Form::kLedgerwell:
      // For 2009-04-15 this gives "Ledgerwell090415.log".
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
      // A full line reads "  09-04-15 07:03:05  message" and ends in CRLF.
      line = "  " + FormatLogStamp(t) + "  ";
      break;
    case Form::kFerrysend:
      // Only the time of day is written, as in "070305 : message"; the date is in the file name.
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
  // The time is read once, so the file name and the stamp agree even across midnight.
  const LocalTime now = (clock_ ? *clock_ : CurrentClock()).Now();
  const std::string path = FilePathFor(now);
  const std::string line = LineFor(now, message);
  std::string error;
  bool opened = false;
  if (form_ == Form::kFerrysend) {
    const std::string dir = folder_ + "log";
    struct stat st {};
    // mkdir's result is not checked; the second stat decides, which also covers another process
    // creating the folder meanwhile or a non-folder at that path.
    if (::stat(dir.c_str(), &st) != 0) ::mkdir(dir.c_str(), 0755);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ReportFailure(form_, path, "the folder " + dir + " cannot be created");
      return;
    }
    // Here a failed open or write throws instead of being reported; opened chooses between "cannot
    // open" and "cannot write".
    if (!AppendToFile(path, line, error, opened)) {
      throw LogError((opened ? "cannot write log file " : "cannot open log file ") + path + ": " +
                     error);
    }
    PruneOncePerDay(form_, folder_, now);
    return;
  }
  bool written = false;
  {
    // The lock covers only the append; pruning below runs outside it.
    std::lock_guard lock(LockFor(form_));
    written = AppendToFile(path, line, error, opened);  // failures lose the line, by design
  }
  if (!written) {
    ReportFailure(form_, path, error);
    return;
  }
  PruneOncePerDay(form_, folder_, now);
}

void WriteLedgerwellLog(std::string_view message) {
  // Every call builds a temporary DailyLog, reads DataFolder() again and uses the process clock.
  DailyLog(DailyLog::Form::kLedgerwell, DataFolder()).Write(message);
}

void WriteFerrysendLog(std::string_view message) {
  DailyLog(DailyLog::Form::kFerrysend, DataFolder()).Write(message);
}

void WriteLevyhallLog(std::string_view message) {
  // Being static, the folder is fixed at the first call; later changes to DataFolder() are not
  // seen here.
  static const std::string folder = DataFolder();  // determined once at start-up
  DailyLog(DailyLog::Form::kLevyhall, folder).Write(message);
}

}  // namespace common
