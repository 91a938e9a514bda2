// Transport server and client end to end on loopback: calls, variants, errors, sessions.
#include "remote/transport/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "remote/transport/frame.h"
#include "remote/transport/message.h"
#include "remote/transport/test_server.h"

namespace remote {
namespace {

using namespace std::chrono_literals;

// The class the test server offers; clients ask for it by prog_id by default and by clsid in one
// test.
const ClassInfo kEcho{"Test.Echo", "{6F1D0D7A-1B2C-4D3E-8F90-A1B2C3D4E5F6}", "Echo Object"};

// One instance is shared by every module of a server through the pointer each EchoModule gets;
// atomics because sessions run on the server's threads.
struct Counters {
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> running{0};      // calls in progress, over all modules
  // Fed from the per-module busy_ count, so it stays at 1 while each session's calls run one after
  // another.
  std::atomic<int> max_running{0};  // peak of `running` inside one module
};

class EchoModule : public Module {
 public:
  explicit EchoModule(Counters* c) : c_(c) {
    // After the name and dispatch id comes the argument count the server checks (Echo called with
    // none is refused), then the number of results the handler fills.
    RegisterOperation({"Echo", 1, 1, 1}, [](const auto& in, auto& out) { out[0] = in[0]; });
    RegisterOperation({"Split", 2, 1, 2}, [](const auto& in, auto& out) {
      const std::string& t = in[0].as_text();
      // Halves by byte length, with the odd byte going to the second half: "abcd" gives "ab" and
      // "cd", "abc" gives "a" and "bc".
      out[0] = t.substr(0, t.size() / 2);
      out[1] = t.substr(t.size() / 2);
    });
    RegisterOperation({"Fail", 3, 0, 1},
                      [](const auto&, auto&) { throw std::runtime_error("stock is locked"); });
    RegisterOperation({"Sleep", 4, 1, 1}, [this](const auto& in, auto& out) {
      // busy_ counts calls in progress in this module only, while running counts them over all
      // modules and is read by Running and by the tests.
      int now = ++busy_;
      if (now > c_->max_running) c_->max_running = now;
      ++c_->running;
      std::this_thread::sleep_for(std::chrono::milliseconds(in[0].as_int()));
      --c_->running;
      --busy_;
      out[0] = "slept";
    });
    // Lets another session see a Sleep running in a different module.
    RegisterOperation({"Running", 5, 0, 1},
                      [this](const auto&, auto& out) { out[0] = c_->running.load(); });
  }
  void OnCreate() override { ++c_->created; }
  void OnDestroy() override { ++c_->destroyed; }
  std::vector<std::string> ProviderNames() override { return {"tmp_dsp", "bwl_dsp"}; }
  GetRecordsResult GetRecords(const GetRecordsRequest& r) override {
    // The RemoteError message must arrive at the client word for word.
    if (r.provider != "tmp_dsp") throw RemoteError("unknown provider '" + r.provider + "'");
    GetRecordsResult res;
    res.packet.fields.push_back({"sql", FieldType::kText, 200});
    // One text row per parameter's text, then one for the command text, so one parameter gives
    // records_out 2.
    for (const auto& p : r.params)
      res.packet.rows.push_back({RowState::kUnchanged, {p.value.ToText()}});
    res.packet.rows.push_back({RowState::kUnchanged, {db::Value(r.command_text)}});
    res.records_out = static_cast<int>(res.packet.rows.size());
    res.owner_data = r.owner_data;
    return res;
  }
  // The other requests hand back what they received, changed in a recognisable way.
  ApplyUpdatesResult ApplyUpdates(const ApplyUpdatesRequest& r) override {
    ApplyUpdatesResult res;
    // Fixed values that the test compares field by field.
    res.error_count = r.max_errors;
    res.committed = true;
    res.errors.push_back({1, "row " + r.provider, 2627, 0, 3});
    res.changes = r.delta;
    res.changed_rows = {0};
    res.owner_data = r.owner_data;
    return res;
  }
  std::vector<RequestParam> GetParams(const std::string& provider, Variant& owner) override {
    owner = Variant("owner of " + provider);
    // The test reads the second entry's first number as its direction, 2.
    return {{"aFwzh", Variant("%"), 0, 0}, {"aWtsh", Variant::MakeNull(), 2, 1}};
  }
  Variant DataRequest(const std::string& provider, const Variant& data) override {
    return Variant(Variant::Array{Variant(provider), data});
  }
  Variant RowRequest(const std::string&, const DataPacket& row, int type, Variant& owner) override {
    owner = Variant(type);
    return Variant(row);
  }
  void Execute(const std::string& provider, const std::string& command,
               std::vector<RequestParam>& params, Variant& owner) override {
    params.push_back({"ran", Variant(provider + ": " + command), 1, 0});
    owner = Variant(true);
  }

