/*
 * Turns a Value into the text a client shows, choosing the format from the kind of the variant.
 */
#include "database/value.h"

#include <cstdio>

namespace db {

std::string Value::ToText() const {
  switch (kind()) {
    case ValueKind::kNull:
      return "";
    case ValueKind::kBool:
      return as_bool() ? "1" : "0";
    case ValueKind::kInt:
      return std::to_string(as_int());
    case ValueKind::kReal: {
      char buf[64];
      // %.15g gives at most 15 significant digits and drops trailing zeros, so 2.5 prints as "2.5"
      // and 1e20 as "1e+20".
      std::snprintf(buf, sizeof buf, "%.15g", as_real());
      return buf;
    }
    case ValueKind::kDecimal:
      return as_decimal().text;
    case ValueKind::kText:
      return as_text();
    case ValueKind::kDateTime: {
      const DateTime& t = as_datetime();
      char buf[40];
      // A time with 0 ms ends at the seconds, and one with 5 ms ends in ".005".
      if (t.millisecond != 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second, t.millisecond);
      } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
      }
      return buf;
    }
    case ValueKind::kBytes: {
      static const char kHex[] = "0123456789ABCDEF";
      std::string out;
      out.reserve(as_bytes().size() * 2);
      for (uint8_t b : as_bytes()) {
        // The high nibble comes first, in upper case, so byte 0x1F gives "1F".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
      return out;
    }
  }
  // Reached only when kind() falls outside the listed enumerators.
  return "";
}

}  // namespace db
