// The PostgreSQL backend against a real PostgreSQL 15 server started for this test process.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "database/connection.h"
#include "database/postgres/postgres_connection.h"
#include "database/testing/postgres_cluster.h"

namespace db::postgres {
namespace {

using db::testing::PostgresCluster;
using Clock = std::chrono::steady_clock;

class PostgresConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new PostgresCluster;
    if (!cluster_->Available()) return;
    try {
      cluster_->Start();
      auto admin = Connection::Open(cluster_->ConnectionString("postgres"), 10);
      admin->Execute("create database DEZ_AD");
    } catch (const std::exception& e) {
      start_error_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    if (!cluster_->Available()) GTEST_SKIP() << cluster_->Unavailable();
    ASSERT_TRUE(start_error_.empty()) << start_error_;
    con_ = Open();
  }

  static std::unique_ptr<Connection> Open(const std::string& database = "DEZ_AD") {
    return Connection::Open(cluster_->ConnectionString(database), 10);
  }

  static std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  static PostgresCluster* cluster_;
  static std::string start_error_;
  std::unique_ptr<Connection> con_;
};

PostgresCluster* PostgresConnectionTest::cluster_ = nullptr;
std::string PostgresConnectionTest::start_error_;

TEST_F(PostgresConnectionTest, OpensAndRunsSimpleStatements) {
  EXPECT_EQ(con_->BackendName(), "postgresql");
  ResultSet one = con_->Query("select 1 as n");
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.columns[0].name, "n");
  EXPECT_EQ(one.rows[0][0], Value(1));

  ExecuteNative(*con_, "create table simple_t (id int, amount numeric(12,2))");
  EXPECT_EQ(con_->Execute("insert into simple_t (id, amount) values (1, 2.5)"), 1);
  EXPECT_EQ(con_->Execute("insert into simple_t (id, amount) values (:id, :amount)",
                          {{"id", 2}, {"amount", Decimal{"10.125"}}}),
            1);
  ResultSet rs = con_->Query("select id, amount, 'x' as t from simple_t order by id");
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.rows[0][1], Value(Decimal{"2.50"}));
  EXPECT_EQ(rs.rows[1][0], Value(2));
  EXPECT_EQ(rs.rows[1][1], Value(Decimal{"10.13"}));
  EXPECT_EQ(rs.rows[1][2], Value("x"));
  EXPECT_EQ(rs.columns[1].type, "numeric");
  EXPECT_EQ(rs.columns[1].scale, 2);
  EXPECT_EQ(rs.columns[0].base_table, "simple_t");

  int seen = 0;
  con_->QueryRows("select id from simple_t order by id", {},
                  [&](const std::vector<Column>&, const Row&) { return ++seen < 1; });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(con_->Query("select count(*) from simple_t").rows[0][0], Value(int64_t{2}));
}

}  // namespace
}  // namespace db::postgres