 private:
  Counters* c_;
  std::atomic<int> busy_{0};
};

// Polls every 5 ms and tests cond once more after the deadline, so a condition met just at the
// limit still counts.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

// A raw socket speaking frames by hand.
int RawConnect(uint16_t port) {
  // A failed connect is reported through EXPECT_EQ but the descriptor is still returned. The 5 s
  // receive timeout keeps ReadToEnd from waiting forever.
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

// Reads until the server closes; returns what it sent.
std::string ReadToEnd(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    // 0 means the server closed and a negative result means an error or the receive timeout;
    // either ends the read.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::vector<uint8_t> HelloBytes() {
  // The first message the server requires. An empty intercept asks for plain frames, as the
  // intercept test shows.
  return SerializeMessage(Json{{"v", 1}, {"class", kEcho.prog_id}, {"intercept", ""}});
}

std::vector<uint8_t> CallBytes(const std::string& name, const std::vector<Variant>& args) {
  Json a = Json::array();
  for (const auto& v : args) a.push_back(VariantToJson(v));
  // A call by name, with dispatch id 0.
  return SerializeMessage(Json{{"op", 1}, {"name", name}, {"dispid", 0}, {"args", a}});
}

void SendFrames(int fd, const std::vector<std::pair<FrameKind, std::vector<uint8_t>>>& frames) {
  FrameCodec codec(false, kDefaultMaxFrameBytes);
  std::vector<uint8_t> out;
  // Every frame goes into one buffer, which is sent with a single send.
  for (const auto& [kind, bytes] : frames) codec.Encode(kind, bytes.data(), bytes.size(), out);
  ASSERT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
}

class RemoteServerTest : public ::testing::Test {
 protected:
  Counters counters;
  // Every test gets a fresh server whose modules all share this fixture's counters.
  testing::TestServer server{kEcho, [this] { return std::make_unique<EchoModule>(&counters); }};
};

DataPacket SamplePacket() {
  // Two fields, an unchanged row, and an inserted row with a null second value, plus a property,
  // used for packet round trips.
  DataPacket p;
  p.fields.push_back({"sql", FieldType::kText, 100});
  p.fields.push_back({"n", FieldType::kInt32});
  p.rows.push_back({RowState::kUnchanged, {db::Value("select 1"), db::Value(7)}});
  p.rows.push_back({RowState::kInserted, {db::Value("update t set a='b'"), db::Value()}});
  p.properties["table"] = "t_sql";
  return p;
}

TEST_F(RemoteServerTest, EchoesEveryVariantKind) {
  auto c = server.Client();
  db::DateTime t{2026, 4, 15, 13, 5, 9, 250};
  // 200,000 bytes of one letter.
  std::string big(200000, 'x');  // compressed on the wire
  // Covers empty and null, the smallest int32, a tiny double, non-ASCII text, a nested array, a
  // packet and the large text.
  std::vector<Variant> values = {
      Variant(),
      Variant::MakeNull(),
      Variant(true),
      Variant(int32_t{-2147483647 - 1}),
      Variant(1.5e-300),
      Variant("维修 text"),
      Variant(t),
      Variant(db::Bytes{0, 1, 2, 255}),
      Variant(Variant::Array{Variant("TRUE"), Variant(int32_t{3}),
                             Variant(Variant::Array{Variant::MakeNull()})}),
      Variant(SamplePacket()),
      Variant(big),
  };
  for (const Variant& v : values) {
    auto out = c->Call("Echo", {v});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0] == v) << static_cast<int>(v.kind());
  }
}

TEST_F(RemoteServerTest, CallsByNameWithoutCaseAndByDispatchId) {
  auto c = server.Client();
  // Names match without case ("sPLIT" finds Split); dispatch ids 2 and 1 reach Split and Echo.
  EXPECT_EQ(c->Call("sPLIT", {Variant("abcd")}), (std::vector<Variant>{"ab", "cd"}));
  EXPECT_EQ(c->CallById(2, {Variant("xyz1")}), (std::vector<Variant>{"xy", "z1"}));
  EXPECT_EQ(c->CallById(1, {Variant(int32_t{5})})[0].as_int(), 5);
}

TEST_F(RemoteServerTest, ErrorsReachTheClientAndTheSessionGoesOn) {
  auto c = server.Client();
  struct Case {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {[&] { c->Call("Fail", {}); }, "stock is locked"},
      {[&] { c->Call("NoSuchOp", {}); }, "unknown operation 'NoSuchOp'"},
      {[&] { c->CallById(999, {}); }, "unknown operation with dispatch id 999"},
      {[&] { c->Call("Echo", {}); }, "operation 'Echo' takes 1 argument(s), 0 given"},
      {[&] { c->GetRecords({.provider = "nope"}); }, "unknown provider 'nope'"},
  };
  // Each error must arrive as a RemoteError with this exact text, and the same session must still
  // answer a lowercase echo afterwards.
  for (const Case& k : cases) {
    try {
      k.call();
      // ADD_FAILURE rather than FAIL, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << k.message;
    } catch (const RemoteError& e) {
      EXPECT_EQ(e.what(), k.message);
    }
    EXPECT_TRUE(c->is_open());
    EXPECT_EQ(c->Call("echo", {Variant("still here")})[0].as_text(), "still here");
  }
}

TEST_F(RemoteServerTest, ProviderRequestsTravelTyped) {
  auto c = server.Client();
  EXPECT_EQ(c->ProviderNames(), (std::vector<std::string>{"tmp_dsp", "bwl_dsp"}));
  GetRecordsRequest r;
  r.provider = "tmp_dsp";
  r.command_text = "select mc from cssz where bh='wf'";
  // The parameter text and the command text come back as rows 0 and 1.
  r.params.push_back({"fwzh", Variant("000123")});
  r.owner_data = Variant(int32_t{9});
  GetRecordsResult res = c->GetRecords(r);
  ASSERT_EQ(res.packet.rows.size(), 2u);
  EXPECT_EQ(res.packet.rows[0].values[0].as_text(), "000123");
  EXPECT_EQ(res.packet.rows[1].values[0].as_text(), r.command_text);
  EXPECT_EQ(res.records_out, 2);
  EXPECT_EQ(res.owner_data.as_int(), 9);
}

TEST_F(RemoteServerTest, TheOtherRequestsRoundTrip) {
  auto c = server.Client();
  ApplyUpdatesRequest u;
  u.provider = "update_wts_dsp";
  u.delta = SamplePacket();
  // A modified row with original values, so the echoed delta checks that originals travel too.
  u.delta.rows[0].state = RowState::kModified;
  u.delta.rows[0].original = {db::Value("select 0"), db::Value(6)};
  u.max_errors = 4;
  u.owner_data = Variant("o");
  ApplyUpdatesResult ur = c->ApplyUpdates(u);
  EXPECT_EQ(ur.error_count, 4);
  EXPECT_TRUE(ur.committed);
  ASSERT_EQ(ur.errors.size(), 1u);
  EXPECT_EQ(ur.errors[0].message, "row update_wts_dsp");
  EXPECT_EQ(ur.errors[0].row_index, 1);
  EXPECT_EQ(ur.errors[0].error_code, 2627);
  EXPECT_EQ(ur.errors[0].detail_row, 3);
  EXPECT_TRUE(Variant(ur.changes) == Variant(u.delta));
  EXPECT_EQ(ur.changed_rows, std::vector<int>{0});
  EXPECT_EQ(ur.owner_data.as_text(), "o");

  Variant owner;
  auto params = c->GetParams("update_wts_dsp", owner);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[1].name, "aWtsh");
  EXPECT_TRUE(params[1].value.is_null());
  EXPECT_EQ(params[1].direction, 2);
  EXPECT_EQ(owner.as_text(), "owner of update_wts_dsp");

