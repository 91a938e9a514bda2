// Fuzzes dbshell's script splitting and statement classification with arbitrary scripts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "database/tools/shell_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const auto& batch : db::tools::SplitBatches(script)) {
    total += batch.sql.size();
    if (batch.first_line < 1) std::abort();
    db::tools::IsCommand(batch.sql);
  }
  // Batches are pieces of the script: they never hold more than it.
  if (total > script.size()) std::abort();
  db::tools::EscapeField(script);
  return 0;
}
