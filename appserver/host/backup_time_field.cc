/*
 * Turns the field's text into hhmm after dropping blanks and mask underscores.
 */
#include "appserver/host/backup_time_field.h"

namespace appserver {

std::string ParseBackupTimeField(const std::string& text) {
  std::string t;
  for (char c : text) {
    if (c != ' ' && c != '_') t += c;
  }
  if (t.empty() || t == ":") return "1230";
  const size_t colon = t.find(':');
  // Example: '9:30' has its colon at 1 and length 4, so it passes and becomes 0930; '930' and
  // '9:3' are rejected.
  if (colon == std::string::npos || colon == 0 || colon > 2 || t.size() - colon != 3) return {};
  std::string hours = t.substr(0, colon), minutes = t.substr(colon + 1);
  if ((hours + minutes).find_first_not_of("0123456789") != std::string::npos) return {};
  if (hours.size() == 1) hours = "0" + hours;
  if (std::stoi(hours) > 23 || std::stoi(minutes) > 59) return {};
  return hours + minutes;
}

}  // namespace appserver
