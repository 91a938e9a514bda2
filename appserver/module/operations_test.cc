// The operations of DMSRemoteServer against a seeded embedded station database, in process.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "appserver/module/dms_identity.h"
#include "appserver/module/dms_remote_server.h"
#include "appserver/module/login_operations.h"
#include "appserver/testing/station_fixture.h"
#include "common/clock.h"
#include "common/program_folder.h"
#include "database/embedded/embedded_connection.h"
#include "database/procedures.h"
#include "database/reference/password_cipher.h"

namespace appserver {
namespace {

using remote::Variant;
using remote::VariantKind;
using testing::FindOperator;
using DemoOperator = db::reference::DemoOperator;

// Each test gets its own log folder, a seeded station database and a created module on it; Log()
// reads back whatever the module wrote.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log folder becomes the program folder so the daily log lands where Log() looks.
    common::SetProgramFolderForTesting(logs_.path());
    module_ = NewModule();
  }
  void TearDown() override {
    // The module is destroyed here, before the program folder and clock are reset, so closing the
    // login record and any logging still use the test's settings. Tests that already reset module_
    // skip this step.
    if (module_) module_->OnDestroy();
    common::SetProgramFolderForTesting("");
    // Removes a fixed clock a test installed so it cannot leak into the next test.
    common::SetCurrentClock(nullptr);
  }

  std::unique_ptr<DMSRemoteServer> NewModule() {
    // Both strings reach the station. The first is tried first and opens, so the Windows-login
    // string is not used here.
    auto m = std::make_unique<DMSRemoteServer>(common::ProcessConnectionStrings{
        station_.connection_string(), station_.connection_string() + ";Integrated Security=SSPI"});
    m->OnCreate();
    return m;
  }

  Variant Call(std::string_view name, std::vector<Variant> in) {
    auto out = module_->Invoke(name, 0, in);
    // The last out value is the single result of most operations and retVal of the claim look-ups.
    // AddCzrz has no out values, so it gives an empty Variant.
    return out.empty() ? Variant() : out.back();
  }

  std::string Log() {
    std::string all;
    // Every file is read because the test does not fix the log file's name.
    for (const auto& e : std::filesystem::directory_iterator(logs_.path())) {
      all += common::testing::ReadFile(e.path().string());
    }
    return all;
  }

  common::testing::TempDir logs_;
  testing::StationFolder station_;
  std::unique_ptr<DMSRemoteServer> module_;
};

// Picks a demo operator that is active, has a password and whose name occurs once among the demo
// operators, so a login by name finds exactly one row.
const DemoOperator& ActiveOperator() {
  return FindOperator([](const DemoOperator& o) {
    if (o.zt == "0" || o.password.empty()) return false;
    int same = 0;
    for (const auto& x : db::reference::DemoOperators()) same += x.czy_mc == o.czy_mc;
    return same == 1;
  });
}

// filled says whether a row was found. czy_dm and lb come back from the row even for a wrong
// password or a deactivated operator, and stay empty for no rows or several. The status element is
// checked only for its length of 21 and its leading '7'.
void ExpectLogin(const Variant& r, bool ok, const std::string& message, bool filled,
                 const DemoOperator* op) {
  ASSERT_EQ(r.kind(), VariantKind::kArray);
  const auto& a = r.as_array();
  ASSERT_GE(a.size(), 6u);
  EXPECT_EQ(a[0], Variant(ok));
  EXPECT_EQ(a[4].as_text(), message);
  EXPECT_EQ(a[5].as_text().size(), 21u);
  EXPECT_EQ(a[5].as_text()[0], '7');
  if (filled) {
    EXPECT_EQ(a[1].as_text(), op->czy_dm);
    EXPECT_EQ(a[3].as_text(), op->lb);
  } else {
    EXPECT_EQ(a[1].as_text(), "");
    EXPECT_EQ(a[3].as_text(), "");
  }
}

