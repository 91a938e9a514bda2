// Messages: CBOR encoding of variants, packets, parameters and the requests.
#include "remote/transport/message.h"

#include <algorithm>

#include "remote/data_packet_codec.h"
#include "remote/transport/cbor_scan.h"

namespace remote {

namespace {

// Builds the document like nlohmann's own DOM parser, refusing deep nesting before the
// recursive reader can exhaust the stack.
class DepthLimitedParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  // The second base argument lets the DOM parser throw on malformed input instead of returning a
  // discarded value; ParseMessage turns those library exceptions into ProtocolError.
  explicit DepthLimitedParser(Json& root) : Base(root, true) {}

  // sax_parse is a template over the handler type, so these methods hide the base ones rather than
  // override them, and they are still the ones called. The depth is raised before the base builds
  // the container, so an over-deep object is refused before any node is allocated.
  bool start_object(std::size_t len) {
    Enter();
    return Base::start_object(len);
  }
  // Decrementing on close makes depth_ count only the containers currently open, so siblings do
  // not add up: [[1],[2]] peaks at 2, not 3.
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t len) {
    Enter();
    return Base::start_array(len);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

 private:
  // The check runs after the increment, so exactly kMaxMessageDepth nested levels are accepted and
  // the next one throws.
  void Enter() {
    if (++depth_ > kMaxMessageDepth) throw ProtocolError("message nested too deeply");
  }
  int depth_ = 0;
};

// Elements the data packets of the request being decoded on this thread may still hold;
// HandleRequest sets it for the duration of one request.
thread_local size_t packet_elements_left = SIZE_MAX;

// Sets the thread-local packet element budget for one scope and restores the previous value in the
// destructor, which also runs when decoding throws. A later request on the same thread therefore
// never inherits a leftover budget. Outside any scope the value stays SIZE_MAX, and the packet
// decoders then skip the counting.
class PacketBudgetScope {
 public:
  explicit PacketBudgetScope(size_t elements) : saved_(packet_elements_left) {
    packet_elements_left = elements;
  }
  ~PacketBudgetScope() { packet_elements_left = saved_; }

 private:
  size_t saved_;
};

// Each value is the first item of an encoded variant, written by VariantToJson and AppendVariant
// and read by VariantFromJson and VariantFromCbor. Changing a number changes what peers receive.
// All are below 24, so each tag is encoded as a single CBOR byte.
enum VariantTag : int {
  kTagEmpty = 0,
  kTagNull = 1,
  kTagBool = 2,
  kTagInt = 3,
  kTagDouble = 4,
  kTagText = 5,
  kTagDateTime = 6,
  kTagBytes = 7,
  kTagArray = 8,
  kTagPacket = 9,
};

// Only CBOR integers are accepted, never floats, even 3.0. 2147483648 is refused, and `what` names
// the field in the error.
int ToInt(const Json& j, const char* what) {
  if (j.is_number_integer()) {
    auto v = j.get<int64_t>();
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
  }
  throw ProtocolError(std::string("malformed message: ") + what + " is not a 32-bit integer");
}

}  // namespace

// The final `true` makes the parse strict, so bytes left over after the first item fail as well. A
// false return and any library exception both become ProtocolError.
Json ParseMessage(const uint8_t* data, size_t size) {
  Json root;
  DepthLimitedParser sax(root);
  try {
    if (!Json::sax_parse(data, data + size, &sax, Json::input_format_t::cbor, true))
      throw ProtocolError("malformed message: not valid CBOR");
  } catch (const Json::exception& e) {
    throw ProtocolError(std::string("malformed message: ") + e.what());
  }
  return root;
}

// AppendMessage, unlike this, appends to an existing buffer without clearing it, so several CBOR
// items can be written one after another into one reply.
std::vector<uint8_t> SerializeMessage(const Json& message) {
  return Json::to_cbor(message);
}

