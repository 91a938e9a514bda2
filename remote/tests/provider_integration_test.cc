// Integration: dataserver started as a process on a loopback port, and an in-process server
// with a test module, driven through client connections and client datasets.
//
//   remote_provider_integration_test --dataserver <path of dataserver>
//
// Clients that must die in the middle of their work run as child processes of this same
// program ("--child-begin" / "--child-apply"), so the server sees a real lost connection.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/client/connection.h"
#include "remote/client/dataset.h"
#include "remote/provider/provider_module.h"
#include "remote/provider/test_database.h"
#include "remote/transport/test_server.h"

// environ is this process's environment; posix_spawn passes it on, so every child starts with the
// same variables as the test program.
extern char** environ;

namespace {

// Set in main from "--dataserver"; main exits with code 2 before any test runs when it is missing.
std::string g_dataserver;
// Path of this executable, read from /proc/self/exe in main, so tests can start it again in a
// "--child-..." mode; it stays empty if the link cannot be read.
std::string g_self;

// The class published by DataserverTest; clients may name it by this ProgID or by the class id, as
// the first test shows.
const char kProgId[] = "Test.SqlServer";
const char kClsid[] = "{1224D098-96D8-45AB-9A89-C05676DACECD}";

// A child process with its standard output on a pipe.
class Child {
 public:
  // Spawns argv[0] as a path, since posix_spawn does not search PATH. In the child, standard
  // output becomes the pipe's write end and the read end is closed. The parent closes its own
  // write end at once, so read returns 0 once the child has exited, which ReadLine reports as "".
  // The pointers in args point into argv's strings, which outlive the call.
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  }
  // Kills and reaps the child unless Stop has already reaped it (Stop sets pid_ to -1), so no test
  // leaves a process or a zombie behind. SIGKILL cannot be caught or ignored.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The next line of its output, waiting at most `timeout_ms`; "" at the end or time-out.
  std::string ReadLine(int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      // Text after the first newline stays in buffer_ for the next call: with "a\nb" buffered,
      // this call returns "a" and keeps "b" until its own newline arrives.
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      // The time left is recomputed each round, so several partial reads share one overall
      // deadline.
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      // poll gives 0 on time-out and a negative value on error; both end the wait with "".
      if (poll(&p, 1, left) <= 0) return "";
      char chunk[256];
      ssize_t n = read(out_, chunk, sizeof chunk);
      // 0 means end of output. A last line without a newline is then never returned.
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends `sig` and waits (bounded) for the exit; returns the wait status, -1 on time-out.
  int Stop(int sig, int timeout_ms = 20000) {
    // With sig 0, kill only checks that the process exists, so Stop(0) just waits for a child that
    // ends by itself, as HelpAndBadArguments uses it. Polling with WNOHANG every 20 ms bounds the
    // wait: the default 20000 ms allows 1000 rounds. On time-out pid_ is kept, so the destructor
    // still kills the child.
    kill(pid_, sig);
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Clearing pid_ after the reap keeps the destructor from signalling a pid that may since
        // belong to another process.
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A server list entry is an address followed by "/". The 3 s connect time-out makes a server that
// is not up fail fast, while a reply may take up to 30 s.
std::unique_ptr<remote::Connection> Connect(uint16_t port, const std::string& prog_id) {
  remote::ConnectionOptions o;
  o.server_name = prog_id;
  o.connect_timeout_ms = 3000;
  o.read_timeout_ms = 30000;
  auto c = std::make_unique<remote::Connection>(o);
  c->ConfigureServerList("127.0.0.1/", port);
  c->Open();
  return c;
}

// ---- dataserver ---------------------------------------------------------------------------

class DataserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Child>(std::vector<std::string>{
        g_dataserver, "--port", "0", "--registry", dir_.file("classes.ini"), "--class",
        std::string(kProgId) + "=" + kClsid + "=" + db_.connection_string()});
    std::string line = server_->ReadLine();
    const std::string prefix = "listening on 127.0.0.1:";
    // rfind from position 0 can only match at the start, so this tests for the prefix.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << "dataserver said: " << line;
    port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
  }
  // Checks the registration round trip: while the server runs, the class id is in the file. After
  // a clean SIGTERM stop (exit status 0), the ProgID is gone.
  void TearDown() override {
    if (server_) {
      remote::RegistrationFile file(dir_.file("classes.ini"));
      EXPECT_TRUE(file.Find(kClsid).has_value());  // registered for the run ...
      int status = server_->Stop(SIGTERM);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_FALSE(file.Find(kProgId).has_value());  // ... and only for the run
    }
  }

  // Each call opens a new connection, so calling it twice gives two independent sessions.
  std::unique_ptr<remote::Connection> Client() { return Connect(port_, kProgId); }

  // Members are destroyed in reverse order, so server_ (the dataserver process) is killed before
  // dir_ and db_ go away.
  remote::provider::testing::TestDatabase db_;
  common::testing::TempDir dir_;
  std::unique_ptr<Child> server_;
  uint16_t port_ = 0;
};

TEST_F(DataserverTest, QueriesCommandsAndEditsGoThroughTmpDsp) {
  auto c = Client();
  // The generic module offers exactly one provider, tmp_dsp.
  EXPECT_EQ(c->ProviderNames(), (std::vector<std::string>{"tmp_dsp"}));
  // Found by class id as well.
  EXPECT_NO_THROW(Connect(port_, kClsid));

  remote::ClientDataset ds(*c, "tmp_dsp");
  ds.SetCommandText("select * from t_khxx where fwzh = :fwzh order by khh");
  ds.SetParam("fwzh", "370101");
  // With :fwzh bound to 370101 the query returns two rows, ordered by khh, so First lands on K1,
  // the row whose mc is checked after applying.
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 2);
  ds.First();
  EXPECT_EQ(ds.Get("je"), db::Value(db::Decimal{"12.50"}));
  EXPECT_EQ(ds.Get("rq"), db::Value(db::DateTime{2026, 1, 2, 3, 4, 5, 678}));
  ds.Edit();
  ds.Set("mc", "edited");
  ds.Post();
  // The appended row is a second pending change. Both go in one ApplyUpdates, whose result is the
  // number of failed records.
  ds.Append();
  ds.Set("fwzh", "370101");
  ds.Set("fc", "");
  ds.Set("khh", "K3");
  ds.Post();
  EXPECT_EQ(ds.ApplyUpdates(0), 0);
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where fwzh='370101' and khh='K1'"), "edited");

