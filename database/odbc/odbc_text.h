// Text at the ODBC boundary: the wide ("W") entry points of unixODBC take UTF-16 code units
// (SQLWCHAR, two bytes); everything inside the program is UTF-8.
//
// Both conversions are total: malformed UTF-8 bytes and unpaired surrogates become U+FFFD,
// so a bad byte in a value never aborts a statement or a fetch.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

namespace db::odbc {

using WString = std::basic_string<SQLWCHAR>;

WString ToWide(std::string_view utf8);
std::string FromWide(const SQLWCHAR* text, size_t units);
inline std::string FromWide(const WString& text) {
  return FromWide(text.data(), text.size());
}

}  // namespace db::odbc
