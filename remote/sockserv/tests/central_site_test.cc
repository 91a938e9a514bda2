// A central site end to end: one socket server port serving the repair server class (started
// on demand, ending after its last client) and an after-sales class published by a
// user-started dataserver; every program is the real executable.
//
//   sockserv_central_site_test --sockserv <path> --ledgerwell <path> --dataserver <path>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "common/metrics/scrape.h"
#include "common/test_support.h"
#include "database/connection.h"
#include "database/reference/reference.h"
#include "remote/client/connection.h"
#include "remote/registry.h"

// Read by the Program constructor, so each child gets the test's own environment after the site's
// variables.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Filled by main from "--name path" pairs, keyed by the name without its two dashes: "--sockserv
// /x" gives g_programs["sockserv"] == "/x".
std::map<std::string, std::string> g_programs;

// The repair server's class is reached both by this name and by kDmsClsid; the test uses both and
// expects them to lead to the same process.
const char kDms[] = "Ledgerwell.DMSRemoteServer";
const char kDmsClsid[] = "{FB49D2AD-805C-4D87-B123-F1BF50A41113}";
// Published by the dataserver started in SetUp, whose --class argument joins this name,
// kHarrowgateClsid and a connection string with '='.
const char kHarrowgate[] = "Harrowgate.HarrowgateRemote";
const char kHarrowgateClsid[] = "{1224D098-96D8-45AB-9A89-C05676DACECD}";

