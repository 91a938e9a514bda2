// INI files read and written by the private-profile rules.
//
// Contract:
//  - section and key names match regardless of case (ASCII), surrounding blanks ignored;
//  - a value is the text after the first "=" up to the line end; it is read as the
//    private-profile reader reads it: blanks (spaces, tabs) around it are removed, then one
//    pair of surrounding quotes (both " or both ') is removed. Nothing else is changed: no
//    escapes, inner blanks and quotes stay. A value is written exactly as given;
//  - a missing file, section or key yields the caller's default;
//  - the file comes into being with the first write (0640, its folder too when missing); a
//    failed write throws IniError naming the file;
//  - nothing is cached: every call opens, reads or rewrites and closes the file, so a value
//    written by one user is what the next reader sees;
//  - writes go through UpdateSettingsFile (common/settings_file.h): serialised with every other
//    writer of the file, in this process and in others; the file is re-read under the lock and
//    only the keys written change; mode, owner and a symbolic link are kept; all or nothing.
// Lines starting with ";" are comments. The first of duplicate sections or keys wins.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the value of [section] key by the reading rule above, or `default_value` when
// absent (the default is returned as given).
std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view default_value);

// Stores `value` under [section] key, creating the file, section or key as needed.
// Throws IniError when the file cannot be written.
void WriteIniString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value);

struct IniValue {
  std::string section;
  std::string key;
  std::string value;
};

// Stores several values in one write: other writers see all of them or none. Throws IniError
// (and writes nothing) when one value holds a line break or the file cannot be written.
void WriteIniValues(const std::string& path, const std::vector<IniValue>& values);

// The text `text` becomes when [section] key is set to `value`, by the rules of
// WriteIniString (the line ends the text uses are kept). Throws IniError for a line break in
// `value`.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);

// The integer switch rule: a stored integer 0 means off, any other integer on; an absent
// key or a value that is not an integer yields `default_value`.
bool ReadIniSwitch(const std::string& path, std::string_view section, std::string_view key,
                   bool default_value);

// Parses INI text held in memory; the same rules as ReadIniString. Exposed for the fuzzer.
std::string FindIniValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view default_value);

}  // namespace common