void AppendMessage(const Json& message, std::vector<uint8_t>& out) {
  Json::to_cbor(message, out);
}

namespace {

// 0x60 is the CBOR text-string head, with the length in the low five bits; "op" becomes 0x62 'o'
// 'p'.
void AppendTextKey(std::string_view key, std::vector<uint8_t>& out) {
  // Keys here are short (< 24 bytes): one head byte.
  out.push_back(static_cast<uint8_t>(0x60 | key.size()));
  out.insert(out.end(), key.begin(), key.end());
}

// A byte string holding the packet's encoding, written in place: a 4-byte length head,
// patched once `write` has appended the packet.
template <typename Write>
void AppendPacketBytesWith(const Write& write, std::vector<uint8_t>& out) {
  // 0x5a is a byte-string head whose length follows in four big-endian bytes. The fixed width lets
  // the length be patched after writing, without moving the packet bytes.
  out.push_back(0x5a);
  size_t at = out.size();
  out.resize(at + 4);
  write(out);
  // n counts only what `write` appended after the reserved length bytes.
  size_t n = out.size() - at - 4;
  if (n > 0xffffffffu) throw ProtocolError("data packet too large");
  // The length is written big-endian: n = 300 gives 00 00 01 2c.
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
}

void AppendPacketBytes(const DataPacket& packet, std::vector<uint8_t>& out) {
  AppendPacketBytesWith([&](std::vector<uint8_t>& o) { EncodePacket(packet, o); }, out);
}

}  // namespace

namespace {

// Writes a CBOR head with the major type in the top three bits and the count in its shortest form.
// For example, major 4 with n = 3 gives 0x83, and n = 300 gives 0x99 0x01 0x2c. Counts above
// 0xffff take the four-byte form.
void AppendHead(uint8_t major, uint64_t n, std::vector<uint8_t>& out) {
  auto m = static_cast<uint8_t>(major << 5);
  if (n < 24) {
    out.push_back(static_cast<uint8_t>(m | n));
  } else if (n <= 0xff) {
    out.insert(out.end(), {static_cast<uint8_t>(m | 24), static_cast<uint8_t>(n)});
  } else if (n <= 0xffff) {
    out.insert(out.end(), {static_cast<uint8_t>(m | 25), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)});
  } else {
    out.push_back(static_cast<uint8_t>(m | 26));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (24 - 8 * i)));
  }
}

}  // namespace

// Packets and arrays are written as raw CBOR in the same [tag, value] shape that VariantToJson
// builds: 0x82 starts a two-item array and the tag follows as one byte. This lets the packet
// encoding go straight into `out` without an intermediate Json copy. Every other kind is small and
// goes through Json.
void AppendVariant(const Variant& v, std::vector<uint8_t>& out) {
  if (v.kind() == VariantKind::kPacket) {
    out.insert(out.end(), {uint8_t{0x82}, static_cast<uint8_t>(kTagPacket)});
    AppendPacketBytes(v.as_packet(), out);
  } else if (v.kind() == VariantKind::kArray) {
    out.insert(out.end(), {uint8_t{0x82}, static_cast<uint8_t>(kTagArray)});
    // Each element is itself a full [tag, value] variant, written recursively, so packets nested
    // in arrays are also written in place.
    AppendHead(4, v.as_array().size(), out);
    for (const Variant& item : v.as_array()) AppendVariant(item, out);
  } else {
    AppendMessage(VariantToJson(v), out);
  }
}