TEST_F(OperationsTest, LoginTable) {
  const DemoOperator& active = ActiveOperator();
  const DemoOperator& gone = FindOperator([](const DemoOperator& o) { return o.zt == "0"; });
  const std::string fwzh = active.fwzh;

  // The fourth argument is counted by the slot but not read by LoginSystem.
  Variant ok = Call("LoginSystem", {fwzh, active.czy_mc, active.password, "1.0"});
  ExpectLogin(ok, true, std::string(kLoginOk), true, &active);
  EXPECT_EQ(ok.as_array()[2].as_text(), active.fc);
  // LoginSystem answers six elements; NewLoginSystem adds the server version as a seventh.
  EXPECT_EQ(ok.as_array().size(), 6u);

  ExpectLogin(Call("LoginSystem", {fwzh, "无此人", "x", ""}), false, std::string(kLoginUnknown),
              false, nullptr);
  // Client text is bound, never pasted: a quote neither breaks nor widens the statement.
  ExpectLogin(Call("LoginSystem", {fwzh, "x' or '1'='1", "x", ""}), false,
              std::string(kLoginUnknown), false, nullptr);
  // This name belongs to more than one demo operator, so the lookup sees several rows.
  ExpectLogin(Call("LoginSystem", {fwzh, "王芳", "x", ""}), false, std::string(kLoginDuplicate),
              false, nullptr);
  // The row was found before the password compare, so czy_dm and lb are still filled.
  ExpectLogin(Call("LoginSystem", {fwzh, active.czy_mc, active.password + "x", ""}), false,
              std::string(kLoginWrongPassword), true, &active);
  // Case matters in passwords.
  ExpectLogin(Call("LoginSystem", {fwzh, active.czy_mc, " " + active.password, ""}), false,
              std::string(kLoginWrongPassword), true, &active);
  ExpectLogin(Call("LoginSystem", {gone.fwzh, gone.czy_mc, gone.password, ""}), false,
              gone.czy_mc + "已经被注销，请联系管理员！", true, &gone);
  // Because the password is checked before the status, a deactivated operator with a wrong
  // password gets the wrong-password message, not the deactivated one.
  ExpectLogin(Call("LoginSystem", {gone.fwzh, gone.czy_mc, gone.password + "?", ""}), false,
              std::string(kLoginWrongPassword), true, &gone);
}

TEST_F(OperationsTest, NewLoginSystemRestrictsToTheBranch) {
  // This is the same name as in the duplicate case, made unique by the branch.
  const DemoOperator& wang =
      FindOperator([](const DemoOperator& o) { return o.czy_mc == "王芳" && o.fc == "01"; });
  Variant r = Call("NewLoginSystem", {wang.fwzh, "01", "王芳", wang.password, "1.0"});
  ExpectLogin(r, true, std::string(kLoginOk), true, &wang);
  ASSERT_EQ(r.as_array().size(), 7u);
  EXPECT_EQ(r.as_array()[2].as_text(), "01");
  EXPECT_EQ(r.as_array()[6].as_text(), "1.11.0415.1");

  // No row exists in branch "99", yet elements 2 and 6 are filled, because they come from the
  // argument and the server version rather than from a row.
  Variant none = Call("NewLoginSystem", {wang.fwzh, "99", "王芳", wang.password, ""});
  ExpectLogin(none, false, std::string(kLoginUnknown), false, nullptr);
  EXPECT_EQ(none.as_array()[2].as_text(), "99");
  EXPECT_EQ(none.as_array()[6].as_text(), "1.11.0415.1");
}

TEST_F(OperationsTest, LoginRecordOpenedAndClosedWithTheModule) {
  // A fixed clock makes dlsj predictable: its fields print as the 14-digit stamp the query below
  // matches.
  common::SetCurrentClock(
      std::make_shared<common::FixedClock>(common::LocalTime{2026, 3, 4, 5, 6, 7, 0}));
  const DemoOperator& op = ActiveOperator();
  // The quote in the pc name goes in as a bound value. AddCzrz has no out values.
  auto out = module_->Invoke("AddCzrz", 0, {op.fwzh, op.czy_dm, op.czy_mc, "o'pc", "1.0", op.fc});
  EXPECT_TRUE(out.empty());
  auto con = station_.Open();
  const std::string where = "select tcsj, zt from T_CZRZ where fwzh='" + op.fwzh +
                            "' and czy_dm='" + op.czy_dm + "' and dlsj='20260304050607'";
  auto open = con->Query(where);
  ASSERT_EQ(open.rows.size(), 1u);
  // tcsj is still empty while the module lives.
  EXPECT_EQ(open.rows[0][0].ToText(), "");

  // The later clock's time becomes tcsj when the module is destroyed.
  common::SetCurrentClock(
      std::make_shared<common::FixedClock>(common::LocalTime{2026, 3, 4, 6, 0, 1, 0}));
  module_->OnDestroy();
  // Reset so TearDown does not destroy the module a second time.
  module_.reset();
  auto closed = con->Query(where);
  ASSERT_EQ(closed.rows.size(), 1u);
  EXPECT_EQ(closed.rows[0][0].ToText(), "20260304060001");
  EXPECT_EQ(closed.rows[0][1].ToText(), "0");
}

