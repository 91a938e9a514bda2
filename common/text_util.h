// Small text helpers used across the programs.
#pragma once

#include <string>
#include <string_view>

namespace common {

// True when a and b are equal ignoring ASCII case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// ASCII lower case copy.
std::string ToLowerAscii(std::string_view s);
// ASCII upper case copy.
std::string ToUpperAscii(std::string_view s);
// Removes leading and trailing blanks and control characters (code <= 32).
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
// Parses a whole decimal integer with optional sign and surrounding blanks; false otherwise.
bool ParseInt(std::string_view s, long long& out);

}  // namespace common