// A packet or array is recognised by the two bytes AppendVariant writes for it. Such a value is
// split with CborArrayItems and decoded from the input bytes. Anything else is parsed as a whole
// message and read by VariantFromJson.
Variant VariantFromCbor(const uint8_t* data, size_t size) {
  // Packets and arrays (which may hold packets) are taken apart here; the rest is small.
  if (size >= 2 && data[0] == 0x82 && (data[1] == kTagPacket || data[1] == kTagArray)) {
    std::vector<CborSpan> items = CborArrayItems(data, size);
    if (data[1] == kTagPacket) {
      CborMember m{"data packet", items[1].data, items[1].size};
      size_t n = 0;
      const uint8_t* bytes = CborBytes(m, &n);
      try {
        // The decoder receives the remaining budget. Afterwards the elements the packet holds are
        // charged: rows + fields + each row's values and original. With 2 fields and 3 rows of 2
        // values and no originals, that is 3 + 2 + 6 = 11.
        DataPacket p = DecodePacket(bytes, n, packet_elements_left);
        if (packet_elements_left != SIZE_MAX) {
          size_t used = p.rows.size() + p.fields.size();
          for (const DataRow& r : p.rows) used += r.values.size() + r.original.size();
          // The min keeps the unsigned budget from wrapping below zero.
          packet_elements_left -= std::min(used, packet_elements_left);
        }
        return Variant(std::move(p));
      } catch (const PacketError& e) {
        throw ProtocolError(std::string("malformed data packet: ") + e.what());
      }
    }
    // Each element is decoded recursively, so packets inside arrays draw on the same thread-local
    // budget.
    std::vector<CborSpan> elements = CborArrayItems(items[1].data, items[1].size);
    Variant::Array out;
    out.reserve(elements.size());
    for (const CborSpan& e : elements) out.push_back(VariantFromCbor(e.data, e.size));
    return Variant(std::move(out));
  }
  return VariantFromJson(ParseMessage(data, size));
}

// Writes a four-entry map (0xa4) by hand so packet arguments go in through AppendVariant without a
// Json copy. HandleRequestInto looks the members up by key, so their order here is free.
std::vector<uint8_t> CallRequest(std::string_view name, int dispid,
                                 const std::vector<Variant>& args) {
  std::vector<uint8_t> out;
  out.push_back(0xa4);
  AppendTextKey("op", out);
  AppendMessage(Json(static_cast<int>(RequestOp::kCall)), out);
  AppendTextKey("args", out);
  AppendHead(4, args.size(), out);
  for (const Variant& a : args) AppendVariant(a, out);
  AppendTextKey("name", out);
  AppendMessage(Json(std::string(name)), out);
  AppendTextKey("dispid", out);
  AppendMessage(Json(dispid), out);
  return out;
}

// Keys may come in any order and unknown keys are ignored, but all three are required; if a key
// repeats, the later value wins. The packet here is decoded without the thread-local element
// budget.
GetRecordsResult DecodeGetRecordsReply(const uint8_t* reply, size_t size) {
  GetRecordsResult r;
  bool packet = false, records = false, owner = false;
  for (const CborMember& m : CborMapMembers(reply, size)) {
    if (m.key == "packet") {
      size_t n = 0;
      const uint8_t* bytes = CborBytes(m, &n);
      try {
        r.packet = DecodePacket(bytes, n);
      } catch (const PacketError& e) {
        throw ProtocolError(std::string("malformed data packet: ") + e.what());
      }
      packet = true;
    } else if (m.key == "records_out") {
      r.records_out = ToInt(ParseMessage(m.data, m.size), "records_out");
      records = true;
    } else if (m.key == "owner") {
      r.owner_data = VariantFromJson(ParseMessage(m.data, m.size));
      owner = true;
    }
  }
  if (!packet || !records || !owner) throw ProtocolError("malformed reply: records result");
  return r;
}

