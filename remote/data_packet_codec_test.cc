// Round trips and malformed input of the data packet encoding.
#include "remote/data_packet_codec.h"

#include "remote/data_packet_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace remote {
namespace {

// Builds a field definition with only name, type, size and flags set; precision, scale, db_type
// and nested keep FieldDef's defaults, so tests that need them assign them afterwards.
FieldDef Field(std::string name, FieldType type, int size = 0, uint32_t flags = 0) {
  FieldDef f;
  f.name = std::move(name);
  f.type = type;
  f.size = size;
  f.flags = flags;
  return f;
}

// Uses the whole-buffer decoder, so trailing bytes or a count mismatch in the encoding surface as
// a PacketError thrown out of the test.
DataPacket RoundTrip(const DataPacket& p) {
  std::vector<uint8_t> bytes;
  EncodePacket(p, bytes);
  return DecodePacket(bytes.data(), bytes.size());
}

// Recurses into each row's detail packets; nested field definitions are compared only by their
// count, not by their contents.
void ExpectSamePacket(const DataPacket& a, const DataPacket& b) {
  ASSERT_EQ(a.fields.size(), b.fields.size());
  for (size_t i = 0; i < a.fields.size(); ++i) {
    EXPECT_EQ(a.fields[i].name, b.fields[i].name);
    EXPECT_EQ(a.fields[i].type, b.fields[i].type);
    EXPECT_EQ(a.fields[i].size, b.fields[i].size);
    EXPECT_EQ(a.fields[i].precision, b.fields[i].precision);
    EXPECT_EQ(a.fields[i].scale, b.fields[i].scale);
    EXPECT_EQ(a.fields[i].flags, b.fields[i].flags);
    EXPECT_EQ(a.fields[i].db_type, b.fields[i].db_type);
    EXPECT_EQ(a.fields[i].nested.size(), b.fields[i].nested.size());
  }
  EXPECT_EQ(a.properties, b.properties);
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (size_t r = 0; r < a.rows.size(); ++r) {
    EXPECT_EQ(a.rows[r].state, b.rows[r].state) << "row " << r;
    EXPECT_EQ(a.rows[r].values, b.rows[r].values) << "row " << r;
    EXPECT_EQ(a.rows[r].original, b.rows[r].original) << "row " << r;
    ASSERT_EQ(a.rows[r].details.size(), b.rows[r].details.size());
    for (size_t d = 0; d < a.rows[r].details.size(); ++d) {
      ExpectSamePacket(a.rows[r].details[d], b.rows[r].details[d]);
    }
  }
}

// One row of ordinary values, one of default-constructed values and one of edge values per field
// type, so each value kind goes through both its short and its long head forms.
TEST(ProviderPacketCodec, EveryFieldTypeAndNullRoundTrips) {
  DataPacket p;
  p.fields = {Field("t", FieldType::kText, 10),
              Field("f", FieldType::kFixedText, 4),
              Field("i", FieldType::kInt32),
              Field("l", FieldType::kInt64),
              Field("b", FieldType::kBool),
              Field("d", FieldType::kDouble),
              Field("n", FieldType::kDecimal),
              Field("dt", FieldType::kDateTime),
              Field("img", FieldType::kBytes, 0, kFieldNotComparable),
              Field("memo", FieldType::kMemo, 0, kFieldNotComparable | kFieldRequired)};
  // Precision, scale and db_type are set on one field only, so a swap between the integer slots of
  // the field array shows as a mismatch in ExpectSamePacket.
  p.fields[6].precision = 18;
  p.fields[6].scale = 4;
  p.fields[6].db_type = "numeric";
  p.properties["table"] = "dez_ad.dbo.[T_WTS]";
  DataRow r;
  // -2147483648 encodes with argument 0x7fffffff and takes a 5-byte head; INT64 max needs the
  // 9-byte head; the 70000-character memo is over 0xffff, so its text head is 5 bytes.
  r.values = {db::Value("王五 O'Brien"),
              db::Value("ab  "),
              db::Value(int64_t{-2147483648LL}),
              db::Value(int64_t{9223372036854775807LL}),
              db::Value(true),
              db::Value(-0.1),
              db::Value(db::Decimal{"-12345678901234567890.1230"}),
              db::Value(db::DateTime{2026, 12, 31, 23, 59, 58, 997}),
              db::Value(db::Bytes{0, 1, 0xff, 0}),
              db::Value(std::string(70000, 'x'))};
  p.rows.push_back(r);
  DataRow nulls;
  // One default-constructed value per field, matching the field count the decoder checks.
  nulls.values.resize(p.fields.size());
  p.rows.push_back(nulls);
  // Empty text and bytes get a one-byte head with no payload; int64 min encodes as major type 1
  // with argument 2^63-1; infinity is kept through the float64 bit pattern.
  DataRow extremes;
  extremes.values = {db::Value(""),
                     db::Value(""),
                     db::Value(int64_t{0}),
                     db::Value(std::numeric_limits<int64_t>::min()),
                     db::Value(false),
                     db::Value(std::numeric_limits<double>::infinity()),
                     db::Value(db::Decimal{"0.00"}),
                     db::Value(db::DateTime{1899, 12, 30, 0, 0, 0, 0}),
                     db::Value(db::Bytes{}),
                     db::Value()};
  p.rows.push_back(extremes);
  DataPacket q = RoundTrip(p);
  ExpectSamePacket(p, q);
  // Decimals stay text exactly as written, never through a double.
  EXPECT_EQ(q.rows[0].values[6].kind(), db::ValueKind::kDecimal);
  EXPECT_EQ(q.rows[2].values[6].as_decimal().text, "0.00");
  // The milliseconds are the last three packed digits, so 997 must come back exactly.
  EXPECT_EQ(q.rows[0].values[7].as_datetime().millisecond, 997);
}

// The master row is a kDeleted delta with original values; its detail holds a kModified row whose
// original differs only in decimal text ("2.50" vs "2.5"), and a kInserted row with no original.
TEST(ProviderPacketCodec, NestedRecordSetsAndDeltasRoundTrip) {
  DataPacket detail;
  detail.fields = {Field("wtsh", FieldType::kText, 10), Field("sl", FieldType::kDecimal)};
  DataRow d1;
  d1.state = RowState::kModified;
  d1.values = {db::Value("W1"), db::Value(db::Decimal{"2.50"})};
  d1.original = {db::Value("W1"), db::Value(db::Decimal{"2.5"})};
  detail.rows.push_back(d1);
  DataRow d2;
  d2.state = RowState::kInserted;
  d2.values = {db::Value("W1"), db::Value()};
  detail.rows.push_back(d2);

  DataPacket p;
  // The kNested field's own nested definitions equal the detail packet's fields; that field's
  // value in the row is null and the record set travels in details.
  p.fields = {Field("wtsh", FieldType::kText, 10), Field("wts_cl_ads", FieldType::kNested)};
  p.fields[1].nested = detail.fields;
  DataRow m;
  m.state = RowState::kDeleted;
  m.values = {db::Value("W1"), db::Value()};
  m.original = {db::Value("W1"), db::Value()};
  m.details.push_back(detail);
  p.rows.push_back(m);
  DataRow empty_detail;
  empty_detail.values = {db::Value("W2"), db::Value()};
  // A detail record set with fields but no rows must still come back as one empty packet.
  empty_detail.details.push_back(DataPacket{detail.fields, {}, {}});
  p.rows.push_back(empty_detail);

  DataPacket q = RoundTrip(p);
  ExpectSamePacket(p, q);
  EXPECT_EQ(q.fields[1].nested.size(), 2u);
  // "2.5" and "2.50" stay distinct texts, so a delta that only reformats a decimal stays visible.
  EXPECT_EQ(q.rows[0].details[0].rows[0].original[1].as_decimal().text, "2.5");
}

TEST(ProviderPacketCodec, RowsWrittenBeforeTheirCountEncodeAsTheWholePacket) {
  // Counts on both sides of every length of the count's head, each row holding a nested
  // packet whose rows are also counted afterwards.
  for (size_t n : {size_t{0}, size_t{1}, size_t{23}, size_t{24}, size_t{255}, size_t{256},
                   size_t{65535}, size_t{65536}}) {
    // The pairs 23/24, 255/256 and 65535/65536 straddle the points where HeadSize goes from 1 to
    // 2, 2 to 3 and 3 to 5 bytes, so EndRows moves the rows by 8, 7, 6 and 4 bytes.
    SCOPED_TRACE(n);
    DataPacket p;
    p.fields = {Field("n", FieldType::kInt32), Field("d", FieldType::kNested)};
    p.fields[1].nested = {Field("s", FieldType::kText)};
    p.properties["table"] = "t";
    for (size_t i = 0; i < n; ++i) {
      DataRow r;
      r.values = {db::Value(static_cast<int64_t>(i) - 100), db::Value()};
      DataPacket d;
      d.fields = p.fields[1].nested;
      // i % 3 gives inner packets of 0, 1 or 2 rows; their counts all take a one-byte head, so
      // every inner EndRows moves its rows by 8.
      for (size_t k = 0; k < i % 3; ++k) d.rows.push_back({RowState::kUnchanged, {"x"}, {}, {}});
      r.details.push_back(std::move(d));
      p.rows.push_back(std::move(r));
    }
    std::vector<uint8_t> whole;
    EncodePacket(p, whole);

    // The encoder appends after this byte, and BeginRows marks are absolute offsets into the
    // vector, so this checks that they stay right when the buffer does not start empty.
    std::vector<uint8_t> streamed = {0x42};
    {
      // The scope makes the destructor run Finish, which trims the spare bytes Grow added before
      // streamed is compared.
      PacketEncoder enc(streamed);
      enc.BeginPacket(p.fields);
      const size_t mark = enc.BeginRows();
      for (const DataRow& r : p.rows) {
        enc.BeginRow(r.values.size());
        for (const db::Value& v : r.values) enc.Value(v);
        enc.EndValues();
        // Each row has one kNested field, so one detail packet follows, closed by its own EndRows
        // before the outer EndRows moves it.
        enc.Details(1);
        const DataPacket& d = r.details[0];
        enc.BeginPacket(d.fields);
        const size_t inner = enc.BeginRows();
        for (const DataRow& dr : d.rows) {
          enc.BeginRow(1);
          enc.Value(dr.values[0]);
          enc.EndValues();
          enc.Details(0);
        }
        enc.EndRows(inner, d.rows.size());
        enc.EndPacket(d.properties);
      }
      // Inner packets are already closed by now; moving them with the outer rows leaves no mark
      // that is still in use.
      enc.EndRows(mark, p.rows.size());
      enc.EndPacket(p.properties);
    }
    // The existing byte must be untouched, and the rest must equal EncodePacket's bytes exactly.
    ASSERT_EQ(streamed.front(), 0x42);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), streamed.begin() + 1, streamed.end()));
  }
}

