// The Ledgerwell host end to end: the real program headless in a scratch program folder with
// a clock that starts where the test needs it, stand-in outside programs, a local HTTP server
// for the report, and dataserver standing in for the sibling server of the upgrade.
//
//   appserver_host_integration_test --ledgerwell <path> --dataserver <path>
#include <arpa/inet.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "appserver/host/fake_host_ui.h"
#include "appserver/host/upgrade.h"
#include "appserver/testing/ledgerwell_process.h"
#include "appserver/testing/station_fixture.h"
#include "common/ini_file.h"

namespace appserver {
namespace {

namespace fs = std::filesystem;
using testing::LedgerwellProcess;

// Filled by main from the command line: the host program to run and the sibling server binary.
// When either is empty, main prints the usage line and returns 2 before any test runs.
std::string g_ledgerwell;
std::string g_dataserver;

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The shebang line is prepended so the file can be run directly. owner_all replaces every
// permission bit, so the script is readable, writable and runnable by its owner only.
void WriteScript(const std::string& path, const std::string& body) {
  common::testing::WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// Waits (at most `ms`) until `done` holds.
bool Eventually(const std::function<bool()>& done, int ms = 10000) {
  // Polls every 50 ms, so the default 10000 ms allows at most 200 sleeps. The check after the loop
  // is a fresh call, so a condition that turns true during the last sleep is still reported true.
  for (int waited = 0; waited < ms && !done(); waited += 50) Sleep(50);
  return done();
}

// ---- address queries ------------------------------------------------------------------------

class QueryClient {
 public:
  // A failed connect is only recorded in connected_, not asserted. The descriptor is kept either
  // way and is closed by the destructor.
  explicit QueryClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~QueryClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void Send(const std::string& s) {
    // The whole string must go out in one send call, or a non-fatal failure is recorded and the
    // test goes on.
    EXPECT_EQ(::send(fd_, s.data(), s.size(), 0), ssize_t(s.size()));
  }
  // What arrives within `ms`.
  std::string Receive(int ms) {
    // The first poll waits the full `ms`. After any data arrives, the wait drops to 100 ms, so the
    // call returns once the peer has been quiet for 100 ms. For example, Receive(3000) with an
    // answer after 20 ms returns after about 120 ms. An end of stream or an error stops reading
    // and returns what was gathered.
    std::string got;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
      char buf[64];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      ms = 100;
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The expectations show that a query is matched against one arrival, as a whole and without regard
// to case. Anything else gets no answer, and the connection stays open.
TEST(LedgerwellHost, AnswersGetIpArrivalByArrival) {
  testing::StationFolder station;
  LedgerwellProcess server(g_ledgerwell, station.ConfigureIni());
  const uint16_t port = server.address_query_port();
  // Port 0 means the listener never reported a port. The program's output is printed to show why.
  ASSERT_NE(port, 0) << server.output();
  QueryClient c(port);
  ASSERT_TRUE(c.connected());
  c.Send("getip");
  EXPECT_EQ(c.Receive(3000), "127.0.0.1");
  // Trailing CR LF makes the arrival differ from the bare word, so no answer is expected.
  c.Send("GETIP\r\n");
  EXPECT_EQ(c.Receive(400), "");
  c.Send("GE");
  // The pause makes the two halves arrive separately. Neither half alone is a query, so nothing
  // comes back.
  Sleep(200);
  c.Send("TIP");
  EXPECT_EQ(c.Receive(400), "");
  c.Send("hello");
  EXPECT_EQ(c.Receive(300), "");
  c.Send("GeTiP");  // the connection is still served
  EXPECT_EQ(c.Receive(3000), "127.0.0.1");
}

// True when the server has closed the connection (end of stream or reset), without waiting.
bool ClosedByServer(int fd) {
  char c;
  // MSG_PEEK leaves any pending byte unread, and MSG_DONTWAIT turns "open but idle" into EAGAIN
  // instead of blocking. Pending data (n > 0) therefore counts as still open.
  const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// CPU time a process has used, in clock ticks (user + system, /proc/PID/stat fields 14, 15).
long CpuTicks(pid_t pid) {
  std::string stat = common::testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself contain spaces or ')'. Searching from the last ')'
  // and skipping ") " lands on field 3, which is why the loop counts from 3.
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // Fields 3 to 13 are read and dropped. Only 14 (user) and 15 (system) are summed, and a short
  // read ends the loop early with a partial sum.
  for (int i = 3; i <= 15 && in >> field; ++i)
    if (i >= 14) ticks += std::stol(field);
  return ticks;
}

// Each entry under /proc/PID/fd is one open descriptor of that process.
size_t OpenDescriptors(pid_t pid) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// With the cap at 20 and 30 connections, 10 must go. The 5 ms spacing gives each connection a
// distinct age, so the expected victims are exactly indices 0 to 9.
TEST(LedgerwellHost, AddressQueriesAreCappedAndRunningOutOfDescriptorsDoesNotSpin) {
  testing::StationFolder station;
  LedgerwellProcess server(g_ledgerwell,
                           station.ConfigureIni() + "[AddressQuery]\r\nMaxConnections=20\r\n");
  const uint16_t port = server.address_query_port();
  ASSERT_NE(port, 0) << server.output();
  // Beyond the cap the longest idle connections are closed, the newest stay.
  std::vector<std::unique_ptr<QueryClient>> idle;
  for (int i = 0; i < 30; ++i) {
    idle.push_back(std::make_unique<QueryClient>(port));
    ASSERT_TRUE(idle.back()->connected());
    Sleep(5);
  }
  idle[25]->Send("GETIP");  // the most recently active now
  EXPECT_EQ(idle[25]->Receive(3000), "127.0.0.1");
  // Eviction may lag the last connect, so the first ten are polled until all read as closed.
  EXPECT_TRUE(Eventually([&] {
    for (int i = 0; i < 10; ++i)
      if (!ClosedByServer(idle[i]->fd())) return false;
    return true;
  }));
  for (int i = 10; i < 30; ++i) EXPECT_FALSE(ClosedByServer(idle[i]->fd())) << i;

  // Out of descriptors: the process may open only a few more than it holds now.
  rlimit low{}, before{};
  // Three descriptors above what the server holds now. The crowd below is more than enough to use
  // them up.
  low.rlim_cur = OpenDescriptors(server.pid()) + 3;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  // The hard limit is kept as it was, so the soft limit can be raised back to `before` later. An
  // unprivileged process cannot raise a lowered hard limit.
  low.rlim_max = before.rlim_max;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> crowd;  // transport connections that never send their hello
  for (int i = 0; i < 20; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    crowd.push_back(fd);
  }
  // Gives the server time to take the crowd's connections and reach its descriptor limit.
  Sleep(500);
  // The bound is half a second of CPU over the 2 s window. At 100 ticks per second, the difference
  // must stay under 50 ticks while five clients wait to be accepted.
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const long t0 = CpuTicks(server.pid());
  // Their connected() state is not checked: the server may be unable to accept them for now.
  for (int i = 0; i < 5; ++i) idle.push_back(std::make_unique<QueryClient>(port));
  Sleep(2000);
  EXPECT_LT(CpuTicks(server.pid()) - t0, ticks_per_second / 2) << "the accept loop spins";
  // A new query is still answered: the longest idle connection makes room.
  QueryClient fresh(port);
  fresh.Send("GETIP");
  EXPECT_EQ(fresh.Receive(5000), "127.0.0.1");
  // With descriptors to spare again the transport serves as before: a module needs a few
  // of its own (the socket and the database files), more than the crowd may have left free.
  for (int fd : crowd) ::close(fd);
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &before, nullptr), 0);
  EXPECT_EQ(server.Connect()->Call("GetServerDatetime", {}).size(), 1u);
  const std::string log = server.Log();
  size_t failures = 0;
  // Each find starts one past the previous hit, so every occurrence is counted once. At most two
  // lines means accept failures are not logged on every retry.
  for (size_t p = log.find("address queries: accept failed"); p != std::string::npos;
       p = log.find("address queries: accept failed", p + 1))
    ++failures;
  EXPECT_LE(failures, 2u) << log;
}

// The holder binds port 0 on loopback, so the kernel picks a free port, and getsockname reads it
// back. The program is then told to use that same port for address queries.
TEST(LedgerwellHost, BusyAddressQueryPortIsReportedAndTheProgramRunsOn) {
  // Hold a port so the listener cannot have it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  testing::StationFolder station;
  LedgerwellProcess server(g_ledgerwell, station.ConfigureIni(),
                           {"--getip-port", std::to_string(ntohs(a.sin_port))});
  // The failure shows in the console output and in the log, and transport calls are still served.
  EXPECT_NE(server.output().find("no address queries"), std::string::npos) << server.output();
  EXPECT_NE(server.Log().find("[Ledgerwell] Socket Error"), std::string::npos) << server.Log();
  EXPECT_EQ(server.Connect()->Call("GetServerDatetime", {}).size(), 1u);  // serving on
  ::close(holder);
}

TEST(LedgerwellHost, TransportLimitsFromConfigureIniTakeEffect) {
  testing::StationFolder station;
  // Returns the exception text of a failed call, or "served" when the call returned normally.
  auto refusal = [](const LedgerwellProcess& server) -> std::string {
    try {
      server.Connect()->Call("GetServerDatetime", {});
    } catch (const std::exception& e) {
      return e.what();
    }
    return "served";
  };
  {
    LedgerwellProcess server(
        g_ledgerwell,
        station.ConfigureIni() + "[Transport]\r\nMaxModules=1\r\nHandshakeTimeoutMs=soon\r\n");
    auto first = server.Connect();
    EXPECT_EQ(first->Call("GetServerDatetime", {}).size(), 1u);
    // With MaxModules=1, a second connection while the first is open is refused as busy.
    EXPECT_NE(refusal(server).find("the server is busy"), std::string::npos);
    EXPECT_NE(server.Log().find("[Transport] HandshakeTimeoutMs: \"soon\""), std::string::npos)
        << server.Log();
    first.reset();  // its slot is free again
    std::string answer;
    // Up to 100 tries 50 ms apart (about 5 s), since freeing the slot is not immediate.
    for (int i = 0; i < 100 && (answer = refusal(server)) != "served"; ++i) Sleep(50);
    EXPECT_EQ(answer, "served");
  }
  LedgerwellProcess fenced(
      g_ledgerwell, station.ConfigureIni() + "[Transport]\r\nAllowedNetworks=10.0.0.0/8\r\n");
  // Closed at once: the client sees the close or a reset, depending on timing.
  const std::string fenced_answer = refusal(fenced);
  EXPECT_TRUE(fenced_answer.starts_with("cannot connect to")) << fenced_answer;
}

TEST(LedgerwellHost, WindowProgramRunsTheHostAndEndsOnSigterm) {
#ifndef LEDGERWELL_WITH_WINDOW
  // GTEST_SKIP returns from the test body, so nothing below runs in a build without the window.
  GTEST_SKIP() << "this build has no window";
#endif
  testing::StationFolder station;
  LedgerwellProcess server(g_ledgerwell, station.ConfigureIni(), {"--window"});
  const uint16_t port = server.address_query_port();
  ASSERT_NE(port, 0) << server.output();
  QueryClient c(port);
  c.Send("GETIP");
  EXPECT_EQ(c.Receive(3000), "127.0.0.1");
  EXPECT_EQ(server.Connect()->Call("GetServerDatetime", {}).size(), 1u);
  EXPECT_NE(server.Log().find("数据库连接成功。"), std::string::npos);
  // Stop is expected to report exit status 0, the program's ordinary end after SIGTERM.
  EXPECT_EQ(server.Stop(), 0);
}

// The window program with its database unreachable at start: the settings dialog opens and
// nobody answers it. Address queries are answered meanwhile, and once the database is there the
// backup runs at its time and the hand-over at 02:00:00 ends the program.
TEST(LedgerwellHost, WindowWithTheSettingsDialogLeftOpenServesBacksUpAndHandsOver) {
#ifndef LEDGERWELL_WITH_WINDOW
  GTEST_SKIP() << "this build has no window";
#endif
  testing::StationFolder station;
  common::testing::TempDir later;
  // Only the path is taken from `later`. Nothing exists there until the symlink below, so the
  // start sees no database.
  const std::string server_folder = later.file("station");  // appears after the start
  const std::string ini = "[DATABASE]\r\ndriver=SQLite\r\nserver=" + server_folder +
                          "\r\ndatabase=DEZ_AD\r\nusername=\r\npassword=\r\npsi=\r\n"
                          "[dbbackup]\r\ntime=015950\r\n";
  auto prepare = [](const std::string& folder) {
    // Stands in for the hand-over program. Its marker file in the program folder proves it ran.
    WriteScript(folder + "/Wardenctl", "echo started > \"" + folder + "/wardenctl.ran\"\n");
  };
  LedgerwellProcess server(g_ledgerwell, ini, {"--window", "--test-clock", "20260301015930"},
                           prepare);
  // One of the log's connection-error lines must be present: the database was unreachable at
  // start.
  EXPECT_NE(server.Log().find("数据库连接错误："), std::string::npos) << server.Log();
  const uint16_t port = server.address_query_port();
  ASSERT_NE(port, 0) << server.output();
  QueryClient c(port);
  c.Send("GETIP");
  EXPECT_EQ(c.Receive(3000), "127.0.0.1");
  // Makes the database appear under the configured path while the program keeps running.
  fs::create_directory_symlink(station.folder(), server_folder);
  // Exit status 0 within 60 s means the 02:00:00 hand-over happened.
  EXPECT_EQ(server.WaitForExit(60000), 0) << server.output();
  // Polled because the started script may still be writing its marker after the host has exited.
  EXPECT_TRUE(Eventually([&] { return fs::exists(server.folder() + "/wardenctl.ran"); }));
  // Named by the second it started in.
  bool backed_up = false;
  std::error_code ec;
  // The error_code overload makes a missing backup folder yield no entries rather than throw, and
  // backed_up then stays false.
  for (const auto& e : fs::directory_iterator(server.folder() + "/db_backup", ec)) {
    // The prefix drops the last seconds digit, so a backup started at any second from 01:59:50 to
    // 01:59:59 matches.
    backed_up = backed_up || e.path().filename().string().starts_with("2026030101595");
  }
  EXPECT_TRUE(backed_up) << server.Log();
}

TEST(LedgerwellHost, StartClosesLoginRecordsLeftOpenAndLogs) {
  testing::StationFolder station;
  auto db = station.Open();
  // A row whose tcsj is empty, which the start is expected to fill in.
  db->Execute(
      "insert into T_CZRZ (fwzh, fc, czy_dm, czy_mc, dlsj, tcsj, zt) values "
      "('370101', '', 'Q9', 'q', '20200101080000', '', '1')");
  LedgerwellProcess server(g_ledgerwell, station.ConfigureIni(),
                           {"--test-clock", "20260301093000"});
  // The address-query line in the output is the sign that the start sequence, including the
  // update, is done.
  ASSERT_TRUE(server.WaitForOutput("address queries")) << server.output();
  // The filled-in value is the test clock's time at start, not the real time.
  EXPECT_EQ(db->Query("select tcsj from T_CZRZ where czy_dm='Q9'").rows.at(0).at(0).ToText(),
            "20260301093000");
  EXPECT_TRUE(db->Query("select 1 from T_CZRZ where tcsj=''").rows.empty());
  const std::string log = server.Log();
  EXPECT_NE(log.find("应用程序启动"), std::string::npos);
  EXPECT_NE(log.find("数据库连接成功。"), std::string::npos);
}

TEST(LedgerwellHost, UnreachableDatabaseIsLoggedMaskedAndTheHostRunsOn) {
  common::testing::TempDir nowhere;
  // The server path lies inside an empty temporary folder, so the database cannot be opened. The
  // password value must not show up in the log.
  LedgerwellProcess server(g_ledgerwell,
                           "[DATABASE]\r\ndriver=SQLite\r\nserver=" + nowhere.file("x") +
                               "\r\ndatabase=DEZ_AD\r\npassword=hush-42\r\n");
  ASSERT_NE(server.address_query_port(), 0) << server.output();
  const std::string log = server.Log();
  EXPECT_NE(log.find("数据库连接错误："), std::string::npos);
  EXPECT_NE(log.find("设置对话框"), std::string::npos);
  // The attempted update statement is logged even though the database is not there.
  EXPECT_NE(log.find("update T_CZRZ set tcsj='"), std::string::npos);
  EXPECT_EQ(log.find("hush"), std::string::npos);
}

// Run through a shell with popen, not LedgerwellProcess, so the program's own exit status and its
// combined output can be checked.
TEST(LedgerwellHost, BusyTransportPortEndsTheProgramWithOneReason) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  testing::StationFolder station;
  common::testing::TempDir folder;
  // The program reads configure.ini from its working directory, so the cd in the command below
  // matters.
  common::testing::WriteFile(folder.file("configure.ini"), station.ConfigureIni());
  std::error_code ec;
  // A hard link avoids copying the binary. The copy is the fallback when linking fails, for
  // example across file systems.
  fs::create_hard_link(g_ledgerwell, folder.file("Ledgerwell"), ec);
  if (ec) fs::copy_file(g_ledgerwell, folder.file("Ledgerwell"));
  // The environment variables keep the classes file and the configuration home inside the scratch
  // folder.
  const std::string cmd = "cd '" + folder.path() + "' && WORKSHOP_CLASSES_FILE='" +
                          folder.file("classes.ini") + "' XDG_CONFIG_HOME='" + folder.path() +
                          "' ./Ledgerwell --headless --address 127.0.0.1 --port " + port +
                          " --getip-port 0 2>&1";
  std::string output;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  // Reads until end of file, which comes when the program and the shell have closed the pipe.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // pclose returns a wait status, hence WIFEXITED and WEXITSTATUS below.
  const int status = ::pclose(pipe);
  ::close(holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << output;
  const std::string reason = "cannot listen on 127.0.0.1:" + port + ": ";
  const size_t first = output.find(reason);
  ASSERT_NE(first, std::string::npos) << output;
  // No second occurrence after the first: the reason is printed exactly once.
  EXPECT_EQ(output.find(reason, first + 1), std::string::npos) << output;
}

// ---- backup and hand-over -------------------------------------------------------------------

TEST(LedgerwellHost, DailyBackupPrunesAndHonoursNeed) {
  // Per the cases, six or seven old files lead to the oldest being removed and five do not. Need
  // "x" still backs up, while need "0" makes no backup and removes nothing.
  struct Case {
    int old_files;
    const char* need;
    bool backup;
    bool oldest_deleted;
    const char* oldest_extension;  // "*.bak" matches without regard to case
  } cases[] = {{6, "1", true, true, ".BAK"},
               {7, "x", true, true, ".bak"},
               {5, "1", true, false, ".Bak"},
               {7, "0", false, false, ".bak"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_files);
    testing::StationFolder station;
    const std::string ini =
        station.ConfigureIni() + "[dbbackup]\r\ntime= 093006 \r\nneed=" + c.need + "\r\n";
    auto prepare = [&](const std::string& folder) {
      const std::string b = folder + "/db_backup";
      // A directory whose name ends in .bak, which must survive every case.
      fs::create_directories(b + "/nested.bak");  // not a regular file: never counted
      for (int i = 0; i < c.old_files; ++i) {
        // File i has digit i in its name, and only file 0 takes the case's extension. Both the
        // names and the modification times order file 0 as oldest.
        const std::string f =
            b + "/2025010" + std::to_string(i) + "120000" + (i ? ".bak" : c.oldest_extension);
        common::testing::WriteFile(f, "old");
        // File 0 is 100 hours old and file 6 is 94 hours old, one hour apart each.
        fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
      }
    };
    LedgerwellProcess server(g_ledgerwell, ini, {"--test-clock", "20260301093000"}, prepare);
    const std::string b = server.folder() + "/db_backup/";
    const std::string made = b + "20260301093006.bak";
    if (c.backup) {
      // The file is named by the test-clock second of the backup, plus .bak.
      ASSERT_TRUE(Eventually([&] { return fs::exists(made); }, 20000)) << server.Log();
    } else {
      // Eight seconds covers the 09:30:06 due time with margin, so a missing file means no backup
      // was made.
      Sleep(8000);
      EXPECT_FALSE(fs::exists(made));
    }
    EXPECT_EQ(fs::exists(b + "20250100120000" + c.oldest_extension), !c.oldest_deleted);
    // Only one file is removed: the second oldest remains in every case.
    EXPECT_TRUE(fs::exists(b + "20250101120000.bak"));
    EXPECT_TRUE(fs::is_directory(b + "nested.bak"));
    EXPECT_EQ(server.Log().find("数据库备份出错"), std::string::npos) << server.Log();
  }
}

TEST(LedgerwellHost, HandsOverAtTwoWhenWardenctlIsThere) {
  testing::StationFolder station;
  // The backup is due at exactly 02:00:00, the same second as the hand-over.
  const std::string ini = station.ConfigureIni() + "[dbbackup]\r\ntime=020000\r\n";
  auto prepare = [](const std::string& folder) {
    WriteScript(folder + "/Wardenctl", "echo started > \"" + folder + "/wardenctl.ran\"\n");
  };
  // The clock starts five seconds before 02:00:00, so exit is expected well within 15 s.
  LedgerwellProcess server(g_ledgerwell, ini, {"--test-clock", "20260301015955"}, prepare);
  EXPECT_EQ(server.WaitForExit(15000), 0) << server.output();
  EXPECT_TRUE(Eventually([&] { return fs::exists(server.folder() + "/wardenctl.ran"); }));
  // The backup of 02:00:00 came first (named by the second it started in).
  bool backed_up = false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(server.folder() + "/db_backup", ec)) {
    // The prefix covers any start second from 02:00:00 to 02:00:09.
    backed_up = backed_up || e.path().filename().string().starts_with("2026030102000");
  }
  EXPECT_TRUE(backed_up) << server.Log();
}

TEST(LedgerwellHost, RunsOnAtTwoWithoutWardenctl) {
  testing::StationFolder station;
  // The clock starts two seconds before 02:00:00, and no hand-over program is prepared.
  LedgerwellProcess server(g_ledgerwell, station.ConfigureIni(),
                           {"--test-clock", "20260301015958"});
  ASSERT_TRUE(server.WaitForOutput("address queries"));
  // -1 means the 4 s wait timed out, so the program was still running past 02:00:00.
  EXPECT_EQ(server.WaitForExit(4000), -1);  // still running after 02:00:00
  EXPECT_EQ(server.Stop(), 0);
}

// ---- upload-service watchdog ----------------------------------------------------------------

TEST(LedgerwellHost, WatchdogStartsTheUploadServiceOnceNotTwice) {
  testing::StationFolder station;
  // A name of this test's own, so an upload service running elsewhere on the machine does not
  // count. The stand-in records its pid and becomes a long sleep under the same name.
  const std::string name = "Ferrysend_t" + std::to_string(::getpid());
  auto prepare = [&](const std::string& folder) {
    fs::create_directories(folder + "/bin");
    // A copy of sleep under the service's name, so the running process carries that name.
    fs::copy_file("/bin/sleep", folder + "/bin/" + name);
    // Each start appends its pid. exec keeps that pid, so the recorded pid is the long sleep
    // itself.
    WriteScript(folder + "/" + name, "echo $$ >> \"" + folder + "/starts\"\nexec \"" + folder +
                                         "/bin/" + name + "\" 60\n");
  };
  // Clock at 120 times real speed: the watchdog checks every second.
  LedgerwellProcess server(g_ledgerwell, station.ConfigureIni(),
                           {"--test-clock", "20260301100000x120", "--upload-service", name},
                           prepare);
  const std::string starts = server.folder() + "/starts";
  // The first start is awaited before counting, so the later checks are the ones that must not
  // start it again.
  ASSERT_TRUE(Eventually([&] { return fs::exists(starts); })) << server.output();
  Sleep(3500);  // three more checks
  std::ifstream in(starts);
  std::vector<int> pids;
  for (int pid; in >> pid;) pids.push_back(pid);
  EXPECT_EQ(pids.size(), 1u);
  // Ends the sleeps, which would otherwise outlive the test by up to 60 s.
  for (int pid : pids) ::kill(pid, SIGTERM);
}

// ---- programs the host starts ---------------------------------------------------------------

// Two ports that are free at the moment (for a host that must get the same ports twice).
std::pair<int, int> TwoFreePorts() {
  // Both sockets stay bound until both ports are read, so the two ports differ. SOCK_CLOEXEC keeps
  // them from leaking into programs started meanwhile.
  int fds[2];
  int ports[2];
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&a), &len);
    ports[i] = ntohs(a.sin_port);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return {ports[0], ports[1]};
}

// A stand-in for a program the host starts: it records its arguments and pid, then becomes a
// long sleep under `name` (so the watchdog finds it running) that keeps whatever it inherited.
void WriteStandIn(const std::string& folder, const std::string& name) {
  fs::create_directories(folder + "/bin");
  fs::copy_file("/bin/sleep", folder + "/bin/" + name);
  // Writes its arguments to NAME.args and its pid to NAME.pid, then execs the renamed sleep with
  // the same pid.
  WriteScript(folder + "/" + name, "echo \"$*\" > \"" + folder + "/" + name +
                                       ".args\"\necho $$ > \"" + folder + "/" + name +
                                       ".pid\"\nexec \"" + folder + "/bin/" + name + "\" 60\n");
}

// The stand-in's pid once it has become the sleep, else 0.
pid_t StandInPid(const std::string& folder, const std::string& name) {
  pid_t pid = 0;
  // Right after the pid file appears, the pid may still be the shell. The exe link names the copy
  // only once the exec has happened.
  Eventually([&] {
    std::ifstream in(folder + "/" + name + ".pid");
    if (!(in >> pid)) return false;
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == name;
  });
  return pid;
}

// Ends a stand-in when the test ends, however it ends.
struct EndsWithTheTest {
  pid_t pid = 0;
  ~EndsWithTheTest() {
    // A pid of 0 is skipped because kill(0, ...) would signal this test's whole process group.
    if (pid > 0) ::kill(pid, SIGTERM);
  }
};

// A started program holds no socket of the host and handles SIGPIPE by default.
void ExpectStartedClean(pid_t pid) {
  ASSERT_GT(pid, 0);
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const auto& e : fs::directory_iterator(proc + "/fd")) {
    std::error_code ec;
    // Socket descriptors read as "socket:[inode]" links in /proc.
    const std::string target = fs::read_symlink(e.path(), ec).string();
    EXPECT_FALSE(target.starts_with("socket:")) << "fd " << e.path().filename() << " " << target;
  }
  std::ifstream status(proc + "/status");
  std::string line;
  // Starts with every bit set, so a status file without a SigIgn line fails the check.
  unsigned long long ignored = ~0ULL;
  while (std::getline(status, line)) {
    // SigIgn is a hexadecimal mask in which signal n is bit n-1.
    if (line.starts_with("SigIgn:")) ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE ignored in the started program";
}

// A new host binds both ports of the one that has ended, at once.
void ExpectPortsFree(const std::pair<int, int>& ports) {
  testing::StationFolder station;
  // The fresh host gets the ports through --port and --getip-port. The two expectations hold only
  // if it really bound them.
  LedgerwellProcess next(
      g_ledgerwell, station.ConfigureIni(),
      {"--port", std::to_string(ports.first), "--getip-port", std::to_string(ports.second)});
  EXPECT_EQ(next.port(), ports.first) << next.output();
  EXPECT_EQ(next.address_query_port(), ports.second) << next.output();
}

TEST(LedgerwellHost, HandedOverProgramHoldsNeitherPort) {
  const auto ports = TwoFreePorts();
  testing::StationFolder station;
  auto prepare = [](const std::string& folder) { WriteStandIn(folder, "Wardenctl"); };
  LedgerwellProcess server(g_ledgerwell, station.ConfigureIni(),
                           {"--test-clock", "20260301015957", "--port", std::to_string(ports.first),
                            "--getip-port", std::to_string(ports.second)},
                           prepare);
  EXPECT_EQ(server.WaitForExit(20000), 0) << server.output();
  const EndsWithTheTest child{StandInPid(server.folder(), "Wardenctl")};
  ExpectStartedClean(child.pid);
  ExpectPortsFree(ports);
}

TEST(LedgerwellHost, WatchdogStartsAHeadlessUploadServiceThatHoldsNeitherPort) {
  const auto ports = TwoFreePorts();
  testing::StationFolder station;
  const std::string name = "Ferrysend_h" + std::to_string(::getpid());
  auto prepare = [&](const std::string& folder) { WriteStandIn(folder, name); };
  EndsWithTheTest child;
  {
    LedgerwellProcess server(
        g_ledgerwell, station.ConfigureIni(),
        {"--test-clock", "20260301100000x120", "--upload-service", name, "--port",
         std::to_string(ports.first), "--getip-port", std::to_string(ports.second)},
        prepare);
    child.pid = StandInPid(server.folder(), name);
    ExpectStartedClean(child.pid);
    // echo adds the newline. The only argument is --headless.
    EXPECT_EQ(common::testing::ReadFile(server.folder() + "/" + name + ".args"), "--headless\n");
    EXPECT_EQ(server.Stop(), 0);
  }
  ExpectPortsFree(ports);
}

TEST(LedgerwellHost, WindowWithoutDisplaySaysToStartItHeadless) {
  common::testing::TempDir folder;
  const std::string program = folder.file("Ledgerwell");
  std::error_code ec;
  fs::create_hard_link(g_ledgerwell, program, ec);
  if (ec) fs::copy_file(g_ledgerwell, program);
  testing::StationFolder station;
  common::testing::WriteFile(folder.file("configure.ini"), station.ConfigureIni());
  const common::testing::Finished f =
      common::testing::RunWithoutDisplay(program, {}, folder.path());
  // Exit status 2 and the exact message on standard error.
  EXPECT_EQ(f.status, 2) << f.err;
  EXPECT_EQ(f.err, "no display; start it with --headless\n");
}

// ---- public-IP report -----------------------------------------------------------------------

TEST(LedgerwellHost, PeriodicReportReachesTheProxy) {
  struct Seen {
    std::string path, pc_id, accept;
    bool has_company = false;
    std::string company = "<none>";
  };
  std::mutex mu;
  std::vector<Seen> seen;
  httplib::Server http;
  // Requests arrive on httplib's own threads, so `seen` is guarded by the mutex.
  http.Get("/GetIP/GetIP.asp", [&](const httplib::Request& r, httplib::Response& res) {
    std::lock_guard lock(mu);
    Seen s{r.path, r.get_param_value("PC_ID"), r.get_header_value("Accept")};
    s.has_company = r.has_param("Company");
    if (s.has_company) s.company = r.get_param_value("Company");
    seen.push_back(s);
    res.set_content("ok", "text/html");
  });
  // The port is chosen by the system and passed to the host through the ini.
  const int http_port = http.bind_to_any_port("127.0.0.1");
  std::thread t([&] { http.listen_after_bind(); });

  testing::StationFolder station;
  const std::string ini = station.ConfigureIni() +
                          "[DLFWQ]\r\nfwqip= 127.0.0.1:" + std::to_string(http_port) +
                          " \r\nsjjg= 1 \r\n";
  {
    // The test clock runs 60 times real speed, so a periodic report is due sooner.
    LedgerwellProcess server(g_ledgerwell, ini, {"--test-clock", "20260301100000x60"});
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return !seen.empty();
    }));
  }
  // Stopping makes listen_after_bind return, which lets the thread be joined.
  http.stop();
  t.join();
  ASSERT_FALSE(seen.empty());
  std::string id;
  std::ifstream("/etc/machine-id") >> id;
  EXPECT_EQ(seen[0].path, "/GetIP/GetIP.asp");
  // The PC_ID comparison runs only when this machine's id could be read.
  if (!id.empty()) {
    EXPECT_EQ(seen[0].pc_id, id);
  }
  EXPECT_EQ(seen[0].accept, "text/html, */*");
  EXPECT_TRUE(seen[0].has_company);
  // The Company parameter is sent but empty.
  EXPECT_EQ(seen[0].company, "");
}