// A program run with the site's environment, its standard output on a pipe and its standard
// error in a file.
class Program {
 public:
  // The pipe is close-on-exec so its ends do not leak into this or later children; dup2 gives the
  // child a standard output without that flag. Standard error is opened in append mode, so every
  // program of the site writes into one shared log.
  Program(std::vector<std::string> argv, const std::vector<std::string>& env_extra,
          const std::string& stderr_file) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    // data() gives the non-const char* posix_spawn wants; `argv` is held by value, so the pointers
    // stay valid until the call returns.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env = env_extra;
    // The extra entries come before the inherited ones, so a lookup that takes the first match
    // sees the site's value.
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  }
  // A program still running, for example after a failed assertion in SetUp, is stopped here; Wait
  // and Stop set pid_ to -1, so it is never signalled twice.
  ~Program() {
    if (pid_ > 0) Stop();
    ::close(out_);
  }

  // The next line of standard output ("" at the end or after 20 s).
  std::string ReadLine() {
    // One deadline for the whole line, so several partial reads together still take at most 20 s.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      // A time-out, a poll error and a hang-up with no data all give "".
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[512];
      // One read may bring several lines, e.g. the metrics and listening lines together; the rest
      // stays in buffer_ for the next call.
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Waits for the program to end by itself; its exit status.
  int Wait() {
    // -1 is returned if waitpid fails.
    int status = -1;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  // SIGTERM, then the exit status (SIGKILL after 20 s).
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = -1;
    // At most 1000 checks 20 ms apart, about 20 s, before falling back to SIGKILL.
    for (int i = 0; i < 1000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(20ms);
    // A last check catches an exit just after the final poll, so SIGKILL goes only to a program
    // still running.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  // Bytes read past the last newline returned.
  std::string buffer_;
};

// Processes whose executable is `path`.
std::vector<pid_t> ProcessesOf(const std::string& path) {
  std::vector<pid_t> out;
  // Only all-digit entries of /proc are processes. The error_code form of read_symlink skips
  // processes that ended or cannot be read, instead of throwing.
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    fs::path exe = fs::read_symlink(e.path() / "exe", ec);
    // Exact path equality, so only the copy at ledgerwell_ counts, not the executable it was
    // copied from.
    if (!ec && exe == path) out.push_back(std::stoi(name));
  }
  return out;
}

// Checks every 20 ms until `limit`; one last check after the deadline counts a condition that
// became true at the very end.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class CentralSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace ref = db::reference;
    db_dir_ = site_.file("db");
    fs::create_directories(db_dir_);
    // Both catalogs live in the same SQLite folder: DEZ_AD for the repair server and AFTERSALES
    // for the dataserver.
    ref::CreateReferenceDatabase("Provider=SQLite;Data Source=" + db_dir_, "DEZ_AD",
                                 ref::DatabaseKind::kCentral);
    ref::CreateReferenceDatabase("Provider=SQLite;Data Source=" + db_dir_, "AFTERSALES",
                                 ref::DatabaseKind::kAfterSales);
    auto as = db::Connection::Open("Provider=SQLite;Data Source=" + db_dir_ +
                                   ";Initial Catalog=AFTERSALES");
    // The row the test reads back through the after-sales class: bh 'wf' must give mc
    // '1.11.0415.1'.
    as->Execute("insert into cssz (bh, mc) values ('wf', '1.11.0415.1')");

    // The repair server's program folder, and its registration (--regserver).
    program_folder_ = site_.file("Ledgerwell");
    fs::create_directories(program_folder_);
    ledgerwell_ = program_folder_ + "/Ledgerwell";
    // The test tells the repair server's processes apart by this copied path.
    fs::copy_file(g_programs["ledgerwell"], ledgerwell_);
    common::testing::WriteFile(program_folder_ + "/configure.ini",
                               "[DATABASE]\r\ndriver=SQLite\r\nserver=" + db_dir_ +
                                   "\r\ndatabase=DEZ_AD\r\nusername=\r\npassword=\r\npsi=\r\n");
    // Every program gets env_, so they all share the registration file, the configuration folder
    // and the socket server's link path.
    env_ = {"WORKSHOP_CLASSES_FILE=" + site_.file("classes.ini"), "XDG_CONFIG_HOME=" + site_.path(),
            "WORKSHOP_SOCKSERV_SOCKET=" + link_path()};
    // Registration must exit with 0 and record the copied path as the local server of kDms in the
    // same classes.ini the socket server is given through --registry.
    Program reg({ledgerwell_, "--regserver"}, env_, log_file());
    ASSERT_EQ(reg.Wait(), 0);
    auto registered = remote::RegistrationFile(site_.file("classes.ini")).Find(kDms);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->local_server, ledgerwell_);

    // Port 0 for both listeners; the real ports come from the first two lines of output, the
    // metrics line first, then the listening line.
    sockserv_ = std::make_unique<Program>(
        std::vector<std::string>{g_programs["sockserv"], "--address", "127.0.0.1", "--port", "0",
                                 "--link", link_path(), "--registry", site_.file("classes.ini"),
                                 "--metrics-port", "0"},
        env_, log_file());
    std::string line = sockserv_->ReadLine();
    const std::string metrics_prefix = "metrics on 127.0.0.1:";
    // rfind with position 0 is a starts-with test.
    ASSERT_EQ(line.rfind(metrics_prefix, 0), 0u) << line;
    metrics_port_ = std::stoi(line.substr(metrics_prefix.size()));
    line = sockserv_->ReadLine();
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));

    dataserver_ = std::make_unique<Program>(
        std::vector<std::string>{g_programs["dataserver"], "--sockserv=" + link_path(),
                                 "--no-listen", "--registry", site_.file("classes.ini"), "--class",
                                 std::string(kHarrowgate) + "=" + kHarrowgateClsid +
                                     "=Provider=SQLite;Data Source=" + db_dir_ +
                                     ";Initial Catalog=AFTERSALES"},
        env_, log_file());
    // Waiting for this line means the after-sales class is published before any client connects.
    ASSERT_EQ(dataserver_->ReadLine(), "serving through the socket server");
  }

  std::string link_path() const { return site_.file("link.sock"); }
  // All programs append their standard error here; the test reads it at its end.
  std::string log_file() const { return site_.file("programs.log"); }

  // A class id such as kDmsClsid goes into server_guid, a name such as kDms into server_name. The
  // 30 s handshake leaves time for a server that first has to be started.
  std::unique_ptr<remote::Connection> Client(const std::string& class_name) {
    remote::ConnectionOptions o;
    if (remote::LooksLikeClsid(class_name)) {
      o.server_guid = class_name;
    } else {
      o.server_name = class_name;
    }
    o.handshake_timeout_ms = 30000;
    auto c = std::make_unique<remote::Connection>(o);
    c->ConfigureServerList("127.0.0.1/", port_);
    c->Open();
    return c;
  }

  common::testing::TempDir site_;
  std::string db_dir_, program_folder_, ledgerwell_;
  std::vector<std::string> env_;
  std::unique_ptr<Program> sockserv_, dataserver_;
  uint16_t port_ = 0;
  int metrics_port_ = 0;
};