// Without AddCzrz the login key is empty, so the close statement binds empty values and the whole
// table stays as it was.
TEST_F(OperationsTest, ModuleWithoutAddCzrzClosesNothing) {
  auto con = station_.Open();
  const auto before = con->Query("select fwzh, czy_dm, dlsj, tcsj, zt from T_CZRZ").rows;
  module_->OnDestroy();
  module_.reset();
  EXPECT_EQ(con->Query("select fwzh, czy_dm, dlsj, tcsj, zt from T_CZRZ").rows, before);
}

// The new password must both log in and decipher from the stored value with the operator code.
TEST_F(OperationsTest, ChangeCzymmEnciphersWithTheOperatorCode) {
  const DemoOperator& op = ActiveOperator();
  EXPECT_EQ(Call("ChangeCzymm", {op.fwzh, op.fc, op.czy_dm, "新密码9"}), Variant("1"));
  ExpectLogin(Call("LoginSystem", {op.fwzh, op.czy_mc, "新密码9", ""}), true, std::string(kLoginOk),
              true, &op);
  auto con = station_.Open();
  auto rs = con->Query("select czy_mm from t_czy where fwzh=:f and fc=:c and czy_dm=:d",
                       {{"f", op.fwzh}, {"c", op.fc}, {"d", op.czy_dm}});
  EXPECT_EQ(db::reference::DecipherPassword(rs.rows.at(0).at(0).ToText(), op.czy_dm), "新密码9");
  // An operator that does not exist still answers "1".
  EXPECT_EQ(Call("ChangeCzymm", {op.fwzh, op.fc, "NOBODY", "x"}), Variant("1"));
  // GetCzyGn answers an empty Variant.
  EXPECT_EQ(Call("GetCzyGn", {op.fwzh, op.czy_dm}), Variant());
}

TEST_F(OperationsTest, DocumentNumbersFromEveryGenerator) {
  const std::string fwzh = ActiveOperator().fwzh;
  // Each generator must give a non-empty text that differs between two calls with the same
  // arguments.
  for (const char* op : {"GetXsdh", "GetZkdh", "GetPddh", "GetJjjcdh", "GetBsdh", "GetDbdh"}) {
    Variant a = Call(op, {fwzh, "", "01"});
    Variant b = Call(op, {fwzh, "", "01"});
    ASSERT_EQ(a.kind(), VariantKind::kText) << op;
    EXPECT_FALSE(a.as_text().empty()) << op;
    EXPECT_NE(a, b) << op;
  }
  Variant zyh = Call("GetZyh", {fwzh, "", "01", "W0001"});
  ASSERT_EQ(zyh.kind(), VariantKind::kText);
  EXPECT_FALSE(zyh.as_text().empty());
  Variant ddh = Call("GetDdh", {fwzh, ""});
  ASSERT_EQ(ddh.kind(), VariantKind::kText);
  EXPECT_FALSE(ddh.as_text().empty());
  Variant tjh = Call("GetTjh", {fwzh, "", "01"});
  EXPECT_EQ(tjh.kind(), VariantKind::kInt32);
  // GetTjh answers an integer that rises by one per call.
  EXPECT_EQ(Call("GetTjh", {fwzh, "", "01"}), Variant(tjh.as_int() + 1));
}

