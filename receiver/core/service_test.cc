/*
 * Runs a ReceiverService on a loopback port picked by the system and talks to it with raw TCP
 * clients, checking only the first four bytes of the 32-byte greeting: "7000" means the client was
 * taken and "7999" means it was turned away. The service calls RecordingObserver from its own
 * threads, so the tests read snapshots of its lines. The service also changes state on those
 * threads, so WaitFor polls until a condition holds instead of checking once. The cases cover slot
 * choice, the watchdog, stop and force stop, start-up errors, the network filter, and the
 * watch-mark race.
 */
#include "receiver/core/service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/test_support.h"
#include "receiver/core/socket_io.h"

namespace receiver {
namespace {

using namespace std::chrono_literals;

// Lines are stored under mutex_ because service threads append while the test reads. Lines()
// returns a copy, so a test can iterate it while more lines arrive.
class RecordingObserver : public ServiceObserver {
 public:
  void OnSlotLogLine(int slot, const std::string& line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(slot, line);
  }
  // clears is atomic rather than guarded by mutex_, so the test can read it with load() while the
  // service counts.
  void OnSlotLogClear(int) override { ++clears; }
  void OnStatusChanged(int, int) override {}
  std::atomic<int> clears{0};
  std::vector<std::pair<int, std::string>> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

// A connected client socket; closes on destruction.
class Client {
 public:
  // When connect fails, fd_ stays -1. Greeting then gets nothing back from ReceiveExact and
  // returns an empty string, which the refused-connection check relies on.
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A 10-second receive timeout bounds every recv, so a greeting or close that never comes fails
    // the test instead of hanging it.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Client() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Reads the whole 32-byte frame so the next read starts after it. substr(0, 4) of a shorter
  // result returns what arrived, so no bytes gives "".
  std::string Greeting() { return ReceiveExact(fd_, 32).substr(0, 4); }
  // True when the server closed the connection (no further byte arrives).
  bool SeesClose() {
    char c;
    // recv returns 0 only on an orderly close. A timeout or error returns -1 and counts as not
    // closed.
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
};

template <typename Pred>
bool WaitFor(Pred pred) {
  // Polls 500 times at 10 ms, about five seconds, then makes one final check after the last sleep.
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

class DockrecvService : public ::testing::Test {
 protected:
  // Port 0 makes the system choose a free port, read back through ListeningPort(). Work folders
  // are created under the temporary dir_.
  ServiceOptions Options(int max_connect, int time_out = 60) {
    ServiceOptions o;
    o.server_ip = "127.0.0.1";
    o.listen_port = 0;
    o.max_connect_count = max_connect;
    o.max_time_out = time_out;
    o.program_folder = dir_.path();
    return o;
  }
  common::testing::TempDir dir_;
  RecordingObserver observer_;
  ReceiverService service_;
};

// Fills all three slots, checks that a fourth client is turned away, then frees slot 1 and checks
// that the next client reuses it, the lowest free slot, rather than a higher one.
TEST_F(DockrecvService, SlotsAreTakenLowestFirstAndEveryBusySlotTurnsAway) {
  service_.SetObserver(&observer_);
  ServiceOptions options = Options(3);
  options.max_connections_per_address = 3;  // every slot to the one test address
  ASSERT_TRUE(service_.Start(options).ok);
  const int port = service_.ListeningPort();
  ASSERT_GT(port, 0);
  auto c0 = std::make_unique<Client>(port);
  auto c1 = std::make_unique<Client>(port);
  auto c2 = std::make_unique<Client>(port);
  EXPECT_EQ(c0->Greeting(), "7000");
  EXPECT_EQ(c1->Greeting(), "7000");
  EXPECT_EQ(c2->Greeting(), "7000");
  ASSERT_TRUE(WaitFor([&] { return service_.ActiveCount() == 3; }));
  Client c3(port);
  EXPECT_EQ(c3.Greeting(), "7999");
  EXPECT_TRUE(c3.SeesClose());

  c1.reset();  // a short header ends slot 1's connection
  // Slot release happens on the service's thread after it sees the close, so the test waits for
  // it.
  ASSERT_TRUE(WaitFor([&] { return !service_.Slots()[1].in_use; }));
  EXPECT_EQ(service_.ActiveCount(), 2);
  Client c4(port);
  EXPECT_EQ(c4.Greeting(), "7000");
  ASSERT_TRUE(WaitFor([&] { return service_.Slots()[1].in_use; }));
  const SlotTable slots = service_.Slots();
  EXPECT_EQ(slots[1].work_dir, "tmprec/tmprec1/");
  EXPECT_EQ(slots[1].peer_address, "127.0.0.1");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "/tmprec/tmprec1"));
  EXPECT_FALSE(slots[3].in_use);

