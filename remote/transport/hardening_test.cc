// The transport under hostile or careless clients: claimed sizes, compression bombs, slow
// sockets, idle connections, descriptor exhaustion, stop with calls in progress, adoption of
// connections accepted elsewhere and the allowed client networks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "remote/transport/cbor_scan.h"
#include "remote/transport/frame.h"
#include "remote/transport/message.h"
#include "remote/transport/network_filter.h"
#include "remote/transport/server.h"
#include "remote/transport/stream.h"
#include "remote/transport/test_server.h"

namespace remote {
namespace {

using namespace std::chrono_literals;

// The class every server in these tests serves. HelloFrame names it by its prog_id.
const ClassInfo kEcho{"Test.Echo", "{6F1D0D7A-1B2C-4D3E-8F90-A1B2C3D4E5F6}", "Echo Object"};

// Echoes; "Block" waits until the module is interrupted (or 20 s pass).
class BlockingModule : public Module {
 public:
  // `interrupts`, when given, is shared by the modules of all sessions and counts their Interrupt
  // calls.
  explicit BlockingModule(std::atomic<int>* interrupts = nullptr) : interrupts_(interrupts) {
    RegisterOperation({"Echo", 1, 1, 1}, [](const auto& in, auto& out) { out[0] = in[0]; });
    // "Block" marks itself blocked and waits up to 20 s. Its text result tells whether an
    // interrupt or the time limit ended the wait.
    RegisterOperation({"Block", 2, 0, 1}, [this](const auto&, auto& out) {
      std::unique_lock lock(mu_);
      blocked_ = true;
      cv_.notify_all();
      bool woken = cv_.wait_for(lock, 20s, [this] { return interrupted_; });
      out[0] = woken ? "interrupted" : "timed out";
    });
  }
  // The flag is set under the mutex, so a Block call that starts waiting later still sees it
  // through the predicate and returns at once.
  void Interrupt() override {
    std::lock_guard lock(mu_);
    interrupted_ = true;
    if (interrupts_ != nullptr) ++*interrupts_;
    cv_.notify_all();
  }