  Variant d = c->DataRequest("p", Variant(int32_t{5}));
  EXPECT_TRUE(d == Variant(Variant::Array{Variant("p"), Variant(int32_t{5})}));

  Variant row_owner;
  Variant row = c->RowRequest("p", SamplePacket(), 3, row_owner);
  EXPECT_TRUE(row == Variant(SamplePacket()));
  EXPECT_EQ(row_owner.as_int(), 3);

  std::vector<RequestParam> exec_params = {{"x", Variant(int32_t{1})}};
  Variant exec_owner;
  c->Execute("tmp_dsp", "delete from t_sql", exec_params, exec_owner);
  ASSERT_EQ(exec_params.size(), 2u);
  EXPECT_EQ(exec_params[1].value.as_text(), "tmp_dsp: delete from t_sql");
  EXPECT_TRUE(exec_owner.as_bool());
}

TEST_F(RemoteServerTest, CallsOfOneSessionAreSerialisedWhileSessionsRunInParallel) {
  auto a = server.Client();
  auto b = server.Client();
  // Two calls on one connection from two threads: the second waits for the first.
  auto t0 = std::chrono::steady_clock::now();
  auto f1 =
      std::async(std::launch::async, [&] { return a->Call("Sleep", {Variant(int32_t{300})}); });
  auto f2 =
      std::async(std::launch::async, [&] { return a->Call("Sleep", {Variant(int32_t{300})}); });
  // Meanwhile the other session answers at once and sees a call running elsewhere.
  ASSERT_TRUE(WaitFor([&] { return counters.running.load() > 0; }));
  auto tb = std::chrono::steady_clock::now();
  EXPECT_GE(b->Call("Running", {})[0].as_int(), 1);
  // b is answered quickly even while a's calls sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - tb, 250ms);
  f1.get();
  f2.get();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 600ms);
  EXPECT_EQ(counters.max_running.load(), 1);
}

