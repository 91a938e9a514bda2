// The socket server end to end in one process: a transport Server that only adopts, its
// ServingLink, and the SocketServer in front; clients over loopback TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "remote/client/connection.h"
#include "remote/registry.h"
#include "remote/sockserv/hello_sniffer.h"
#include "remote/sockserv/link_protocol.h"
#include "remote/sockserv/serving_link.h"
#include "remote/sockserv/socket_server.h"
#include "remote/transport/frame.h"
#include "remote/transport/message.h"
#include "remote/transport/server.h"

namespace remote::sockserv {
namespace {

using namespace std::chrono_literals;

// The class every Site registers and serves; tests ask for it by ProgID or by this CLSID.
const ClassInfo kEcho{"Test.Echo", "{6F1D0D7A-1B2C-4D3E-8F90-A1B2C3D4E5F6}", "Echo Object"};
// Registered only by tests that need a class no Site process serves, with or without an
// executable, so requests for it exercise refusal, waiting and automation starts.
const ClassInfo kStarted{"Test.Started", "{0D3A2C4B-5E6F-4A1B-9C8D-7E6F5A4B3C2D}", "Started"};

class EchoModule : public Module {
 public:
  EchoModule() {
    // Echo copies its first input to its first output, so each call returns its argument and the
    // tests compare what comes back with what they sent.
    RegisterOperation({"Echo", 1, 1, 1}, [](const auto& in, auto& out) { out[0] = in[0]; });
  }
};

// Waits up to 10 s for `done`.
template <typename F>
bool Eventually(F done) {
  // Polls every 10 ms, 1000 times; the last check after the final sleep lets a condition that
  // turns true at the very end still count.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::string HelloFrame(std::string_view class_name) {
  // Builds the first frame a client sends: a message with the protocol version, the class name and
  // an empty intercept, encoded as a kHello frame, so the sniffer and raw sockets can be driven
  // without a Connection.
  Json j = Json::object();
  j["v"] = kProtocolVersion;
  j["class"] = std::string(class_name);
  j["intercept"] = "";
  auto payload = SerializeMessage(j);
  FrameCodec codec(false, kDefaultMaxFrameBytes);
  std::vector<uint8_t> frame;
  codec.Encode(FrameKind::kHello, payload.data(), payload.size(), frame);
  return std::string(frame.begin(), frame.end());
}

// Returns -1 after closing the socket when the connect fails, so callers test for a negative
// descriptor; on success the caller owns and closes it.
int RawConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A machine: registration file, the socket server, and (optionally) a serving process made
// of a transport Server without a listener plus its link.
class Site {
 public:
  // `extra.listen_fds` (sockets handed over by a service manager) replace the port.
  explicit Site(SocketServerOptions extra = {}) {
    // Only kEcho is registered at first, and without an executable, so the socket server never
    // starts anything for it and can only wait for a process to announce it.
    RegistrationFile(registry()).Register(kEcho);
    classes_.Add(kEcho, [] { return std::make_unique<EchoModule>(); });
    // Address and port are always overridden: loopback on a free port read back through port(),
    // unless extra.listen_fds is given, in which case neither is bound.
    extra.address = "127.0.0.1";
    extra.port = 0;
    extra.link_path = dir_.file("link.sock");
    extra.registration_file = registry();
    // A silent default sink keeps the server from writing to standard error; tests that count log
    // lines pass their own.
    if (!extra.log) extra.log = [](std::string_view) {};
    sock_ = std::make_unique<SocketServer>(extra);
    sock_->Start();
  }

  std::string registry() const { return dir_.file("classes.ini"); }
  std::string link_path() const { return dir_.file("link.sock"); }
  uint16_t port() const { return sock_->port(); }
  SocketServer& sock() { return *sock_; }

