// Connection: server-list opening, handshake and the typed requests.
#include "remote/client/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "remote/transport/cbor_scan.h"
#include "remote/transport/message.h"
#include "remote/transport/stream.h"

namespace remote {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Clamped at zero so a passed deadline makes poll return at once instead of receiving a negative,
// unlimited timeout; 1500 ms left gives 1500.
int MillisLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Connects a non-blocking socket to `addr` within the deadline; returns the fd or throws.
int ConnectAddress(const sockaddr* addr, socklen_t len, SteadyClock::time_point deadline) {
  // The socket is non-blocking so connect can be limited by the deadline: EINPROGRESS is waited
  // out with poll for writability, and every failure path closes the descriptor before throwing.
  int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw TransportError(std::string("cannot create a socket: ") + std::strerror(errno));
  int r = ::connect(fd, addr, len);
  if (r != 0 && errno != EINPROGRESS) {
    int err = errno;
    ::close(fd);
    throw TransportError(std::strerror(err));
  }
  if (r != 0) {
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      // The remaining time is recomputed on each round, so EINTR retries do not extend the total
      // wait.
      int n = ::poll(&p, 1, MillisLeft(deadline));
      if (n > 0) break;
      if (n == 0) {
        ::close(fd);
        throw TransportError("connect time-out");
      }
      if (errno != EINTR) {
        int err = errno;
        ::close(fd);
        throw TransportError(std::strerror(err));
      }
    }
    // A writable socket only means the attempt finished; SO_ERROR tells whether it succeeded or
    // failed, for example with a refused connection.
    int err = 0;
    socklen_t elen = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
    if (err != 0) {
      ::close(fd);
      throw TransportError(std::strerror(err));
    }
  }
  return fd;
}

int ConnectEntry(const ServerEntry& entry, int timeout_ms) {
  // One deadline covers every resolved address, so a name with two addresses shares the timeout
  // between them instead of giving each the full amount.
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  if (IsNumericAddress(entry.host)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(entry.port);
    if (::inet_pton(AF_INET, entry.host.c_str(), &sa.sin_addr) != 1)
      throw TransportError("not a valid address");
    return ConnectAddress(reinterpret_cast<sockaddr*>(&sa), sizeof sa, deadline);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string port = std::to_string(entry.port);
  int rc = ::getaddrinfo(entry.host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) throw TransportError(std::string("host name not found: ") + ::gai_strerror(rc));
  std::string last = "no address";
  // Tries each resolved address in order and returns the first that connects; if none does, the
  // last error message is thrown, and the address list is freed on both paths.
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    try {
      int fd = ConnectAddress(a->ai_addr, a->ai_addrlen, deadline);
      ::freeaddrinfo(res);
      return fd;
    } catch (const TransportError& e) {
      last = e.what();
    }
  }
  ::freeaddrinfo(res);
  throw TransportError(last);
}

Json RequestOf(RequestOp op) {
  Json j = Json::object();
  // The operation is sent as its integer value under the "op" key.
  j["op"] = static_cast<int>(op);
  return j;
}

}  // namespace

Connection::Connection(ConnectionOptions options) : options_(std::move(options)) {}

Connection::~Connection() = default;

void Connection::ConfigureServerList(std::string_view list_text, uint16_t port) {
  std::lock_guard lock(mu_);
  // Any open stream to a server from the old list is dropped before the list is replaced.
  Close();
  servers_.Configure(list_text, port);
}

bool Connection::is_open() const {
  std::lock_guard lock(mu_);
  return stream_ != nullptr;
}

void Connection::Close() {
  std::lock_guard lock(mu_);
  stream_.reset();
  host_.clear();
  address_.clear();
}