TEST_F(RemoteServerTest, ModulesLiveFromConnectToDisconnectAndServerStop) {
  {
    auto c = server.Client();
    EXPECT_EQ(counters.created.load(), 1);  // before the handshake's answer
    EXPECT_EQ(counters.destroyed.load(), 0);
    EXPECT_EQ(server.server().ActiveSessions(), 1u);
  }
  // Destruction follows the disconnect asynchronously, hence the wait.
  ASSERT_TRUE(WaitFor([&] { return counters.destroyed.load() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return server.server().ActiveSessions() == 0; }));

  // A client that vanishes in the middle of a call: the call finishes, then OnDestroy.
  {
    // Hello and call go out in one write, then the socket closes mid-call; running being 0 once
    // destroyed reaches 2 shows the call ended before OnDestroy.
    int fd = RawConnect(server.port());
    SendFrames(fd, {{FrameKind::kHello, HelloBytes()},
                    {FrameKind::kRequest, CallBytes("Sleep", {Variant(int32_t{200})})}});
    ASSERT_TRUE(WaitFor([&] { return counters.running.load() == 1; }));
    ::close(fd);
  }
  ASSERT_TRUE(WaitFor([&] { return counters.destroyed.load() == 2; }));
  EXPECT_EQ(counters.running.load(), 0);

  auto c1 = server.Client();
  auto c2 = server.Client();
  // 1 + 1 from the sessions above plus c1 and c2.
  EXPECT_EQ(counters.created.load(), 4);
  // Stop destroys the modules before it returns, so no wait is needed.
  server.server().Stop();
  EXPECT_EQ(counters.destroyed.load(), 4);
  EXPECT_EQ(server.server().ActiveSessions(), 0u);
  EXPECT_THROW(c1->Call("Echo", {Variant(1)}), RemoteError);
}