// ---- upgrade against the sibling server -----------------------------------------------------

// dataserver publishing the sibling class over an after-sales database.
class Sibling {
 public:
  Sibling() {
    // The after-sales database is created in this object's own temporary folder and seeded before
    // the server starts.
    db::reference::CreateReferenceDatabase("Provider=SQLite;Data Source=" + dir_.path(),
                                           "AFTERSALES", db::reference::DatabaseKind::kAfterSales);
    auto con = db::Connection::Open(connection_string());
    db::reference::SeedAfterSalesData(*con, {});
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to the pipe. The read end is closed in the child so only
    // this process reads it.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> argv = {
        g_dataserver,
        "--port",
        "0",
        "--registry",
        dir_.file("classes.ini"),
        "--class",
        std::string(kSiblingProgId) + "=" + kSiblingClsid + "=" + connection_string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[256];
    pollfd p{fds[0], POLLIN, 0};
    // Reads until the first full line, or until 20 s pass with nothing to read.
    while (out.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    // rfind with position 0 is a prefix test. stoi stops at the newline. Without the prefix, port_
    // stays 0, which SetUp asserts against.
    if (out.rfind(prefix, 0) == 0)
      port_ = static_cast<uint16_t>(std::stoi(out.substr(prefix.size())));
  }
  // Waits for the child after the signal, so no zombie is left behind.
  ~Sibling() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string connection_string() const {
    return "Provider=SQLite;Data Source=" + dir_.path() + ";Initial Catalog=AFTERSALES";
  }
  uint16_t port() const { return port_; }

 private:
  common::testing::TempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

class UpgradeTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the sibling server is already listening here.
  void SetUp() override {
    ASSERT_NE(sibling_.port(), 0);
    con_.SetConnectionString(station_.connection_string());
    WriteScript(dir_.file("download"),
                "for a in \"$@\"; do echo \"$a\"; done > \"" + dir_.file("args") + "\"\n");
    env_.own_version = "1.11.0415.1";
    env_.own_executable_name = "Ledgerwell";
    env_.remote_port = sibling_.port();
    env_.updater = dir_.file("download");
  }
  void SetLists(const std::string& ship, const std::string& shipwt) {
    // No where clause: every row of dm_cp gets both lists.
    station_.Open()->Execute("update dm_cp set ship='" + ship + "', shipwt='" + shipwt + "'");
  }
  void SetNewest(const std::string& version) {
    // Sets the version the sibling server publishes as newest.
    db::Connection::Open(sibling_.connection_string())
        ->Execute("update cssz set mc='" + version + "' where bh='wf'");
  }
  std::vector<std::string> UpdaterArgs() {
    std::vector<std::string> lines;
    // Gives up after 5 s with no arguments. The extra 100 ms lets the script finish writing.
    if (!Eventually([&] { return fs::exists(dir_.file("args")); }, 5000)) return lines;
    Sleep(100);
    std::ifstream in(dir_.file("args"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  Sibling sibling_;
  testing::StationFolder station_;
  common::testing::TempDir dir_;
  HostConnection con_;
  UpgradeEnvironment env_;
  testing::FakeHostUi ui_;
};

TEST_F(UpgradeTest, NewerVersionOfferedAndTheUpdaterStarted) {
  // The first entry of the second list is not served, so the loopback entry after it answers.
  SetLists("", "10.255.255.1/127.0.0.1/");
  SetNewest("1.11.0415.12");
  ui_.edit_choice = [](UpgradeServerChoice& c) { c.use_telecom = false; };
  RunUpgrade(con_, ui_, env_);
  ASSERT_EQ(ui_.offered.size(), 1u);
  EXPECT_EQ(ui_.offered[0].telecom, kDefaultUpgradeServers);  // blank list: the default
  EXPECT_EQ(ui_.offered[0].netcom, "10.255.255.1/127.0.0.1/");
  ASSERT_EQ(ui_.questions.size(), 1u) << (ui_.messages.empty() ? "" : ui_.messages[0].text);
  EXPECT_EQ(ui_.questions[0].title, "提示");
  EXPECT_EQ(ui_.questions[0].text,
            "有新版本[1.11.0415.12]发布，您使用的版本是[1.11.0415.1]。\r\n是否现在更新？");
  // The connection is closed by the time the updater is started.
  EXPECT_FALSE(con_.connected());
  EXPECT_EQ(UpdaterArgs(),
            (std::vector<std::string>{"VelmoraDMS系统应用服务器", "Configure.ini", "VERSION",
                                      "VersionNo", "http://127.0.0.1/upgrade/Ledgerwell.rar",
                                      "Ledgerwell.rar", "1.11.0415.12", "Ledgerwell"}));
}

TEST_F(UpgradeTest, SameVersionAsksAgainAndNoStartsNothing) {
  // The seeded newest version gives the same-version question. Answering no must start no updater.
  SetLists("127.0.0.1/", "");
  ui_.answer_yes = false;
  RunUpgrade(con_, ui_, env_);
  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0].text, "您使用的是最新版本，是否重新更新？");
  // Time for a wrongly started updater to have written its args file.
  Sleep(300);
  EXPECT_FALSE(fs::exists(dir_.file("args")));
}

// An empty piece of a list ("/" at its start or "//") is skipped: the next entry is tried.
TEST_F(UpgradeTest, EmptyPieceIsSkippedForTheNextEntry) {
  SetLists("/127.0.0.1/", "/127.0.0.1/");
  ui_.answer_yes = false;
  RunUpgrade(con_, ui_, env_);
  // No message appears, so the empty pieces did not end the run.
  EXPECT_TRUE(ui_.messages.empty()) << ui_.messages[0].text;
  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0].text, "您使用的是最新版本，是否重新更新？");
}