 private:
  std::atomic<int>* interrupts_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool blocked_ = false;
  bool interrupted_ = false;
};

// Each session gets its own module, and the modules share only the counter.
ModuleFactory Blocking(std::atomic<int>* interrupts = nullptr) {
  return [interrupts] { return std::make_unique<BlockingModule>(interrupts); };
}

// Polls every 5 ms. The last check after the limit lets a condition that became true at the very
// end still count.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

int RawConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// The codec never compresses, so the flags byte of these frames is 0.
std::vector<uint8_t> Framed(FrameKind kind, const std::vector<uint8_t>& payload) {
  FrameCodec codec(false, kDefaultMaxFrameBytes);
  std::vector<uint8_t> out;
  codec.Encode(kind, payload.data(), payload.size(), out);
  return out;
}

// Protocol version 1 and an empty intercept, so the server neither compresses nor expects
// compressed frames, and raw tests can read plain frames.
std::vector<uint8_t> HelloFrame() {
  return Framed(FrameKind::kHello,
                SerializeMessage(Json{{"v", 1}, {"class", kEcho.prog_id}, {"intercept", ""}}));
}

void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  // One send must take every byte; a short send fails the test.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Reads one frame from a raw socket; kind and payload.
std::pair<FrameKind, std::string> ReadFrame(int fd) {
  uint8_t head[6];
  // Reads length, kind and flags together. A short read at any point is reported as an error frame
  // whose text is "<closed>".
  if (::recv(fd, head, 6, MSG_WAITALL) != 6) return {FrameKind::kError, "<closed>"};
  // The length field counts kind and flags, so the payload is 2 bytes shorter. For example, a
  // length of 4 gives n = 2.
  size_t n = (size_t{head[0]} << 24 | size_t{head[1]} << 16 | size_t{head[2]} << 8 | head[3]) - 2;
  std::string body(n, '\0');
  if (n > 0 && ::recv(fd, body.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n))
    return {FrameKind::kError, "<closed>"};
  return {static_cast<FrameKind>(head[4]), body};
}

int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST(CborScanTest, RefusesWhatWouldCostTooMuchOrIsMalformed) {
  // The cases below show 100 as the element limit and 4 as the nesting limit, and each error text
  // names the limit it hit.
  CborLimits tight{100, 4};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"small map", SerializeMessage(Json{{"op", 1}, {"args", {1, "a", nullptr}}}), nullptr},
      {"array claiming 60M items", {0x9a, 0x03, 0x93, 0x87, 0x00, 0x60}, "beyond the end"},
      {"too many elements", SerializeMessage(Json(std::vector<int>(101, 0))), "more than 100"},
      {"too deep", SerializeMessage(Json::parse("[[[[[1]]]]]")), "nested too deeply"},
      {"truncated text", {0x63, 'a'}, "beyond the end"},
      {"truncated head", {0x19, 0x01}, "truncated"},
      {"indefinite array", {0x9f, 0x01, 0xff}, "indefinite"},
      {"tag", {0xc1, 0x01}, "tagged"},
      {"trailing bytes", {0x01, 0x02}, "trailing"},
      {"reserved", {0x1c}, "reserved"},
  };
  // Accepted cases must not throw. Refused ones must throw a ProtocolError whose text contains the
  // expected part, and any other exception escapes and fails the test.
  for (const Case& k : cases) {
    if (k.error == nullptr) {
      EXPECT_NO_THROW(ScanCbor(k.bytes.data(), k.bytes.size(), tight)) << k.name;
      continue;
    }
    try {
      ScanCbor(k.bytes.data(), k.bytes.size(), tight);
      ADD_FAILURE() << k.name << " was accepted";
    } catch (const ProtocolError& e) {
      EXPECT_NE(std::string(e.what()).find(k.error), std::string::npos)
          << k.name << ": " << e.what();
    }
  }
}

TEST(CborScanTest, FirstPartOfALargerItemIsCheckedAgainstTheWhole) {
  CborLimits tight{100, 4};
  std::vector<uint8_t> big = {0x9a, 0x03, 0xc0, 0x00, 0x00, 0x60, 0x60};  // 60M texts
  // The fourth argument is the size of the whole item when only its first bytes are given, as the
  // Inspector gets them. The claimed count is refused even though the bytes shown are few.
  EXPECT_THROW(ScanCbor(big.data(), big.size(), tight, (60u << 20) + 5), ProtocolError);
  std::vector<uint8_t> cut = {0x83, 0x01, 0x62};  // [1, "..", ...] cut before the text's bytes
  // With a total of 8, the text's 2 bytes could still lie in the 5 bytes not yet given, so the
  // part is accepted. With a total of 4 only 1 byte remains, which is too few.
  EXPECT_EQ(ScanCbor(cut.data(), cut.size(), tight, 8), 3u);
  EXPECT_THROW(ScanCbor(cut.data(), cut.size(), tight, 4), ProtocolError);  // the text is longer
}

TEST(FrameStreamTest, BufferFollowsArrivedBytesNotTheClaimedLength) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  FrameStream stream(sv[0], kDefaultMaxFrameBytes);
  uint8_t claim[] = {0x03, 0xc0, 0x00, 0x00, 3, 0, 'a', 'b'};  // 60 MiB claimed, 4 bytes sent
  ASSERT_EQ(::send(sv[1], claim, sizeof claim, 0), static_cast<ssize_t>(sizeof claim));
  auto t0 = std::chrono::steady_clock::now();
  // The read must fail by its own deadline and not wait for the claimed bytes.
  EXPECT_THROW(stream.Read(1000, 200), TransportError);  // the frame's deadline, min rate 0
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // The buffer must not have been sized from the 60 MiB claim in the header.
  EXPECT_LE(stream.buffer_capacity(), 64u * 1024);
  ::close(sv[1]);
}

