// Ledgerwell on a central repair database on PostgreSQL: the real program, headless, with
// configure.ini pointing at a throw-away PostgreSQL server; batches, number series shared by
// two hosts, and the settings dialog's connection test against that server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "appserver/host/fake_host_ui.h"
#include "appserver/host/settings_form_model.h"
#include "appserver/testing/ledgerwell_process.h"
#include "common/test_support.h"
#include "common/text_util.h"
#include "database/reference/reference.h"
#include "database/testing/postgres_cluster.h"

namespace appserver {
namespace {

using remote::Variant;

std::string g_ledgerwell;  // path of the program under test (--ledgerwell)

remote::DataPacket Batch(const std::vector<std::string>& statements) {
  remote::DataPacket p;
  p.fields.push_back({"sql", remote::FieldType::kMemo});
  for (const auto& s : statements) {
    p.rows.push_back({remote::RowState::kUnchanged, {db::Value(s)}, {}, {}});
  }
  return p;
}

// One cluster for the suite; each test gets a fresh seeded central database DEZ_AD on it.
class PostgresCentral : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = std::make_unique<db::testing::PostgresCluster>();
    if (cluster_->Available()) cluster_->Start(60);
  }
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override {
    ASSERT_FALSE(g_ledgerwell.empty()) << "run with --ledgerwell <path>";
    if (!cluster_->Available()) GTEST_SKIP() << cluster_->Unavailable();
    db::reference::RegisterRepairProcedures();
    db::reference::CreateReferenceDatabase(cluster_->ConnectionString("postgres"), "DEZ_AD",
                                           db::reference::DatabaseKind::kCentral);
    db_ = db::Connection::Open(cluster_->ConnectionString("DEZ_AD"), 10);
    db::reference::SeedDemoData(*db_, db::reference::SeedOptions{});
  }
  void TearDown() override {
    if (!db_) return;
    db_.reset();
    db::Connection::Open(cluster_->ConnectionString("postgres"))->Execute("drop database DEZ_AD");
  }

  static std::string ConfigureIni() {
    return "[DATABASE]\r\ndriver=PostgreSQL\r\nserver=127.0.0.1:" +
           std::to_string(cluster_->port()) +
           "\r\ndatabase=DEZ_AD\r\nusername=postgres\r\npassword=\r\npsi=\r\n";
  }

  static inline std::unique_ptr<db::testing::PostgresCluster> cluster_;
  std::unique_ptr<db::Connection> db_;
};

TEST_F(PostgresCentral, ExeSqlStopsAtTheFirstFailureAndTheModuleGoesOn) {
  testing::LedgerwellProcess server(g_ledgerwell, ConfigureIni());
  auto client = server.Connect();
  auto call = [&](const std::vector<std::string>& statements) {
    return client->Call("ExeSql", {Batch(statements)}).at(0);
  };
  EXPECT_EQ(call({"insert into T_ZXXX (bh) values ('A1')", "insert into T_ZXXX (bh) values ('A1')",
                  "insert into no_such_table (bh) values ('A3')"}),
            Variant("0"));
  // The first is rolled back; the third never ran; one log line names the second.
  EXPECT_TRUE(db_->Query("select bh from T_ZXXX where bh='A1'").rows.empty());
  const std::string log = server.Log();
  const size_t first = log.find("执行SQL语句出错：");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("执行SQL语句出错：", first + 1), std::string::npos);
  EXPECT_NE(log.find(" SQL：insert into T_ZXXX (bh) values ('A1')"), std::string::npos);
  EXPECT_EQ(log.find("A3"), std::string::npos);
  // The failed transaction is over: the same module runs the next batches.
  EXPECT_EQ(call({}), Variant("1"));
  EXPECT_EQ(
      call({"insert into T_ZXXX (bh) values ('B1')", "update T_ZXXX set bt='x' where bh='b1 '"}),
      Variant("1"));
  EXPECT_EQ(db_->Query("select bt from T_ZXXX where bh='B1'").rows.at(0).at(0).ToText(), "x");
}

// Two hosts on one database hand out every sales number once, whoever asks.
TEST_F(PostgresCentral, TwoHostsShareTheNumberSeries) {
  testing::LedgerwellProcess host_a(g_ledgerwell, ConfigureIni());
  testing::LedgerwellProcess host_b(g_ledgerwell, ConfigureIni());
  constexpr int kClientsPerHost = 3, kNumbersPerClient = 15;
  std::mutex m;
  std::multiset<std::string> numbers;
  std::vector<std::string> errors;
  std::vector<std::thread> clients;
  for (const auto* host : {&host_a, &host_b}) {
    for (int c = 0; c < kClientsPerHost; ++c) {
      clients.emplace_back([&, host] {
        try {
          auto client = host->Connect();
          for (int i = 0; i < kNumbersPerClient; ++i) {
            const std::string n = client->Call("GetXsdh", {"370101", "", "01"}).at(0).ToText();
            std::lock_guard lock(m);
            numbers.insert(n);
          }
        } catch (const std::exception& e) {
          std::lock_guard lock(m);
          errors.push_back(e.what());
        }
      });
    }
  }
  for (auto& t : clients) t.join();
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(numbers.size(), 2u * kClientsPerHost * kNumbersPerClient);
  EXPECT_EQ(numbers.count(""), 0u) << "a generator answered its fallback";
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size())
      << "a number was handed out twice";
}

// The settings dialog lists a PostgreSQL server's databases and tests the saved settings.
TEST_F(PostgresCentral, SettingsDialogConnectsToThePostgresServer) {
  common::testing::TempDir dir;
  testing::FakeHostUi ui;
  SettingsEnvironment env;
  env.configure_ini = dir.file("configure.ini");
  common::testing::WriteFile(env.configure_ini, ConfigureIni());
  SettingsFormModel m(ui, env);
  m.Show();
  EXPECT_EQ(m.fields().server, "127.0.0.1:" + std::to_string(cluster_->port()));
  m.ListDatabases();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "可以正确连接到数据库，请选择数据库名。");
  const auto& listed = m.fields().databases;
  EXPECT_NE(std::find(listed.begin(), listed.end(), "postgres"), listed.end());
  EXPECT_EQ(common::ToUpperAscii(m.fields().DatabaseText()), "DEZ_AD");
  EXPECT_TRUE(m.Ok());  // the SQL-login test connected: the dialog closes
  EXPECT_EQ(ui.messages.size(), 1u);

  // A server where nothing listens fails both tests and keeps the dialog open.
  m.fields().server = "127.0.0.1:" + std::to_string(db::testing::PostgresCluster::FreePort());
  EXPECT_FALSE(m.Ok());
  EXPECT_EQ(ui.messages.back().text, "不能正确连接到数据库，请检查用户名、口令、网络配置等。");
}

}  // namespace
}  // namespace appserver

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--ledgerwell") appserver::g_ledgerwell = argv[++i];
  }
  return RUN_ALL_TESTS();
}