TEST_F(UpgradeTest, UnreachableOrEmptyListEndsWithTheMessage) {
  // Both a list with no trailing separator and an empty list end with the same error message and
  // no question.
  for (const char* list : {"127.0.0.1", ""}) {
    // Messages are cleared each round so each list gives exactly one message of its own.
    ui_.messages.clear();
    SetLists(list, list);
    RunUpgrade(con_, ui_, env_);
    ASSERT_EQ(ui_.messages.size(), 1u) << list;
    EXPECT_EQ(ui_.messages[0].text, kUnreachable);
    EXPECT_EQ(ui_.messages[0].title, "软件错误信息");
  }
  EXPECT_TRUE(ui_.questions.empty());
}

TEST_F(UpgradeTest, CancelledChoiceLeavesTheConnectionOpen) {
  // Cancelling the server choice stops the run before any connection or question.
  ui_.choose_ok = false;
  RunUpgrade(con_, ui_, env_);
  EXPECT_TRUE(con_.connected());
  EXPECT_TRUE(ui_.questions.empty());
}

}  // namespace
}  // namespace appserver

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest first removes the gtest flags from argv. The bound i+1<argc makes sure each
  // flag has a value after it.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--ledgerwell") appserver::g_ledgerwell = argv[i + 1];
    if (std::string(argv[i]) == "--dataserver") appserver::g_dataserver = argv[i + 1];
  }
  if (appserver::g_ledgerwell.empty() || appserver::g_dataserver.empty()) {
    std::fprintf(stderr, "usage: %s --ledgerwell <path> --dataserver <path>\n", argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
