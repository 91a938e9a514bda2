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
constexpr size_t kDrainBytes = 1 << 20;
constexpr size_t kReadBlock = 4096;

}  // namespace

struct HandshakeGate::Conn {
  explicit Conn(asio::ip::tcp::socket s) : sock(std::move(s)) {}
  asio::ip::tcp::socket sock;
  std::string buf;
  Clock::time_point deadline;
  bool draining = false;
  size_t drained = 0;
};

HandshakeGate::HandshakeGate(Options options)
    : opt_(std::move(options)), codec_(false, kMaxHelloBytes) {}

HandshakeGate::~HandshakeGate() {
  CloseAll();
}

void HandshakeGate::Add(asio::ip::tcp::socket socket, std::string already_read) {
  if (conns_.size() >= opt_.max_pending) CloseOldest();
  uint64_t id = next_id_++;
  auto c = std::make_unique<Conn>(std::move(socket));
  c->buf = std::move(already_read);
  c->deadline = Clock::now() + std::chrono::milliseconds(opt_.timeout_ms);
  Conn& ref = *c;
  conns_.emplace(id, std::move(c));
  count_.store(conns_.size(), std::memory_order_relaxed);
  if (!Examine(id, ref)) Arm(id);
}

void HandshakeGate::Arm(uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  it->second->sock.async_wait(asio::ip::tcp::socket::wait_read,
                              [this, id](const asio::error_code& ec) {
                                if (!ec) OnReadable(id);
                              });
}

void HandshakeGate::OnReadable(uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = *it->second;
  char block[kReadBlock];
  ssize_t got = ::recv(c.sock.native_handle(), block, sizeof block, MSG_DONTWAIT);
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
      if (Examine(id, c)) return;
    }
  }
  Arm(id);
}

bool HandshakeGate::Examine(uint64_t id, Conn& c) {
  if (c.draining || c.buf.size() < kFrameHeaderSize) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.buf.data());
  Hello hello;
  size_t body = 0;
  try {
    body = codec_.BodyLength(bytes);
    if (c.buf.size() < kFrameHeaderSize + body) return false;
    Frame f = codec_.DecodeBody(bytes + kFrameHeaderSize, body);
    if (f.kind != FrameKind::kHello)
      throw ProtocolError("protocol error: the connection must begin with a hello");
    Json j = ParseMessage(f.payload.data(), f.payload.size());
    if (IntMember(j, "v") != kProtocolVersion)
      throw ProtocolError("unsupported protocol version " + std::to_string(IntMember(j, "v")));
    hello.class_name = TextMember(j, "class");
    std::string intercept = TextMember(j, "intercept");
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
  hello.peer = PeerAddressText(c.sock.native_handle());
  std::string refusal = opt_.admit ? opt_.admit(hello) : std::string();
  if (!refusal.empty()) {
    Refuse(id, c, refusal);
    return false;
  }
  hello.rest = c.buf.substr(kFrameHeaderSize + body);
  asio::error_code ec;
  hello.fd = c.sock.release(ec);
  // The connection leaves the gate only once the session holds it, so that it counts as open
  // throughout (a server started for its clients ends when none is open).
  if (!ec && hello.fd >= 0) opt_.take(std::move(hello));
  conns_.erase(id);
  count_.store(conns_.size(), std::memory_order_relaxed);
  return true;
}

void HandshakeGate::Refuse(uint64_t, Conn& c, const std::string& message) {
  int fd = c.sock.native_handle();
  if (opt_.log) opt_.log("refused " + PeerAddressText(fd) + ": " + message);
  Json j = Json::object();
  j["message"] = message;
  std::vector<uint8_t> payload = SerializeMessage(j), frame;
  FrameCodec plain(false, kDefaultMaxFrameBytes);
  plain.Encode(FrameKind::kError, payload.data(), payload.size(), frame);
  (void)::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  c.draining = true;
  std::string().swap(c.buf);
  c.deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
}

void HandshakeGate::Close(uint64_t id) {
  conns_.erase(id);  // the socket's destructor cancels its wait and closes it
  count_.store(conns_.size(), std::memory_order_relaxed);
}

void HandshakeGate::Sweep() {
  auto now = Clock::now();
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (it->second->deadline <= now) {
      if (!it->second->draining) ++timed_out_;
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
  count_.store(conns_.size(), std::memory_order_relaxed);
  if (timed_out_ > 0)
    transport_metrics::CountRefused(transport_metrics::Refusal::kHandshakeTimeout, timed_out_);
  if (evicted_ > 0) transport_metrics::CountRefused(transport_metrics::Refusal::kEvicted, evicted_);
  if (opt_.log && timed_out_ > 0)
    opt_.log("closed " + std::to_string(timed_out_) +
             " connection(s) that sent no complete hello within " +
             std::to_string(opt_.timeout_ms) + " ms");
  if (opt_.log && evicted_ > 0)
    opt_.log("closed " + std::to_string(evicted_) +
             " waiting connection(s), oldest first, to make room for new ones");
  timed_out_ = evicted_ = 0;
}

bool HandshakeGate::CloseOldest() {
  if (conns_.empty()) return false;
  conns_.erase(conns_.begin());
  count_.store(conns_.size(), std::memory_order_relaxed);
  ++evicted_;
  return true;
}

void HandshakeGate::CloseAll() {
  conns_.clear();
  count_.store(0, std::memory_order_relaxed);
}

}  // namespace remote