TEST(ProviderPacketCodec, DecodePacketAtLeavesFollowingBytes) {
  DataPacket p;
  p.fields = {Field("sql", FieldType::kText)};
  p.rows.push_back(DataRow{RowState::kInserted, {db::Value("select 1")}, {}, {}});
  std::vector<uint8_t> bytes;
  EncodePacket(p, bytes);
  size_t first = bytes.size();
  EncodePacket(p, bytes);
  size_t pos = 0;
  DecodePacketAt(bytes.data(), bytes.size(), &pos);
  // pos equal to the first packet's length shows that nothing of the second packet was consumed.
  EXPECT_EQ(pos, first);
  DataPacket second = DecodePacketAt(bytes.data(), bytes.size(), &pos);
  EXPECT_EQ(pos, bytes.size());
  EXPECT_EQ(second.rows[0].values[0].as_text(), "select 1");
  // The whole-buffer form refuses what follows the packet.
  EXPECT_THROW(DecodePacket(bytes.data(), bytes.size()), PacketError);
}

// A packet with one text field and one row, bytes written by hand.
std::vector<uint8_t> Valid() {
  // The malformed cases patch single bytes of this array at fixed offsets, so those offsets depend
  // on this exact layout.
  return {0x84, 0x01,                                            // [1,
          0x81, 0x88, 0x61, 'a',  0x00, 0x00, 0x00, 0x00, 0x00,  //  [[ "a",0,0,0,0,0,
          0x60, 0x80,                                            //     "",[] ]],
          0x81, 0x84, 0x00, 0x81, 0x61, 'x',  0x80, 0x80,        //  [[0,["x"],[],[]]],
          0xa0};                                                 //  {}]
}

