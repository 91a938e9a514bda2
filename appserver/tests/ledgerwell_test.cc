// Ledgerwell end to end: the real program, headless on a seeded embedded station database,
// driven through the client library over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "appserver/module/login_operations.h"
#include "appserver/testing/ledgerwell_process.h"
#include "appserver/testing/station_fixture.h"
#include "common/clock.h"
#include "common/ini_file.h"
#include "remote/client/dataset.h"

namespace appserver {
namespace {

using remote::Variant;
using remote::VariantKind;
using testing::FindOperator;
using DemoOperator = db::reference::DemoOperator;

// Filled by main from the value after --ledgerwell; every test fixture refuses to run while it is
// empty.
std::string g_ledgerwell;  // path of the program under test (--ledgerwell)

// Each test gets its own station folder, a freshly started program on it and one connected client;
// members are destroyed in reverse order, so the client goes before the server and the server
// before the folder.
class LedgerwellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_FALSE(g_ledgerwell.empty()) << "run with --ledgerwell <path>";
    // ExtraArgs is virtual and called here rather than in the constructor, so a subclass's
    // override reaches the program's command line.
    server_ = std::make_unique<testing::LedgerwellProcess>(g_ledgerwell, station_.ConfigureIni(),
                                                           ExtraArgs());
    client_ = server_->Connect();
  }
  virtual std::vector<std::string> ExtraArgs() { return {}; }

  Variant Call(std::string_view name, const std::vector<Variant>& in) {
    auto out = client_->Call(name, in);
    // Answers the last output value, or an empty Variant when the operation returns nothing.
    return out.empty() ? Variant() : out.back();
  }

  testing::StationFolder station_;
  std::unique_ptr<testing::LedgerwellProcess> server_;
  std::unique_ptr<remote::Connection> client_;
};

// Picks a demo operator that is not deactivated (zt not "0"), has a password, and whose name no
// other demo operator shares, so a login by name matches exactly one row.
const DemoOperator& Active() {
  return FindOperator([](const DemoOperator& o) {
    if (o.zt == "0" || o.password.empty()) return false;
    int same = 0;
    for (const auto& x : db::reference::DemoOperators()) same += x.czy_mc == o.czy_mc;
    return same == 1;
  });
}

TEST_F(LedgerwellTest, LoginTable) {
  const DemoOperator& op = Active();
  const DemoOperator& gone = FindOperator([](const DemoOperator& o) { return o.zt == "0"; });
  struct Case {
    std::string name, password, message;
    bool ok, filled;
  };
  // Each row is name, password, expected message, success, and whether answer element 1 is filled;
  // the rows cover unknown, shared and deactivated names, wrong passwords, and a quote in the name
  // that must come back as unknown rather than fail.
  const Case cases[] = {
      {op.czy_mc, op.password, std::string(kLoginOk), true, true},
      {"没有这个人", "x", std::string(kLoginUnknown), false, false},
      {"王芳", "x", std::string(kLoginDuplicate), false, false},
      {op.czy_mc, op.password + "1", std::string(kLoginWrongPassword), false, true},
      {gone.czy_mc, gone.password, gone.czy_mc + "已经被注销，请联系管理员！", false, true},
      {gone.czy_mc, gone.password + "1", std::string(kLoginWrongPassword), false, true},
      {"a'b", "x", std::string(kLoginUnknown), false, false},
  };
  for (const Case& c : cases) {
    // op.fwzh is passed for every case, so only name and password vary.
    Variant r = Call("LoginSystem", {op.fwzh, c.name, c.password, "1.0"});
    ASSERT_EQ(r.kind(), VariantKind::kArray) << c.name;
    const auto& a = r.as_array();
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[0], Variant(c.ok)) << c.name;
    EXPECT_EQ(a[4], Variant(c.message)) << c.name;
    // Element 1 is filled whenever the name matched one operator, even when the login itself
    // fails.
    EXPECT_EQ(a[1].as_text().empty(), !c.filled) << c.name;
  }
  // Same argument shape as NewLoginSystem below but with "ZZ" in place of the operator's fc; the
  // seven-element answer echoes "ZZ" at 2 and reports the name as unknown.
  Variant n = client_->CallById(334, {op.fwzh, "ZZ", op.czy_mc, op.password, ""}).at(0);
  ASSERT_EQ(n.as_array().size(), 7u);
  EXPECT_EQ(n.as_array()[2], Variant("ZZ"));
  EXPECT_EQ(n.as_array()[4], Variant(std::string(kLoginUnknown)));
  EXPECT_EQ(n.as_array()[6], Variant("1.11.0415.1"));
  // With the operator's own fc the same arguments log in.
  Variant ok = Call("NewLoginSystem", {op.fwzh, op.fc, op.czy_mc, op.password, ""});
  EXPECT_EQ(ok.as_array()[0], Variant(true));
  EXPECT_EQ(Call("GetServerDatetime", {}).kind(), VariantKind::kDateTime);
}

