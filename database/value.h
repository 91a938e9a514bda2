// Values that cross the database API: typed, NULL-aware, exact for decimals and date-times.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"

namespace db {

// A date-time to the database's own precision (milliseconds; SQL Server rounds to 1/300 s).
using DateTime = common::LocalTime;

// Exact decimal number as text: optional "-", digits, optional "." and digits ("12.50").
// numeric and decimal columns travel as Decimal, never through a double.
struct Decimal {
  std::string text;
  bool operator==(const Decimal&) const = default;
};

using Bytes = std::vector<uint8_t>;

enum class ValueKind { kNull, kBool, kInt, kReal, kDecimal, kText, kDateTime, kBytes };

class Value {
 public:
  Value() = default;  // NULL
  static Value Null() { return Value(); }
  Value(bool v) : v_(v) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(Decimal v) : v_(std::move(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(DateTime v) : v_(v) {}
  Value(Bytes v) : v_(std::move(v)) {}

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
  bool is_null() const { return kind() == ValueKind::kNull; }

  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  double as_real() const { return std::get<double>(v_); }
  const Decimal& as_decimal() const { return std::get<Decimal>(v_); }
  const std::string& as_text() const { return std::get<std::string>(v_); }
  const DateTime& as_datetime() const { return std::get<DateTime>(v_); }
  const Bytes& as_bytes() const { return std::get<Bytes>(v_); }

  // The value as text the way a client shows it: NULL "", bool "1"/"0", numbers in decimal,
  // date-times "yyyy-mm-dd hh:mm:ss" (".mmm" when milliseconds are not zero), bytes as hex.
  std::string ToText() const;

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, bool, int64_t, double, Decimal, std::string, DateTime, Bytes> v_;
};

}  // namespace db