  // The first line of a connection, then "关闭连接" last.
  const auto lines = observer_.Lines();
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 only matches at the start, so this checks that the first log line begins
  // with the blank lines and the peer prefix.
  EXPECT_EQ(lines[0].second.rfind("\r\n\r\n★127.0.0.1:", 0), 0u) << lines[0].second;
  EXPECT_NE(lines[0].second.find("开始连接..."), std::string::npos);
  bool closed_line = false;
  // Any line of slot 1 that equals the close text counts, wherever it falls among the other slots'
  // lines.
  for (const auto& [slot, line] : lines) closed_line |= slot == 1 && line == "关闭连接";
  EXPECT_TRUE(closed_line);
}

TEST_F(DockrecvService, WatchdogClosesASilentClient) {
  service_.SetObserver(&observer_);
  // A one-second timeout lets the watchdog end a client that sends nothing after its greeting.
  ServiceOptions options = Options(2, /*time_out=*/1);
  options.autoclear = true;
  ASSERT_TRUE(service_.Start(options).ok);
  Client c(service_.ListeningPort());
  EXPECT_EQ(c.Greeting(), "7000");
  EXPECT_TRUE(c.SeesClose());  // within about a second, without a frame
  ASSERT_TRUE(WaitFor([&] { return service_.ActiveCount() == 0; }));
  ASSERT_TRUE(WaitFor(
      [&] { return !observer_.Lines().empty() && observer_.Lines().back().second == "关闭连接"; }));
  EXPECT_FALSE(service_.Slots()[0].in_use);
  EXPECT_TRUE(service_.IsListening());
  // Exactly one clear is expected, for the single connection that started.
  EXPECT_EQ(observer_.clears.load(), 1);  // autoclear empties the view first
}

TEST_F(DockrecvService, StopAsksWhileConnectedAndForceStopEndsEverything) {
  service_.SetObserver(&observer_);
  // Stop before any Start reports kNotListening rather than kStopped.
  EXPECT_EQ(service_.Stop(), StopResult::kNotListening);
  ASSERT_TRUE(service_.Start(Options(3)).ok);
  EXPECT_FALSE(service_.Start(Options(3)).ok);  // never a second listener
  const int port = service_.ListeningPort();
  Client c(port);
  EXPECT_EQ(c.Greeting(), "7000");
  ASSERT_TRUE(WaitFor([&] { return service_.ActiveCount() == 1; }));
  // A plain Stop is refused while a client is connected: listening and the active count are
  // unchanged.
  EXPECT_EQ(service_.Stop(), StopResult::kConnectionsActive);
  EXPECT_TRUE(service_.IsListening());
  EXPECT_EQ(service_.ActiveCount(), 1);

  service_.ForceStop();
  EXPECT_FALSE(service_.IsListening());
  EXPECT_EQ(service_.ActiveCount(), 0);
  EXPECT_TRUE(c.SeesClose());
  EXPECT_EQ(observer_.Lines().back().second, "关闭连接");
  // After ForceStop nothing listens on the port, so connect fails and the greeting comes back
  // empty.
  Client refused(port);
  EXPECT_EQ(refused.Greeting(), "");

  // Starting again works, with a fresh slot table.
  ASSERT_TRUE(service_.Start(Options(3)).ok);
  EXPECT_FALSE(service_.Slots()[0].in_use);
  EXPECT_EQ(service_.Stop(), StopResult::kStopped);
}

// Bad addresses are refused with one message. An address that parses but cannot be bound gets the
// other message. A second service on a port already in use gets the bind message plus the system's
// reason text.
TEST_F(DockrecvService, StartUpFailuresAreReturned) {
  struct Case {
    const char* address;
    const char* message;
  } cases[] = {
      {"1.2.3.256", "初始化出错，绑定IP地址非法！"},
      {"255.255.255.255", "初始化出错，绑定IP地址非法！"},
      {"not an address", "初始化出错，绑定IP地址非法！"},
      {"192.0.2.1", "初始化出错,无法绑定!"},  // not an address of this machine
  };
  for (const Case& c : cases) {
    ServiceOptions o = Options(1);
    o.server_ip = c.address;
    const StartResult r = service_.Start(o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message) << c.address;
    EXPECT_FALSE(service_.IsListening());
  }
  // A port in use.
  ASSERT_TRUE(service_.Start(Options(1)).ok);
  ReceiverService second;
  ServiceOptions o = Options(1);
  o.listen_port = service_.ListeningPort();
  const StartResult in_use = second.Start(o);
  EXPECT_EQ(in_use.message, "初始化出错,无法绑定!");
  EXPECT_EQ(in_use.reason,
            "127.0.0.1:" + std::to_string(o.listen_port) + ": Address already in use");
  // An empty address and root folder are filled in.
  const ServiceOptions in_force = service_.Options();
  EXPECT_EQ(in_force.server_ip, "127.0.0.1");
  EXPECT_EQ(in_force.file_path, dir_.path() + "/UpFiles/");
}

// The network filter acts before the greeting and before a slot is taken, so an outsider only sees
// the close.
TEST_F(DockrecvService, ClientsFromOtherNetworksAreClosedBeforeTheGreeting) {
  ServiceOptions o = Options(1);
  o.allowed_networks = "10.0.0.0/8";
  ASSERT_TRUE(service_.Start(o).ok);
  {
    Client outsider(service_.ListeningPort());  // from 127.0.0.1
    EXPECT_TRUE(outsider.SeesClose());          // no "7000", no "7999"
  }
  EXPECT_EQ(service_.ActiveCount(), 0);  // it took no slot
  EXPECT_FALSE(service_.Slots()[0].in_use);
  service_.ForceStop();

  o.allowed_networks = "10.0.0.0/8 127.0.0.0/8";
  ASSERT_TRUE(service_.Start(o).ok);
  Client local(service_.ListeningPort());
  EXPECT_EQ(local.Greeting(), "7000");
  service_.ForceStop();

  // A prefix length of 40 exceeds the 32 bits of an IPv4 address, so Start fails and names the
  // offending item.
  o.allowed_networks = "10.0.0.0/8, 127.0.0.1/40";
  const StartResult bad = service_.Start(o);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.message, "初始化出错，允许连接的网络设置有误：127.0.0.1/40");
  EXPECT_FALSE(service_.IsListening());
}

// TickWatchMark only raises a mark that is above 0. A WatchMark sets the mark to 1 and resets it
// to 0 when it goes out of scope.
TEST(DockrecvWatchMark, TickNeverOverwritesAReset) {
  std::atomic<int32_t> mark{0};
  EXPECT_EQ(TickWatchMark(mark), 0);
  EXPECT_EQ(mark.load(), 0);
  {
    WatchMark watched(&mark);
    EXPECT_EQ(mark.load(), 1);
    EXPECT_EQ(TickWatchMark(mark), 2);
    EXPECT_EQ(TickWatchMark(mark), 3);
  }
  EXPECT_EQ(mark.load(), 0);
  EXPECT_EQ(TickWatchMark(mark), 0);

  // A worker toggling its mark while the watchdog ticks: the last word is the worker's.
  std::atomic<bool> done{false};
  // Ticks as fast as possible while the main thread creates and destroys WatchMarks, to provoke a
  // tick that lands between the set and the reset.
  std::thread watchdog([&] {
    while (!done.load()) TickWatchMark(mark);
  });
  // Each iteration sets the mark to 1 and back to 0. A tick's compare-exchange only succeeds
  // against the positive value it read, so it cannot replace the 0.
  for (int i = 0; i < 100000; ++i) {
    WatchMark watched(&mark);
  }
  EXPECT_EQ(mark.load(), 0);
  // Repeated reads while the watchdog thread still runs show that no late tick raises a reset
  // mark.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(mark.load(), 0);
  done.store(true);
  watchdog.join();
  EXPECT_EQ(mark.load(), 0);
}

}  // namespace
}  // namespace receiver