TEST_F(RemoteServerTest, SessionCountHookSeesFirstAndLastModule) {
  Counters local;
  std::mutex mu;
  std::vector<size_t> counts;
  ServerOptions o;
  // Called with the new number of sessions; one client gives 1 on connect and 0 on disconnect.
  o.on_session_count = [&](size_t n) {
    std::lock_guard lock(mu);
    counts.push_back(n);
  };
  // A separate server with its own options and counters, so the fixture's server does not feed
  // this hook.
  testing::TestServer s(
      kEcho, [&] { return std::make_unique<EchoModule>(&local); }, o);
  { auto c = s.Client(); }
  ASSERT_TRUE(WaitFor([&] { return local.destroyed.load() == 1; }));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return counts.size() == 2;
  }));
  EXPECT_EQ(counts, (std::vector<size_t>{1, 0}));
}

TEST_F(RemoteServerTest, UnknownOrUnregisteredClassesAreRefused) {
  ConnectionOptions o;
  EXPECT_EQ(server.Client(kEcho.clsid)->Call("Echo", {Variant("by clsid")})[0].as_text(),
            "by clsid");
  try {
    server.Client("Test.Missing");
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("class 'Test.Missing' is not available"),
              std::string::npos)
        << e.what();
  }
  // Setting the class's "Sockets" value to "0" refuses creation over sockets; unregistering the
  // class refuses it too.
  server.registration().SetValue(kEcho.prog_id, "Sockets", "0");
  try {
    server.Client();
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("may not be created through sockets"), std::string::npos)
        << e.what();
  }
  server.registration().Unregister(kEcho.clsid);
  EXPECT_THROW(server.Client(), RemoteError);
  // Only the clsid client created a module; refused clients never get one.
  EXPECT_EQ(counters.created.load(), 1);
}

TEST_F(RemoteServerTest, AnotherInterceptIsRefusedClearly) {
  ConnectionOptions o;
  o.intercept = "intrcpt.Encryptor";
  try {
    // An intercept the server does not know is refused with the intercept's name in the message.
    server.Client("", o);
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("intercept 'intrcpt.Encryptor' is not available"),
              std::string::npos)
        << e.what();
  }
  o.intercept = "";  // no intercept: plain frames
  EXPECT_EQ(
      server.Client("", o)->Call("Echo", {Variant(std::string(5000, 'a'))})[0].as_text().size(),
      5000u);
  o.intercept = kCompressorGuid;  // the intercept by its class id
  EXPECT_TRUE(server.Client("", o)->is_open());
}

TEST_F(RemoteServerTest, BadFramesCloseThatSessionOnly) {
  auto good = server.Client();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"oversize", {0x7f, 0xff, 0xff, 0xff, 1, 0}, "exceeds the limit"},
      {"too short", {0, 0, 0, 1, 1}, "malformed frame"},
      {"unknown kind", {0, 0, 0, 2, 99, 0}, "unknown kind"},
      {"bad compression", {0, 0, 0, 5, 1, 1, 1, 2, 3}, "compressed payload"},
      {"hello not CBOR", {0, 0, 0, 4, 1, 0, 0xff, 0xff}, "malformed message"},
      {"request first", {0, 0, 0, 3, 3, 0, 0xa0}, "must begin with a hello"},
  };
  // Each case uses its own raw connection and expects the reason text in the server's answer
  // before it closes; the good client must stay unaffected.
  for (const Case& k : cases) {
    int fd = RawConnect(server.port());
    ASSERT_EQ(::send(fd, k.bytes.data(), k.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(k.bytes.size()));
    ::shutdown(fd, SHUT_WR);
    std::string answer = ReadToEnd(fd);  // an error frame, then the close
    ::close(fd);
    EXPECT_NE(answer.find(k.reason), std::string::npos) << k.name << ": " << answer;
  }
  EXPECT_EQ(good->Call("Echo", {Variant("fine")})[0].as_text(), "fine");
}

