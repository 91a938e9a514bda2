// libFuzzer target: the settings file reader must accept any bytes without crashing, and
// what it reads must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "receiver/settings/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    receiver::RegFile file = receiver::RegFile::Parse(text);
    for (const auto& key : file.keys()) {
      for (const auto& [name, value] : key.values()) {
        try {
          (void)key.ReadString(name);
        } catch (const std::exception&) {
        }
        try {
          (void)key.ReadFloat(name);
        } catch (const std::exception&) {
        }
      }
    }
    receiver::RegFile again = receiver::RegFile::Parse(file.Serialize());
    if (again.Serialize() != file.Serialize()) std::abort();
  } catch (const receiver::RegFileError&) {
  }
  return 0;
}