TEST(ProviderPacketCodec, MalformedInputIsRejected) {
  // Both temporaries from Valid() live until the end of the statement, so the pointer stays valid
  // during the call.
  ASSERT_NO_THROW(DecodePacket(Valid().data(), Valid().size()));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Copies the valid packet and overwrites one byte, so each case differs from accepted input in a
  // single place.
  auto with = [](size_t at, uint8_t b) {
    std::vector<uint8_t> v = Valid();
    v[at] = b;
    return v;
  };
  // Dropping the final byte removes the property map, so the outer array ends early.
  std::vector<uint8_t> truncated = Valid();
  truncated.pop_back();
  // 100000 nested array heads with nothing after them; the case needs only a PacketError,
  // whichever check raises it.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 100000; ++i) deep.push_back(0x84);
  const Case cases[] = {
      {"empty", {}},
      {"not an array", {0xa0}},
      {"truncated", truncated},
      {"wrong version", with(1, 0x02)},
      {"unknown field type", with(6, 0x0b)},
      {"unknown row state", with(15, 0x04)},
      {"value count differs from field count", with(16, 0x80)},
      {"huge array length", {0x84, 0x01, 0x9b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"huge text length",
       {0x84, 0x01, 0x81, 0x88, 0x7b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"indefinite length", {0x84, 0x01, 0x9f, 0xff}},
      {"unknown tag", with(17, 0xc1)},
      {"bad simple value", with(17, 0xf7)},
      {"deep nesting", deep},
      {"decimal that is no number",
       {0x84, 0x01, 0x81, 0x88, 0x61, 'a',  0x06, 0x00, 0x00, 0x00, 0x00, 0x60, 0x80, 0x81,
        0x84, 0x00, 0x81, 0xd9, 0x9c, 0xa4, 0x63, '1',  'e',  '5',  0x80, 0x80, 0xa0}},
      {"month 13", {0x84, 0x01, 0x81, 0x88, 0x61, 'a',  0x07, 0x00, 0x00, 0x00, 0x00,
                    0x60, 0x80, 0x81, 0x84, 0x00, 0x81, 0xd9, 0x9c, 0xa5, 0x1b, 0x00,
                    0x47, 0xfb, 0x8b, 0xc0, 0xca, 0xd2, 0x00, 0x80, 0x80, 0xa0}},  // 2026-13-01
  };
  // Only PacketError is caught: any other exception escapes and fails the test, and an accepted
  // input is reported by its case name.
  for (const Case& c : cases) {
    try {
      DecodePacket(c.bytes.data(), c.bytes.size());
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const PacketError& e) {
      // The message says what was wrong; for the value checks that is the value's problem.
      std::string m = e.what();
      // Only the value-level cases check the message text; the structural cases need only the
      // exception type.
      if (std::string(c.what) == "month 13") {
        EXPECT_NE(m.find("date-time"), std::string::npos);
      }
      if (std::string(c.what).starts_with("decimal")) {
        EXPECT_NE(m.find("decimal"), std::string::npos);
      }
    }
  }
}

// The leaf is wrapped kMaxPacketDepth times, giving kMaxPacketDepth + 1 record sets (master = 1),
// one level more than allowed.
TEST(ProviderPacketCodec, NestingDeeperThanTheLimitIsRejected) {
  DataPacket leaf;
  leaf.fields = {Field("x", FieldType::kInt32)};
  DataPacket p = leaf;
  for (int depth = 1; depth <= kMaxPacketDepth; ++depth) {
    DataPacket outer;
    FieldDef nested = Field("d", FieldType::kNested);
    // Each level copies the inner packet's fields into its nested definitions, so the field tree
    // is as deep as the row tree.
    nested.nested = p.fields;
    outer.fields = {nested};
    DataRow row;
    row.values = {db::Value()};
    row.details.push_back(p);
    outer.rows.push_back(row);
    p = outer;
  }
  std::vector<uint8_t> bytes;
  EncodePacket(p, bytes);
  EXPECT_THROW(DecodePacket(bytes.data(), bytes.size()), PacketError);
}

}  // namespace
}  // namespace remote