void Connection::Open() {
  std::lock_guard lock(mu_);
  if (stream_) return;
  std::string tried;
  for (ServerEntry& entry : servers_.entries()) {
    if (!entry.enabled || entry.failed) continue;
    // An empty piece of the list text ("/127.0.0.1/", "a//b/") names no host: skipped.
    if (entry.host.empty()) continue;
    try {
      OpenEntry(entry);
      host_ = entry.host;
      // address_ is set only for numeric hosts; a name resolved through DNS leaves it empty.
      address_ = IsNumericAddress(entry.host) ? entry.host : "";
      return;
    } catch (const RemoteError& e) {
      entry.failed = true;
      tried += (tried.empty() ? "" : "; ") + entry.host + ":" + std::to_string(entry.port) + ": " +
               e.what();
    }
  }
  std::string name = options_.server_name.empty() ? options_.server_guid : options_.server_name;
  throw RemoteError("cannot connect to " + name + ": " +
                    (tried.empty() ? std::string("no server in the list") : tried));
}

void Connection::OpenEntry(const ServerEntry& entry) {
  // The handshake deadline starts before connecting, so time spent connecting counts against the
  // handshake budget as well.
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(options_.handshake_timeout_ms);
  int fd = ConnectEntry(entry, options_.connect_timeout_ms);
  auto stream = std::make_unique<FrameStream>(fd, options_.max_frame_bytes);
  Json hello = Json::object();
  hello["v"] = kProtocolVersion;
  hello["class"] = options_.server_name.empty() ? options_.server_guid : options_.server_name;
  hello["intercept"] = options_.intercept;
  std::optional<Frame> answer;
  try {
    // If the hello cannot be written, the stream is read for 200 ms; an error frame found there is
    // handled below as the server's reason, while anything else rethrows the write error.
    stream->Write(FrameKind::kHello, SerializeMessage(hello), MillisLeft(deadline));
  } catch (const TransportError&) {
    // A server that refuses at once may have closed before our hello; read its reason.
    try {
      answer = stream->Read(200, 200);
    } catch (const std::exception&) {
    }
    if (!answer || answer->kind != FrameKind::kError) throw;
  }
  if (!answer) {
    int wait = MillisLeft(deadline);
    try {
      answer = stream->Read(wait, wait);
    } catch (const TransportError& e) {
      throw TransportError(std::string("no answer to the handshake (") + e.what() + ")");
    }
  }
  if (!answer) throw TransportError("the server closed the connection during the handshake");
  Json j = ParseMessage(answer->payload.data(), answer->payload.size());
  if (answer->kind == FrameKind::kError) throw RemoteError(TextMember(j, "message"));
  if (answer->kind != FrameKind::kWelcome)
    throw ProtocolError("unexpected answer to the handshake");
  // Compression is switched on only after the welcome and only when intercept is set, so hello and
  // welcome always travel as set by the codec's default.
  stream->codec().set_compress(!options_.intercept.empty());
  // stream_ is assigned only after a welcome, so any failure above leaves the connection closed
  // and the new stream is destroyed with its unique_ptr.
  stream_ = std::move(stream);
}

// Callers hold mu_. A write failure gets the same 200 ms look for an error frame as the handshake,
// and a RemoteError from writing or reading closes the connection before it propagates.
std::vector<uint8_t> Connection::Exchange(const std::vector<uint8_t>& request) {
  if (!stream_) throw RemoteError("the remote connection is not open");
  std::optional<Frame> reply;
  try {
    try {
      stream_->Write(FrameKind::kRequest, request, options_.write_timeout_ms);
    } catch (const FrameTooLargeError&) {
      throw;
    } catch (const TransportError&) {
      // The server may have closed the session with a reason; read it when it is there.
      try {
        reply = stream_->Read(200, 200);
      } catch (const std::exception&) {
      }
      if (!reply || reply->kind != FrameKind::kError) throw;
    }
    if (!reply) {
      // A read timeout of zero or less becomes -1, which waits without limit.
      int wait = options_.read_timeout_ms > 0 ? options_.read_timeout_ms : -1;
      reply = stream_->Read(wait, wait);
      if (!reply) throw TransportError("the server closed the connection");
    }
  } catch (const FrameTooLargeError&) {
    throw;  // nothing was sent: the connection stays usable
  } catch (const RemoteError&) {
    Close();
    throw;
  }
  // A server-reported error leaves the connection open, so the next request can use it; a payload
  // that cannot be parsed still yields a RemoteError with a fixed message.
  if (reply->kind == FrameKind::kError) {
    std::string message;
    try {
      message = TextMember(ParseMessage(reply->payload.data(), reply->payload.size()), "message");
    } catch (const ProtocolError&) {
      message = "the server reported an error that could not be read";
    }
    throw RemoteError(message);
  }
  // Any other frame kind means the stream is out of step, so the connection is closed.
  if (reply->kind != FrameKind::kReply) {
    Close();
    throw ProtocolError("unexpected frame from the server");
  }
  return std::move(reply->payload);
}