  // Starts the serving side (Server with listen = false, and its link).
  Server& Serve(ServingOptions link_options = {}) {
    // The count is taken first so the wait below ends only once this link's announcement is
    // registered; a client sent sooner would find no process serving the class.
    const size_t before = sock_->Stats().serving_processes;
    ServerOptions o;
    // No listener: this Server gets connections only through its link, from the socket server.
    o.listen = false;
    o.classes = &classes_;
    o.registration_file = registry();
    o.log = [](std::string_view) {};
    server_ = std::make_unique<Server>(o);
    server_->Start();
    link_options.link_path = link_path();
    link_options.log = [](std::string_view) {};
    // The link announces kEcho alone, so this process never serves kStarted.
    link_ = std::make_unique<ServingLink>(*server_, std::vector<ClassInfo>{kEcho}, link_options);
    link_->Start();
    EXPECT_TRUE(Eventually([&] { return sock_->Stats().serving_processes == before + 1; }));
    return *server_;
  }
  ServingLink& link() { return *link_; }

  std::unique_ptr<Connection> Client(std::string_view class_name = kEcho.prog_id) {
    ConnectionOptions o;
    // An empty class_name leaves the class to be named by CLSID, which the caller sets through
    // options().server_guid.
    o.server_name = std::string(class_name);
    // Bounds how long Open waits, including any time the socket server keeps the client waiting
    // for an announcement.
    o.handshake_timeout_ms = 10000;
    auto c = std::make_unique<Connection>(o);
    c->ConfigureServerList("127.0.0.1/", port());
    return c;
  }

 private:
  common::testing::TempDir dir_;
  ClassRegistry classes_;
  std::unique_ptr<SocketServer> sock_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<ServingLink> link_;
};

TEST(SockservLinkProtocolTest, MessagesRoundTripAndMalformedOnesAreRefused) {
  // Each encoded message parsed back must keep its kind, classes, id and hello bytes, including
  // hello bytes with zero bytes inside.
  LinkMessage a = ParseLinkMessage(EncodeAnnounce({kEcho, kStarted}));
  ASSERT_EQ(a.kind, LinkMessage::Kind::kAnnounce);
  ASSERT_EQ(a.classes.size(), 2u);
  EXPECT_EQ(a.classes[1].clsid, kStarted.clsid);
  EXPECT_EQ(a.classes[1].prog_id, kStarted.prog_id);
  std::string hello("\0\0\0\x05\x01\x00\xff", 7);
  LinkMessage h = ParseLinkMessage(EncodeHandOver(42, hello));
  EXPECT_EQ(h.kind, LinkMessage::Kind::kHandOver);
  EXPECT_EQ(h.id, 42u);
  EXPECT_EQ(h.hello_bytes, hello);
  EXPECT_EQ(ParseLinkMessage(EncodeTaken(7)).id, 7u);

  // Each must throw LinkError: an empty packet, announces naming no class or a malformed one,
  // taken without an id, with a non-numeric id or with a body, a negative hand-over id, a hello
  // keyword, and hello bytes one over kMaxHelloBytes.
  for (std::string bad :
       {std::string(""), std::string("announce"), std::string("announce\n"),
        std::string("announce\nnot-a-clsid\tX\n"),
        std::string("announce\n{6F1D0D7A-1B2C-4D3E-8F90-A1B2C3D4E5F6}\n"), std::string("taken\n"),
        std::string("taken 12x\n"), std::string("taken 1\nbody"), std::string("handover -1\n"),
        std::string("hello 1\n"), "handover 1\n" + std::string(kMaxHelloBytes + 1, 'x')}) {
    // Only the first 40 bytes are printed on failure, since the last case carries more than
    // kMaxHelloBytes of filler.
    EXPECT_THROW(ParseLinkMessage(bad), LinkError) << bad.substr(0, 40);
  }
}

TEST(SockservHelloSnifferTest, WaitsForTheWholeHelloAndNamesItsClass) {
  std::string hello = HelloFrame("Ledgerwell.DMSRemoteServer");
  // Worked values of missing: cut 0 and 3 ask for 4 - cut bytes (4, then 1); from cut 4 the whole
  // frame's size is known, so cut size - 1 asks for exactly 1.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, hello.size() - 1}) {
    HelloSniff s = SniffHello(std::string_view(hello).substr(0, cut));
    EXPECT_EQ(s.state, HelloSniff::State::kNeedMore) << cut;
    EXPECT_EQ(s.missing, cut < 4 ? 4 - cut : hello.size() - cut) << cut;
  }
  HelloSniff ok = SniffHello(hello);
  ASSERT_EQ(ok.state, HelloSniff::State::kComplete);
  EXPECT_EQ(ok.class_name, "Ledgerwell.DMSRemoteServer");