TEST_F(CentralSiteTest, BothClassesOnOnePortTheRepairServerStartedOnDemand) {
  // Before any client, no process of the copy runs.
  ASSERT_TRUE(ProcessesOf(ledgerwell_).empty());

  // The after-sales class from the user-started dataserver.
  auto after_sales = Client(kHarrowgate);
  EXPECT_EQ(after_sales->ProviderNames(), (std::vector<std::string>{"tmp_dsp"}));
  remote::GetRecordsRequest q;
  q.provider = "tmp_dsp";
  q.command_text = "select mc from cssz where bh='wf'";
  remote::GetRecordsResult r = after_sales->GetRecords(q);
  ASSERT_EQ(r.packet.rows.size(), 1u);
  EXPECT_EQ(r.packet.rows[0].values[0].ToText(), "1.11.0415.1");

  // The repair server: nobody runs it, the first client has it started.
  auto first = Client(kDms);
  std::vector<pid_t> running = ProcessesOf(ledgerwell_);
  // Exactly one process after the first client.
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(first->Call("GetServerDatetime", {})[0].kind(), remote::VariantKind::kDateTime);
  auto second = Client(kDmsClsid);  // by class id, to the same process
  EXPECT_EQ(second->Call("GetServerDatetime", {})[0].kind(), remote::VariantKind::kDateTime);
  EXPECT_EQ(ProcessesOf(ledgerwell_), running);

  // It ends after its last client, the after-sales class is untouched.
  first.reset();
  // A pause for the server to act on the first disconnect; the process must survive it, since one
  // client remains.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ProcessesOf(ledgerwell_), running);  // one client left
  second.reset();
  EXPECT_TRUE(Eventually([&] { return ProcessesOf(ledgerwell_).empty(); }));
  // The after-sales connection opened first still works after the repair server has ended.
  EXPECT_EQ(after_sales->GetRecords(q).packet.rows.size(), 1u);

  // And starts again for the next one.
  auto third = Client(kDms);
  EXPECT_EQ(third->Call("GetServerDatetime", {})[0].kind(), remote::VariantKind::kDateTime);
  EXPECT_EQ(ProcessesOf(ledgerwell_).size(), 1u);
  third.reset();
  EXPECT_TRUE(Eventually([&] { return ProcessesOf(ledgerwell_).empty(); }));

  // Four clients handed over (the after-sales class and three to the repair server), which
  // was started twice.
  EXPECT_EQ(metrics::HttpGet(metrics_port_, "/healthz").status, 200);
  const std::string text = metrics::HttpGet(metrics_port_, "/metrics").body;
  EXPECT_EQ(metrics::SampleValue(text, "sockserv_handovers_total"), 4) << text;
  EXPECT_EQ(metrics::SampleValue(text, "sockserv_automation_starts_total"), 2) << text;
  EXPECT_EQ(metrics::SampleValue(text, "sockserv_accepted_total"), 4) << text;

  // The socket server must end with status 0 on SIGTERM.
  EXPECT_EQ(WEXITSTATUS(sockserv_->Stop()), 0);
  std::string log = common::testing::ReadFile(log_file());
  EXPECT_NE(log.find("exited with status 0"), std::string::npos) << log;
  EXPECT_NE(log.find("no clients left; ending"), std::string::npos) << log;
  // The shared log is printed on any failure, or whenever SHOW_LOG is set.
  if (::testing::Test::HasFailure() || std::getenv("SHOW_LOG")) std::cerr << log;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags; the rest is read in pairs, and an odd last
  // argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) g_programs[std::string(argv[i]).substr(2)] = argv[i + 1];
  for (const char* name : {"sockserv", "ledgerwell", "dataserver"}) {
    // operator[] inserts an empty path for a missing name, which leads to the usage message and
    // exit code 2.
    if (g_programs[name].empty()) {
      std::fprintf(stderr, "usage: %s --sockserv P --ledgerwell P --dataserver P\n", argv[0]);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