  remote::ClientDataset cmd(*c, "tmp_dsp");
  // Command text with surrounding spaces still runs as a command without a result set.
  cmd.SetCommandText(" update t_khxx set mc='cmd' where khh='K3' ");
  cmd.Execute();
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where khh='K3'"), "cmd");

  // A database error reaches the client as an error and the session goes on.
  remote::ClientDataset bad(*c, "tmp_dsp");
  bad.SetCommandText("select * from no_such_table");
  EXPECT_THROW(bad.Open(), remote::RemoteError);
  // Reopening ds on the same connection shows that the failed request did not end the session.
  EXPECT_NO_THROW(ds.Open());
}

TEST_F(DataserverTest, ConflictingChangeFromASecondClientIsAnErrorOfThatRecord) {
  auto first = Client();
  auto second = Client();
  remote::ClientDataset a(*first, "tmp_dsp");
  remote::ClientDataset b(*second, "tmp_dsp");
  // Both clients fetch the same rows in the same order, so record index 1 means the same row in
  // both (khh K2, as the last check shows).
  for (remote::ClientDataset* ds : {&a, &b}) {
    ds->SetCommandText("select * from t_khxx order by fwzh, khh");
    ds->Open();
  }
  // b saves its change to record 1 first, so a's original copy of that row no longer matches the
  // database.
  b.MoveTo(1);
  b.Edit();
  b.Set("mc", "second was first");
  b.Post();
  ASSERT_EQ(b.ApplyUpdates(0), 0);
  for (a.First(); !a.Eof(); a.Next()) {
    a.Edit();
    a.Set("je", db::Decimal{"7.00"});
    a.Post();
  }
  // With -1 as the maximum error count, the other rows are still written. Three are edited and one
  // conflicts, which gives 1 error and 2 rows with je 7, while K2 keeps b's change.
  EXPECT_EQ(a.ApplyUpdates(-1), 1);
  ASSERT_EQ(a.Errors().size(), 1u);
  EXPECT_EQ(a.Errors()[0].record, 1);
  EXPECT_EQ(a.Errors()[0].message, "Record not found or changed by another user");
  EXPECT_EQ(db_.Scalar("select count(*) from t_khxx where je = 7"), "2");
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where khh='K2'"), "second was first");
}

