/*
 * Runs the registered stored procedures against each available backend and checks their result
 * codes and the rows they leave behind. Each test gets a fresh station database with seeded demo
 * data and a fixed clock that tests may move. `Call` looks a procedure up in the catalogue and
 * binds one parameter per declared parameter, the way the application server does. `One` and
 * `Stock` read single values back. The concurrency tests use threads, each with its own
 * connection, and also separate processes, to show that document numbers and audits are never
 * handed out or applied twice.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <latch>
#include <set>
#include <sstream>
#include <thread>

#include "common/clock.h"
#include "common/text_util.h"
#include "database/procedures.h"
#include "database/reference/password_cipher.h"
#include "database/reference/reference.h"
#include "database/reference/test_database.h"

namespace db::reference {
namespace {

using testing::Backend;
using testing::TestDatabase;

// Calls a registered procedure the way the application server does: one parameter per
// declared parameter, with its direction and type, inputs in order.
struct CallResult {
  // Return value of `CallProcedure`; the procedures report their outcome through the last
  // parameter, not here.
  int status = 0;
  std::vector<ProcParam> params;
  // Value of the last declared parameter, where the catalogue entries checked below carry
  // `@ret_val` or `@ret_tjh`.
  const Value& out() const { return params.back().value; }
};

// Throws `Error` for a name the catalogue does not know. Inputs fill the declared parameters by
// position and every parameter past them gets a null `Value`. For example, psZkc declares 4
// parameters and is given 3 inputs, so its `@ret_val` goes in null, and StoreWideSteps checks that
// it comes back still null.
CallResult Call(Connection& con, const std::string& name, const std::vector<Value>& inputs) {
  const ProcedureDef* def = FindProcedure(name);
  if (!def) throw Error("no procedure " + name);
  CallResult r;
  for (size_t i = 0; i < def->params.size(); ++i) {
    const auto& spec = def->params[i];
    // Direction, type and size come from the catalogue, so a test cannot bind a parameter
    // differently from the server.
    r.params.push_back(
        {spec.name, spec.direction, spec.type, spec.size, i < inputs.size() ? inputs[i] : Value()});
  }
  r.status = con.CallProcedure(name, r.params);
  return r;
}

// Returns the trimmed text of the first column of the first row. With no row it returns a marker
// text, so an equality check fails with a readable value instead of throwing.
std::string One(Connection& con, const std::string& sql, const Params& p = {}) {
  ResultSet rs = con.Query(sql, p);
  if (rs.rows.empty()) return "<no row>";
  return common::Trim(rs.rows[0][0].ToText());
}

// Parameterised by backend, so every test runs once per backend that `testing::Backends()` lists.
class ProceduresTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    SKIP_UNLESS_BACKEND_AVAILABLE(GetParam());
    // The clock is installed before seeding and before any call, so every generated document
    // number carries the fixed clock's year and month.
    common::SetCurrentClock(clock_);
    db_ = std::make_unique<TestDatabase>(DatabaseKind::kStation, "DEZ_AD", GetParam());
    con_ = db_->Open();
    // One station with one branch and six work orders per branch. The tests look up their
    // documents through station '370101' and branches '' and '01' from this seed.
    SeedOptions o;
    o.stations = 1;
    o.branches_per_station = 1;
    o.work_orders_per_branch = 6;
    SeedDemoData(*con_, o);
  }
  // The connection is dropped before the database it belongs to. The global clock is reset so
  // later code does not see the fixed time.
  void TearDown() override {
    con_.reset();
    db_.reset();
    common::SetCurrentClock(nullptr);
  }
  // Stock quantity of one part at station '370101'. `std::stod` throws on the no-row marker, so a
  // missing part fails the test instead of reading as zero.
  double Stock(const std::string& fc, const std::string& cldl, const std::string& clh) {
    return std::stod(One(*con_,
                         "select sl from T_PJ_KC where fwzh='370101' and fc=:fc and cldl=:cldl "
                         "and clh=:clh",
                         {{"fc", fc}, {"cldl", cldl}, {"clh", clh}}));
  }

  // Shared with the global clock so that a test can move time with `clock_->Set`, as
  // NumberGenerators does to cross into a new month.
  std::shared_ptr<common::FixedClock> clock_ =
      std::make_shared<common::FixedClock>(common::LocalTime{2026, 12, 12, 10, 0, 0, 0});
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<Connection> con_;
};

INSTANTIATE_TEST_SUITE_P(Backends, ProceduresTest, testing::Backends(), testing::BackendParamName);

// The number of names must match the catalogue size exactly, so adding a procedure without listing
// it here fails. Lookups use the lower-cased name here and the mixed-case name in the spot checks
// below, and both are expected to resolve.
TEST_P(ProceduresTest, CatalogueHasEveryProcedureWithItsParameters) {
  const std::pair<const char*, size_t> expected[] = {
      {"psAddCzrz", 7},  {"psGetZDZYH", 5}, {"psGetXSDH", 4},    {"psGetZkdh", 4}, {"psGetPDDH", 4},
      {"psGetTjh", 4},   {"psGetZDDDH", 3}, {"psGetJjjcdh", 4},  {"psGetBsdh", 4}, {"psGetDbdh", 4},
      {"psXtqy", 4},     {"psZkc", 4},      {"psPdcxzt", 6},     {"psPdsh", 6},    {"psBssh", 6},
      {"psBscxzt", 5},   {"psMycsh", 6},    {"psJgtz", 12},      {"psSetKzs", 4},  {"ps2jzxs", 8},
      {"psGetNewTX", 3}, {"psGetSrTX", 5},  {"psYyjxs", 6},      {"psYykzqx", 5},  {"psSetYhk", 3},
      {"psCreateFc", 7}, {"psExcSql", 2},   {"psUpdateWtsHF", 2}};
  EXPECT_EQ(RepairProcedureNames().size(), std::size(expected));
  for (const auto& [name, count] : expected) {
    const ProcedureDef* def = FindProcedure(common::ToLowerAscii(name));
    ASSERT_NE(def, nullptr) << name;
    EXPECT_EQ(def->params.size(), count) << name;
  }
  // Spot checks of names, directions and types the servers bind by position.
  const ProcedureDef* zkc = FindProcedure("psZkc");
  // psZkc's `@ret_val` is input-only, which is why its result never comes back through
  // `Call(...).out()`.
  EXPECT_EQ(zkc->params[3].direction, Direction::kIn);
  EXPECT_EQ(zkc->params[3].type, "int");
  const ProcedureDef* tjh = FindProcedure("psGetTjh");
  EXPECT_EQ(tjh->params[3].name, "@ret_tjh");
  EXPECT_EQ(tjh->params[3].direction, Direction::kInOut);
  EXPECT_EQ(FindProcedure("psExcSql")->params[0].size, 6000);
  EXPECT_EQ(FindProcedure("psMycsh")->params[2].name, "@stableName");
  EXPECT_EQ(FindProcedure("psCreateFc")->params[2].type, "int");
}

// psGetXSDH declares four parameters; both one and nine parameters must throw rather than be
// padded or cut.
TEST_P(ProceduresTest, WrongParameterCountIsAnError) {
  std::vector<ProcParam> too_few = {{"@as_fwzh", Direction::kIn, "varchar", 20, "370101"}};
  EXPECT_THROW(con_->CallProcedure("psGetXSDH", too_few), Error);
  std::vector<ProcParam> too_many(9);
  EXPECT_THROW(con_->CallProcedure("psGetXSDH", too_many), Error);
}

// Each case calls the generator twice with the same inputs and expects consecutive numbers, so the
// counter must advance on every call.
TEST_P(ProceduresTest, NumberGenerators) {
  struct Case {
    const char* proc;
    std::vector<Value> inputs;
    Value first, second;
  } cases[] = {
      {"psGetXSDH", {"123456", "", "配件部"}, "XS26120001", "XS26120002"},
      {"psGetZkdh", {"123456", "", ""}, "ZK26120001", "ZK26120002"},
      {"psGetPDDH", {"123456", "01", ""}, "PD26120001", "PD26120002"},
      {"psGetJjjcdh", {"123456", "", ""}, "JC26120001", "JC26120002"},
      {"psGetBsdh", {"123456", "", ""}, "BS26120001", "BS26120002"},
      {"psGetDbdh", {"123456", "", ""}, "DB26120001", "DB26120002"},
      {"psGetZDDDH", {"123456", ""}, "DD26120001", "DD26120002"},
      {"psGetTjh", {"123456", "", ""}, Value(1), Value(2)},
      {"psGetZDZYH", {"123456", "", "", "WT26120007"}, "WT26120007-001", "WT26120007-002"},
      {"psGetZDZYH", {"123456", "", "", ""}, "ZY26120001", "ZY26120002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proc);
    CallResult a = Call(*con_, c.proc, c.inputs);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out(), c.first);
    EXPECT_EQ(Call(*con_, c.proc, c.inputs).out(), c.second);
  }
  // Each branch and each month has its own series; the seeded station continues its own.
  EXPECT_EQ(Call(*con_, "psGetXSDH", {"123456", "01", ""}).out(), Value("XS26120001"));
  // Moving the clock into the next month starts a new series, whose counter restarts at 0001.
  clock_->Set({2027, 1, 2, 9, 0, 0, 0});
  EXPECT_EQ(Call(*con_, "psGetXSDH", {"123456", "", ""}).out(), Value("XS27010001"));
  // A series without a counter starts after the numbers its documents already carry.
  con_->Execute("insert into T_XS (fwzh, fc, xsdh) values ('444444', '', 'XS27010050')");
  con_->Execute("insert into DM_TJ (fwzh, fc, tjh) values ('444444', '', 7)");
  EXPECT_EQ(Call(*con_, "psGetXSDH", {"444444", "", ""}).out(), Value("XS27010051"));
  EXPECT_EQ(Call(*con_, "psGetTjh", {"444444", "", ""}).out(), Value(8));
  // The seeded station's next number must not collide with any sale already stored in T_XS.
  std::string seeded = Call(*con_, "psGetXSDH", {"370101", "", ""}).out().as_text();
  EXPECT_EQ(One(*con_, "select count(*) from T_XS where xsdh = :x", {{"x", seeded}}), "0");
}

// Four threads make 200 calls each on one series. With 800 distinct numbers of fixed width whose
// smallest is 0001 and largest is 0800, every number in between was handed out exactly once, with
// no gap.
TEST_P(ProceduresTest, ConcurrentCallersNeverShareANumber) {
  constexpr int kThreads = 4, kCalls = 200;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        // Each thread opens its own connection. Exceptions are stored as text so every thread
        // still reaches `join` and the main thread reports the failure.
        auto con = db_->Open();
        for (int i = 0; i < kCalls; ++i) {
          got[t].push_back(Call(*con, "psGetBsdh", {"555555", "01", ""}).out().as_text());
        }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errors[t], "");
    all.insert(got[t].begin(), got[t].end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
  EXPECT_EQ(*all.begin(), "BS26120001");
  EXPECT_EQ(*all.rbegin(), "BS26120800");
}

// Several processes, each with its own connection, take numbers of one new series at the
// same moment (the series' first counter row included): every number is handed out once,
// without gaps, and no caller fails.
TEST_P(ProceduresTest, ProcessesTakingNumbersAtOnceNeverShareOne) {
  // Like the thread test, but across processes. Four processes with 50 calls each must together
  // produce counters 0001 to 0200 with no duplicate.
  constexpr int kProcesses = 4, kCalls = 50;
  struct Child {
    pid_t pid = -1;
    int go = -1;      // write end of the child's standard input
    int output = -1;  // read end of the child's standard output and error
  };
  std::vector<Child> children(kProcesses);
  const std::string connection = db_->connection_string();
  const std::string calls = std::to_string(kCalls);
  for (Child& child : children) {
    // `in` carries the start signal to the child's standard input; `out` carries the child's
    // standard output and error back.
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // The child closes its copies of all four pipe ends after the dup2 calls. Otherwise it would
    // hold the write end of its own standard input and never see end-of-file.
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    // Arguments: connection string, procedure, station, branch and number of calls. The test reads
    // one number from each output line.
    const char* argv[] = {NUMBER_SERIES_CLIENT,
                          connection.c_str(),
                          "psGetBsdh",
                          "555555",
                          "01",
                          calls.c_str(),
                          nullptr};
    // `rc` is checked only after the parent has closed its child-side pipe ends. The parent must
    // close its copy of `out[1]`, or reading `output` would never reach end-of-file.
    const int rc = ::posix_spawn(&child.pid, NUMBER_SERIES_CLIENT, &actions, nullptr,
                                 const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    child.go = in[1];
    child.output = out[0];
    ASSERT_EQ(rc, 0) << "cannot start " << NUMBER_SERIES_CLIENT;
  }
  // The start signal goes out only after every child has been spawned, so their calls overlap.
  // Closing `go` right after the write gives each child end-of-file on its input.
  for (Child& child : children) {
    EXPECT_EQ(::write(child.go, "go\n", 3), 3);
    ::close(child.go);
  }
  std::vector<std::string> numbers;
  for (Child& child : children) {
    std::string text;
    char buf[4096];
    // Reads until end-of-file, which comes once the child exits and closes its output.
    for (ssize_t n; (n = ::read(child.output, buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(child.output);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // The child's whole output is attached to the failure message, so a client error is visible.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) numbers.push_back(line);
  }
  // After sorting, position i must hold counter i + 1 under the clock's year and month. For
  // example, numbers[199] must end in 0200, which catches both duplicates and gaps.
  std::sort(numbers.begin(), numbers.end());
  ASSERT_EQ(numbers.size(), static_cast<size_t>(kProcesses * kCalls));
  for (int i = 0; i < kProcesses * kCalls; ++i) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "BS2612%04d", i + 1);
    ASSERT_EQ(numbers[i], expected);
  }
}

// A number taken inside the caller's open transaction is rolled back with it, so the next call
// hands out the same number again.
TEST_P(ProceduresTest, NumbersInsideTheCallersTransactionRollBackWithIt) {
  con_->Begin();
  EXPECT_EQ(Call(*con_, "psGetXSDH", {"777777", "", ""}).out(), Value("XS26120001"));
  con_->Rollback();
  EXPECT_EQ(Call(*con_, "psGetXSDH", {"777777", "", ""}).out(), Value("XS26120001"));
}

// Uses the `exec` form with quoted literals, with an empty value for the last parameter.
TEST_P(ProceduresTest, AddCzrzOpensTheLoginRecord) {
  // The way the application server calls it: exec with the values in quotes.
  con_->Execute(
      "exec psAddCzrz '370101','0002','张三','20261212100000','QT-PC02','1.11.0415.1',''");
  EXPECT_EQ(One(*con_,
                "select count(*) from T_CZRZ where fwzh='370101' and czy_dm='0002' and "
                "dlsj='20261212100000' and tcsj=''"),
            "1");
  // Closed by the server, then recorded again with the same stamp: open again, one row.
  con_->Execute("update T_CZRZ set tcsj='20261212110000', zt='0' where dlsj='20261212100000'");
  // After the record is closed, a second call with the same login stamp must leave exactly one
  // open row (tcsj empty) instead of adding another row.
  CallResult r = Call(*con_, "psAddCzrz",
                      {"370101", "0002", "张三", "20261212100000", "QT-PC02", "1.11.0415.1", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(One(*con_, "select count(*) from T_CZRZ where dlsj='20261212100000' and tcsj=''"), "1");
}

// psExcSql returns "1" when the statement runs and "0" for an unknown table, for text that is not
// SQL, or for a null statement.
TEST_P(ProceduresTest, ExcSqlReportsSuccessAndFailure) {
  CallResult ok = Call(*con_, "psExcSql", {"update T_WTS set bz='checked' where fwzh='370101'"});
  EXPECT_EQ(ok.out(), Value("1"));
  EXPECT_NE(One(*con_, "select count(*) from T_WTS where bz='checked'"), "0");
  EXPECT_EQ(Call(*con_, "psExcSql", {"update no_such_table set x=1"}).out(), Value("0"));
  EXPECT_EQ(Call(*con_, "psExcSql", {"this is not sql"}).out(), Value("0"));
  EXPECT_EQ(Call(*con_, "psExcSql", {Value()}).out(), Value("0"));
  // A failing statement inside the caller's transaction leaves that transaction usable:
  // what it did before and after the failure commits.
  con_->Begin();
  // The rows marked 'checked' earlier become 'kept' and then 'also'. A count of zero for 'checked'
  // therefore shows that the update made before the failing statement was committed.
  con_->Execute("update T_WTS set bz='kept' where fwzh='370101'");
  EXPECT_EQ(Call(*con_, "psExcSql", {"update no_such_table set x=1"}).out(), Value("0"));
  EXPECT_EQ(Call(*con_, "psExcSql", {"update T_WTS set bz='also' where bz='kept'"}).out(),
            Value("1"));
  con_->Commit();
  EXPECT_EQ(One(*con_, "select count(*) from T_WTS where bz='checked'"), "0");
  EXPECT_NE(One(*con_, "select count(*) from T_WTS where bz='also'"), "0");
}

TEST_P(ProceduresTest, CreateFcCreatesTheBranchOnce) {
  // Inputs: station, branch, int flag, operator code, operator name, password, int. The expected
  // status codes are 1 when the branch exists, 3 for an unknown station, and 4 for an empty
  // branch.
  std::vector<Value> args = {"370101", "05", 1, "0501", "分厂管理员", "新密码", 0};
  EXPECT_EQ(Call(*con_, "psCreateFc", args).status, 0);
  EXPECT_EQ(One(*con_, "select count(*) from t_fwzxx where fwzh='370101' and fc='05'"), "1");
  EXPECT_EQ(One(*con_, "select cs_data from t_cs where fwzh='370101' and fc='05' and cs_dm='CP'"),
            "Tarvik");
  std::string stored =
      One(*con_, "select czy_mm from t_czy where fwzh='370101' and fc='05' and czy_dm='0501'");
  // The stored password must decipher with the operator code back to the password given.
  EXPECT_EQ(DecipherPassword(stored, "0501"), "新密码");
  EXPECT_EQ(Call(*con_, "psCreateFc", args).status, 1);                                  // exists
  EXPECT_EQ(Call(*con_, "psCreateFc", {"654321", "01", 0, "1", "a", "", 0}).status, 3);  // station
  EXPECT_EQ(Call(*con_, "psCreateFc", {"370101", "", 0, "1", "a", "", 0}).status, 4);    // no fc
}

TEST_P(ProceduresTest, StocktakeAuditAndStateChanges) {
  std::string pddh = One(*con_, "select pddh from T_PJ_PD where fwzh='370101' and fc=''");
  ResultSet lines = con_->Query(
      "select cldl, clh, sjsl from T_PJ_PD_MX where fwzh='370101' and fc='' and pddh=:p",
      {{"p", pddh}});
  ASSERT_FALSE(lines.rows.empty());
  // State "7" is neither open nor counted, so the result is 4. State "0" succeeds on an unaudited
  // stocktake.
  EXPECT_EQ(Call(*con_, "psPdcxzt", {"370101", "", pddh, "7", "李四"}).out(), Value(4));
  EXPECT_EQ(Call(*con_, "psPdcxzt", {"370101", "", pddh, "0", "李四"}).out(), Value(0));
  EXPECT_EQ(One(*con_, "select zt from T_PJ_PD where pddh=:p and fc=''", {{"p", pddh}}), "0");
  // The audit sets each counted part's stock to its counted quantity `sjsl` and writes the
  // differences under the stocktake number. A second audit or a state change afterwards gives 3.
  EXPECT_EQ(Call(*con_, "psPdsh", {"370101", "", pddh, "李四", "管理员"}).out(), Value(0));
  for (const auto& l : lines.rows) {
    EXPECT_DOUBLE_EQ(Stock("", l[0].ToText(), l[1].ToText()), std::stod(l[2].ToText()));
  }
  EXPECT_NE(One(*con_, "select count(*) from T_WTS_CL where wtsh=:p and fc=''", {{"p", pddh}}),
            "0");
  EXPECT_EQ(Call(*con_, "psPdsh", {"370101", "", pddh, "李四", "管理员"}).out(), Value(3));
  EXPECT_EQ(Call(*con_, "psPdcxzt", {"370101", "", pddh, "0", "李四"}).out(), Value(3));
  EXPECT_EQ(Call(*con_, "psPdsh", {"370101", "", "PD00000000", "", ""}).out(), Value(1));
  EXPECT_EQ(Call(*con_, "psPdcxzt", {"370101", "", "PD00000000", "0", ""}).out(), Value(1));
}

TEST_P(ProceduresTest, LossReportAuditAndRevoke) {
  ResultSet r = con_->Query(
      "select m.bsdh, m.cldl, m.clh, m.sl from T_PJBS_MX m where m.fwzh='370101' and m.fc=''");
  ASSERT_EQ(r.rows.size(), 1u);
  std::string bsdh = r.rows[0][0].ToText(), cldl = r.rows[0][1].ToText(),
              clh = r.rows[0][2].ToText();
  // `before` must cover `qty`, or the first audit would be refused with 4 and the rest of the test
  // would not apply.
  double before = Stock("", cldl, clh), qty = std::stod(r.rows[0][3].ToText());
  ASSERT_GE(before, qty);
  // Revoking a report that is not audited gives 3. An audit then takes `qty` out, and a revoke
  // puts it back.
  EXPECT_EQ(Call(*con_, "psBscxzt", {"370101", "", bsdh, "管理员"}).out(), Value(3));
  EXPECT_EQ(Call(*con_, "psBssh", {"370101", "", bsdh, "李四", "管理员"}).out(), Value(0));
  EXPECT_DOUBLE_EQ(Stock("", cldl, clh), before - qty);
  EXPECT_EQ(Call(*con_, "psBssh", {"370101", "", bsdh, "李四", "管理员"}).out(), Value(3));
  EXPECT_EQ(Call(*con_, "psBscxzt", {"370101", "", bsdh, "管理员"}).out(), Value(0));
  EXPECT_DOUBLE_EQ(Stock("", cldl, clh), before);
  // More than the store holds: refused, nothing changes.
  con_->Execute("update T_PJBS_MX set sl = 100000 where bsdh = :b and fc = ''", {{"b", bsdh}});
  EXPECT_EQ(Call(*con_, "psBssh", {"370101", "", bsdh, "李四", "管理员"}).out(), Value(4));
  EXPECT_DOUBLE_EQ(Stock("", cldl, clh), before);
  EXPECT_EQ(One(*con_, "select zt from T_PJBS where bsdh=:b and fc=''", {{"b", bsdh}}), "0");
  EXPECT_EQ(Call(*con_, "psBssh", {"370101", "", "BS0", "", ""}).out(), Value(1));
}

// Several connections audit one loss report at the same moment, round after round: each
// round exactly one audit takes the stock out and the others find the report audited (3),
// so the stock moves once per round.
TEST_P(ProceduresTest, ConcurrentAuditsOfOneDocumentMoveTheStockOnce) {
  ResultSet r = con_->Query(
      "select m.bsdh, m.cldl, m.clh, m.sl from T_PJBS_MX m where m.fwzh='370101' and m.fc=''");
  ASSERT_EQ(r.rows.size(), 1u);
  const std::string bsdh = r.rows[0][0].ToText(), cldl = r.rows[0][1].ToText(),
                    clh = r.rows[0][2].ToText();
  const double before = Stock("", cldl, clh), qty = std::stod(r.rows[0][3].ToText());
  ASSERT_GT(qty, 0);
  // Four callers over five rounds. Each round ends with a revoke, so the next round starts again
  // from an open report.
  constexpr int kCallers = 4, kRounds = 5;
  std::vector<std::unique_ptr<Connection>> cons;
  for (int t = 0; t < kCallers; ++t) cons.push_back(db_->Open());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> results(kCallers);
    // The latch releases all four threads at once, so their audits compete for the same open
    // report.
    std::latch start(kCallers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        try {
          results[t] =
              Call(*cons[t], "psBssh", {"370101", "", bsdh, "李四", "管理员"}).out().ToText();
        } catch (const std::exception& e) {
          results[t] = e.what();
        }
      });
    }
    for (auto& th : threads) th.join();
    // Exactly one "0" and three "3". An exception is recorded as its message, which fails both
    // counts.
    EXPECT_EQ(std::count(results.begin(), results.end(), "0"), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), "3"), kCallers - 1);
    // The stock dropped by `qty` once only, even though four audits ran.
    EXPECT_DOUBLE_EQ(Stock("", cldl, clh), before - qty);
    // ASSERT, because a failed revoke would leave the report audited and break every later round.
    ASSERT_EQ(Call(*con_, "psBscxzt", {"370101", "", bsdh, "管理员"}).out(), Value(0));
  }
}

TEST_P(ProceduresTest, StoreWideSteps) {
  // Go-live keeping the parts at zero, then with the parts removed.
  EXPECT_EQ(Call(*con_, "psXtqy", {"370101", "01", "x"}).out(), Value(4));
  EXPECT_EQ(Call(*con_, "psXtqy", {"654321", "01", "0"}).out(), Value(1));
  EXPECT_EQ(Call(*con_, "psXtqy", {"370101", "01", "0"}).out(), Value(0));
  EXPECT_EQ(One(*con_, "select count(*) from T_PJ_KC where fc='01' and sl<>0"), "0");
  EXPECT_EQ(Call(*con_, "psXtqy", {"370101", "01", "1"}).out(), Value(0));
  EXPECT_EQ(One(*con_, "select count(*) from T_PJ_KC where fc='01'"), "0");

  // Stock amounts recomputed; the procedure's result does not come back through @ret_val.
  con_->Execute("update T_PJ_KC set kcje = 0 where fc = ''");
  CallResult zkc = Call(*con_, "psZkc", {"370101", "", ""});
  EXPECT_EQ(zkc.status, 0);
  EXPECT_TRUE(zkc.out().is_null());
  EXPECT_EQ(One(*con_, "select count(*) from T_PJ_KC where fc='' and sl>0 and kcje=0"), "0");

  // Ledger roll-over.
  EXPECT_EQ(Call(*con_, "psMycsh", {"370101", "", "2026-11", "2026-12", "20261130"}).out(),
            Value("1"));
  EXPECT_EQ(One(*con_, "select count(*) from T_PJ_KC_ZB where zbh='2026-11'"),
            One(*con_, "select count(*) from T_PJ_KC where fwzh='370101' and fc=''"));
  EXPECT_EQ(Call(*con_, "psMycsh", {"370101", "", "2026-11", "2026-12", "20261130"}).out(),
            Value("2"));
  // Equal current and next ledger names give "0", and so does an end day of only seven digits.
  EXPECT_EQ(Call(*con_, "psMycsh", {"370101", "", "2026-12", "2026-12", "20261231"}).out(),
            Value("0"));
  EXPECT_EQ(Call(*con_, "psMycsh", {"370101", "", "2026-12", "2027-01", "2026123"}).out(),
            Value("0"));

  // Price adjustment of one category: sale price = purchase price x 1.5, whole units.
  CallResult jgtz =
      Call(*con_, "psJgtz", {"370101", "", "1", "底盘", "", "", "ckj", "1.5", "", "", "管理员"});
  EXPECT_EQ(jgtz.out(), Value(0));
  ResultSet adjusted =
      con_->Query("select ckj, xsj from T_PJ_KC where fwzh='370101' and fc='' and cldl='底盘'");
  ASSERT_FALSE(adjusted.rows.empty());
  for (const auto& row : adjusted.rows) {
    double ckj = std::stod(row[0].ToText()), xsj = std::stod(row[1].ToText());
    EXPECT_DOUBLE_EQ(xsj, std::round(ckj * 1.5));
  }
  // One detail row per adjusted part; the test expects no earlier detail rows for this branch.
  EXPECT_EQ(One(*con_, "select count(*) from DM_TJ_MX where fwzh='370101' and fc=''"),
            std::to_string(adjusted.rows.size()));
  // A ratio that is not a number gives 4. No base given for either price gives 5.
  EXPECT_EQ(Call(*con_, "psJgtz", {"370101", "", "", "", "", "", "xsj", "abc", "", "", ""}).out(),
            Value(4));
  EXPECT_EQ(Call(*con_, "psJgtz", {"370101", "", "", "", "", "", "", "", "", "", ""}).out(),
            Value(5));
  // The lower purchase-price bound 999999 is expected to exclude every seeded part, so the result
  // is 1 (no part in range).
  EXPECT_EQ(
      Call(*con_, "psJgtz", {"370101", "", "", "", "ckj", "1", "", "", "999999", "", ""}).out(),
      Value(1));
}

TEST_P(ProceduresTest, SalesBookingsAndReminders) {
  // A second-level station's order sold as a sale.
  std::string ddh =
      One(*con_, "select ddh from T_DD where fwzh='370101' and fc='' and ddlb='二级站'");
  std::string xsdh = Call(*con_, "psGetXSDH", {"370101", "", ""}).out().as_text();
  // Selling the order sets its state to "6" and is expected to write three movement lines under
  // the sale number. A second call gives 3, and an unknown order gives 1.
  EXPECT_EQ(Call(*con_, "ps2jzxs", {"370101", "", "", ddh, xsdh, "张三", "0"}).out(), Value(0));
  EXPECT_EQ(One(*con_, "select zt from T_DD where fc='' and ddh=:d", {{"d", ddh}}), "6");
  EXPECT_EQ(One(*con_, "select count(*) from T_WTS_CL where fc='' and wtsh=:x", {{"x", xsdh}}),
            "3");
  EXPECT_EQ(Call(*con_, "ps2jzxs", {"370101", "", "", ddh, xsdh, "张三", "1"}).out(), Value(3));
  EXPECT_EQ(Call(*con_, "ps2jzxs", {"370101", "", "", "DD0", xsdh, "张三", "1"}).out(), Value(1));

  // Missing parts sold from a booking; availability first.
  std::string qjh = One(*con_, "select QJH from T_QJGL where fwzh='370101' and fc=''");
  // psSetKzs returns the count of fully available lines as text, or "-1" for an unknown record.
  CallResult kzs = Call(*con_, "psSetKzs", {"370101", "", qjh});
  EXPECT_EQ(kzs.out().kind(), ValueKind::kText);
  EXPECT_EQ(Call(*con_, "psSetKzs", {"370101", "", "QJ0"}).out(), Value("-1"));
  std::string xsdh2 = Call(*con_, "psGetXSDH", {"370101", "", ""}).out().as_text();
  std::string yy = Call(*con_, "psYyjxs", {"370101", "", xsdh2, qjh, "张三"}).out().as_text();
  // The outcome of psYyjxs depends on availability. With a count of "2" it sells ("0"), sets the
  // record's state to "2" and refuses a repeat with "3". Otherwise it refuses with "4".
  if (kzs.out() == Value("2")) {
    EXPECT_EQ(yy, "0");
    EXPECT_EQ(One(*con_, "select zt from T_QJGL where QJH=:q and fc=''", {{"q", qjh}}), "2");
    EXPECT_EQ(Call(*con_, "psYyjxs", {"370101", "", xsdh2, qjh, "张三"}).out(), Value("3"));
  } else {
    EXPECT_EQ(yy, "4");
  }
  EXPECT_EQ(Call(*con_, "psYyjxs", {"370101", "", xsdh2, "QJ0", "张三"}).out(), Value("1"));

  // Booking cancelled.
  std::string yydh = One(*con_, "select yydh from T_YY where fwzh='370101' and fc=''");
  // Cancelling sets the booking's state to "0"; an unknown booking gives "1".
  EXPECT_EQ(Call(*con_, "psYykzqx", {"370101", "", "", yydh}).out(), Value("0"));
  EXPECT_EQ(One(*con_, "select zt from T_YY where yydh=:y and fc=''", {{"y", yydh}}), "0");
  EXPECT_EQ(Call(*con_, "psYykzqx", {"370101", "", "", "YY0"}).out(), Value("1"));

  // Reminders count what the tables hold.
  EXPECT_EQ(Call(*con_, "psGetNewTX", {"370101", ""}).out(),
            Value(One(*con_,
                      "select count(*) from T_CLXX where fwzh='370101' and fc='' and "
                      "xcbyrq>='20261212' and xcbyrq<='20261219'")));
  std::string csrq = One(*con_,
                         "select csrq from T_KHXX where fwzh='370101' and fc='' and "
                         "khh='KH00001'");
  // The customer's birth date is moved into the clock's year by keeping its month and day. The
  // text "bad" is expected to give "0".
  CallResult sr = Call(*con_, "psGetSrTX", {"370101", "", "2026" + csrq.substr(4), ""});
  EXPECT_GE(std::stoi(sr.out().as_text()), 1);
  EXPECT_EQ(Call(*con_, "psGetSrTX", {"370101", "", "bad", ""}).out(), Value("0"));

  // Consumables store.
  EXPECT_EQ(Call(*con_, "psSetYhk", {"370101", ""}).out(), Value("1"));
  EXPECT_EQ(One(*con_, "select count(*) from T_YHK_KC where fwzh='370101' and fc=''"),
            One(*con_,
                "select count(*) from T_PJ_KC where fwzh='370101' and fc='' and "
                "cldl='易耗品'"));
  EXPECT_EQ(Call(*con_, "psSetYhk", {"654321", ""}).out(), Value("0"));
}

TEST_P(ProceduresTest, UpdateWtsHFMarksVisitedWorkOrders) {
  std::string visited = One(*con_,
                            "select count(*) from T_HF where fwzh='370101' and hfzt='1' and "
                            "wtsh<>''");
  // The test needs at least one completed visit linked to a work order, or the final comparison
  // would prove nothing.
  ASSERT_NE(visited, "0");
  // The demo data carries the mark already; start from work orders without it.
  con_->Execute("update T_WTS set hfbz='0' where fwzh='370101'");
  // Visits completed before the window start are not looked at again.
  con_->Execute(" exec psUpdateWtsHF '370101','2099-01-01 00:00:00' ");
  EXPECT_EQ(One(*con_, "select count(*) from T_WTS where fwzh='370101' and hfbz='1'"), "0");
  // With an early window start, the number of marked work orders must equal the number of
  // completed visits counted above.
  con_->Execute(" exec psUpdateWtsHF '370101','2011-01-01 00:00:00' ");
  EXPECT_EQ(One(*con_, "select count(*) from T_WTS where fwzh='370101' and hfbz='1'"), visited);
}

}  // namespace
}  // namespace db::reference

namespace db::reference {
namespace {

// Every procedure also runs through T-SQL "exec" with its inputs as literals (the outputs are
// left out, as a client that does not read them does).
TEST_P(ProceduresTest, EveryProcedureRunsThroughExec) {
  // One statement per catalogue entry, with the outputs omitted. Most of them name unknown
  // documents, so only errors, not results, are checked.
  const char* const statements[] = {
      "exec psAddCzrz '370101','0002','张三','20261212120000','PC','1.11.0415.1',''",
      "exec psGetZDZYH '888888','','','WT26120001'",
      "exec psGetXSDH '888888','',''",
      "exec psGetZkdh '888888','',''",
      "exec psGetPDDH '888888','',''",
      "exec psGetTjh '888888','',''",
      "exec psGetZDDDH '888888',''",
      "exec psGetJjjcdh '888888','',''",
      "exec psGetBsdh '888888','',''",
      "exec psGetDbdh '888888','',''",
      "exec psXtqy '370101','01','0'",
      "exec psZkc '370101','','底盘'",
      "exec psPdcxzt '370101','','PD0','1','李四'",
      "exec psPdsh '370101','','PD0','李四','李四'",
      "exec psBssh '370101','','BS0','李四','李四'",
      "exec psBscxzt '370101','','BS0','李四'",
      "exec psMycsh '370101','','2026-10','2026-11','20261031'",
      "exec psJgtz '370101','','0','电器','ckj','1.1','xsj','1.2','','','管理员'",
      "exec psSetKzs '370101','','QJ0'",
      "exec ps2jzxs '370101','','','DD0','XS0','张三','0'",
      "exec psGetNewTX '370101',''",
      "exec psGetSrTX '370101','','20261212',''",
      "exec psYyjxs '370101','','XS0','QJ0','张三'",
      "exec psYykzqx '370101','','','YY0'",
      "exec psSetYhk '370101',''",
      "exec psCreateFc '370101','03',1,'0301','三分厂管理员','pw',0",
      "exec psExcSql 'update T_WTS set bz=''exec'' where fwzh=''370101'''",
      "exec psUpdateWtsHF '370101','2011-01-01 00:00:00'",
  };
  // Keeps this list and the catalogue the same size, so a new procedure needs an exec case.
  EXPECT_EQ(std::size(statements), RepairProcedureNames().size());
  for (const char* sql : statements) EXPECT_NO_THROW(con_->Execute(sql)) << sql;
  // The effects are there: the counter moved on, the branch exists, the statement ran.
  EXPECT_EQ(Call(*con_, "psGetXSDH", {"888888", "", ""}).out(), Value("XS26120002"));
  EXPECT_EQ(One(*con_, "select count(*) from t_fwzxx where fwzh='370101' and fc='03'"), "1");
  EXPECT_NE(One(*con_, "select count(*) from T_WTS where bz='exec'"), "0");
  // The roll-over run through exec recorded ledger "2026-10" in T_ZBGL.
  EXPECT_EQ(One(*con_, "select count(*) from T_ZBGL where zbh='2026-10'"), "1");
}

}  // namespace
}  // namespace db::reference