// Each variant becomes [tag] or [tag, value]. A date-time is a seven-integer array, bytes are a
// CBOR byte string, and a packet is a byte string holding its encoding.
Json VariantToJson(const Variant& v) {
  switch (v.kind()) {
    case VariantKind::kEmpty:
      return Json::array({kTagEmpty});
    case VariantKind::kNull:
      return Json::array({kTagNull});
    case VariantKind::kBool:
      return Json::array({kTagBool, v.as_bool()});
    case VariantKind::kInt32:
      return Json::array({kTagInt, v.as_int()});
    case VariantKind::kDouble:
      return Json::array({kTagDouble, v.as_double()});
    case VariantKind::kText:
      return Json::array({kTagText, v.as_text()});
    case VariantKind::kDateTime: {
      const auto& t = v.as_datetime();
      return Json::array({kTagDateTime, Json::array({t.year, t.month, t.day, t.hour, t.minute,
                                                     t.second, t.millisecond})});
    }
    case VariantKind::kBytes:
      return Json::array({kTagBytes, Json::binary(v.as_bytes())});
    case VariantKind::kArray: {
      Json items = Json::array();
      for (const Variant& item : v.as_array()) items.push_back(VariantToJson(item));
      return Json::array({kTagArray, std::move(items)});
    }
    case VariantKind::kPacket:
      return Json::array({kTagPacket, PacketToJson(v.as_packet())});
  }
  // Reached only for a kind value outside the enumerators handled above; it is sent as empty.
  return Json::array({kTagEmpty});
}

// The array's length must match the kind exactly. A known tag with the wrong shape is reported as
// "malformed variant of kind", and an unknown tag gets its own message. [3, 1.5] fails because
// ToInt refuses floats, while [4, 2] is accepted as the double 2.0.
Variant VariantFromJson(const Json& j) {
  if (!j.is_array() || j.empty()) throw ProtocolError("malformed variant");
  int tag = ToInt(j[0], "variant kind");
  bool one = j.size() == 1;
  bool two = j.size() == 2;
  switch (tag) {
    case kTagEmpty:
      if (one) return Variant();
      break;
    case kTagNull:
      if (one) return Variant::MakeNull();
      break;
    case kTagBool:
      if (two && j[1].is_boolean()) return Variant(j[1].get<bool>());
      break;
    case kTagInt:
      if (two) return Variant(static_cast<int32_t>(ToInt(j[1], "integer variant")));
      break;
    case kTagDouble:
      if (two && j[1].is_number()) return Variant(j[1].get<double>());
      break;
    case kTagText:
      if (two && j[1].is_string()) return Variant(j[1].get<std::string>());
      break;
    case kTagDateTime:
      if (two && j[1].is_array() && j[1].size() == 7) {
        const Json& a = j[1];
        db::DateTime t;
        t.year = ToInt(a[0], "year");
        t.month = ToInt(a[1], "month");
        t.day = ToInt(a[2], "day");
        t.hour = ToInt(a[3], "hour");
        t.minute = ToInt(a[4], "minute");
        t.second = ToInt(a[5], "second");
        t.millisecond = ToInt(a[6], "millisecond");
        // Each field is checked only against its own range, so second 60 or millisecond 1000 is
        // refused. The year is not checked.
        if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 ||
            t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 || t.millisecond < 0 ||
            t.millisecond > 999)
          throw ProtocolError("malformed variant: date-time out of range");
        return Variant(t);
      }
      break;
    case kTagBytes:
      if (two && j[1].is_binary()) return Variant(db::Bytes(j[1].get_binary()));
      break;
    case kTagArray:
      if (two && j[1].is_array()) {
        Variant::Array items;
        items.reserve(j[1].size());
        for (const Json& item : j[1]) items.push_back(VariantFromJson(item));
        return Variant(std::move(items));
      }
      break;
    case kTagPacket:
      // PacketFromJson charges this packet against the thread-local element budget.
      if (two) return Variant(PacketFromJson(j[1]));
      break;
    default:
      throw ProtocolError("malformed variant: unknown kind " + std::to_string(tag));
  }
  throw ProtocolError("malformed variant of kind " + std::to_string(tag));
}

// Copies the packet's encoding into a Json binary value for the Json-built replies; AppendVariant
// avoids this copy.
Json PacketToJson(const DataPacket& p) {
  std::vector<uint8_t> bytes;
  EncodePacket(p, bytes);
  return Json::binary(std::move(bytes));
}

