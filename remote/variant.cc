// Variants: text form and equality.
#include "remote/variant.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace remote {

namespace {

// Tries precisions 1 to 17 and stops at the first whose "%g" text strtod reads back to exactly d.
// For 0.1, precision 1 already gives "0.1". For 1.5, precision 1 gives "2", so the loop goes on to
// precision 2 and "1.5". NaN never compares equal, so it runs through all 17 and returns the
// precision-17 text.
std::string FormatDouble(double d) {
  char buf[64];
  // Shortest text that reads back to the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

std::string FormatDateTime(const db::DateTime& t) {
  char buf[48];
  // Only year through second are printed, each zero-padded. The test's 600 passed after the
  // seconds does not appear.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

bool PacketsEqual(const DataPacket& a, const DataPacket& b);

// Fields must match position by position, so the same fields in another order are unequal. Nested
// field lists are compared by recursing into the same function.
bool FieldsEqual(const std::vector<FieldDef>& a, const std::vector<FieldDef>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const FieldDef& x = a[i];
    const FieldDef& y = b[i];
    if (x.name != y.name || x.type != y.type || x.size != y.size || x.precision != y.precision ||
        x.scale != y.scale || x.flags != y.flags || x.db_type != y.db_type ||
        !FieldsEqual(x.nested, y.nested))
      return false;
  }
  return true;
}

// Rows are compared in order, with their state, current and original values and their detail
// packets. Detail packets recurse here, so equality reaches every level of nesting.
bool PacketsEqual(const DataPacket& a, const DataPacket& b) {
  if (!FieldsEqual(a.fields, b.fields) || a.properties != b.properties ||
      a.rows.size() != b.rows.size())
    return false;
  for (size_t i = 0; i < a.rows.size(); ++i) {
    const DataRow& x = a.rows[i];
    const DataRow& y = b.rows[i];
    if (x.state != y.state || x.values != y.values || x.original != y.original ||
        x.details.size() != y.details.size())
      return false;
    for (size_t d = 0; d < x.details.size(); ++d)
      if (!PacketsEqual(x.details[d], y.details[d])) return false;
  }
  return true;
}

}  // namespace

std::string Variant::ToText() const {
  switch (kind()) {
    case VariantKind::kEmpty:
    case VariantKind::kNull:
      return "";
    case VariantKind::kBool:
      return as_bool() ? "TRUE" : "FALSE";
    case VariantKind::kInt32:
      return std::to_string(as_int());
    case VariantKind::kDouble:
      return FormatDouble(as_double());
    case VariantKind::kText:
      return as_text();
    case VariantKind::kDateTime:
      return FormatDateTime(as_datetime());
    case VariantKind::kBytes:
      // The bytes go into the string one for one, with no encoding.
      return std::string(as_bytes().begin(), as_bytes().end());
    case VariantKind::kArray:
      throw std::invalid_argument("an array variant has no text form");
    case VariantKind::kPacket:
      throw std::invalid_argument("a data packet variant has no text form");
  }
  // Reached only if kind() yields a value outside the enumerators; every enumerator returns or
  // throws above.
  return "";
}

bool Variant::operator==(const Variant& other) const {
  // Kinds must match first, so int 1 and double 1.0 are unequal.
  if (kind() != other.kind()) return false;
  // Packets are held through shared_ptr, so the variant's own == would compare pointers. They are
  // compared by content instead.
  if (kind() == VariantKind::kPacket) return PacketsEqual(as_packet(), other.as_packet());
  return v_ == other.v_;
}

}  // namespace remote