TEST_F(LedgerwellTest, LoginRecordClosedOnDisconnect) {
  const DemoOperator& op = Active();
  auto db = station_.Open();
  // Open login records are the operator's T_CZRZ rows whose tcsj is still empty.
  auto count_open = [&] {
    return db
        ->Query("select dlsj from T_CZRZ where fwzh=:f and czy_dm=:d and tcsj=''",
                {{"f", op.fwzh}, {"d", op.czy_dm}})
        .rows.size();
  };
  const size_t before = count_open();
  // AddCzrz returns no output values and opens one record.
  EXPECT_TRUE(
      client_->Call("AddCzrz", {op.fwzh, op.czy_dm, op.czy_mc, "pc", "1.0", op.fc}).empty());
  EXPECT_EQ(count_open(), before + 1);
  // The record is closed by the server after the disconnect, so the count is polled up to 200
  // times, 50 ms apart.
  client_->Close();
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = count_open() == before;
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(closed);
  auto rs = db->Query(
      "select tcsj, zt from T_CZRZ where fwzh=:f and czy_dm=:d and tcsj<>'' "
      "order by dlsj desc",
      {{"f", op.fwzh}, {"d", op.czy_dm}});
  ASSERT_FALSE(rs.rows.empty());
  // The newest closed record carries a 14-character tcsj and zt "0".
  EXPECT_EQ(rs.rows[0][0].ToText().size(), 14u);
  EXPECT_EQ(rs.rows[0][1].ToText(), "0");
}

TEST_F(LedgerwellTest, StoppingClosesTheModulesLoginRecords) {
  const DemoOperator& op = Active();
  // The quote in the host name must not stop the record from being written and later closed.
  client_->Call("AddCzrz", {op.fwzh, op.czy_dm, op.czy_mc, "o'pc", "1.0", op.fc});
  auto db = station_.Open();
  auto open = [&] {
    // Counts this operator's open records from every fwzh, so records from the seed are part of
    // before.
    return db->Query("select dlsj from T_CZRZ where czy_dm=:d and tcsj=''", {{"d", op.czy_dm}})
        .rows.size();
  };
  const size_t before = open();
  ASSERT_GE(before, 1u);
  EXPECT_EQ(server_->Stop(), 0);  // SIGTERM with the client still connected
  // Stopping closes only the record this module opened; the others stay open.
  EXPECT_EQ(open(), before - 1);
}

TEST_F(LedgerwellTest, NumbersFromEveryGenerator) {
  const std::string fwzh = Active().fwzh;
  // Each generator takes (fwzh, "", "01"); two calls in a row must give non-empty, different
  // texts.
  for (const char* name : {"GetXsdh", "GetZkdh", "GetPddh", "GetJjjcdh", "GetBsdh", "GetDbdh"}) {
    Variant a = Call(name, {fwzh, "", "01"});
    Variant b = Call(name, {fwzh, "", "01"});
    ASSERT_EQ(a.kind(), VariantKind::kText) << name;
    EXPECT_FALSE(a.as_text().empty()) << name;
    EXPECT_NE(a, b) << name;
  }
  EXPECT_FALSE(Call("GetZyh", {fwzh, "", "01", "W1"}).as_text().empty());
  EXPECT_FALSE(Call("GetDdh", {fwzh, ""}).as_text().empty());
  // GetTjh answers an integer rather than text.
  EXPECT_EQ(Call("GetTjh", {fwzh, "", "01"}).kind(), VariantKind::kInt32);
  // By dispatch id: 305 is GetZkdh, 306 GetXsdh.
  EXPECT_EQ(client_->CallById(305, {fwzh, "", "01"}).at(0).kind(), VariantKind::kText);
}

// Same packet shape as ExeSql expects: one memo column, one unchanged row per statement.
remote::DataPacket Batch(const std::vector<std::string>& statements) {
  remote::DataPacket p;
  p.fields.push_back({"sql", remote::FieldType::kMemo});
  for (const auto& s : statements) {
    p.rows.push_back({remote::RowState::kUnchanged, {db::Value(s)}, {}, {}});
  }
  return p;
}