// Decodes under the thread-local budget and charges it with the same element count that
// VariantFromCbor uses.
DataPacket PacketFromJson(const Json& j) {
  if (!j.is_binary()) throw ProtocolError("malformed message: data packet is not a byte string");
  const auto& b = j.get_binary();
  try {
    DataPacket p = DecodePacket(b.data(), b.size(), packet_elements_left);
    if (packet_elements_left != SIZE_MAX) {
      size_t used = p.rows.size() + p.fields.size();
      for (const DataRow& r : p.rows) used += r.values.size() + r.original.size();
      packet_elements_left -= std::min(used, packet_elements_left);
    }
    return p;
  } catch (const PacketError& e) {
    throw ProtocolError(std::string("malformed data packet: ") + e.what());
  }
}

// Each parameter is written as [name, variant, direction, field_type], the layout ParamsFromJson
// expects.
Json ParamsToJson(const std::vector<RequestParam>& params) {
  Json out = Json::array();
  for (const RequestParam& p : params)
    out.push_back(Json::array({p.name, VariantToJson(p.value), p.direction, p.field_type}));
  return out;
}

// Each item must be exactly four long with a text name; direction and type must fit in 32 bits.
std::vector<RequestParam> ParamsFromJson(const Json& j) {
  if (!j.is_array()) throw ProtocolError("malformed message: parameters are not a list");
  std::vector<RequestParam> out;
  for (const Json& item : j) {
    if (!item.is_array() || item.size() != 4 || !item[0].is_string())
      throw ProtocolError("malformed message: bad parameter");
    RequestParam p;
    p.name = item[0].get<std::string>();
    p.value = VariantFromJson(item[1]);
    p.direction = ToInt(item[2], "parameter direction");
    p.field_type = ToInt(item[3], "parameter type");
    out.push_back(std::move(p));
  }
  return out;
}

// Returns a reference into `map`, which is valid only while `map` lives.
const Json& Member(const Json& map, const char* key) {
  if (!map.is_object()) throw ProtocolError("malformed message: not a map");
  auto it = map.find(key);
  if (it == map.end()) throw ProtocolError(std::string("malformed message: missing ") + key);
  return *it;
}

std::string TextMember(const Json& map, const char* key) {
  const Json& v = Member(map, key);
  if (!v.is_string())
    throw ProtocolError(std::string("malformed message: ") + key + " is not text");
  return v.get<std::string>();
}

int IntMember(const Json& map, const char* key) {
  return ToInt(Member(map, key), key);
}

bool BoolMember(const Json& map, const char* key) {
  const Json& v = Member(map, key);
  if (!v.is_boolean())
    throw ProtocolError(std::string("malformed message: ") + key + " is not a Boolean");
  return v.get<bool>();
}

// Convenience form that returns the reply in a fresh buffer.
std::vector<uint8_t> HandleRequest(Module& module, const uint8_t* data, size_t size,
                                   const RequestLimits& limits) {
  std::vector<uint8_t> out;
  HandleRequestInto(module, data, size, limits, out);
  return out;
}

