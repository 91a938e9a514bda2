/*
 * Implements ProcedureCall and the helpers the procedures share. The constructor checks the
 * supplied parameter count against the definition. The accessors read values by position from the
 * caller's own vector, and Set writes outputs back into that same vector, so the caller sees them.
 * TryExecute wraps a statement in a savepoint on PostgreSQL. The remaining functions convert
 * numbers, format decimals and cut text by GBK width.
 */
#include "database/reference/procedure_call.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/text_util.h"
#include "database/postgres/postgres_connection.h"

namespace db::reference::internal {

ProcedureCall::ProcedureCall(const ProcedureDef& def, Connection& con,
                             std::vector<ProcParam>& params)
    : def_(def), con_(con), params_(params) {
  // With too few parameters, def.params[params.size()] is the first missing one; it exists because
  // params.size() is smaller than def.params.size().
  if (params.size() < def.params.size()) {
    throw Error("Procedure or function '" + def.name + "' expects parameter '" +
                def.params[params.size()].name + "', which was not supplied.");
  }
  if (params.size() > def.params.size()) {
    throw Error("Procedure or function " + def.name + " has too many arguments specified.");
  }
}

std::string ProcedureCall::Text(size_t i) const {
  const Value& v = params_.at(i).value;
  if (v.is_null()) return {};
  std::string text = v.ToText();
  // A declared size of 0 or below leaves the text uncut.
  int size = def_.params.at(i).size;
  if (size > 0) text = CutToGbkBytes(text, static_cast<size_t>(size));
  return text;
}

std::string ProcedureCall::Trimmed(size_t i) const {
  return common::Trim(Text(i));
}

bool ProcedureCall::IsNull(size_t i) const {
  return params_.at(i).value.is_null();
}

long long ProcedureCall::Int(size_t i, long long fallback) const {
  const Value& v = params_.at(i).value;
  switch (v.kind()) {
    case ValueKind::kNull:
      return fallback;
    case ValueKind::kBool:
      return v.as_bool() ? 1 : 0;
    case ValueKind::kInt:
      return v.as_int();
    case ValueKind::kReal:
      // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<long long>(v.as_real());
    default: {
      long long out = 0;
      // Decimals and texts go through ParseInt, so "12.5" or "abc" yield the fallback.
      return common::ParseInt(v.ToText(), out) ? out : fallback;
    }
  }
}

void ProcedureCall::Set(size_t i, Value v) {
  params_.at(i).value = std::move(v);
}

StationWriteScope::StationWriteScope(ProcedureCall& c) : scope_(c.con()) {
  // The key is lower-cased, so "S01" and "s01" share one lock; it is taken inside the open
  // WriteScope and held until that transaction ends.
  c.con().LockResource("station/" + common::ToLowerAscii(c.Trimmed(0)));
}

bool TryExecute(Connection& con, const std::string& sql) {
  // Outside a transaction a failed statement aborts nothing, so no savepoint is needed.
  const bool savepoint = con.InTransaction() && con.BackendName() == "postgresql";
  if (savepoint) postgres::ExecuteNative(con, "savepoint try_execute");
  try {
    con.Execute(sql);
  } catch (const Error&) {
    if (savepoint) postgres::ExecuteNative(con, "rollback to savepoint try_execute");
    return false;
  }
  if (savepoint) postgres::ExecuteNative(con, "release savepoint try_execute");
  return true;
}

double ToDouble(const Value& v) {
  switch (v.kind()) {
    case ValueKind::kNull:
      return 0;
    case ValueKind::kBool:
      return v.as_bool() ? 1 : 0;
    case ValueKind::kInt:
      return static_cast<double>(v.as_int());
    case ValueKind::kReal:
      return v.as_real();
    case ValueKind::kDecimal:
      // strtod reads the leading number; a text without one gives 0.
      return std::strtod(v.as_decimal().text.c_str(), nullptr);
    default:
      return std::strtod(common::Trim(v.ToText()).c_str(), nullptr);
  }
}

std::string FormatDecimal(double v, int scale) {
  double factor = std::pow(10.0, scale);
  // For example, v = 12.5 with scale 2: factor 100 gives round(1250) / 100 = 12.5, which prints as
  // "12.50".
  double rounded = std::round(v * factor) / factor;
  // A value like -0.001 rounds to -0.0; it compares equal to 0, and assigning 0 drops the sign.
  if (rounded == 0) rounded = 0;  // no "-0.00"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", scale, rounded);
  return buf;
}

Value DecimalValue(double v, int scale) {
  return Value(Decimal{FormatDecimal(v, scale)});
}

std::optional<Value> FirstValue(const ResultSet& rs) {
  if (rs.rows.empty() || rs.rows[0].empty()) return std::nullopt;
  return rs.rows[0][0];
}

std::string CutToGbkBytes(std::string_view text, size_t max_bytes) {
  size_t bytes = 0;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The UTF-8 sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2,
    // 1110xxxx gives 3, anything else 4.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    size_t width = c < 0x80 ? 1 : 2;  // GBK: one byte for ASCII, two for the rest
    // The loop stops before a character that would exceed the limit: "a中" with max 2 keeps 'a' (1
    // byte), then 1 + 2 > 2 stops, giving "a".
    if (bytes + width > max_bytes) break;
    bytes += width;
    i += len;
  }
  // A sequence cut short at the end can push i past text.size(), so it is clamped.
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace db::reference::internal