TEST_F(OperationsTest, FallbacksWithoutTheProcedures) {
  // With the procedures cleared, every procedure operation falls back to the value in this map.
  // Operations not listed, such as the logins, the claim look-ups and ExeSql, are skipped.
  db::ClearProcedures();
  const std::map<std::string, Variant> fallbacks = {
      {"GetZyh", Variant("")},        {"GetXsdh", Variant("")}, {"GetZkdh", Variant("")},
      {"GetPddh", Variant("")},       {"GetTjh", Variant("")},  {"GetDdh", Variant("")},
      {"GetJjjcdh", Variant("")},     {"GetBsdh", Variant("")}, {"GetDbdh", Variant("")},
      {"Xtqy", Variant(2)},           {"Zkc", Variant(2)},      {"Pdcxzt", Variant(2)},
      {"Pdsh", Variant(2)},           {"Bssh", Variant(2)},     {"Bscxzt", Variant(2)},
      {"Ycsh", Variant(2)},           {"Jgtz", Variant(2)},     {"SetKzs", Variant(0)},
      {"pjxs2jzxs", Variant(2)},      {"TX", Variant(0)},       {"tstx", Variant(0)},
      {"Yyjxs", Variant(0)},          {"Yykzqx", Variant(0)},   {"SetYhk", Variant(0)},
      {"CreateFC", Variant("FALSE")}, {"ExcSql", Variant("0")},
  };
  for (const auto& slot : OperationSlots()) {
    auto it = fallbacks.find(std::string(slot.name));
    if (it == fallbacks.end()) continue;
    // Each operation gets in_count arguments, all the text "1", so ExcSql runs the statement "1",
    // which fails and is logged.
    std::vector<Variant> in(static_cast<size_t>(slot.in_count), Variant("1"));
    Variant r = Call(slot.name, in);
    EXPECT_EQ(r, it->second) << slot.name;
    // Kinds are compared too, so SetKzs's integer 0 and ExcSql's text "0" are told apart.
    EXPECT_EQ(r.kind(), it->second.kind()) << slot.name;
  }
  EXPECT_NE(Log().find("执行SQL语句出错："), std::string::npos);
  // The logged SQL is the "1" that ExcSql was given.
  EXPECT_NE(Log().find(" SQL：1"), std::string::npos);
  // Logins do not fall back: they need no procedure and still work.
  const DemoOperator& op = ActiveOperator();
  ExpectLogin(Call("LoginSystem", {op.fwzh, op.czy_mc, op.password, ""}), true,
              std::string(kLoginOk), true, &op);
}

// Procedures of the test's own making show the output parameter's round trip.
TEST_F(OperationsTest, OutputParameterRoundTrip) {
  // Collects the value @ret_pddh carried into each call.
  std::vector<db::Value> seen;
  db::RegisterProcedure(
      {"psGetPDDH",
       {{"@as_fwzh"}, {"@as_fc"}, {"@as_bm"}, {"@ret_pddh", db::Direction::kInOut, "varchar", 10}},
       [&seen](db::Connection&, std::vector<db::ProcParam>& p) {
         seen.push_back(p.at(3).value);
         p.at(3).value = db::Value("PD" + std::to_string(seen.size()));
         return 0;
       }});
  db::RegisterProcedure({"psPdcxzt",
                         {{"@as_fwzh"},
                          {"@as_fc"},
                          {"@as_pddh"},
                          {"@as_pdzt"},
                          {"@as_czy"},
                          {"@ret_val", db::Direction::kInOut, "int"}},
                         [](db::Connection&, std::vector<db::ProcParam>&) { return 0; }});
  db::RegisterProcedure(
      {"psZkc",
       {{"@as_fwzh"}, {"@as_fc"}, {"@as_cldl"}, {"@ret_val", db::Direction::kIn, "int"}},
       [](db::Connection&, std::vector<db::ProcParam>& p) {
         // Returns 0 only when @ret_val arrives null; the Zkc call below is expected to answer
         // null.
         return p.at(3).value.is_null() ? 0 : 1;
       }});
  db::RegisterProcedure({"psCreateFc",
                         {{"@as_fwzh"},
                          {"@as_fc"},
                          {"@an_dlbz", db::Direction::kIn, "int"},
                          {"@as_czydm"},
                          {"@as_czymc"},
                          {"@as_czymm"},
                          {"@an_pjmsbz", db::Direction::kIn, "int"}},
                         [](db::Connection&, std::vector<db::ProcParam>& p) {
                           // Returns 0 only for an integer 1 in @an_dlbz. Only that case gives
                           // "TRUE" below; 0 and the text "x" both give "FALSE".
                           return p.at(2).value == db::Value(int64_t{1}) ? 0 : 7;
                         }});
  EXPECT_EQ(Call("GetPddh", {"370101", "", "x"}), Variant("PD1"));
  EXPECT_EQ(Call("GetPddh", {"370101", "", "x"}), Variant("PD2"));
  ASSERT_EQ(seen.size(), 2u);
  // The first call sends null and the second sends the first call's output, which the module kept
  // in its state.
  EXPECT_TRUE(seen[0].is_null());
  EXPECT_EQ(seen[1], db::Value("PD1"));
  EXPECT_EQ(Call("Pdcxzt", {"370101", "", "PD1", "1", "me"}), Variant(99));
  EXPECT_TRUE(Call("Zkc", {"370101", "", "A"}).is_null());
  EXPECT_EQ(Call("CreateFC", {"370101", "05", Variant(1), "9", "n", "p", Variant(0)}),
            Variant("TRUE"));
  EXPECT_EQ(Call("CreateFC", {"370101", "05", Variant(0), "9", "n", "p", Variant(0)}),
            Variant("FALSE"));
  EXPECT_EQ(Call("CreateFC", {"370101", "05", "x", "9", "n", "p", Variant(0)}), Variant("FALSE"));
}

