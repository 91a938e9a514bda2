// HandshakeGate: non-blocking hello reads on the server's event loop, with deadlines.
#include "remote/transport/handshake_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/text_util.h"
#include "remote/registry.h"
#include "remote/transport/message.h"
#include "remote/transport/stream.h"
#include "remote/transport/transport_metrics.h"

namespace remote {

namespace {
// How long and how much a refused connection is read past before it is closed.
constexpr int kDrainMs = 1000;
// OnReadable closes a refused peer once it has discarded 1 MiB, even before the kDrainMs deadline.
constexpr size_t kDrainBytes = 1 << 20;
// Each readable event reads one block at most. Whatever stays in the socket wakes the next wait.
constexpr size_t kReadBlock = 4096;

}  // namespace

// The peer's address without its port ("" when it has none).
std::string PeerAddressOnly(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // When getpeername fails, the result is "", so all such connections share one entry of
  // by_address_.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
  } else if (ss.ss_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr;
    // An IPv4 client that arrives on an IPv6 socket is printed from the mapped address's last four
    // bytes. It therefore counts under the same address as a direct IPv4 connection for the
    // per-address limits.
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      ::inet_ntop(AF_INET, &a6.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &a6, text, sizeof text);
    }
  }
  // Families other than IPv4 and IPv6 leave `text` empty and also return "".
  return text;
}

// One waiting connection. `deadline` is the hello deadline until a refusal and the drain deadline
// after it. `drained` counts the bytes discarded while draining.
struct HandshakeGate::Conn {
  explicit Conn(asio::ip::tcp::socket s) : sock(std::move(s)) {}
  asio::ip::tcp::socket sock;
  std::string address;
  std::string buf;
  Clock::time_point deadline;
  bool draining = false;
  size_t drained = 0;
};

// The gate never compresses. The kMaxHelloBytes limit makes BodyLength refuse a length field
// larger than any hello before the body is buffered.
HandshakeGate::HandshakeGate(Options options)
    : opt_(std::move(options)), codec_(false, kMaxHelloBytes) {}

HandshakeGate::~HandshakeGate() {
  CloseAll();
}

void HandshakeGate::Add(asio::ip::tcp::socket socket, std::string already_read) {
  std::string address = PeerAddressOnly(socket.native_handle());
  auto mine = by_address_.find(address);
  // std::max makes a max_per_address of 0 act as 1. An address at its cap loses its own oldest
  // waiting connection (the set's smallest id), and in that case the global check is skipped
  // because the total does not grow.
  if (mine != by_address_.end() &&
      mine->second.size() >= std::max<size_t>(opt_.max_per_address, 1)) {
    Erase(conns_.find(*mine->second.begin()));
    transport_metrics::CountRefused(transport_metrics::Refusal::kEvicted);
    if (opt_.closed)
      opt_.closed(
          "closed the oldest waiting connection of an address that has too "
          "many waiting for their hello",
          1);
  } else if (conns_.size() >= opt_.max_pending) {
    // The gate-wide cap applies only to a newcomer whose address is under its own cap, and it
    // evicts from the busiest address.
    CloseOldest();
  }
  uint64_t id = next_id_++;
  auto c = std::make_unique<Conn>(std::move(socket));
  c->address = std::move(address);
  c->buf = std::move(already_read);
  // The deadline runs from Add, so an adopted connection's time before adoption is not counted.
  c->deadline = Clock::now() + std::chrono::milliseconds(opt_.timeout_ms);
  Conn& ref = *c;
  by_address_[ref.address].insert(id);
  conns_.emplace(id, std::move(c));
  count_.store(conns_.size(), std::memory_order_relaxed);
  // Bytes read before adoption may already hold the whole hello, and Examine then hands the
  // connection over at once. Only an incomplete or refused connection gets a read wait. `ref`
  // stays valid after the move because the Conn lives on the heap.
  if (!Examine(id, ref)) Arm(id);
}

void HandshakeGate::Arm(uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  // The wait reports readability only, and the read itself happens in OnReadable. A socket
  // destroyed by Erase ends its wait with an error, so the handler does nothing.
  it->second->sock.async_wait(asio::ip::tcp::socket::wait_read,
                              [this, id](const asio::error_code& ec) {
                                if (!ec) OnReadable(id);
                              });
}

