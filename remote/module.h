// A module: the object the transport creates for one client connection.
//
// The transport creates one instance per connection through the class registry, runs
// OnCreate() before the first request, serves the connection's requests one at a time
// (never two calls of one instance in parallel; instances run in parallel), and runs
// OnDestroy() when the client disconnects or the server stops. An exception escaping any
// method reaches the client as an error carrying its message; the session goes on.
//
// The seven application-server requests are virtual with a default that refuses them;
// remote/provider_module.h implements them from a set of providers. A class's own
// operations are registered by name and dispatch id and called through Invoke().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "remote/data_packet.h"
#include "remote/variant.h"

namespace remote {

class RemoteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A named parameter of a provider request (":name" in the statement).
struct RequestParam {
  std::string name;
  Variant value;
  int direction = 0;   // 0 in, 1 out, 2 in-out (provider parameters are almost always in)
  int field_type = 0;  // remote::FieldType of the parameter, informational
};

struct GetRecordsRequest {
  std::string provider;
  int count = -1;            // rows wanted; -1 = all, 0 = metadata only
  std::string command_text;  // client statement; empty = keep the current one
  std::vector<RequestParam> params;
  Variant owner_data;
};

struct GetRecordsResult {
  DataPacket packet;
  int records_out = 0;
  Variant owner_data;
};

struct ApplyUpdatesRequest {
  std::string provider;
  DataPacket delta;     // rows with their RowState and original values
  int max_errors = -1;  // -1 = no limit; 0 = roll back at the first error
  Variant owner_data;
};

// One record that could not be applied.
struct RecordError {
  int row_index = -1;   // index of the row in the delta
  std::string message;  // the database's or hook's message
  int error_code = 0;
  int detail_index = -1;  // nested field ordinal when the error is in a detail row; else -1
  int detail_row = -1;
};

struct ApplyUpdatesResult {
  int error_count = 0;
  bool committed = false;
  std::vector<RecordError> errors;
  // Rows whose values the server changed or refreshed (return changes, refresh): same fields
  // as the delta, one row per changed delta row, with the property "row_index" order kept in
  // `changed_rows`.
  DataPacket changes;
  std::vector<int> changed_rows;
  Variant owner_data;
};

// Description of an operation of a class: its name (called without regard to case), its
// dispatch id, and the number of trailing out parameters (the last of which is the result).
struct OperationInfo {
  std::string name;
  int dispid = 0;
  int in_count = 0;
  int out_count = 1;
};

// An operation: receives the in arguments and fills the out values (out_count of them).
using Operation = std::function<void(const std::vector<Variant>& in, std::vector<Variant>& out)>;

class Module {
 public:
  virtual ~Module() = default;

  // Creation and destruction hooks (connect and disconnect of the client).
  virtual void OnCreate() {}
  virtual void OnDestroy() {}
  // Interrupts the call in progress, if any, from another thread (the server's stop): a
  // running statement ends with an error soon after, and the call returns. Must be safe to
  // call at any time, also when no call runs; the module stays usable afterwards.
  virtual void Interrupt() {}

  // The application-server requests.
  virtual std::vector<std::string> ProviderNames();
  virtual GetRecordsResult GetRecords(const GetRecordsRequest& request);
  // GetRecords as the transport answers it: appends the packet's encoding (EncodePacket's
  // bytes) to `packet_out` and returns the rest of the result with its packet empty. The
  // default encodes what GetRecords returns; a module that reads its rows as a stream
  // overrides it to write them as they come.
  virtual GetRecordsResult GetRecordsEncoded(const GetRecordsRequest& request,
                                             std::vector<uint8_t>& packet_out);
  virtual ApplyUpdatesResult ApplyUpdates(const ApplyUpdatesRequest& request);
  virtual std::vector<RequestParam> GetParams(const std::string& provider, Variant& owner_data);
  virtual Variant DataRequest(const std::string& provider, const Variant& data);
  virtual Variant RowRequest(const std::string& provider, const DataPacket& row, int request_type,
                             Variant& owner_data);
  virtual void Execute(const std::string& provider, const std::string& command_text,
                       std::vector<RequestParam>& params, Variant& owner_data);

  // The class's own operations.
  void RegisterOperation(OperationInfo info, Operation op);
  // Finds by name (ASCII case ignored) when `name` is not empty, else by dispatch id.
  // Throws RemoteError naming the operation when it is unknown or the argument count is wrong.
  // `found`, when given, is set to the operation as soon as it is found (before it runs).
  std::vector<Variant> Invoke(std::string_view name, int dispid, const std::vector<Variant>& in,
                              const OperationInfo** found = nullptr);
  const std::vector<OperationInfo>& Operations() const { return infos_; }

 private:
  std::vector<OperationInfo> infos_;
  std::vector<Operation> ops_;
};

// Creates a module for one connection.
using ModuleFactory = std::function<std::unique_ptr<Module>()>;

}  // namespace remote
