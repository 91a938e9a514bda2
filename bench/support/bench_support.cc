/*
 * Shared benchmark helpers: wall-clock seconds, the median of rounds, ending the program with a
 * message, and per-process figures read from /proc. StatusKb and PssKb both go through FieldKb,
 * which scans a /proc file for a "<field>:" line. CpuSeconds and ChildrenOf both go through
 * StatFields, which splits /proc/<pid>/stat. A missing file reads as an empty stream, so a process
 * that has ended gives 0 or no fields rather than an error.
 */
#include "bench/support/bench_support.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bench {

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With an even count this picks the upper middle value: {1,2,3,4} gives values[2], which is 3.
  return values[values.size() / 2];
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

namespace {

long FieldKb(const std::string& path, const std::string& field) {
  std::ifstream in(path);
  std::string line;
  const std::string key = field + ":";
  while (std::getline(in, line)) {
    // rfind(key, 0) == 0 is a prefix test. atol skips the blanks after the colon and stops at "
    // kB", so "VmHWM:   5120 kB" gives 5120.
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

}  // namespace

long StatusKb(pid_t pid, const std::string& field) {
  return FieldKb("/proc/" + std::to_string(pid) + "/status", field);
}

long PssKb(pid_t pid) {
  return FieldKb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss");
}

namespace {

// The fields of /proc/<pid>/stat after the command name (which may hold blanks and
// parentheses): field 3 (state) is the first.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  std::vector<std::string> fields;
  // The last ')' is used because the command name can itself contain blanks and parentheses.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::string field;
  // The loop starts two past ')' to skip the blank after it. When i reaches the end of the string,
  // the last field is pushed.
  for (size_t i = close + 2; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ') {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += stat[i];
    }
  }
  return fields;
}

}  // namespace

double CpuSeconds(pid_t pid, bool children) {
  const std::vector<std::string> f = StatFields(pid);
  // utime, stime, cutime, cstime are fields 14 to 17 (1-based), here 11 to 14.
  if (f.size() < 15) return 0;
  double ticks = std::stod(f[11]) + std::stod(f[12]);
  if (children) ticks += std::stod(f[13]) + std::stod(f[14]);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const std::vector<std::string> f = StatFields(pid);
    // f[1] is field 4, the parent pid. A process that ends between listing /proc and reading its
    // stat gives no fields and is skipped.
    if (f.size() > 1 && std::stol(f[1]) == parent) out.push_back(pid);
  }
  return out;
}

}  // namespace bench