TEST(FrameStreamTest, FrameDeadlineIsNotRestartedByEachByte) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  FrameStream stream(sv[0], kDefaultMaxFrameBytes);
  std::atomic<bool> done{false};
  // The header claims 100 bytes, so 98 are payload. At one byte every 30 ms, that takes about 3 s.
  std::thread trickle([&] {
    uint8_t head[] = {0, 0, 0, 100, 3, 0};
    ::send(sv[1], head, sizeof head, MSG_NOSIGNAL);
    // `done` stops the sender early once the read has failed, and join comes before closing the
    // socket it writes to.
    for (int i = 0; i < 100 && !done; ++i) {
      std::this_thread::sleep_for(30ms);
      if (::send(sv[1], "x", 1, MSG_NOSIGNAL) != 1) break;
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(stream.Read(1000, 300), TransportError);
  auto took = std::chrono::steady_clock::now() - t0;
  done = true;
  trickle.join();
  ::close(sv[1]);
  EXPECT_LT(took, 1500ms);  // a per-byte time-out would wait for all 3 s of the trickle
}

TEST(RemoteHardeningTest, ZstdBombIsRefusedBeforeItIsBuiltAndTheSessionGoesOn) {
  // Its only operation used below is Echo, so a frame refused by the element limit can be followed
  // by an ordinary call on the same session.
  testing::TestServer s(kEcho, Blocking());
  // A call whose one argument is a 60 MiB array of empty texts, compressed to a few KiB.
  std::vector<uint8_t> cbor = {0xa4, 0x62, 'o', 'p', 0x01, 0x64, 'n',  'a',  'm',  'e',  0x64,
                               'E',  'c',  'h', 'o', 0x66, 'd',  'i',  's',  'p',  'i',  'd',
                               0x00, 0x64, 'a', 'r', 'g',  's',  0x9a, 0x03, 0xc0, 0x00, 0x00};
  // The resize appends the 60 MiB of 0x60 bytes that the claimed array's items are made of.
  cbor.resize(cbor.size() + (60u << 20), 0x60);
  std::vector<uint8_t> packed(ZSTD_compressBound(cbor.size()));
  // ZSTD_compress writes the content size into the zstd frame header, as the receiver requires, so
  // the server learns the decompressed size before decompressing.
  size_t n = ZSTD_compress(packed.data(), packed.size(), cbor.data(), cbor.size(), 3);
  ASSERT_FALSE(ZSTD_isError(n));
  ASSERT_LT(n, 64u * 1024);
  packed.resize(n);
  std::vector<uint8_t> frame = {
      0, 0, 0, 0, static_cast<uint8_t>(FrameKind::kRequest), kFrameCompressed};
  frame.insert(frame.end(), packed.begin(), packed.end());
  // The frame is built by hand. body counts kind, flags and the zstd bytes, and is written
  // big-endian into bytes 1 to 3; byte 0 stays 0 because the body is below 16 MiB.
  size_t body = frame.size() - 4;
  frame[2] = static_cast<uint8_t>(body >> 8);
  frame[3] = static_cast<uint8_t>(body);
  frame[1] = static_cast<uint8_t>(body >> 16);

  int fd = RawConnect(s.port());
  SendAll(fd, HelloFrame());
  EXPECT_EQ(ReadFrame(fd).first, FrameKind::kWelcome);
  auto t0 = std::chrono::steady_clock::now();
  SendAll(fd, frame);
  auto [kind, text] = ReadFrame(fd);
  EXPECT_EQ(kind, FrameKind::kError);
  // The element limit stops the request while the message's first part is inspected, within 3 s,
  // instead of after 60 MiB have been built.
  EXPECT_NE(text.find("more than 1000000 elements"), std::string::npos) << text;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  SendAll(fd, Framed(FrameKind::kRequest,
                     SerializeMessage(Json{{"op", 1},
                                           {"name", "Echo"},
                                           {"dispid", 0},
                                           {"args", Json::array({Json::array({5, "ok"})})}})));
  auto [kind2, text2] = ReadFrame(fd);
  EXPECT_EQ(kind2, FrameKind::kReply);
  // A later request on the same session is answered, and the budget's reservations from both
  // requests have been released.
  EXPECT_EQ(s.server().InflightBytes(), 0u);
  ::close(fd);
}

TEST(RemoteHardeningTest, RequestsBeyondTheMemoryBudgetAreAnsweredBusy) {
  ServerOptions o;
  // With a 1 MiB budget for requests in flight, a 2 MiB argument cannot fit either as a plain
  // frame or as a declared decompressed size.
  o.max_inflight_bytes = 1 << 20;
  testing::TestServer s(kEcho, Blocking(), o);
  auto c = s.Client("", [] {
    ConnectionOptions plain;
    plain.intercept = "";
    return plain;
  }());
  // Too large for the budget uncompressed, and (below) as a decompressed size.
  try {
    // Without compression, the frame's length already exceeds the budget.
    c->Call("Echo", {Variant(std::string(2 << 20, 'z'))});
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("the server is busy"), std::string::npos) << e.what();
  }
  // The refused request does not end the session; the next call on the same connection is served.
  EXPECT_EQ(c->Call("Echo", {Variant("after")})[0].as_text(), "after");
  auto zipped = s.Client();
  try {
    // The 2 MiB text compresses to very little, so the refusal comes from the declared content
    // size reserved before decompression.
    zipped->Call("Echo", {Variant(std::string(2 << 20, 'z'))});
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("the server is busy"), std::string::npos) << e.what();
  }
  // 300000 bytes fit into the budget, and the budget is empty again once the reply is sent.
  EXPECT_EQ(zipped->Call("Echo", {Variant(std::string(300000, 'y'))})[0].as_text().size(), 300000u);
  EXPECT_EQ(s.server().InflightBytes(), 0u);
}

