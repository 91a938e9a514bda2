// Masks database passwords before a connection string reaches a log line or a window.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Replaces the value after every "Password=" and "PWD=" (any case, at the start of a pair)
// up to the next ";" with "******". An empty password stays empty so that "no password"
// remains visible. Everything else is kept as it stands.
std::string MaskConnectionPassword(std::string_view connection_string);

}  // namespace common
