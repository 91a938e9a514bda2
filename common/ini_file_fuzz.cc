// libFuzzer target: the INI reader must accept any bytes without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)common::FindIniValue(text, "DATABASE", "server", "x");
  (void)common::FindIniValue(text, "", "", "");
  return 0;
}