TEST_F(DataserverTest, TheMaximumErrorCountTravelsWithTheRequest) {
  auto c = Client();
  struct Case {
    int max_errors;
    int failing;
    int errors;
    const char* written;
  } cases[] = {{-1, 1, 1, "2"}, {0, 1, 1, "0"}, {1, 1, 1, "2"}, {1, 2, 2, "0"}};
  for (const Case& k : cases) {
    // Removes the previous case's rows, so each count starts from zero.
    db_.Open()->Execute("delete from t_khxx where khh like 'N%'");
    remote::ClientDataset ds(*c, "tmp_dsp");
    // "where 1=0" fetches no rows but still gives the field list that the appended records need.
    ds.SetCommandText("select * from t_khxx where 1=0");
    ds.Open();
    for (int i = 0; i < 3; ++i) {
      ds.Append();
      ds.Set("fwzh", "370101");
      ds.Set("fc", "");
      // Rows with i below failing get K1, the rest "N" plus i: with failing 1 they are N1 and N2.
      ds.Set("khh", i < k.failing ? "K1" : "N" + std::to_string(i));
      ds.Post();
    }
    SCOPED_TRACE("max_errors " + std::to_string(k.max_errors));
    EXPECT_EQ(ds.ApplyUpdates(k.max_errors), k.errors);
    EXPECT_EQ(db_.Scalar("select count(*) from t_khxx where khh like 'N%'"), k.written);
  }
}

