// Variants: text form and equality, including packets compared by content.
#include "remote/variant.h"

#include <gtest/gtest.h>

namespace remote {
namespace {

TEST(RemoteVariantTest, TextForms) {
  struct Case {
    Variant v;
    std::string text;
  } cases[] = {
      {Variant(), ""},
      {Variant::MakeNull(), ""},
      {Variant(true), "TRUE"},
      {Variant(false), "FALSE"},
      {Variant(int32_t{-42}), "-42"},
      {Variant(1.5), "1.5"},
      {Variant(0.1), "0.1"},
      {Variant("1"), "1"},
      {Variant(db::DateTime{2011, 1, 2, 3, 4, 5, 600}), "2011-01-02 03:04:05"},
  };
  // The date-time case passes a sub-second field that the text must leave out.
  for (const Case& c : cases) EXPECT_EQ(c.v.ToText(), c.text);
  EXPECT_THROW(Variant(Variant::Array{}).ToText(), std::invalid_argument);
  EXPECT_THROW(Variant(DataPacket{}).ToText(), std::invalid_argument);
}

// The first three checks pair values whose text forms coincide or are both empty; they must still
// differ by kind.
TEST(RemoteVariantTest, EqualityLooksAtKindAndContent) {
  EXPECT_FALSE(Variant() == Variant::MakeNull());
  EXPECT_FALSE(Variant(int32_t{1}) == Variant(1.0));
  EXPECT_FALSE(Variant("1") == Variant(int32_t{1}));
  DataPacket a;
  a.fields.push_back({"sql", FieldType::kText, 10});
  a.rows.push_back({RowState::kUnchanged, {db::Value("x")}});
  // Variant(a) and Variant(b) get separate shared packets, so equality here shows content
  // comparison, not pointer comparison.
  DataPacket b = a;
  EXPECT_TRUE(Variant(a) == Variant(b));
  b.rows[0].values[0] = db::Value("y");
  EXPECT_FALSE(Variant(a) == Variant(b));
}

}  // namespace
}  // namespace remote
