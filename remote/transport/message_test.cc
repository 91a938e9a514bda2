// Messages: strict decoding of variants and requests.
#include "remote/transport/message.h"

#include <gtest/gtest.h>

namespace remote {
namespace {

// Each entry breaks one rule of the [kind, value] form: no array at all, an empty array, a kind
// (42) outside the listed ones, a bool kind carrying a number, an int32 kind carrying 2^40, a text
// kind with no value, a date whose month is 13, a list kind holding text instead of an array,
// packet bytes that decode to no packet, and a null kind with an extra value.
TEST(RemoteMessageTest, MalformedVariantsAreRefused) {
  std::vector<Json> bad = {
      Json(5),
      Json::array(),
      Json::array({42}),
      Json::array({2, 1}),                 // bool holding a number
      Json::array({3, int64_t{1} << 40}),  // beyond 32 bits
      Json::array({5}),                    // text without text
      Json::array({6, Json::array({2020, 13, 1, 0, 0, 0, 0})}),
      Json::array({8, "x"}),
      Json::array({9, Json::binary({1, 2, 3})}),  // not a packet
      Json::array({1, 2}),                        // null with a value
  };
  // The dump names the entry that failed to throw.
  for (const Json& j : bad) EXPECT_THROW(VariantFromJson(j), ProtocolError) << j.dump();
}

TEST(RemoteMessageTest, DeepNestingAndBadCborAreRefused) {
  Json deep = Json::array();
  // Each pass wraps the previous value in two arrays, the variant and its list, so 200 passes nest
  // about 400 deep, far past kMaxMessageDepth (64).
  for (int i = 0; i < 200; ++i) deep = Json::array({8, Json::array({deep})});
  auto bytes = SerializeMessage(deep);
  EXPECT_THROW(ParseMessage(bytes.data(), bytes.size()), ProtocolError);
  // Nested arrays claimed by headers only: refused before the reader recurses.
  std::vector<uint8_t> claims(100000, 0x81);
  EXPECT_THROW(ParseMessage(claims.data(), claims.size()), ProtocolError);
  // 0xa1 opens a one-pair map and 0x62 a two-byte text, but only 'o' follows, so the input ends
  // inside the key.
  std::vector<uint8_t> truncated = {0xa1, 0x62, 'o'};
  EXPECT_THROW(ParseMessage(truncated.data(), truncated.size()), ProtocolError);
}

TEST(RemoteMessageTest, RequestsWithMissingMembersAreProtocolErrors) {
  Module m;
  // In order: no "op"; a call without its name; "args" that is not an array; a records request
  // without its other members; an op that is no RequestOp.
  std::vector<Json> bad = {
      Json::object(),
      Json{{"op", 1}},
      Json{{"op", 1}, {"name", "x"}, {"dispid", 0}, {"args", 3}},
      Json{{"op", 3}, {"provider", "p"}},
      Json{{"op", 99}},
  };
  for (const Json& j : bad) {
    auto b = SerializeMessage(j);
    EXPECT_THROW(HandleRequest(m, b.data(), b.size()), ProtocolError) << j.dump();
  }
}

// A bare Module refuses GetParams (op 5) with an error naming the operation and the provider, yet
// answers ProviderNames (op 2) with an empty list.
TEST(RemoteMessageTest, AModuleWithoutProvidersRefusesProviderRequests) {
  Module m;
  auto b = SerializeMessage(Json{{"op", 5}, {"provider", "tmp_dsp"}, {"owner", Json::array({0})}});
  try {
    HandleRequest(m, b.data(), b.size());
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("GetParams tmp_dsp"), std::string::npos) << e.what();
  }
  auto names = SerializeMessage(Json{{"op", 2}});
  auto reply = HandleRequest(m, names.data(), names.size());
  EXPECT_EQ(ParseMessage(reply.data(), reply.size())["names"], Json::array());
}

// Answers a fetch with a two-row packet and the owner data it was told to give back.
class OwnerModule : public Module {
 public:
  explicit OwnerModule(Variant owner) : owner_(std::move(owner)) {}
  GetRecordsResult GetRecords(const GetRecordsRequest& r) override {
    GetRecordsResult res;
    FieldDef f;
    f.name = "k";
    res.packet.fields.push_back(f);
    // The first row's value is the request's provider, so the test can see the request reached the
    // module intact.
    res.packet.rows.push_back({RowState::kUnchanged, {db::Value(r.provider)}, {}, {}});
    res.packet.rows.push_back({RowState::kUnchanged, {db::Value("x")}, {}, {}});
    res.records_out = 2;
    // An empty configured owner means echoing the request's owner data.
    res.owner_data = owner_.kind() == VariantKind::kEmpty ? r.owner_data : owner_;
    return res;
  }

 private:
  Variant owner_;
};

TEST(RemoteMessageTest, FetchRepliesCarryThePacketAndTheModulesOwnerData) {
  // The module echoes the request's owner data, or answers with shorter or longer data.
  for (const Variant& owner : {Variant(), Variant(int32_t{1}), Variant(std::string(300, 'o'))}) {
    OwnerModule m(owner);
    auto b = SerializeMessage(Json{{"op", static_cast<int>(RequestOp::kGetRecords)},
                                   {"provider", "tmp_dsp"},
                                   {"count", -1},
                                   {"command", ""},
                                   {"params", Json::array()},
                                   {"owner", VariantToJson(Variant("from the client"))}});
    auto reply = HandleRequest(m, b.data(), b.size());
    GetRecordsResult res = DecodeGetRecordsReply(reply.data(), reply.size());
    EXPECT_EQ(res.records_out, 2);
    ASSERT_EQ(res.packet.rows.size(), 2u);
    EXPECT_EQ(res.packet.rows[0].values[0].as_text(), "tmp_dsp");
    const Variant expected =
        owner.kind() == VariantKind::kEmpty ? Variant("from the client") : owner;
    EXPECT_EQ(VariantToJson(res.owner_data), VariantToJson(expected));
  }
}

}  // namespace
}  // namespace remote