std::vector<Variant> Connection::Invoke(std::string_view name, int dispid,
                                        const std::vector<Variant>& args) {
  // The request is serialized before taking the lock, so encoding arguments does not hold other
  // callers back.
  std::vector<uint8_t> request = CallRequest(name, dispid, args);
  std::lock_guard lock(mu_);
  auto bytes = Exchange(request);
  for (const CborMember& m : CborMapMembers(bytes.data(), bytes.size())) {
    if (m.key != "out") continue;
    // The top three bits of the first CBOR byte are the major type, and 4 is an array: 0x82 gives
    // 0x82 >> 5 = 4, a list of two items.
    if (m.size == 0 || (m.data[0] >> 5) != 4)
      throw ProtocolError("malformed reply: out values are not a list");
    std::vector<Variant> result;
    for (const CborSpan& v : CborArrayItems(m.data, m.size))
      result.push_back(VariantFromCbor(v.data, v.size));
    return result;
  }
  throw ProtocolError("malformed message: missing out");
}

std::vector<Variant> Connection::Call(std::string_view name, const std::vector<Variant>& args) {
  // An empty name is refused here because Invoke sends an empty name for calls by dispid, and a
  // dispid of 0 is sent with a named call.
  if (name.empty()) throw RemoteError("an operation name is required");
  return Invoke(name, 0, args);
}

std::vector<Variant> Connection::CallById(int dispid, const std::vector<Variant>& args) {
  return Invoke("", dispid, args);
}

std::vector<std::string> Connection::ProviderNames() {
  std::lock_guard lock(mu_);
  auto bytes = Exchange(SerializeMessage(RequestOf(RequestOp::kProviderNames)));
  Json reply = ParseMessage(bytes.data(), bytes.size());
  const Json& names = Member(reply, "names");
  std::vector<std::string> out;
  // Every element must be a string; any other element fails the whole reply instead of being
  // skipped.
  if (!names.is_array()) throw ProtocolError("malformed reply: names");
  for (const Json& n : names) {
    if (!n.is_string()) throw ProtocolError("malformed reply: names");
    out.push_back(n.get<std::string>());
  }
  return out;
}

GetRecordsResult Connection::GetRecords(const GetRecordsRequest& request) {
  Json req = RequestOf(RequestOp::kGetRecords);
  req["provider"] = request.provider;
  req["count"] = request.count;
  req["command"] = request.command_text;
  req["params"] = ParamsToJson(request.params);
  req["owner"] = VariantToJson(request.owner_data);
  std::lock_guard lock(mu_);
  auto bytes = Exchange(SerializeMessage(req));
  return DecodeGetRecordsReply(bytes.data(), bytes.size());
}