  std::string request = hello;
  // Only the kind byte at index 4 changes, so the frame stays well formed and is refused solely
  // for not being a hello.
  request[4] = static_cast<char>(FrameKind::kRequest);
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {request, "must begin with a hello"},
      {std::string("\x7f\xff\xff\xff", 4), "exceeds the limit"},
      {std::string("\0\0\0\x01", 4), "malformed frame"},
      {std::string("\0\0\0\x03\x01\x00\xff", 7), ""},  // not CBOR
      {HelloFrame(""), "names no class"},
      {hello + "x", "data after the hello"},
  };
  // Every malformed input must end in kBad with the named text in its error; even one byte after a
  // complete hello is refused.
  for (const Case& c : cases) {
    HelloSniff s = SniffHello(c.bytes);
    EXPECT_EQ(s.state, HelloSniff::State::kBad) << c.error;
    EXPECT_NE(s.error.find(c.error), std::string::npos) << s.error;
  }
}

TEST(SockservTest, HandsTheConnectionOverAndTheSessionRunsWithoutIt) {
  Site site;
  Server& server = site.Serve();
  auto client = site.Client();
  client->Open();
  EXPECT_EQ(client->Call("Echo", {Variant("via the socket server")})[0].as_text(),
            "via the socket server");
  // By CLSID too, compressed large payloads included.
  auto by_id = site.Client("");
  // With no class name and server_guid set, the request names the class by CLSID only.
  by_id->options().server_guid = kEcho.clsid;
  by_id->Open();
  std::string big(200000, 'z');
  EXPECT_EQ(by_id->Call("Echo", {Variant(big)})[0].as_text(), big);
  EXPECT_EQ(server.ActiveSessions(), 2u);
  // handed_over counts a connection only once the serving process reports it taken, which may come
  // after the client's calls have already succeeded, hence the wait.
  EXPECT_TRUE(Eventually([&] { return site.sock().Stats().handed_over == 2; }));
  EXPECT_EQ(site.sock().Stats().pending, 0u);  // the socket server holds nothing of them
  // The session survives the socket server's end.
  site.sock().Stop();
  EXPECT_EQ(client->Call("Echo", {Variant("still here")})[0].as_text(), "still here");
  // Counted on the serving side: both connections its link received from the socket server.
  EXPECT_EQ(site.link().taken(), 2u);
}

TEST(SockservTest, AcceptsOnASocketHandedOverByTheServiceManager) {
  // Plays the service manager's part: binds loopback on port 0 so the kernel picks a port,
  // listens, and reads that port back with getsockname.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  SocketServerOptions o;
  o.listen_fds = {listener};
  Site site(o);
  // port() must report the inherited socket's port although Site set port to 0, so the inherited
  // listener was used and nothing new was bound.
  EXPECT_EQ(site.port(), ntohs(a.sin_port));
  site.Serve();
  auto client = site.Client();
  client->Open();
  EXPECT_EQ(client->Call("Echo", {Variant("inherited")})[0].as_text(), "inherited");
}

TEST(SockservTest, AnAutomationStartedServerEndsAfterItsLastClientAndTheLinger) {
  Site site;
  std::atomic<bool> ended{false};
  ServingOptions o;
  o.automation = true;
  // With linger 400 the automation-started server must outlive its last client by at least 400 ms
  // before on_end runs.
  o.linger_ms = 400;
  o.on_end = [&] { ended = true; };
  site.Serve(o);
  auto first = site.Client();
  first->Open();
  auto second = site.Client();
  second->Open();
  first.reset();
  // 200 ms in, with one client still open, the server must not have ended; the linger counts only
  // from the last client's close.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(ended);  // one client left
  EXPECT_EQ(second->Call("Echo", {Variant(2)})[0].as_int(), 2);
  auto closed = std::chrono::steady_clock::now();
  second.reset();
  ASSERT_TRUE(Eventually([&] { return ended.load(); }));
  // Measured from just before the last client closes, so the elapsed time has to cover the whole
  // linger.
  EXPECT_GE(std::chrono::steady_clock::now() - closed, 400ms);
  // The link is gone first: the socket server no longer hands it anything.
  EXPECT_TRUE(Eventually([&] { return site.sock().Stats().serving_processes == 0; }));
}

