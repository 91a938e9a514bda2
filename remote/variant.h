// Variants: the values of remote calls (arguments, out values, results).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "database/value.h"
#include "remote/data_packet.h"

namespace remote {

struct Empty {
  bool operator==(const Empty&) const = default;
};
struct Null {
  bool operator==(const Null&) const = default;
};

// kind() casts v_.index(), so these enumerators must stay in the same order as the alternatives of
// v_.
enum class VariantKind {
  kEmpty,
  kNull,
  kBool,
  kInt32,
  kDouble,
  kText,
  kDateTime,
  kBytes,
  kArray,
  kPacket
};

class Variant {
 public:
  using Array = std::vector<Variant>;

  // Holds the first alternative, Empty.
  Variant() = default;  // empty
  // Built by hand because no constructor takes a Null.
  static Variant MakeNull() {
    Variant v;
    v.v_ = Null{};
    return v;
  }
  Variant(bool b) : v_(b) {}
  Variant(int32_t i) : v_(i) {}
  Variant(double d) : v_(d) {}
  Variant(std::string s) : v_(std::move(s)) {}
  // Without this overload a string literal would bind to the bool constructor, since
  // pointer-to-bool beats the user-defined conversion to std::string.
  Variant(const char* s) : v_(std::string(s)) {}
  Variant(db::DateTime t) : v_(t) {}
  Variant(db::Bytes b) : v_(std::move(b)) {}
  Variant(Array a) : v_(std::move(a)) {}
  // Copies of this variant share one packet.
  Variant(DataPacket p) : v_(std::make_shared<DataPacket>(std::move(p))) {}

  VariantKind kind() const { return static_cast<VariantKind>(v_.index()); }
  bool is_empty() const { return kind() == VariantKind::kEmpty; }
  bool is_null() const { return kind() == VariantKind::kNull; }

  // Each accessor throws std::bad_variant_access when the variant holds another kind.
  bool as_bool() const { return std::get<bool>(v_); }
  int32_t as_int() const { return std::get<int32_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_text() const { return std::get<std::string>(v_); }
  const db::DateTime& as_datetime() const { return std::get<db::DateTime>(v_); }
  const db::Bytes& as_bytes() const { return std::get<db::Bytes>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const DataPacket& as_packet() const { return *std::get<std::shared_ptr<DataPacket>>(v_); }

  // Text for display and for operations that take their arguments as text: empty and null
  // give "", bool "TRUE"/"FALSE", numbers in decimal, date-times "yyyy-mm-dd hh:mm:ss".
  // Arrays and packets throw std::invalid_argument.
  std::string ToText() const;

  bool operator==(const Variant& other) const;

 private:
  std::variant<Empty, Null, bool, int32_t, double, std::string, db::DateTime, db::Bytes, Array,
               std::shared_ptr<DataPacket>>
      v_;
};

}  // namespace remote