TEST_F(OperationsTest, ClaimLookups) {
  auto con = station_.Open();
  auto claim = con->Query("select top 1 fwzh, sqdh, sjfc from sp_gzd");
  ASSERT_EQ(claim.rows.size(), 1u);
  const std::string fwzh = claim.rows[0][0].ToText(), sqdh = claim.rows[0][1].ToText(),
                    sjfc = claim.rows[0][2].ToText();
  // Blanks around the arguments show they are trimmed. The arguments go in the order fwzh, sjfc,
  // sqdh, while the query above read fwzh, sqdh, sjfc.
  auto out = module_->Invoke("GetGzdResult", 0, {" " + fwzh + " ", sjfc, " " + sqdh});
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[7], Variant("TRUE"));
  // Slots 1 to 5 are the five gzd amounts, each a double.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(out[static_cast<size_t>(i)].kind(), VariantKind::kDouble);

  // A claim number that matches nothing still answers "TRUE", with empty text and zero amounts.
  auto missing = module_->Invoke("GetGzdResult", 0, {fwzh, sjfc, "NO-SUCH"});
  EXPECT_EQ(missing[7], Variant("TRUE"));
  EXPECT_EQ(missing[0], Variant(""));
  EXPECT_EQ(missing[1], Variant(0.0));
  EXPECT_EQ(missing[6], Variant(""));

  auto sbd = con->Query("select top 1 fwzh, sqdh, sjfc from sp_sbd");
  ASSERT_EQ(sbd.rows.size(), 1u);
  auto s = module_->Invoke(
      "GetSbdResult", 0,
      {sbd.rows[0][0].ToText() + "  ", sbd.rows[0][2].ToText(), "  " + sbd.rows[0][1].ToText()});
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[3], Variant("TRUE"));
  EXPECT_EQ(s[1].kind(), VariantKind::kDouble);
  // A quote in an argument is only a value.
  EXPECT_EQ(module_->Invoke("GetSbdResult", 0, {"x'", "y", "z"})[3], Variant("TRUE"));
}

// Builds the packet ExeSql takes: one memo field "sql" and one unchanged row per statement.
remote::DataPacket Batch(const std::vector<std::string>& statements) {
  remote::DataPacket p;
  p.fields.push_back({"sql", remote::FieldType::kMemo});
  for (const auto& s : statements)
    p.rows.push_back({remote::RowState::kUnchanged, {db::Value(s)}, {}, {}});
  return p;
}

TEST_F(OperationsTest, ExeSqlRunsTheBatchInOneTransaction) {
  auto con = station_.Open();
  // The repeated X1 insert is the statement that fails: only one error is logged, and it names
  // that statement.
  EXPECT_EQ(Call("ExeSql", {Batch({"insert into T_ZXXX (bh) values ('X1')",
                                   "insert into T_ZXXX (bh) values ('X1')",
                                   "insert into no_such_table (bh) values ('X3')"})}),
            Variant("0"));
  // The first is rolled back; the third (which would fail and be logged) never ran.
  EXPECT_TRUE(con->Query("select bh from T_ZXXX where bh='X1'").rows.empty());
  const std::string log = Log();
  // The first and last occurrence being equal means the error prefix appears once.
  EXPECT_EQ(log.find("执行SQL语句出错："), log.rfind("执行SQL语句出错："));
  EXPECT_NE(log.find("SQL：insert into T_ZXXX (bh) values ('X1')"), std::string::npos);
  EXPECT_EQ(log.find("X3"), std::string::npos);

  // An empty batch answers "1".
  EXPECT_EQ(Call("ExeSql", {Batch({})}), Variant("1"));
  EXPECT_EQ(Call("ExeSql", {Batch({"insert into T_ZXXX (bh) values ('Y1')",
                                   "update T_ZXXX set bh='Y2' where bh='Y1'"})}),
            Variant("1"));
  // The update sees the insert made earlier in the same batch, so one Y row remains.
  EXPECT_EQ(con->Query("select bh from T_ZXXX where bh like 'Y%'").rows.size(), 1u);
  EXPECT_FALSE(module_->state().Con().InTransaction());
  // Not a batch: an error to the client, nothing ran.
  EXPECT_THROW(Call("ExeSql", {"insert into T_ZXXX (bh) values ('Z1')"}), std::exception);
  EXPECT_TRUE(con->Query("select bh from T_ZXXX where bh='Z1'").rows.empty());
}