// The raw bytes are first checked by ScanCbor against the element and depth limits, before
// anything is decoded or allocated. `admit` then receives the element count. Calls are decoded
// straight from the bytes; every other operation parses the whole message into Json.
void HandleRequestInto(Module& module, const uint8_t* data, size_t size,
                       const RequestLimits& limits, std::vector<uint8_t>& out) {
  size_t elements = ScanCbor(data, size, {limits.max_elements, kMaxMessageDepth});
  if (limits.admit) limits.admit(elements);
  // Packet contents get what the scan left. With max_elements 1000 and 40 elements counted, the
  // packets in this request may hold 960 rows, fields and values together.
  PacketBudgetScope packet_budget(limits.max_elements - elements);
  // Calls are taken apart in place, so a packet argument is decoded where it lies.
  std::vector<CborMember> members = CborMapMembers(data, size);
  // A linear search in which the first member with the key wins.
  auto member = [&](const char* key) -> const CborMember& {
    for (const CborMember& m : members)
      if (m.key == key) return m;
    throw ProtocolError(std::string("malformed message: missing ") + key);
  };
  // When tracing, this gives Module::Invoke the trace's operation slot to fill; it is null
  // otherwise.
  const OperationInfo** found = limits.trace ? &limits.trace->operation : nullptr;
  // Only the op member is parsed, so a call never builds a Json tree of the whole message.
  const int op_code = ToInt(ParseMessage(member("op").data, member("op").size), "op");
  if (limits.trace) limits.trace->op = op_code;
  if (op_code == static_cast<int>(RequestOp::kCall)) {
    const CborMember& args = member("args");
    // The top three bits of the head byte give the CBOR major type; 4 means array, as in 0x83.
    if (args.size == 0 || (args.data[0] >> 5) != 4)
      throw ProtocolError("malformed message: args is not a list");
    std::vector<Variant> in;
    for (const CborSpan& a : CborArrayItems(args.data, args.size))
      in.push_back(VariantFromCbor(a.data, a.size));
    Json name = ParseMessage(member("name").data, member("name").size);
    if (!name.is_string()) throw ProtocolError("malformed message: name is not text");
    int dispid = ToInt(ParseMessage(member("dispid").data, member("dispid").size), "dispid");
    std::vector<Variant> results = module.Invoke(name.get<std::string>(), dispid, in, found);
    // The reply is a one-entry map, {"out": [results]}, with each result written by AppendVariant.
    out.push_back(0xa1);
    AppendTextKey("out", out);
    AppendHead(4, results.size(), out);
    for (const Variant& v : results) AppendVariant(v, out);
    return;
  }
  // Non-call operations parse the full message; the scan above has already bounded its size and
  // depth.
  Json req = ParseMessage(data, size);
  auto op = static_cast<RequestOp>(IntMember(req, "op"));
  Json reply = Json::object();
  switch (op) {
    case RequestOp::kCall: {
      const Json& args = Member(req, "args");
      if (!args.is_array()) throw ProtocolError("malformed message: args is not a list");
      std::vector<Variant> in;
      in.reserve(args.size());
      for (const Json& a : args) in.push_back(VariantFromJson(a));
      std::vector<Variant> results =
          module.Invoke(TextMember(req, "name"), IntMember(req, "dispid"), in, found);
      Json outs = Json::array();
      for (const Variant& v : results) outs.push_back(VariantToJson(v));
      reply["out"] = std::move(outs);
      break;
    }
    case RequestOp::kProviderNames:
      // The reply carries the names as a Json list under "names".
      reply["names"] = module.ProviderNames();
      break;
    case RequestOp::kGetRecords: {
      GetRecordsRequest r;
      r.provider = TextMember(req, "provider");
      r.count = IntMember(req, "count");
      r.command_text = TextMember(req, "command");
      r.params = ParamsFromJson(Member(req, "params"));
      r.owner_data = VariantFromJson(Member(req, "owner"));
      // The map written by hand, so the module writes the packet straight into the reply.
      // The owner data comes before it: the request's is written, as modules echo it back; a
      // module that answers with other owner data has it put in its place afterwards.
      out.push_back(0xa3);
      AppendTextKey("owner", out);
      // owner_at and owner_end bracket the echoed owner bytes so they can be compared and replaced
      // once the module has answered.
      const size_t owner_at = out.size();
      AppendMessage(VariantToJson(r.owner_data), out);
      const size_t owner_end = out.size();
      AppendTextKey("packet", out);
      GetRecordsResult res;
      // The module writes the packet straight after the byte-string head; `res` receives the
      // remaining results.
      AppendPacketBytesWith([&](std::vector<uint8_t>& o) { res = module.GetRecordsEncoded(r, o); },
                            out);
      std::vector<uint8_t> owner;
      AppendMessage(VariantToJson(res.owner_data), owner);
      // If the module's owner data encodes to the same bytes as the request's, nothing moves.
      if (!std::equal(owner.begin(), owner.end(), out.begin() + static_cast<ptrdiff_t>(owner_at),
                      out.begin() + static_cast<ptrdiff_t>(owner_end))) {
        // Everything after the owner (the "packet" key and the packet) is saved and re-appended
        // behind the new owner. If [0] (2 bytes) is replaced by [3, 5] (3 bytes), the packet
        // shifts by one byte.
        std::vector<uint8_t> rest(out.begin() + static_cast<ptrdiff_t>(owner_end), out.end());
        out.resize(owner_at);
        out.insert(out.end(), owner.begin(), owner.end());
        out.insert(out.end(), rest.begin(), rest.end());
      }
      // records_out is the third entry that the 0xa3 head counted.
      AppendTextKey("records_out", out);
      AppendMessage(Json(res.records_out), out);
      return;
    }
    case RequestOp::kApplyUpdates: {
      ApplyUpdatesRequest r;
      r.provider = TextMember(req, "provider");
      // The delta packet is charged against the request's packet element budget.
      r.delta = PacketFromJson(Member(req, "delta"));
      r.max_errors = IntMember(req, "max_errors");
      r.owner_data = VariantFromJson(Member(req, "owner"));
      ApplyUpdatesResult res = module.ApplyUpdates(r);
      Json errors = Json::array();
      // Each error goes out as [row_index, message, error_code, detail_index, detail_row].
      for (const RecordError& e : res.errors)
        errors.push_back(
            Json::array({e.row_index, e.message, e.error_code, e.detail_index, e.detail_row}));
      reply["error_count"] = res.error_count;
      reply["committed"] = res.committed;
      reply["errors"] = std::move(errors);
      reply["changes"] = PacketToJson(res.changes);
      reply["changed_rows"] = res.changed_rows;
      reply["owner"] = VariantToJson(res.owner_data);
      break;
    }
    case RequestOp::kGetParams: {
      Variant owner = VariantFromJson(Member(req, "owner"));
      // The reply echoes the owner as it stands after the module call.
      auto params = module.GetParams(TextMember(req, "provider"), owner);
      reply["params"] = ParamsToJson(params);
      reply["owner"] = VariantToJson(owner);
      break;
    }
    case RequestOp::kDataRequest: {
      Variant request_data = VariantFromJson(Member(req, "data"));
      reply["data"] = VariantToJson(module.DataRequest(TextMember(req, "provider"), request_data));
      break;
    }
    case RequestOp::kRowRequest: {
      DataPacket row = PacketFromJson(Member(req, "row"));
      Variant owner = VariantFromJson(Member(req, "owner"));
      // The result and the owner as it stands after the call are both sent back.
      Variant result =
          module.RowRequest(TextMember(req, "provider"), row, IntMember(req, "type"), owner);
      reply["result"] = VariantToJson(result);
      reply["owner"] = VariantToJson(owner);
      break;
    }
    case RequestOp::kExecute: {
      auto params = ParamsFromJson(Member(req, "params"));
      Variant owner = VariantFromJson(Member(req, "owner"));
      // The reply returns params and owner as they stand after Execute.
      module.Execute(TextMember(req, "provider"), TextMember(req, "command"), params, owner);
      reply["params"] = ParamsToJson(params);
      reply["owner"] = VariantToJson(owner);
      break;
    }
    default:
      // Unknown codes throw, so no reply bytes are appended for them.
      throw ProtocolError("unknown request " + std::to_string(static_cast<int>(op)));
  }
  // Every Json-built reply is appended as one CBOR map.
  AppendMessage(reply, out);
}

}  // namespace remote