TEST(SockservTest, RefusesWhatItCannotServeWithTheTransportsRefusal) {
  SocketServerOptions o;
  o.start_timeout_ms = 300;  // how long a class without an executable waits for its server
  Site site(o);
  site.Serve();
  RegistrationFile file(site.registry());
  // kStarted with Sockets 0 gives the second refusal; it has no executable, which matters below
  // once Sockets becomes 1.
  file.Register(kStarted);
  file.SetValue(kStarted.prog_id, "Sockets", "0");
  struct Case {
    std::string class_name;
    std::string error;
  } cases[] = {
      {"Nobody.Here", "class 'Nobody.Here' is not registered on this server"},
      {kStarted.prog_id, "may not be created through sockets"},
  };
  for (const Case& c : cases) {
    auto client = site.Client(c.class_name);
    try {
      client->Open();
      ADD_FAILURE() << c.class_name << " was served";
    } catch (const RemoteError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // A registered class that no process serves and nothing can start: refused once no
  // process has announced it in time.
  file.SetValue(kStarted.prog_id, "Sockets", "1");
  // With Sockets 1 and no executable nothing is started; the client waits start_timeout_ms, 300 ms
  // here, for an announcement that never comes.
  auto client = site.Client(kStarted.prog_id);
  try {
    client->Open();
    ADD_FAILURE() << "served";
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("none announced it within 300 ms"), std::string::npos)
        << e.what();
  }
  // Three refusals: the unknown class, the class not allowed through sockets, and the one no
  // process announced in time.
  EXPECT_EQ(site.sock().Stats().refused, 3u);
  // Everyone else is still served.
  auto good = site.Client();
  good->Open();
  EXPECT_EQ(good->Call("Echo", {Variant(1)})[0].as_int(), 1);
}

TEST(SockservTest, AClassWithoutAnExecutableWaitsForItsServiceAndStartsNothing) {
  // The class's service is (re)starting when a burst of clients arrives: they wait for its
  // announcement, and the socket server starts no second server of its own.
  Site site;
  std::vector<std::thread> clients;
  std::atomic<int> served{0};
  // Eight clients arrive while no process serves kEcho; the default start_timeout_ms of 15000
  // keeps them waiting past the 300 ms pause below and within their 10 s handshake.
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      try {
        auto client = site.Client();
        client->Open();
        if (client->Call("Echo", {Variant(i)})[0].as_int() == i) ++served;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  EXPECT_TRUE(Eventually([&] { return site.sock().Stats().accepted == 8; }));
  std::this_thread::sleep_for(300ms);
  // Nothing handed over before Serve: the waiting clients are held, not refused.
  EXPECT_EQ(site.sock().Stats().handed_over, 0u);
  site.Serve();
  for (auto& t : clients) t.join();
  EXPECT_EQ(served, 8);
  // kEcho has no executable, so nothing was started, and all eight were served once the process
  // announced.
  EXPECT_EQ(site.sock().Stats().started, 0u);
  EXPECT_EQ(site.sock().Stats().refused, 0u);
}

TEST(SockservTest, AStalledHandshakeTimesOutWhileOthersAreServed) {
  SocketServerOptions o;
  // A 300 ms hello timeout makes the stalled connection fail quickly.
  o.hello_timeout_ms = 300;
  Site site(o);
  site.Serve();
  int stalled = RawConnect(site.port());
  ASSERT_GE(stalled, 0);
  std::string hello = HelloFrame(kEcho.prog_id);
  // Only the first 5 bytes of a complete hello go out, so the sniffer keeps waiting for the rest
  // until the time-out.
  ASSERT_EQ(::send(stalled, hello.data(), 5, MSG_NOSIGNAL), 5);  // and never the rest
  auto client = site.Client();
  client->Open();
  // Served while the stalled connection still waits, so that connection does not block the event
  // loop.
  EXPECT_EQ(client->Call("Echo", {Variant("served")})[0].as_text(), "served");
  // The stalled one gets the refusal, then the close.
  std::string got;
  char buf[512];
  // Reads until the socket server closes the connection (recv returns 0) or an error occurs,
  // collecting the refusal sent before the close.
  for (ssize_t n; (n = ::recv(stalled, buf, sizeof buf, 0)) > 0;) got.append(buf, n);
  ::close(stalled);
  EXPECT_NE(got.find("read time-out"), std::string::npos);
  EXPECT_EQ(site.sock().Stats().refused, 1u);
}

TEST(SockservTest, AServingProcessThatDiesBeforeTakingTheConnectionIsReplaced) {
  Site site;
  // A serving process that announces the class, receives the hand-over and dies.
  std::string error;
  // Connects straight to the link socket as a serving process would, with no transport Server
  // behind it.
  int fake = ConnectLink(site.link_path(), error);
  ASSERT_GE(fake, 0) << error;
  ASSERT_GT(SendPacket(fake, EncodeAnnounce({kEcho})), 0);
  ASSERT_TRUE(Eventually([&] { return site.sock().Stats().serving_processes == 1; }));
  site.Serve();  // a sound one beside it (links tie: the older gets the connection first)
  ASSERT_TRUE(Eventually([&] { return site.sock().Stats().serving_processes == 2; }));
  // This thread gets the first hand-over, closes both the passed connection and its link without
  // sending taken; the socket server must then pass the connection to the sound link.
  std::thread dying([&] {
    std::string packet;
    int fd = -1;
    // Waits up to 10 s for the hand-over packet; the client connection arrives as fd beside it.
    pollfd p{fake, POLLIN, 0};
    ::poll(&p, 1, 10000);
    ReceivePacket(fake, packet, fd);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ParseLinkMessage(packet).kind, LinkMessage::Kind::kHandOver);
    ::close(fd);
    ::close(fake);  // dies without "taken"
  });
  auto client = site.Client();
  EXPECT_NO_THROW(client->Open());
  dying.join();
  EXPECT_EQ(client->Call("Echo", {Variant("second try")})[0].as_text(), "second try");
  // The serving process answers the client before the socket server reads its "taken".
  EXPECT_TRUE(Eventually([&] { return site.sock().Stats().handed_over == 1u; }))
      << site.sock().Stats().handed_over;
}

TEST(SockservTest, ThousandsOfWaitingConnectionsDoNotHoldUpOthers) {
  // Raises the soft descriptor limit to the hard one, since both ends of every idle connection
  // live in this one process.
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  // Each idle connection holds two descriptors here, the client end and the accepted end, with 200
  // kept spare: a soft limit of 1024 gives (1024 - 200) / 2 = 412; large limits cap at 3000.
  const size_t kIdle = std::min<size_t>(3000, (r.rlim_cur - 200) / 2);
  SocketServerOptions o;
  o.max_pending = kIdle - 100;  // the first hundred make room for the last
  // The per-address limit equals the total, so only max_pending applies: with 3000 idle, the last
  // 100 each close the oldest waiting one, leaving 2900 pending, 100 evicted and none refused.
  o.max_pending_per_address = kIdle;
  Site site(o);
  site.Serve();
  std::vector<int> idle;
  for (size_t i = 0; i < kIdle; ++i) {
    int fd = RawConnect(site.port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  ASSERT_TRUE(Eventually([&] { return site.sock().Stats().accepted == kIdle; }));
  EXPECT_EQ(site.sock().Stats().pending, kIdle - 100);
  EXPECT_EQ(site.sock().Stats().evicted, 100u);
  EXPECT_EQ(site.sock().Stats().refused, 0u);
  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(Eventually([&] { return site.sock().Stats().pending == 0; }));
  auto client = site.Client();
  client->Open();
  EXPECT_EQ(client->Call("Echo", {Variant("after the crowd")})[0].as_text(), "after the crowd");
}

TEST(SockservTest, AClassThatCannotBeStartedIsRefusedAndLogged) {
  common::testing::TempDir dir;
  // Three executables failing differently: a missing path, a script exiting with status 3, and one
  // that runs 1 s without announcing, longer than the 500 ms start timeout.
  std::string failing = dir.file("failing");
  common::testing::WriteFile(failing, "#!/bin/sh\nexit 3\n");
  ::chmod(failing.c_str(), 0755);
  std::string silent = dir.file("silent");
  common::testing::WriteFile(silent, "#!/bin/sh\nexec sleep 1\n");
  ::chmod(silent.c_str(), 0755);
  struct Case {
    std::string local_server;
    std::string error;
  } cases[] = {
      {dir.file("missing"), "cannot be run"},
      {failing, "exited with status 3 before it served the class"},
      {silent, "did not announce the class within 500 ms"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    std::mutex mu;
    SocketServerOptions o;
    o.start_timeout_ms = 500;
    // A new Site for each case, so one case's failed start cannot put the next case's class in
    // back-off.
    Site site(o);
    RegistrationFile(site.registry()).Register(kStarted, c.local_server);
    auto client = site.Client(kStarted.prog_id);
    try {
      client->Open();
      ADD_FAILURE() << c.local_server << " served";
    } catch (const RemoteError& e) {
      // Every start failure shares this text, followed by the case's own reason.
      EXPECT_NE(std::string(e.what()).find("could not be started"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(site.sock().Stats().refused, 1u) << c.local_server;
  }
}

// A raw connection from `source`, another address of the loopback network.
int RawConnectFrom(uint16_t port, const char* source) {
  // Binding the source address before connect makes the server see the connection as from
  // `source`; port 0 in `from` lets the kernel pick the local port. EXPECT is used because gtest's
  // ASSERT needs a void function.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Log lines of a socket server, for counting (the event loop writes, the test reads).
struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
  // The sink captures this, so a LogLines must outlive the server it feeds; the tests declare it
  // before the Site.
  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
  }
  size_t Count(std::string_view part) {
    std::lock_guard lock(mu);
    size_t n = 0;
    // Counts lines containing part, each line at most once however often part appears in it.
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  // Returns the first matching line, or an empty string when none matches, so a later find on the
  // result fails.
  std::string Find(std::string_view part) {
    std::lock_guard lock(mu);
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return l;
    return {};
  }
};

TEST(SockservTest, OneAddressCannotFillTheWaitingListAndIsLoggedOnce) {
  LogLines log;
  SocketServerOptions o;
  o.max_pending_per_address = 50;
  o.log = log.Sink();
  Site site(o);
  site.Serve();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(RawConnectFrom(site.port(), "127.0.0.2"));
  ASSERT_TRUE(Eventually([&] { return site.sock().Stats().accepted == 300; }));
  EXPECT_EQ(site.sock().Stats().pending, 50u);
  EXPECT_EQ(site.sock().Stats().evicted, 250u);
  // The real client from another address is served meanwhile.
  auto client = site.Client();
  client->Open();
  EXPECT_EQ(client->Call("Echo", {Variant("served")})[0].as_text(), "served");
  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(Eventually([&] { return site.sock().Stats().pending == 0; }));
  // One line when the episode starts, one with the count when it has ended.
  ASSERT_TRUE(Eventually([&] { return log.Count("250 in all") == 1; }));
  EXPECT_EQ(log.Count("closed the oldest waiting connection"), 2u);
}

TEST(SockservTest, AStartedServerThatNeverAnnouncesIsEndedAndItsClassBacksOff) {
  common::testing::TempDir dir;
  const std::string pid_file = dir.file("pid");
  // Ignores SIGTERM, so only the SIGKILL after the grace ends it.
  const std::string stuck = dir.file("stuck");
  // The script also writes its pid to pid_file so the test can watch the process the socket server
  // started.
  common::testing::WriteFile(
      stuck, "#!/bin/sh\ntrap '' TERM\necho $$ > " + pid_file + "\nwhile :; do sleep 0.1; done\n");
  ::chmod(stuck.c_str(), 0755);
  LogLines log;
  SocketServerOptions o;
  o.start_timeout_ms = 300;
  o.kill_grace_ms = 400;
  o.log = log.Sink();
  Site site(o);
  RegistrationFile(site.registry()).Register(kStarted, stuck);
  auto open = [&] {
    try {
      site.Client(kStarted.prog_id)->Open();
      return std::string("served");
    } catch (const RemoteError& e) {
      return std::string(e.what());
    }
  };
  // Timeline: the start fails at about 300 ms, SIGTERM is ignored, and SIGKILL follows
  // kill_grace_ms, 400 ms, later.
  EXPECT_NE(open().find("did not announce the class within 300 ms"), std::string::npos);
  ASSERT_TRUE(Eventually([&] { return !common::testing::ReadFile(pid_file).empty(); }));
  const pid_t pid = std::stoi(common::testing::ReadFile(pid_file));
  // Signal 0 only probes; errno is read only when kill failed, and ESRCH means the process no
  // longer exists.
  auto ended = [&] { return ::kill(pid, 0) != 0 && errno == ESRCH; };
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ended());  // SIGTERM ignored, the grace not yet over
  EXPECT_TRUE(Eventually(ended));
  EXPECT_EQ(site.sock().Stats().killed, 1u);
  EXPECT_NE(log.Find("did not end on SIGTERM").find(std::to_string(pid)), std::string::npos);
  // Not started again at once: refused without a start.
  EXPECT_NE(open().find("trying again in"), std::string::npos);
  EXPECT_EQ(site.sock().Stats().started, 1u);
  // After the back-off it is started again; a second failure doubles the pause.
  std::this_thread::sleep_for(1100ms);
  EXPECT_NE(open().find("did not announce"), std::string::npos);
  EXPECT_EQ(site.sock().Stats().started, 2u);
  EXPECT_NE(log.Find("2 failed start(s) in a row").find("2000 ms"), std::string::npos);
  EXPECT_TRUE(Eventually([&] { return site.sock().Stats().killed == 2; }));
  // Each run of the script overwrites pid_file, so a different pid shows the second start is a new
  // process.
  ASSERT_TRUE(Eventually([&] { return std::stoi(common::testing::ReadFile(pid_file)) != pid; }));
  const pid_t second = std::stoi(common::testing::ReadFile(pid_file));
  // Stopping the server does not leave the one it is ending behind.
  site.sock().Stop();
  // The second process may still be within its kill grace when Stop runs; it must end anyway.
  EXPECT_TRUE(Eventually([&] { return ::kill(second, 0) != 0 && errno == ESRCH; }));
}

TEST(SockservServingOptionTest, ParsesTheServingSwitches) {
  // Covers a slash-prefixed, capitalised /Automation, a --linger whose value is the next argument,
  // and a --sockserv with its value inline.
  std::vector<std::string> args = {"/Automation", "--linger", "250", "--sockserv=/tmp/l.sock",
                                   "--other"};
  ServingMode m;
  for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(ParseServingOption(args, i, m)) << i;
  // Together the switches turn automation and sockserv on and listening off.
  EXPECT_TRUE(m.automation && m.sockserv && !m.listen);
  EXPECT_EQ(m.linger_ms, 250);
  EXPECT_EQ(m.link_path, "/tmp/l.sock");
  size_t other = 4;
  // An unknown switch returns false, leaving it to the caller.
  EXPECT_FALSE(ParseServingOption(args, other, m));
  std::vector<std::string> bad = {"--linger", "soon"};
  size_t i = 0;
  EXPECT_THROW(ParseServingOption(bad, i, m), std::invalid_argument);
  std::vector<std::string> bare = {"automation"};
  i = 0;
  // The same word without its prefix is not taken as a switch.
  EXPECT_FALSE(ParseServingOption(bare, i, m));
}

}  // namespace
}  // namespace remote::sockserv
