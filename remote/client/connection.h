// Connection: the client end of the remote-data socket transport.
//
// A connection names one class (ProgID, with the CLSID as an alternative the server may know
// it by) and reaches it through its server list. Open() tries the entries in order (see
// ServerList): an entry made of digits and three dots is connected to as a numeric address,
// any other as a host name; an entry that does not accept (refused, unreachable, connect or
// handshake time-out, or a server that refuses the class) is marked failed and the next one is
// tried; the first that accepts stays the connection's host. An entry without a host is
// skipped. When none accepts, Open() throws RemoteError naming every entry tried and why.
//
// Once open, calls are synchronous request/reply exchanges. A server-side error arrives as
// RemoteError with the server's message and the connection stays open; a transport failure
// (lost connection, read time-out, malformed reply) closes the connection and throws
// RemoteError. Calls on a closed connection throw. One call runs at a time (calls from several
// threads are serialised).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "remote/client/server_list.h"
#include "remote/module.h"
#include "remote/transport/frame.h"

namespace remote {

class FrameStream;

struct ConnectionOptions {
  std::string server_name;  // ProgID, e.g. "Ledgerwell.DMSRemoteServer"
  std::string server_guid;  // CLSID, used when server_name is empty
  // Transport intercept; "" for none. The server must offer it.
  std::string intercept = kCompressorName;
  int connect_timeout_ms = 5000;     // TCP connect, per entry
  int handshake_timeout_ms = 30000;  // from connect to the server's welcome (class created)
  int read_timeout_ms = 600000;      // for each reply; 0 = wait for ever
  int write_timeout_ms = 60000;
  size_t max_frame_bytes = kDefaultMaxFrameBytes;
};

class Connection {
 public:
  explicit Connection(ConnectionOptions options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ConnectionOptions& options() { return options_; }
  ServerList& servers() { return servers_; }

  // Closes the connection when open, clears the host, and rebuilds the server list from
  // `list_text` (entries with `port`), which clears every failed mark.
  void ConfigureServerList(std::string_view list_text, uint16_t port = kDefaultRemotePort);

  void Open();
  void Close();
  bool is_open() const;

  // The entry that accepted (as written in the list), and its numeric address ("" when the
  // entry is a host name). Both empty while closed.
  const std::string& host() const { return host_; }
  const std::string& address() const { return address_; }

  // The class's own operations, by name (case ignored) or dispatch id. Returns the out values.
  std::vector<Variant> Call(std::string_view name, const std::vector<Variant>& args);
  std::vector<Variant> CallById(int dispid, const std::vector<Variant>& args);

  // The application-server requests.
  std::vector<std::string> ProviderNames();
  GetRecordsResult GetRecords(const GetRecordsRequest& request);
  ApplyUpdatesResult ApplyUpdates(const ApplyUpdatesRequest& request);
  std::vector<RequestParam> GetParams(const std::string& provider, Variant& owner_data);
  Variant DataRequest(const std::string& provider, const Variant& data);
  Variant RowRequest(const std::string& provider, const DataPacket& row, int request_type,
                     Variant& owner_data);
  void Execute(const std::string& provider, const std::string& command_text,
               std::vector<RequestParam>& params, Variant& owner_data);

 private:
  // Connects to one entry and completes the handshake; throws RemoteError.
  void OpenEntry(const ServerEntry& entry);
  // Sends a request and returns the reply payload's bytes.
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& request);
  std::vector<Variant> Invoke(std::string_view name, int dispid, const std::vector<Variant>& args);

  ConnectionOptions options_;
  ServerList servers_;
  std::string host_;
  std::string address_;
  std::unique_ptr<FrameStream> stream_;
  mutable std::recursive_mutex mu_;
};

}  // namespace remote
