// Fuzzes the texts the host takes from outside: the newest version text the sibling server
// sends (compared with the own version and put into the question) and the backup time field.
#include <cstddef>
#include <cstdint>
#include <string>

#include "appserver/host/backup_time_field.h"
#include "appserver/host/version_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string own = "1.11.0415.1";
  const int a = appserver::CompareVersions(text, own);
  const int b = appserver::CompareVersions(own, text);
  if ((a > 0 && b >= 0) || (a < 0 && b <= 0) || (a == 0 && b != 0)) __builtin_trap();
  if (appserver::CompareVersions(text, text) != 0) __builtin_trap();
  const std::string hhmm = appserver::ParseBackupTimeField(text);
  if (!hhmm.empty() && hhmm.size() != 4) __builtin_trap();
  return 0;
}
