// The settings dialog's backup time field: "H:MM" or "HH:MM" with hours 0 to 23 and minutes
// 0 to 59 ("9:30" is 09:30). Blanks and the mask's "_" are ignored; a field left empty means
// 12:30.
#pragma once

#include <string>

namespace appserver {

// The field's text as "hhmm", or empty when it is not a time of day.
std::string ParseBackupTimeField(const std::string& text);

}  // namespace appserver