TEST_F(DataserverTest, ClientKilledInsideATransactionLeavesNothingBehind) {
  // The child connects, begins a transaction, deletes every row and prints "ready". Waiting for
  // that line means both statements were answered before the kill.
  Child client({g_self, "--child-begin", std::to_string(port_)});
  ASSERT_EQ(client.ReadLine(), "ready");
  // The child holds an open transaction that deleted every row; it dies without a word.
  EXPECT_NE(client.Stop(SIGKILL), -1);
  // The server rolls the transaction back when the session ends; others are served and
  // can write the same table (bounded wait for the session to notice the lost client).
  auto c = Client();
  remote::ClientDataset ds(*c, "tmp_dsp");
  ds.SetCommandText("update t_khxx set mc='after' where khh='K2'");
  bool written = false;
  // Up to 100 tries, 100 ms apart (about 10 s). The write may fail while the dead session still
  // holds the table, and it succeeds once the server has rolled that session back.
  for (int i = 0; i < 100 && !written; ++i) {
    try {
      ds.Execute();
      written = true;
    } catch (const remote::RemoteError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_TRUE(written);
  // All 3 rows are back, so the child's delete was rolled back, not committed.
  EXPECT_EQ(db_.Scalar("select count(*) from t_khxx"), "3");
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where khh='K2'"), "after");
}

TEST(Dataserver, HelpAndBadArguments) {
  Child help({g_dataserver, "--help"});
  EXPECT_NE(help.ReadLine().find("Usage: dataserver"), std::string::npos);
  // --help prints the usage and exits by itself; Stop(0) only waits for that.
  EXPECT_EQ(WEXITSTATUS(help.Stop(0)), 0);
  // "Provider" stands where a class id belongs, and ParseClass rejects that with exit code 2
  // before anything starts.
  Child bad({g_dataserver, "--class", "NoClsid=Provider=SQLite"});
  int status = bad.Stop(0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

// ---- in-process server with a test module -------------------------------------------------

// Blocks the numbering hook until released, to kill a client in the middle of an apply.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // The hook sets entered when an insert reaches it; the test waits on this to know the apply is
  // in progress.
  bool entered = false;
  // open starts true, so the hook passes straight through in every test that does not close it.
  // All three flags are read and written under mu.
  bool open = true;
};

// Three providers share one database connection. khxx_dsp has a nested detail of t_clxx rows
// linked by fwzh and khh, with cascaded updates. zxxx_dsp numbers inserted rows in a before-update
// hook and returns the changes. sbd_dsp refreshes records after applying.
class TestModule : public remote::provider::ProviderModule {
 public:
  TestModule(std::unique_ptr<db::Connection> con, Gate* gate) : ProviderModule(std::move(con)) {
    using namespace remote::provider;
    ProviderConfig khxx;
    khxx.name = "khxx_dsp";
    khxx.statement = "select * from t_khxx where fwzh='' and fc='' and khh=''";
    khxx.details.push_back(
        {"khxx_cl_ads", "select * from t_clxx where fwzh=:fwzh and khh=:khh", {}, {}});
    khxx.options.cascade_updates = true;
    AddProvider(khxx);

    ProviderConfig numbered;
    numbered.name = "zxxx_dsp";
    numbered.statement = "select * from t_khxx where khh=''";
    numbered.options.return_changes = true;
    // Only inserted rows are touched. The hook first blocks while the gate is closed, then takes
    // the highest Z number under the row's fwzh plus one: with Z100002 present the row gets
    // Z100003, and with none it gets Z100001. The query runs on the record's own connection.
    numbered.before_update = [gate](UpdateRecord& r) {
      if (r.kind() != remote::RowState::kInserted) return;
      if (gate) {
        std::unique_lock<std::mutex> lock(gate->mu);
        gate->entered = true;
        gate->cv.notify_all();
        // With a predicate, wait_for returns once open is true or after 20 s, so a gate that is
        // never reopened cannot block the hook forever.
        gate->cv.wait_for(lock, std::chrono::seconds(20), [gate] { return gate->open; });
      }
      db::ResultSet rs =
          r.connection().Query("select max(khh) from t_khxx where khh like 'Z%' and fwzh = :fwzh",
                               {{"fwzh", r.Get("fwzh")}});
      int number = 100001;
      if (!rs.rows.empty() && !rs.rows[0][0].is_null()) {
        // substr(1) drops the leading Z before stoi, e.g. "Z100002" gives 100002.
        number = std::stoi(rs.rows[0][0].as_text().substr(1)) + 1;
      }
      r.Set("khh", db::Value("Z" + std::to_string(number)));
    };
    AddProvider(numbered);

    ProviderConfig refreshed;
    refreshed.name = "sbd_dsp";
    refreshed.statement = "select * from t_khxx where khh=''";
    refreshed.options.refresh = true;
    AddProvider(refreshed);
  }
};

class InProcessTest : public ::testing::Test {
 protected:
  // server_ is declared after db_ and gate_, so both exist before it is built and are destroyed
  // after it. Each module the factory makes gets a new connection to db_ and the address of gate_.
  InProcessTest()
      : server_({"Test.Providers", "{FB49D2AD-805C-4D87-B123-F1BF50A41113}", "Test"},
                [this] { return std::make_unique<TestModule>(db_.Open(), &gate_); }) {}

  remote::provider::testing::TestDatabase db_;
  Gate gate_;
  remote::testing::TestServer server_;
};

TEST_F(InProcessTest, NestedDetailsTravelBothWays) {
  auto c = server_.Client();
  remote::ClientDataset ds(*c, "khxx_dsp");
  ds.SetCommandText("select * from t_khxx order by fwzh, khh");
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 3);
  std::vector<int> counts;
  for (ds.First(); !ds.Eof(); ds.Next()) counts.push_back(ds.Nested("khxx_cl_ads").RecordCount());
  // In fwzh, khh order the three masters have 2, 0 and 1 detail rows.
  EXPECT_EQ(counts, (std::vector<int>{2, 0, 1}));
  ds.First();
  // After First, the nested set holds the first master's two rows; the last is deleted and the
  // first changed.
  remote::ClientDataset& cars = ds.Nested("khxx_cl_ads");
  cars.Last();
  cars.Delete();
  cars.First();
  cars.Edit();
  cars.Set("sl", 11);
  cars.Post();
  ds.Edit();
  ds.Set("mc", "master too");
  ds.Post();
  // One ApplyUpdates on the master also carries the detail changes, as the checks below show.
  EXPECT_EQ(ds.ApplyUpdates(0), 0);
  EXPECT_EQ(db_.Scalar("select count(*) from t_clxx where fwzh='370101' and khh='K1'"), "1");
  EXPECT_EQ(db_.Scalar("select sl from t_clxx where cl_dm='C1'"), "11");
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where fwzh='370101' and khh='K1'"), "master too");
}

TEST_F(InProcessTest, ValuesSetByTheHookComeBackWithReturnChanges) {
  auto c = server_.Client();
  remote::ClientDataset ds(*c, "zxxx_dsp");
  ds.Open();
  for (int i = 0; i < 3; ++i) {
    ds.Append();
    ds.Set("fwzh", "370101");
    ds.Set("fc", "");
    ds.Set("khh", "");
    ds.Set("zt", "1");  // no column default: the client's copy is the whole row
    ds.Post();
  }
  EXPECT_EQ(ds.ApplyUpdates(0), 0);
  std::vector<std::string> numbers;
  for (ds.First(); !ds.Eof(); ds.Next()) numbers.push_back(ds.Text("khh"));
  // Each insert is written before the next record's hook runs, so the numbers follow on.
  EXPECT_EQ(numbers, (std::vector<std::string>{"Z100001", "Z100002", "Z100003"}));
  // The rows are now the client's unchanged copy of what the database holds.
  ds.First();
  // This update finds its row only if the client holds the khh the hook wrote, Z100001.
  ds.Edit();
  ds.Set("mc", "renamed");
  ds.Post();
  EXPECT_EQ(ds.ApplyUpdates(0), 0);
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where khh='Z100001'"), "renamed");
}

TEST_F(InProcessTest, RefreshBringsTheDatabaseValuesBack) {
  auto c = server_.Client();
  remote::ClientDataset ds(*c, "sbd_dsp");
  ds.Open();
  ds.Append();
  ds.Set("fwzh", "370101");
  ds.Set("fc", "");
  ds.Set("khh", "R1");
  ds.Set("je", db::Decimal{"2.5"});
  ds.Post();
  // Before the apply, zt has no value on the client.
  EXPECT_TRUE(ds.IsNull("zt"));
  EXPECT_EQ(ds.ApplyUpdates(0), 0);
  EXPECT_EQ(ds.Text("zt"), "0");  // the column default, known only to the database
  // 2.5 comes back as the database holds it, 2.50.
  EXPECT_EQ(ds.Get("je"), db::Value(db::Decimal{"2.50"}));
}

TEST_F(InProcessTest, ClientKilledDuringApplyLeavesAWholeResultAndTheServerServesOthers) {
  {
    // The gate is closed before the child starts, so the child's first insert blocks inside the
    // hook.
    std::lock_guard<std::mutex> lock(gate_.mu);
    gate_.open = false;
  }
  Child client({g_self, "--child-apply", std::to_string(server_.port())});
  {
    std::unique_lock<std::mutex> lock(gate_.mu);
    // Waits, under the same mutex the hook uses, until the child's apply has reached the hook.
    ASSERT_TRUE(gate_.cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate_.entered; }));
  }
  EXPECT_NE(client.Stop(SIGKILL), -1);  // dies while its apply is inside the hook
  {
    std::lock_guard<std::mutex> lock(gate_.mu);
    gate_.open = true;
  }
  gate_.cv.notify_all();
  // Another client is served while (and after) the lost session finishes its call.
  auto other = server_.Client();
  remote::ClientDataset ds(*other, "khxx_dsp");
  ds.SetCommandText("select * from t_khxx where fwzh='370101'");
  ds.Open();
  // The lost client's request ran as one transaction: both of its rows or neither.
  std::string z;
  // Polls up to 100 × 50 ms for both rows. "0" means the request was rolled back, "2" that it was
  // committed; any other count would mean it was written in part.
  for (int i = 0; i < 100; ++i) {
    z = db_.Scalar("select count(*) from t_khxx where khh like 'Z%'");
    if (z == "2") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(z == "0" || z == "2") << z;
  // At most one session may remain, the one of `other`, which is still connected.
  EXPECT_EQ(server_.server().ActiveSessions() <= 1, true);
}

// ---- children -------------------------------------------------------------------------------

int ChildBegin(uint16_t port) {
  auto c = Connect(port, kProgId);
  std::vector<remote::RequestParam> params;
  remote::Variant owner;
  // owner is an empty variant. Both statements run on one connection, so the delete happens inside
  // the open transaction.
  c->Execute("tmp_dsp", "begin transaction", params, owner);
  c->Execute("tmp_dsp", "delete from t_khxx", params, owner);
  // Standard output is a pipe here, so without the flush "ready" could stay buffered and the
  // parent's ReadLine would time out.
  std::printf("ready\n");
  std::fflush(stdout);
  // Sleeps well past the parent's SIGKILL; the return is reached only if no one kills the process.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

int ChildApply(uint16_t port) {
  // The rows get no khh, so numbering is left to the hook. ApplyUpdates then blocks at the closed
  // gate until the parent kills this process.
  auto c = Connect(port, "Test.Providers");
  remote::ClientDataset ds(*c, "zxxx_dsp");
  ds.Open();
  for (int i = 0; i < 2; ++i) {
    ds.Append();
    ds.Set("fwzh", "370101");
    ds.Set("fc", "");
    ds.Post();
  }
  ds.ApplyUpdates(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char self[4096];
  // readlink adds no terminating NUL, so only n bytes are taken.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) g_self.assign(self, static_cast<size_t>(n));
  // Child modes are checked before InitGoogleTest, so a child run never starts the suite; each
  // takes the port from the argument that follows.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--child-begin") return ChildBegin(static_cast<uint16_t>(std::stoi(argv[i + 1])));
    if (a == "--child-apply") return ChildApply(static_cast<uint16_t>(std::stoi(argv[i + 1])));
  }
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags, so only the remaining arguments are
  // searched.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--dataserver") g_dataserver = argv[i + 1];
  }
  if (g_dataserver.empty()) {
    std::fprintf(stderr, "usage: %s --dataserver <path>\n", argv[0]);
    return 2;
  }
  // With SIGPIPE ignored, writing to a pipe or socket whose other end died fails with an error
  // instead of ending the program.
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
