// Connection: opening through the server list, time-outs, host and address.
#include "remote/client/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "remote/transport/test_server.h"

namespace remote {
namespace {

using namespace std::chrono_literals;

// The class the test server hosts; Make() names it only by its ProgID, so each open has to pass
// the server's class check.
const ClassInfo kEcho{"Test.ListEcho", "{0B7C0A57-6A0B-4C55-9E1B-2F1E0D9C8B7A}", "Echo"};

class EchoModule : public Module {
 public:
  EchoModule() {
    // Echo copies its first argument to its first out value, so a call's result proves the whole
    // round trip went through the accepted host.
    RegisterOperation({"Echo", 1, 1, 1}, [](const auto& in, auto& out) { out[0] = in[0]; });
  }
};

// A socket that listens on a free loopback port and never accepts or answers.
class SilentListener {
 public:
  // sin_port stays 0 from the zero-initialised sockaddr_in, so bind lets the kernel pick a free
  // port, which getsockname then reads back; listen queues incoming connects without ever
  // accepting them, so a TCP connect succeeds but no welcome ever arrives.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 8);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
};

class RemoteConnectionTest : public ::testing::Test {
 protected:
  testing::TestServer server{kEcho, [] { return std::make_unique<EchoModule>(); }};

  // Short connect and handshake time-outs keep the tests that expect a failing entry from waiting
  // the default 5 and 30 seconds.
  std::unique_ptr<Connection> Make() {
    ConnectionOptions o;
    o.server_name = kEcho.prog_id;
    o.connect_timeout_ms = 2000;
    o.handshake_timeout_ms = 2000;
    return std::make_unique<Connection>(o);
  }
};

TEST_F(RemoteConnectionTest, FirstHostRefusesSecondAccepts) {
  auto c = Make();
  // The server listens on 127.0.0.1 only: 127.0.0.2 refuses the connection.
  c->ConfigureServerList("127.0.0.2/127.0.0.1/", server.port());
  c->Open();
  EXPECT_EQ(c->host(), "127.0.0.1");
  EXPECT_EQ(c->address(), "127.0.0.1");
  EXPECT_TRUE(c->servers().entries()[0].failed);
  EXPECT_FALSE(c->servers().entries()[1].failed);
  EXPECT_EQ(c->Call("Echo", {Variant("ok")})[0].as_text(), "ok");

  // A failed entry is skipped until the list is configured again.
  c->Close();
  // Entry 0 is still marked failed from the first Open(), so this open goes straight to the second
  // entry.
  c->Open();
  EXPECT_EQ(c->host(), "127.0.0.1");
  // Reconfiguring closes the open connection and rebuilds the list, which clears the failed mark
  // on the refusing entry.
  c->ConfigureServerList("127.0.0.2/127.0.0.1/", server.port());
  EXPECT_FALSE(c->is_open());
  EXPECT_FALSE(c->servers().entries()[0].failed);
}

TEST_F(RemoteConnectionTest, HostNamesConnectByNameWithoutAnAddress) {
  auto c = Make();
  c->ConfigureServerList("localhost/", server.port());
  try {
    c->Open();
  } catch (const RemoteError& e) {
    // Name resolution depends on the machine, so a failure to reach the server by name skips the
    // test rather than failing it.
    GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 here: " << e.what();
  }
  EXPECT_EQ(c->host(), "localhost");
  // A host-name entry connects by name, so no numeric address is recorded for it.
  EXPECT_EQ(c->address(), "");
}

TEST_F(RemoteConnectionTest, EmptyEntriesAreSkipped) {
  auto c = Make();
  // A leading slash and a doubled slash both make empty entries, which Open() passes over to reach
  // 127.0.0.1.
  for (const char* list : {"/127.0.0.1/", "127.0.0.2//127.0.0.1/"}) {
    c->ConfigureServerList(list, server.port());
    ASSERT_NO_THROW(c->Open()) << list;
    EXPECT_EQ(c->host(), "127.0.0.1") << list;
    c->Close();
  }
  // Lists with no host at all must fail with the "no server in the list" message rather than open
  // anything.
  for (const char* list : {"", "/", "//"}) {
    c->ConfigureServerList(list, server.port());
    try {
      c->Open();
      FAIL() << "opened through " << c->host();
    } catch (const RemoteError& e) {
      EXPECT_NE(std::string(e.what()).find("no server in the list"), std::string::npos) << e.what();
    }
  }
}

TEST_F(RemoteConnectionTest, SilentListenerTimesOutInsteadOfHanging) {
  SilentListener silent;
  auto c = Make();
  // The connect itself succeeds against the backlog, so only this 300 ms handshake time-out can
  // end the wait.
  c->options().handshake_timeout_ms = 300;
  c->ConfigureServerList("127.0.0.1/", silent.port());
  auto t0 = std::chrono::steady_clock::now();
  try {
    c->Open();
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("no answer to the handshake"), std::string::npos)
        << e.what();
  }
  // Three seconds is well above the 300 ms handshake time-out but far below a hang on the default
  // read time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_TRUE(c->servers().entries()[0].failed);
}

TEST_F(RemoteConnectionTest, ReplyTimeOutClosesTheConnection) {
  // A server whose operation outlasts the client's read time-out.
  ClassInfo slow{"Test.Slow", "{4D5E6F70-8192-4A3B-9C4D-5E6F708192A3}", "Slow"};
  testing::TestServer s(slow, [] {
    auto m = std::make_unique<Module>();
    // Wait sleeps 600 ms, four times the client's 150 ms read time-out, so the reply always
    // arrives too late.
    m->RegisterOperation({"Wait", 1, 0, 1}, [](const auto&, auto& out) {
      std::this_thread::sleep_for(600ms);
      out[0] = true;
    });
    return m;
  });
  ConnectionOptions o;
  o.read_timeout_ms = 150;
  auto c = s.Client("", o);
  // The read time-out is a transport failure, so it closes the connection instead of leaving it
  // open.
  EXPECT_THROW(c->Call("Wait", {}), RemoteError);
  EXPECT_FALSE(c->is_open());
  // The second call fails because the connection is now closed, not because of another time-out.
  EXPECT_THROW(c->Call("Wait", {}), RemoteError);
}

}  // namespace
}  // namespace remote
