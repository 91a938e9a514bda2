// Fuzzes the parameter-marker scan with arbitrary statement texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "database/odbc/odbc_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  static const db::Params params = {{"a", 1}, {"fwzh", "370101"}, {"", 2}};
  try {
    db::odbc::MarkedStatement m = db::odbc::MarkParameters(sql, params);
    // ":name" only ever shrinks to "?", and every marker has its value.
    if (m.sql.size() > sql.size()) std::abort();
    for (const db::Value* v : m.values) {
      if (v == nullptr) std::abort();
    }
  } catch (const db::Error&) {
    // Missing names and marker counts are reported, not crashes.
  }
  return 0;
}
