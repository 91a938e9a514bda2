// Messages: the CBOR payloads of frames.
//
// Control messages and requests are CBOR maps (nlohmann::json). Variants travel as a
// two-element array [kind, value]:
//   [0] empty   [1] null   [2, bool]   [3, int32]   [4, double]   [5, text]
//   [6, [year, month, day, hour, minute, second, millisecond]]   [7, bytes]
//   [8, [variant...]]   [9, bytes: the data packet in its own CBOR encoding]
// Data packets are byte strings made by EncodePacket (remote/data_packet_codec.h), so a large
// record set is never spread into a document tree.
//
// Requests: {"op": RequestOp, ...} with the fields of the request structs of remote/module.h;
// replies: a map of the results. Hello {"v", "class", "intercept"}, Welcome {"v", "class",
// "clsid", "progid"}, Error {"message"}.
//
// Decoding is strict: anything malformed throws ProtocolError (a RemoteError) naming what is
// wrong; nesting deeper than kMaxMessageDepth is refused before it is parsed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/module.h"

namespace remote {

class ProtocolError : public RemoteError {
 public:
  using RemoteError::RemoteError;
};

inline constexpr int kProtocolVersion = 1;
inline constexpr int kMaxMessageDepth = 64;

enum class RequestOp : int {
  kCall = 1,  // a class's own operation, by name or dispatch id
  kProviderNames = 2,
  kGetRecords = 3,
  kApplyUpdates = 4,
  kGetParams = 5,
  kDataRequest = 6,
  kRowRequest = 7,
  kExecute = 8,
};

using Json = nlohmann::json;

// CBOR bytes <-> Json, with the depth check. Throws ProtocolError.
Json ParseMessage(const uint8_t* data, size_t size);
std::vector<uint8_t> SerializeMessage(const Json& message);

Json VariantToJson(const Variant& v);
Variant VariantFromJson(const Json& j);

Json PacketToJson(const DataPacket& p);
DataPacket PacketFromJson(const Json& j);

Json ParamsToJson(const std::vector<RequestParam>& params);
std::vector<RequestParam> ParamsFromJson(const Json& j);

// Typed access to members of a message map; throw ProtocolError when absent or mistyped.
const Json& Member(const Json& map, const char* key);
std::string TextMember(const Json& map, const char* key);
int IntMember(const Json& map, const char* key);
bool BoolMember(const Json& map, const char* key);

// What decoding one request may cost. The CBOR is scanned first (remote/transport/cbor_scan.h):
// more than `max_elements` elements, counting the message's own and those of the data packets
// inside it, or nesting deeper than kMaxMessageDepth, is refused before anything is built.
// `admit`, when set, is told the message's element count after the scan and before the
// document is built; it may throw (the server answers "busy" when its memory budget is spent).
// What a request turned out to be, filled in as it is decoded (the server counts requests by
// it): the request kind once read and, for a call, the operation found.
struct RequestTrace {
  int op = 0;  // a RequestOp; 0: not read
  const OperationInfo* operation = nullptr;
};

struct RequestLimits {
  size_t max_elements = 1'000'000;
  std::function<void(size_t elements)> admit;
  RequestTrace* trace = nullptr;  // optional
};

// Server side: decodes one request, runs it on `module`, encodes the reply. Exceptions of the
// module and ProtocolError propagate to the caller (the session turns them into an error
// frame).
std::vector<uint8_t> HandleRequest(Module& module, const uint8_t* data, size_t size,
                                   const RequestLimits& limits = {});
// As HandleRequest, appending the reply to `out` (which may already hold a frame header's
// room): a record set's data packet is encoded straight into it, without a copy.
void HandleRequestInto(Module& module, const uint8_t* data, size_t size,
                       const RequestLimits& limits, std::vector<uint8_t>& out);

// Appends the CBOR encoding of `message` to `out`.
void AppendMessage(const Json& message, std::vector<uint8_t>& out);

// Variants written and read without a document in between: a data packet is encoded straight
// into `out`, and decoded where it lies. Same encoding as VariantToJson/VariantFromJson.
void AppendVariant(const Variant& v, std::vector<uint8_t>& out);
Variant VariantFromCbor(const uint8_t* data, size_t size);

// Client side: a call request {"op", "name", "dispid", "args"}, its packets written in place.
std::vector<uint8_t> CallRequest(std::string_view name, int dispid,
                                 const std::vector<Variant>& args);

// Client side: the result of a records request, its packet decoded where it lies in `reply`.
GetRecordsResult DecodeGetRecordsReply(const uint8_t* reply, size_t size);

}  // namespace remote