TEST_F(LedgerwellTest, ExeSqlStopsAtTheFirstFailure) {
  auto db = station_.Open();
  // The second insert repeats key A1 and fails, so the batch answers "0".
  EXPECT_EQ(Call("ExeSql", {Batch({"insert into T_ZXXX (bh) values ('A1')",
                                   "insert into T_ZXXX (bh) values ('A1')",
                                   "insert into no_such_table (bh) values ('A3')"})}),
            Variant("0"));
  // The first is rolled back; the third (which would fail and be logged) never ran.
  EXPECT_TRUE(db->Query("select bh from T_ZXXX where bh='A1'").rows.empty());
  const std::string log = server_->Log();
  const size_t first = log.find("执行SQL语句出错：");
  ASSERT_NE(first, std::string::npos);
  // The error marker occurs exactly once, for the second statement.
  EXPECT_EQ(log.find("执行SQL语句出错：", first + 1), std::string::npos);
  EXPECT_NE(log.find(" SQL：insert into T_ZXXX (bh) values ('A1')"), std::string::npos);
  // Nothing mentions A3, since execution stopped before the third statement.
  EXPECT_EQ(log.find("A3"), std::string::npos);
  // An empty batch answers success.
  EXPECT_EQ(Call("ExeSql", {Batch({})}), Variant("1"));
  EXPECT_EQ(Call("ExeSql", {Batch({"insert into T_ZXXX (bh) values ('B1')"})}), Variant("1"));
  EXPECT_EQ(db->Query("select bh from T_ZXXX where bh='B1'").rows.size(), 1u);
  // log is the copy taken before the later calls; it also holds the startup line.
  EXPECT_NE(log.find("应用程序启动"), std::string::npos);
}

TEST_F(LedgerwellTest, StoppingInterruptsARunningBatch) {
  std::vector<std::string> setup = {"create table big (x int)"};
  // Ten rows, so the ten-way cross join below has 10^10 combinations.
  for (int i = 0; i < 10; ++i) setup.push_back("insert big values (" + std::to_string(i) + ")");
  ASSERT_EQ(Call("ExeSql", {Batch(setup)}), Variant("1"));
  // Ten billion rows: far longer than the test runs, unless the stop interrupts it.
  std::thread batch([this] {
    try {
      Call("ExeSql", {Batch({"insert into T_ZXXX (bh) values ('S1')",
                             "select count(*) from big a, big b, big c, big d, big e, big f, "
                             "big g, big h, big i, big j"})});
    } catch (const std::exception&) {
      // The server went away mid-call.
    }
  });
  // Gives the batch time to reach the cross join before the stop arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->Stop(), 0);  // SIGTERM
  // The stop must finish within 5 s, far sooner than the join would.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
  // The call thread ends once the server is gone.
  batch.join();
  // The open transaction was rolled back.
  EXPECT_TRUE(station_.Open()->Query("select bh from T_ZXXX where bh='S1'").rows.empty());
}

TEST_F(LedgerwellTest, ZxxxNumbering) {
  auto db = station_.Open();
  // Empties the table so the numbers start at the first of the year.
  db->Execute("delete from T_ZXXX");
  const std::string year = std::to_string(common::CurrentClock().Now().year);
  remote::ClientDataset ds(*client_, "zxxx_dsp");
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 0);
  ds.Append();
  ds.Set("bt", db::Value("first"));
  ds.Post();
  // An answer of 0 is taken as every update applied.
  ASSERT_EQ(ds.ApplyUpdates(0), 0);
  ds.First();
  // The server numbered the row as the current year followed by 000001.
  EXPECT_EQ(ds.Text("bh"), year + "000001");

  for (const char* title : {"a", "b", "c"}) {
    ds.Append();
    ds.Set("bt", db::Value(title));
    ds.Post();
  }
  ASSERT_EQ(ds.ApplyUpdates(0), 0);
  auto rs = db->Query("select bh from T_ZXXX order by bh");
  ASSERT_EQ(rs.rows.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // Building "00000" plus one digit works for these four rows: <year>000001 to <year>000004.
    EXPECT_EQ(rs.rows[static_cast<size_t>(i)][0].ToText(), year + "00000" + std::to_string(i + 1));
  }
  // Updating keeps the number (re-read first: the database stamped UpdateRQ on insert).
  ds.SetCommandText("select * from T_ZXXX order by bh");
  // Reopening with the new command text brings back the values the database stamped, so the update
  // matches the stored row.
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 4);
  ds.First();
  const std::string bh = ds.Text("bh");
  ds.Edit();
  ds.Set("bt", db::Value("changed"));
  ds.Post();
  // On failure, the first error message is printed.
  ASSERT_EQ(ds.ApplyUpdates(0), 0) << (ds.Errors().empty() ? "" : ds.Errors()[0].message);
  EXPECT_EQ(db->Query("select bt from T_ZXXX where bh=:b", {{"b", bh}}).rows.at(0).at(0),
            db::Value("changed"));
}