ApplyUpdatesResult Connection::ApplyUpdates(const ApplyUpdatesRequest& request) {
  Json req = RequestOf(RequestOp::kApplyUpdates);
  req["provider"] = request.provider;
  req["delta"] = PacketToJson(request.delta);
  req["max_errors"] = request.max_errors;
  req["owner"] = VariantToJson(request.owner_data);
  std::lock_guard lock(mu_);
  auto bytes = Exchange(SerializeMessage(req));
  Json reply = ParseMessage(bytes.data(), bytes.size());
  ApplyUpdatesResult r;
  r.error_count = IntMember(reply, "error_count");
  r.committed = BoolMember(reply, "committed");
  const Json& errors = Member(reply, "errors");
  if (!errors.is_array()) throw ProtocolError("malformed reply: errors");
  for (const Json& e : errors) {
    // Each record error is a five-item array: row index, message, error code, detail index, detail
    // row. Only the message must be a string; non-integer values fall back to -1, 0, -1 and -1, so
    // [3, "msg", null, 1, 0] gives row 3, code 0, detail 1, detail row 0.
    if (!e.is_array() || e.size() != 5 || !e[1].is_string())
      throw ProtocolError("malformed reply: record error");
    RecordError re;
    re.row_index = e[0].is_number_integer() ? e[0].get<int>() : -1;
    re.message = e[1].get<std::string>();
    re.error_code = e[2].is_number_integer() ? e[2].get<int>() : 0;
    re.detail_index = e[3].is_number_integer() ? e[3].get<int>() : -1;
    re.detail_row = e[4].is_number_integer() ? e[4].get<int>() : -1;
    r.errors.push_back(std::move(re));
  }
  r.changes = PacketFromJson(Member(reply, "changes"));
  const Json& rows = Member(reply, "changed_rows");
  // Each changed row index must be an integer, or the whole reply is rejected.
  if (!rows.is_array()) throw ProtocolError("malformed reply: changed rows");
  for (const Json& i : rows) {
    if (!i.is_number_integer()) throw ProtocolError("malformed reply: changed rows");
    r.changed_rows.push_back(i.get<int>());
  }
  r.owner_data = VariantFromJson(Member(reply, "owner"));
  return r;
}

// owner_data goes out with the request and is replaced from the reply only after params have been
// read, so a reply that fails to parse leaves it unchanged.
std::vector<RequestParam> Connection::GetParams(const std::string& provider, Variant& owner_data) {
  Json req = RequestOf(RequestOp::kGetParams);
  req["provider"] = provider;
  req["owner"] = VariantToJson(owner_data);
  std::lock_guard lock(mu_);
  auto bytes = Exchange(SerializeMessage(req));
  Json reply = ParseMessage(bytes.data(), bytes.size());
  auto params = ParamsFromJson(Member(reply, "params"));
  owner_data = VariantFromJson(Member(reply, "owner"));
  return params;
}

Variant Connection::DataRequest(const std::string& provider, const Variant& data) {
  Json req = RequestOf(RequestOp::kDataRequest);
  req["provider"] = provider;
  req["data"] = VariantToJson(data);
  std::lock_guard lock(mu_);
  auto bytes = Exchange(SerializeMessage(req));
  return VariantFromJson(Member(ParseMessage(bytes.data(), bytes.size()), "data"));
}

// owner_data is replaced from the reply before the result is read.
Variant Connection::RowRequest(const std::string& provider, const DataPacket& row, int request_type,
                               Variant& owner_data) {
  Json req = RequestOf(RequestOp::kRowRequest);
  req["provider"] = provider;
  req["row"] = PacketToJson(row);
  req["type"] = request_type;
  req["owner"] = VariantToJson(owner_data);
  std::lock_guard lock(mu_);
  auto bytes = Exchange(SerializeMessage(req));
  Json reply = ParseMessage(bytes.data(), bytes.size());
  owner_data = VariantFromJson(Member(reply, "owner"));
  return VariantFromJson(Member(reply, "result"));
}

// Both params and owner_data are overwritten with the values the server sends back, so output
// parameters reach the caller.
void Connection::Execute(const std::string& provider, const std::string& command_text,
                         std::vector<RequestParam>& params, Variant& owner_data) {
  Json req = RequestOf(RequestOp::kExecute);
  req["provider"] = provider;
  req["command"] = command_text;
  req["params"] = ParamsToJson(params);
  req["owner"] = VariantToJson(owner_data);
  std::lock_guard lock(mu_);
  auto bytes = Exchange(SerializeMessage(req));
  Json reply = ParseMessage(bytes.data(), bytes.size());
  params = ParamsFromJson(Member(reply, "params"));
  owner_data = VariantFromJson(Member(reply, "owner"));
}

}  // namespace remote