TEST(RemoteHardeningTest, WaitingConnectionsHoldNoThreadAndEndAtTheHandshakeDeadline) {
  ServerOptions o;
  o.handshake_timeout_ms = 700;
  testing::TestServer s(kEcho, Blocking(), o);
  int threads_before = ThreadCount();
  std::vector<int> idle, trickling;
  // 220 connections that never send a complete hello. PendingHandshakes counts all of them while
  // the thread count stays the same.
  for (int i = 0; i < 200; ++i) idle.push_back(RawConnect(s.port()));
  std::vector<uint8_t> hello = HelloFrame();
  for (int i = 0; i < 20; ++i) trickling.push_back(RawConnect(s.port()));
  ASSERT_TRUE(WaitFor([&] { return s.server().PendingHandshakes() == 220; }));
  EXPECT_EQ(ThreadCount(), threads_before);
  // A real client is served meanwhile.
  EXPECT_EQ(s.Client()->Call("Echo", {Variant("served")})[0].as_text(), "served");
  // A byte every 100 ms does not keep a slot past the deadline.
  auto t0 = std::chrono::steady_clock::now();
  // Each trickling connection gets one byte every 100 ms, but never the hello's last byte (k + 1 <
  // size), so its hello never completes. The loop stops at 3 s or when none is pending.
  for (size_t k = 0; k + 1 < hello.size() && std::chrono::steady_clock::now() - t0 < 3s; ++k) {
    for (int fd : trickling) ::send(fd, &hello[k], 1, MSG_NOSIGNAL);
    if (s.server().PendingHandshakes() == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(WaitFor([&] { return s.server().PendingHandshakes() == 0; }, 2s));
  // The 700 ms handshake deadline ends both the idle and the trickling connections, whatever bytes
  // arrive.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  for (int fd : idle) ::close(fd);
  for (int fd : trickling) ::close(fd);
}

TEST(RemoteHardeningTest, IdleModulesEndAfterTheIdleTimeout) {
  ServerOptions o;
  // A session whose module sees no call for 200 ms is closed, and the client's next call fails.
  o.idle_timeout_ms = 200;
  testing::TestServer s(kEcho, Blocking(), o);
  auto c = s.Client();
  EXPECT_EQ(s.server().ActiveSessions(), 1u);
  EXPECT_TRUE(WaitFor([&] { return s.server().ActiveSessions() == 0; }, 3s));
  EXPECT_THROW(c->Call("Echo", {Variant(1)}), RemoteError);
}

TEST(RemoteHardeningTest, ModulesThatCannotBeCreatedOrAreTooManyAreRefusedAtTheHandshake) {
  ServerOptions o;
  o.max_modules = 1;
  struct NoDatabase : Module {
    // Throwing from OnCreate makes the handshake fail with the thrown text inside the refusal.
    void OnCreate() override { throw RemoteError("no database connection"); }
  };
  // This server uses the default options; only `capped` below has max_modules = 1.
  testing::TestServer failing(kEcho, [] { return std::make_unique<NoDatabase>(); });
  try {
    failing.Client();
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("could not be created: no database connection"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(failing.server().ActiveSessions(), 0u);
  testing::TestServer capped(kEcho, Blocking(), o);
  auto first = capped.Client();
  try {
    // A second module beyond max_modules is refused as busy at the handshake, and the first one
    // keeps working.
    capped.Client();
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("the server is busy"), std::string::npos) << e.what();
  }
  EXPECT_EQ(first->Call("Echo", {Variant("still")})[0].as_text(), "still");
}

TEST(RemoteHardeningTest, StopInterruptsCallsInProgress) {
  std::atomic<int> interrupts{0};
  auto s = std::make_unique<testing::TestServer>(kEcho, Blocking(&interrupts));
  auto c = s->Client();
  auto call = std::async(std::launch::async, [&] {
    try {
      return c->Call("Block", {})[0].as_text();
    } catch (const RemoteError& e) {
      return std::string("error: ") + e.what();
    }
  });
  // Gives the Block call time to reach the server and start waiting before the stop.
  std::this_thread::sleep_for(200ms);
  auto t0 = std::chrono::steady_clock::now();
  s->server().Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // Exactly one interrupt: the one module that was in a call.
  EXPECT_EQ(interrupts.load(), 1);
  // The interrupted call ends at once (not after its 20 s); its session closes with the stop.
  EXPECT_NE(call.get(), "timed out");
}

TEST(RemoteHardeningTest, AdoptedConnectionsContinueTheirHandshake) {
  ServerOptions o;
  // The server binds no port, and the test accepts connections itself and hands them over with
  // Adopt.
  o.listen = false;
  testing::TestServer s(kEcho, Blocking(), o);
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);
  socklen_t len = sizeof sa;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
  const size_t hello_size = HelloFrame().size();
  // Prefix 0 leaves the whole hello to the gate, and 3 stops inside the 4-byte length field. 7
  // stops inside the payload, after the 6-byte prefix. The full size lets Add's Examine complete
  // the handshake at once.
  for (size_t prefix : {size_t{0}, size_t{3}, size_t{7}, hello_size}) {
    // The client runs on its own thread, because accept below blocks until it connects.
    auto client = std::async(std::launch::async, [&] {
      ConnectionOptions co;
      co.server_name = kEcho.prog_id;
      co.intercept = "";
      Connection c(co);
      c.ConfigureServerList("127.0.0.1/", ntohs(sa.sin_port));
      c.Open();
      return c.Call("Echo", {Variant("adopted")})[0].as_text();
    });
    int fd = ::accept(lfd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    std::string read(prefix, '\0');
    if (prefix > 0) {
      ASSERT_EQ(::recv(fd, read.data(), prefix, MSG_WAITALL), ssize_t(prefix));
    }
    s.server().Adopt(fd, read);
    EXPECT_EQ(client.get(), "adopted") << "prefix " << prefix;
  }
  ::close(lfd);
  EXPECT_EQ(s.port(), 0u);  // nothing was bound
}

TEST(NetworkFilterTest, MatchesCidrBlocks) {
  auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &a.sin_addr);
    return a;
  };
  // Commas, semicolons and spaces all separate entries here.
  NetworkFilter f = NetworkFilter::Parse("192.168.10.0/23, 10.1.2.3;::1 fd00::/8");
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {{"192.168.11.200", true},
               {"192.168.12.1", false},
               {"10.1.2.3", true},
               {"10.1.2.4", false},
               {"127.0.0.1", false}};
  for (const Case& k : cases) {
    sockaddr_in a = v4(k.address);
    EXPECT_EQ(f.Allows(reinterpret_cast<sockaddr*>(&a)), k.allowed) << k.address;
  }
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, "fd12::5", &six.sin6_addr);
  EXPECT_TRUE(f.Allows(reinterpret_cast<sockaddr*>(&six)));
  ::inet_pton(AF_INET6, "::ffff:192.168.10.9", &six.sin6_addr);  // IPv4 through IPv6
  // The IPv4-mapped address is matched against the IPv4 blocks.
  EXPECT_TRUE(f.Allows(reinterpret_cast<sockaddr*>(&six)));
  // An empty filter allows every address.
  EXPECT_TRUE(NetworkFilter::Parse("").Allows(reinterpret_cast<sockaddr*>(&six)));
  // Prefixes beyond 32 or 128 bits, host names and an empty prefix are all refused when parsing.
  for (const char* bad : {"10.0.0.0/33", "host.example", "10.0.0.0/", "::1/129"})
    EXPECT_THROW(NetworkFilter::Parse(bad), RemoteError) << bad;
}