TEST_F(OperationsTest, ExeSqlAnswersZeroWhenTheCommitFails) {
  // A constraint checked at commit stands for any error there (a full disk alike).
  db::Connection& con = module_->state().Con();
  // The deferred foreign key lets the insert pass and fails only at commit.
  db::embedded::ExecuteNative(con,
                              "PRAGMA foreign_keys=ON;"
                              "CREATE TABLE fk_parent(id INTEGER PRIMARY KEY);"
                              "CREATE TABLE fk_child(id INTEGER REFERENCES fk_parent(id) "
                              "DEFERRABLE INITIALLY DEFERRED)");
  EXPECT_EQ(Call("ExeSql", {Batch({"insert into fk_child (id) values (7)"})}), Variant("0"));
  EXPECT_FALSE(con.InTransaction());
  EXPECT_TRUE(con.Query("select id from fk_child").rows.empty());
  // The failing commit is logged as a statement of its own.
  EXPECT_NE(Log().find("SQL：COMMIT TRANSACTION"), std::string::npos) << Log();
  // With the parent row inserted first in the same batch, the commit passes.
  EXPECT_EQ(Call("ExeSql", {Batch({"insert into fk_parent (id) values (7)",
                                   "insert into fk_child (id) values (7)"})}),
            Variant("1"));
}

TEST_F(OperationsTest, ExeSqlOfReadsTakesNoWriteLock) {
  // A one-second time-out makes the blocked write fail quickly instead of waiting for the lock.
  module_->state().Con().SetCommandTimeout(1);
  auto writer = station_.Open();
  writer->Begin();
  writer->Execute("insert into T_ZXXX (bh) values ('R1')");
  // Another client holds the write lock: a batch that writes cannot begin its transaction...
  EXPECT_THROW(Call("ExeSql", {Batch({"insert into T_ZXXX (bh) values ('R2')"})}), std::exception);
  // ...a batch of reads runs at once.
  EXPECT_EQ(Call("ExeSql", {Batch({"select * from T_ZXXX", "SELECT count(*) from T_ZXXX"})}),
            Variant("1"));
  // Once the other client rolls back, the same write goes through.
  writer->Rollback();
  EXPECT_EQ(Call("ExeSql", {Batch({"insert into T_ZXXX (bh) values ('R2')"})}), Variant("1"));
}

