// Masks database passwords before a connection string reaches a log line or a window.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Replaces the value of every "Password=" and "PWD=" pair (any case, at the start of a
// pair) with "******". The value runs up to the next ";" that opens a pair of a known
// connection-string key ("Persist Security Info=", "User ID=", "Data Source=", ...) or to
// the end of the text, so a ";" inside a stored password hides the rest of it too:
// "Password=ab;cdSECRET;User ID=sa" becomes "Password=******;User ID=sa". An empty
// password stays empty so that "no password" remains visible. Everything else is kept as
// it stands; the text may hold more than the connection string (an error message before it).
std::string MaskConnectionPassword(std::string_view connection_string);

}  // namespace common
