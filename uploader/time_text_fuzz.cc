// Date-time texts read from the servers' result sets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "uploader/time_text.h"

// Sends any bytes to the parser. Each value it accepts is then moved back 15 minutes and one month
// and formatted, so the arithmetic and formatting meet every date the parser admits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto t = uploader::ParseDateTime(text)) {
    uploader::FormatIsoDateTime(uploader::AddMinutes(*t, -15));
    uploader::FormatMonth6(uploader::AddMonths(*t, -1));
  }
  return 0;
}