void HandshakeGate::OnReadable(uint64_t id) {
  // The id is looked up again because the connection may have been swept, evicted or closed while
  // the wait was pending.
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = *it->second;
  char block[kReadBlock];
  ssize_t got = ::recv(c.sock.native_handle(), block, sizeof block, MSG_DONTWAIT);
  // A return of 0 means the peer ended the stream. EAGAIN, EWOULDBLOCK and EINTR are spurious
  // wakeups and fall through to Arm.
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    Close(id);  // the peer gave up (or reset)
    return;
  }
  if (got > 0) {
    if (c.draining) {
      c.drained += static_cast<size_t>(got);
      if (c.drained >= kDrainBytes) {
        Close(id);
        return;
      }
    } else {
      c.buf.append(block, static_cast<size_t>(got));
      // A true result means the connection was handed over and erased, so `c` is gone and must not
      // be re-armed.
      if (Examine(id, c)) return;
    }
  }
  // The hello is still incomplete, or the connection was refused and is draining, or nothing was
  // read, so wait again.
  Arm(id);
}

bool HandshakeGate::Examine(uint64_t id, Conn& c) {
  // Fewer than 4 bytes cannot hold the length field. A draining connection is never examined
  // again, because its buffer was released.
  if (c.draining || c.buf.size() < kFrameHeaderSize) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.buf.data());
  Hello hello;
  size_t body = 0;
  try {
    body = codec_.BodyLength(bytes);
    // An incomplete body only means waiting longer. For example, a 30-byte body needs 34 bytes in
    // buf.
    if (c.buf.size() < kFrameHeaderSize + body) return false;
    Frame f = codec_.DecodeBody(bytes + kFrameHeaderSize, body);
    if (f.kind != FrameKind::kHello)
      throw ProtocolError("protocol error: the connection must begin with a hello");
    Json j = ParseMessage(f.payload.data(), f.payload.size());
    if (IntMember(j, "v") != kProtocolVersion)
      throw ProtocolError("unsupported protocol version " + std::to_string(IntMember(j, "v")));
    hello.class_name = TextMember(j, "class");
    std::string intercept = TextMember(j, "intercept");
    // An empty intercept means no compression. Compression is chosen by the name, or by the GUID
    // after NormalizeClsid, both compared without regard to case; any other value is refused.
    if (intercept.empty()) {
      hello.compress = false;
    } else if (common::EqualsIgnoreCase(intercept, kCompressorName) ||
               common::EqualsIgnoreCase(NormalizeClsid(intercept), kCompressorGuid)) {
      hello.compress = true;
    } else {
      throw ProtocolError("the transport intercept '" + intercept +
                          "' is not available on this server (only " + kCompressorName + " " +
                          kCompressorGuid + ")");
    }
  } catch (const RemoteError& e) {
    transport_metrics::CountRefused(transport_metrics::Refusal::kBadHello);
    Refuse(id, c, e.what());
    return false;
  }
  // `peer` carries the port for reports, while `address` is the key the gate's per-address limits
  // use.
  hello.peer = PeerAddressText(c.sock.native_handle());
  hello.address = c.address;
  // Without an admit callback, every valid hello is taken.
  std::string refusal = opt_.admit ? opt_.admit(hello) : std::string();
  if (!refusal.empty()) {
    Refuse(id, c, refusal);
    return false;
  }
  // Bytes after the hello frame, such as a request sent right behind it, belong to the session and
  // go with the descriptor.
  hello.rest = c.buf.substr(kFrameHeaderSize + body);
  asio::error_code ec;
  // release detaches the descriptor from asio, so erasing the Conn below does not close it.
  hello.fd = c.sock.release(ec);
  // The connection leaves the gate only once the session holds it, so that it counts as open
  // throughout (a server started for its clients ends when none is open).
  if (!ec && hello.fd >= 0) opt_.take(std::move(hello));
  Erase(conns_.find(id));
  count_.store(conns_.size(), std::memory_order_relaxed);
  return true;
}