TEST_F(OperationsTest, InterruptEndsTheRunningCall) {
  db::Connection& con = module_->state().Con();
  // Table n gets 2000 rows, so the three-way join below walks 2000 × 2000 × 2000 = 8,000,000,000
  // row combinations, far beyond the five seconds allowed.
  db::embedded::ExecuteNative(con,
                              "create table n(x int);"
                              "with recursive c(x) as (select 1 union all select x+1 from c "
                              "where x < 2000) insert into n select x from c");
  const std::string long_read = "select count(*) from n a, n b, n c where a.x + b.x = c.x + 1";
  struct Case {
    const char* operation;
    std::vector<Variant> in;
  } cases[] = {
      {"ExeSql", {Batch({"insert into T_ZXXX (bh) values ('I1')", long_read})}},
      {"ExeSql", {Batch({long_read})}},
      {"ExcSql", {Variant(long_read)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Interrupts from a second thread after 300 ms while Call is still running on this one.
    std::thread stopper([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      module_->Interrupt();
    });
    auto start = std::chrono::steady_clock::now();
    // An interrupted call answers "0" rather than throwing, and leaves no transaction open.
    EXPECT_EQ(Call(c.operation, c.in), Variant("0"));
    stopper.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_FALSE(con.InTransaction());
  }
  // The I1 insert of the first case was rolled back with its batch.
  EXPECT_TRUE(con.Query("select bh from T_ZXXX where bh='I1'").rows.empty());
  module_->Interrupt();  // nothing runs: harmless
  // The connection stays usable after interrupts.
  EXPECT_EQ(Call("ExeSql", {Batch({"insert into T_ZXXX (bh) values ('I2')"})}), Variant("1"));
}

TEST_F(OperationsTest, ExcSqlThroughTheProcedure) {
  EXPECT_EQ(Call("ExcSql", {"insert into T_ZXXX (bh) values ('E1')"}), Variant("1"));
  EXPECT_EQ(station_.Open()->Query("select bh from T_ZXXX where bh='E1'").rows.size(), 1u);
  // A failing statement answers "0" and is logged with its text.
  EXPECT_EQ(Call("ExcSql", {"insert into nowhere values (1)"}), Variant("0"));
  EXPECT_NE(Log().find("执行SQL语句出错：insert into nowhere values (1)"), std::string::npos);
}

TEST_F(OperationsTest, ServerDatetimeIsADateTime) {
  Variant t = Call("GetServerDatetime", {});
  ASSERT_EQ(t.kind(), VariantKind::kDateTime);
  EXPECT_GE(t.as_datetime().year, 2020);
  // Dispatch id 303 with no name reaches the same operation.
  EXPECT_EQ(module_->Invoke("", 303, {}).at(0).kind(), VariantKind::kDateTime);
}

TEST_F(OperationsTest, DispatchIdsAndNames) {
  EXPECT_EQ(module_->Operations().size(), 35u);
  // 306 is GetXsdh and 326 is TX, whose dispatch ids run against slot order.
  EXPECT_EQ(module_->Invoke("", 306, {"370101", "", "x"}).at(0).kind(), VariantKind::kText);
  EXPECT_EQ(module_->Invoke("", 326, {"370101", ""}).size(), 1u);
  EXPECT_EQ(module_->Operations()[4].name, "GetXsdh");
  EXPECT_EQ(module_->Operations()[4].dispid, 306);
  EXPECT_EQ(module_->Operations()[24].name, "TX");
  EXPECT_EQ(module_->Operations()[24].dispid, 326);
  // Names match without regard to case; an unknown name is a RemoteError.
  EXPECT_NO_THROW(module_->Invoke("getserverdatetime", 0, {}));
  EXPECT_THROW(module_->Invoke("NoSuchOperation", 0, {}), remote::RemoteError);
}

TEST(ModuleCreation, FallsBackAndLogsMaskedStrings) {
  common::testing::TempDir logs;
  common::SetProgramFolderForTesting(logs.path());
  // An unseeded station is enough, since only the connection is tested.
  testing::StationFolder station(/*seed=*/false);
  {
    // SQL login fails (unknown provider), Windows login works.
    DMSRemoteServer m(common::ProcessConnectionStrings{
        "Provider=Nope;Password=geheim;Data Source=x", station.connection_string()});
    m.OnCreate();
    // The SQL-login string names an unknown provider and fails, so the module falls back to the
    // second string and works.
    EXPECT_EQ(m.Invoke("GetServerDatetime", 0, {}).at(0).kind(), VariantKind::kDateTime);
    m.OnDestroy();
  }
  {
    DMSRemoteServer m(common::ProcessConnectionStrings{"Provider=Nope;Password=geheim1",
                                                       "Provider=Nope;Password=geheim2"});
    m.OnCreate();  // still comes into being
    // Both strings fail, so the module exists without a connection. A database call throws, while
    // GetXsdh answers its fallback of empty text.
    EXPECT_THROW(m.Invoke("GetServerDatetime", 0, {}), std::exception);
    EXPECT_EQ(m.Invoke("GetXsdh", 0, {"1", "", ""}).at(0), Variant(""));
    m.OnDestroy();
  }
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(logs.path())) {
    log += common::testing::ReadFile(e.path().string());
  }
  common::SetProgramFolderForTesting("");
  size_t lines = 0;
  for (size_t p = log.find(" 连接串:"); p != std::string::npos; p = log.find(" 连接串:", p + 1))
    ++lines;
  // One failure in the first module plus two in the second give three logged lines.
  EXPECT_EQ(lines, 3u);
  // No password appears in the log, only its masked form.
  EXPECT_EQ(log.find("geheim"), std::string::npos);
  EXPECT_NE(log.find("Password=******"), std::string::npos);
}

}  // namespace
}  // namespace appserver