TEST_F(LedgerwellTest, WorkOrderWithNineNestedRecordSets) {
  auto db = station_.Open();
  // Any one work order from the seeded data serves.
  auto wts = db->Query("select top 1 wtsh from t_wts");
  ASSERT_EQ(wts.rows.size(), 1u);
  remote::ClientDataset ds(*client_, "update_wts_dsp");
  // "%" for fwzh and fc leaves only the work order number to select on.
  ds.SetParam("aFwzh", Variant("%"));
  ds.SetParam("aFc", Variant("%"));
  ds.SetParam("aWtsh", Variant(wts.rows[0][0].ToText()));
  ds.Open();
  ASSERT_GE(ds.RecordCount(), 1);
  int nested = 0;
  // Counts the fields that hold nested record sets.
  for (const auto& f : ds.fields()) nested += f.type == remote::FieldType::kNested;
  EXPECT_EQ(nested, 9);
  ds.First();
  EXPECT_GT(ds.Nested("update_wts_wxxm_ads").RecordCount(), 0);
  // GE 0 only requires that this nested set can be opened.
  EXPECT_GE(ds.Nested("wts_zp_ads").RecordCount(), 0);
  // The client sees 168 providers on the server.
  EXPECT_EQ(client_->ProviderNames().size(), 168u);
}

class LedgerwellWithoutProcedures : public LedgerwellTest {
 protected:
  // The program runs without its stored procedures, so the operations below answer their fallback
  // values.
  std::vector<std::string> ExtraArgs() override { return {"--without-procedures"}; }
};

TEST_F(LedgerwellWithoutProcedures, OperationsAnswerTheirFallbacks) {
  EXPECT_EQ(Call("GetXsdh", {"370101", "", "01"}), Variant(""));
  EXPECT_EQ(Call("GetTjh", {"370101", "", "01"}), Variant(""));
  EXPECT_EQ(Call("Zkc", {"370101", "", "A"}), Variant(2));
  EXPECT_EQ(Call("SetKzs", {"370101", "", "Q"}), Variant(0));
  EXPECT_EQ(Call("TX", {"370101", ""}), Variant(0));
  EXPECT_EQ(Call("pjxs2jzxs", {"370101", "", "", "", "", "", ""}), Variant(2));
  EXPECT_EQ(Call("CreateFC", {"370101", "09", Variant(1), "1", "n", "p", Variant(0)}),
            Variant("FALSE"));
  EXPECT_EQ(Call("ExcSql", {"select 1"}), Variant("0"));
  // Without psAddCzrz the login is not recorded, and nothing fails.
  const DemoOperator& op = Active();
  EXPECT_NO_THROW(client_->Call("AddCzrz", {op.fwzh, op.czy_dm, op.czy_mc, "pc", "", op.fc}));
  // The failed procedure call shows up in the log as an SQL error, although the client's call
  // succeeds.
  EXPECT_NE(server_->Log().find("执行SQL语句出错："), std::string::npos);
}

TEST(LedgerwellProgram, RegistrationSwitchesEndTheProgram) {
  ASSERT_FALSE(g_ledgerwell.empty());
  common::testing::TempDir dir;
  const std::string file = dir.file("classes.ini");
  auto run = [&](const std::string& arg) {
    // The environment variable points registration at the temporary classes.ini; output is
    // discarded and only the exit status is checked.
    const std::string cmd =
        "WORKSHOP_CLASSES_FILE='" + file + "' '" + g_ledgerwell + "' " + arg + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  EXPECT_EQ(run("--regserver"), 0);
  const std::string clsid = "{FB49D2AD-805C-4D87-B123-F1BF50A41113}";
  EXPECT_EQ(common::ReadIniString(file, clsid, "ProgID", ""), "Ledgerwell.DMSRemoteServer");
  EXPECT_EQ(common::ReadIniString(file, clsid, "Sockets", ""), "1");
  EXPECT_EQ(common::ReadIniString(file, clsid, "Web", ""), "1");
  // The slash spelling of the switch is accepted too and removes the class's keys.
  EXPECT_EQ(run("/unregserver"), 0);
  EXPECT_EQ(common::ReadIniString(file, clsid, "Sockets", ""), "");
  EXPECT_EQ(common::ReadIniString(file, clsid, "ProgID", ""), "");
  // An unknown switch ends the program with a non-zero status, --help with 0.
  EXPECT_NE(run("--no-such-switch"), 0);
  EXPECT_EQ(run("--help"), 0);
}

}  // namespace
}  // namespace appserver

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--ledgerwell") appserver::g_ledgerwell = argv[i + 1];
  }
  return RUN_ALL_TESTS();
}