void HandshakeGate::Refuse(uint64_t, Conn& c, const std::string& message) {
  int fd = c.sock.native_handle();
  // The refusal is reported before the reply is attempted.
  if (opt_.refused) opt_.refused(PeerAddressText(fd), message);
  Json j = Json::object();
  j["message"] = message;
  std::vector<uint8_t> payload = SerializeMessage(j), frame;
  // A separate codec with the default limit keeps the error frame plain and free of the
  // hello-sized limit of codec_.
  FrameCodec plain(false, kDefaultMaxFrameBytes);
  // The frame is then sent without blocking and the result is ignored, so a full socket loses the
  // text rather than stall the event loop. shutdown then signals end of stream while reads
  // continue.
  plain.Encode(FrameKind::kError, payload.data(), payload.size(), frame);
  (void)::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  c.draining = true;
  // Swapping with an empty string releases the buffer's memory, not just its contents.
  std::string().swap(c.buf);
  // The drain gets its own one-second deadline from the refusal. Sweep then closes it without
  // counting it as a hello time-out.
  c.deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
}

void HandshakeGate::Close(uint64_t id) {
  Erase(conns_.find(id));  // the socket's destructor cancels its wait and closes it
  count_.store(conns_.size(), std::memory_order_relaxed);
}

std::map<uint64_t, std::unique_ptr<HandshakeGate::Conn>>::iterator HandshakeGate::Erase(
    std::map<uint64_t, std::unique_ptr<Conn>>::iterator it) {
  // An end iterator is tolerated, so callers may pass a find result without checking it.
  if (it == conns_.end()) return it;
  auto a = by_address_.find(it->second->address);
  if (a != by_address_.end()) {
    a->second.erase(it->first);
    // Empty sets are removed, so CloseOldest sees only addresses that have waiting connections and
    // can always read *ids.begin().
    if (a->second.empty()) by_address_.erase(a);
  }
  it = conns_.erase(it);
  count_.store(conns_.size(), std::memory_order_relaxed);
  return it;
}

void HandshakeGate::Sweep() {
  // A single `now` judges every connection against the same instant.
  auto now = Clock::now();
  size_t timed_out = 0;
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (it->second->deadline <= now) {
      // Only connections still waiting for a hello count as time-outs. A drain that reached its
      // deadline was already reported as a refusal and ends silently.
      if (!it->second->draining) ++timed_out;
      it = Erase(it);
    } else {
      ++it;
    }
  }
  // One report per sweep carries the count, rather than one report per connection.
  if (opt_.closed && timed_out > 0)
    opt_.closed("closed connections that sent no complete hello within " +
                    std::to_string(opt_.timeout_ms) + " ms",
                timed_out);
  if (timed_out > 0)
    transport_metrics::CountRefused(transport_metrics::Refusal::kHandshakeTimeout, timed_out);
}

bool HandshakeGate::CloseOldest() {
  if (conns_.empty()) return false;
  // The address with the most waiting; among equals the one whose oldest came first.
  const std::set<uint64_t>* busiest = nullptr;
  // Ids grow with arrival, so a smaller first id means an older connection. Example: A = {3,7} and
  // B = {1,9} are equal in size, and 1 < 3, so id 1 of B is closed.
  for (const auto& [address, ids] : by_address_) {
    if (busiest == nullptr || ids.size() > busiest->size() ||
        (ids.size() == busiest->size() && *ids.begin() < *busiest->begin()))
      busiest = &ids;
  }
  // The fallback to the oldest connection overall is used only when by_address_ is empty while
  // conns_ is not.
  Erase(conns_.find(busiest != nullptr ? *busiest->begin() : conns_.begin()->first));
  transport_metrics::CountRefused(transport_metrics::Refusal::kEvicted);
  if (opt_.closed)
    opt_.closed(
        "closed waiting connections, the oldest of the busiest address first, to make "
        "room for new ones",
        1);
  return true;
}

void HandshakeGate::CloseAll() {
  // Clearing destroys every Conn and so closes its socket. Nothing is reported through `closed`,
  // and no metric is counted.
  conns_.clear();
  by_address_.clear();
  count_.store(0, std::memory_order_relaxed);
}

}  // namespace remote