TEST_F(RemoteServerTest, OversizeFrameClosesThatSessionOnly) {
  ServerOptions o;
  o.max_frame_bytes = 1 << 20;
  Counters local;
  testing::TestServer s(
      kEcho, [&] { return std::make_unique<EchoModule>(&local); }, o);
  auto good = s.Client();
  ConnectionOptions big;
  // No intercept means plain frames, so the 2 MiB text travels uncompressed and is above the
  // server's 1 MiB limit, though within this client's 8 MiB.
  big.intercept = "";
  big.max_frame_bytes = 8 << 20;
  auto victim = s.Client("", big);
  try {
    victim->Call("Echo", {Variant(std::string(2 << 20, 'z'))});
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("exceeds the limit"), std::string::npos) << e.what();
  }
  // The refused session's module is destroyed while the good session keeps its own.
  ASSERT_TRUE(WaitFor([&] { return local.destroyed.load() == 1; }));
  EXPECT_THROW(victim->Call("Echo", {Variant("again")}), RemoteError);
  EXPECT_FALSE(victim->is_open());
  EXPECT_EQ(good->Call("Echo", {Variant("fine")})[0].as_text(), "fine");
  EXPECT_EQ(s.server().ActiveSessions(), 1u);
  // Our own message above our limit is refused before anything is sent.
  EXPECT_THROW(good->Call("Echo", {Variant(std::string(65u << 20, 'z'))}), FrameTooLargeError);
  EXPECT_TRUE(good->is_open());
}

TEST_F(RemoteServerTest, MalformedRequestBodiesAnswerAnErrorAndTheSessionGoesOn) {
  // Two bad requests after a valid hello must each be answered with an error, and both answers
  // arrive in one read before the close.
  int fd = RawConnect(server.port());
  SendFrames(fd, {{FrameKind::kHello, HelloBytes()},
                  {FrameKind::kRequest, {0xbf, 0x61}},  // truncated CBOR
                  {FrameKind::kRequest, SerializeMessage(Json{{"op", 77}})}});
  ::shutdown(fd, SHUT_WR);
  std::string answer = ReadToEnd(fd);
  ::close(fd);
  EXPECT_NE(answer.find("malformed message"), std::string::npos) << answer;
  EXPECT_NE(answer.find("unknown request 77"), std::string::npos) << answer;
  // The module is destroyed only after shutdown ends the session.
  EXPECT_TRUE(WaitFor([&] { return counters.destroyed.load() == 1; }));
}

TEST_F(RemoteServerTest, ConnectionsBeyondTheLimitAreRefused) {
  ServerOptions o;
  o.max_modules = 2;
  Counters local;
  testing::TestServer s(
      kEcho, [&] { return std::make_unique<EchoModule>(&local); }, o);
  auto a = s.Client();
  auto b = s.Client();
  try {
    s.Client();
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("the server is busy"), std::string::npos) << e.what();
  }
  // A slot opens only once the server has seen b close, hence the wait on OpenConnections.
  b.reset();
  ASSERT_TRUE(WaitFor([&] { return s.server().OpenConnections() == 1; }));
  EXPECT_TRUE(s.Client()->is_open());
}

TEST_F(RemoteServerTest, AcceptsOnAnInheritedListeningSocket) {
  // Bound to port 0 so the system picks a free port, which getsockname then reads back.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ServerOptions o;
  o.listen_fd = fd;
  Counters local;
  testing::TestServer s(
      kEcho, [&] { return std::make_unique<EchoModule>(&local); }, o);
  // The server must use the given socket rather than opening its own.
  EXPECT_EQ(s.port(), ntohs(sa.sin_port));
  EXPECT_EQ(s.Client()->Call("Echo", {Variant("inherited")})[0].as_text(), "inherited");
}

TEST_F(RemoteServerTest, StalledFrameTimesOutAndClosesTheSession) {
  ServerOptions o;
  // The 200 ms handshake timeout has to close the stalled connection well within 3 s.
  o.handshake_timeout_ms = 200;
  Counters local;
  testing::TestServer s(
      kEcho, [&] { return std::make_unique<EchoModule>(&local); }, o);
  int fd = RawConnect(s.port());
  uint8_t partial[] = {0, 0, 0, 10, 1};  // a hello that never completes
  ::send(fd, partial, sizeof partial, MSG_NOSIGNAL);
  auto t0 = std::chrono::steady_clock::now();
  ReadToEnd(fd);
  ::close(fd);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // No module exists because the hello never completed.
  EXPECT_EQ(local.created.load(), 0);
}

}  // namespace
}  // namespace remote