TEST(RemoteHardeningTest, ClientsOutsideTheAllowedNetworksAreClosed) {
  ServerOptions o;
  o.allowed_networks = "10.0.0.0/8";
  testing::TestServer closed(kEcho, Blocking(), o);
  EXPECT_THROW(closed.Client(), RemoteError);
  o.allowed_networks = "127.0.0.0/8";
  testing::TestServer open(kEcho, Blocking(), o);
  EXPECT_TRUE(open.Client()->is_open());
}

// Runs a server in a child process whose descriptor limit (soft and hard) is `limit`, floods
// it with idle connections from here, and checks that a real client is still served and that
// the accept failures were logged once per episode, not once per attempt.
TEST(RemoteHardeningTest, DescriptorExhaustionBacksOffLogsOnceAndServesRealClients) {
  common::testing::TempDir dir;
  const std::string log_path = dir.file("server.log");
  int port_pipe[2];
  int stop_pipe[2];
  ASSERT_EQ(::pipe(port_pipe), 0);
  ASSERT_EQ(::pipe(stop_pipe), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(port_pipe[0]);
    ::close(stop_pipe[1]);
    // The child gets a limit of 48 descriptors, far below the 120 connections made below, so its
    // accepts must fail with the descriptor limit.
    rlimit rl{48, 48};
    ::setrlimit(RLIMIT_NOFILE, &rl);
    {
      auto log = std::make_shared<std::ofstream>(log_path);
      auto mu = std::make_shared<std::mutex>();
      ServerOptions o;
      o.log = [log, mu](std::string_view line) {
        std::lock_guard lock(*mu);
        *log << line << std::endl;
      };
      // Only running out of descriptors, not the handshake deadline, can end these idle
      // connections.
      o.handshake_timeout_ms = 60000;  // only the descriptor limit ends the idle connections
      testing::TestServer s(kEcho, Blocking(), o);
      uint16_t port = s.port();
      (void)::write(port_pipe[1], &port, sizeof port);
      // Blocks until the parent closes its end of stop_pipe. The scope destroys the server before
      // _exit, and _exit skips the parent's test framework in the child.
      char c;
      (void)::read(stop_pipe[0], &c, 1);
    }
    ::_exit(0);
  }
  ::close(port_pipe[1]);
  ::close(stop_pipe[0]);
  uint16_t port = 0;
  ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), ssize_t(sizeof port));
  std::vector<int> idle;
  // More connections than the child's descriptor limit allows.
  for (int i = 0; i < 120; ++i) idle.push_back(RawConnect(port));
  std::this_thread::sleep_for(300ms);
  auto t0 = std::chrono::steady_clock::now();
  {
    ConnectionOptions co;
    co.server_name = kEcho.prog_id;
    co.handshake_timeout_ms = 5000;
    Connection c(co);
    c.ConfigureServerList("127.0.0.1/", port);
    c.Open();
    // A real client is served within 3 s even while the server's descriptors are taken by idle
    // connections.
    EXPECT_EQ(c.Call("Echo", {Variant("real")})[0].as_text(), "real");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  for (int fd : idle) ::close(fd);
  ::close(stop_pipe[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(log_path);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  size_t failures = 0;
  for (size_t p = text.find("accept failed"); p != std::string::npos;
       p = text.find("accept failed", p + 1)) {
    ++failures;
  }
  EXPECT_GE(failures, 1u) << text;
  // The accept failures form one episode, logged between one and three times and not once per
  // attempt.
  EXPECT_LE(failures, 3u) << text;
}

// A raw connection to the server from `source`, another address of the loopback network, so
// that one test can play several client machines.
int RawConnectFrom(uint16_t port, const char* source) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// True when the server has closed `fd` (end of stream or reset), without waiting.
bool ClosedByServer(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  // MSG_PEEK leaves any data in place. 0 means end of stream, and EAGAIN means still open with
  // nothing to read.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The lines a server logs, for counting.
class LogLines {
 public:
  std::function<void(std::string_view)> Sink() {
    // The sink captures `this`, so a LogLines must outlive the server that logs through it; the
    // tests declare it before the server. The mutex covers logging from the server's threads.
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }
  size_t Count(std::string_view part) {
    std::lock_guard lock(mu_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  std::string All() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(RemoteFairnessTest, OneAddressCannotTakeEveryModuleOrEveryWaitingPlace) {
  LogLines log;
  ServerOptions o;
  o.max_modules_per_address = 3;
  o.max_pending_per_address = 5;
  o.max_pending_handshakes = 8;
  o.handshake_timeout_ms = 30000;
  o.log = log.Sink();
  testing::TestServer s(kEcho, Blocking(), o);
  // Modules: three from 127.0.0.2, a fourth from there is refused, other addresses go on.
  std::vector<int> modules;
  for (int i = 0; i < 4; ++i) {
    int fd = RawConnectFrom(s.port(), "127.0.0.2");
    SendAll(fd, HelloFrame());
    auto [kind, body] = ReadFrame(fd);
    if (i < 3) {
      EXPECT_EQ(kind, FrameKind::kWelcome) << i << body;
      modules.push_back(fd);
    } else {
      EXPECT_EQ(kind, FrameKind::kError);
      EXPECT_NE(body.find("the server is busy: 3 connections from 127.0.0.2"), std::string::npos)
          << body;
      ::close(fd);
    }
  }
  EXPECT_EQ(s.Client()->Call("Echo", {Variant("served")})[0].as_text(), "served");
  ASSERT_TRUE(WaitFor([&] { return s.server().PendingHandshakes() == 0; }));

  // Waiting for the hello: of 20 silent connections from one address the 5 newest wait.
  std::vector<int> idle;
  // The per-address cap of 5 makes each newcomer beyond five close its address's oldest waiting
  // connection, so the first 15 connections close and the last 5 wait.
  for (int i = 0; i < 20; ++i) idle.push_back(RawConnectFrom(s.port(), "127.0.0.2"));
  EXPECT_TRUE(WaitFor(
      [&] { return std::count_if(idle.begin(), idle.begin() + 15, ClosedByServer) == 15; }));
  EXPECT_EQ(std::count_if(idle.begin() + 15, idle.end(), ClosedByServer), 0);
  EXPECT_EQ(s.server().PendingHandshakes(), 5u);
  // A full list makes room at the busiest address: the one from 127.0.0.3 keeps waiting.
  int other = RawConnectFrom(s.port(), "127.0.0.3");
  std::vector<int> more;
  for (int i = 0; i < 3; ++i) more.push_back(RawConnectFrom(s.port(), "127.0.0.4"));
  EXPECT_TRUE(WaitFor([&] { return ClosedByServer(idle[15]); }));
  EXPECT_FALSE(ClosedByServer(other));
  EXPECT_EQ(std::count_if(more.begin(), more.end(), ClosedByServer), 0);
  EXPECT_EQ(s.server().PendingHandshakes(), 8u);
  EXPECT_EQ(s.Client()->Call("Echo", {Variant("still served")})[0].as_text(), "still served");
  // Counted, not logged one by one.
  EXPECT_EQ(log.Count("refused connections: the server is busy"), 1u) << log.All();
  // Fifteen evictions by the per-address cap produce a single log line.
  EXPECT_EQ(log.Count("closed the oldest waiting connection"), 1u) << log.All();
  for (int fd : modules) ::close(fd);
  for (int fd : idle) ::close(fd);
  for (int fd : more) ::close(fd);
  ::close(other);
}

TEST(RemoteFairnessTest, AModuleWithoutACallIsClosedOneThatCalledStaysOpen) {
  LogLines log;
  ServerOptions o;
  // A module whose client makes no call within 300 ms is closed, while one that has called has no
  // idle limit here.
  o.first_call_timeout_ms = 300;
  o.log = log.Sink();
  testing::TestServer s(kEcho, Blocking(), o);
  auto silent = s.Client();
  auto caller = s.Client();
  EXPECT_EQ(caller->Call("Echo", {Variant(1)})[0].as_int(), 1);
  // Waits until the silent client's session has been closed by the first-call limit.
  ASSERT_TRUE(WaitFor([&] { return s.server().ActiveSessions() == 1; }, 10s));
  std::this_thread::sleep_for(400ms);  // longer than the first call's time, idle has no limit
  EXPECT_EQ(caller->Call("Echo", {Variant(2)})[0].as_int(), 2);
  try {
    silent->Call("Echo", {Variant(3)});
    ADD_FAILURE() << "a closed module answered";
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("no call within"), std::string::npos) << e.what();
  }
  // The closing is logged once, with the limit in the text.
  EXPECT_EQ(log.Count("closed modules whose client made no call within 300 ms"), 1u) << log.All();
}

TEST(RemoteFairnessTest, AClientThatDisconnectsDuringACallHasItInterrupted) {
  std::atomic<int> interrupts{0};
  testing::TestServer s(kEcho, Blocking(&interrupts));
  int fd = RawConnect(s.port());
  SendAll(fd, HelloFrame());
  ASSERT_EQ(ReadFrame(fd).first, FrameKind::kWelcome);
  // Starts a Block call from a raw socket without waiting for the reply.
  SendAll(fd, Framed(FrameKind::kRequest, CallRequest("Block", 0, {})));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(interrupts.load(), 0);  // the call runs while its client waits
  ::close(fd);
  // Closing the socket while the call runs must interrupt the module and end the session.
  EXPECT_TRUE(WaitFor([&] { return interrupts.load() >= 1; }, 5s));
  EXPECT_TRUE(WaitFor([&] { return s.server().ActiveSessions() == 0; }, 5s));
  const int after_hang_up = interrupts.load();
  // A client that leaves between calls interrupts nothing.
  auto c = s.Client();
  EXPECT_EQ(c->Call("Echo", {Variant("x")})[0].as_text(), "x");
  c.reset();
  EXPECT_TRUE(WaitFor([&] { return s.server().ActiveSessions() == 0; }, 5s));
  // A client that disconnects between calls ends its session without interrupting anything.
  EXPECT_EQ(interrupts.load(), after_hang_up);
}

}  // namespace
}  // namespace remote
