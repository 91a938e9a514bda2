// The PostgreSQL backend against a real PostgreSQL 15 server started for this test process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "database/connection.h"
#include "database/embedded/embedded_connection.h"
#include "database/postgres/postgres_connection.h"
#include "database/procedures.h"
#include "database/testing/postgres_cluster.h"

namespace db::postgres {
namespace {

using db::testing::PostgresCluster;
using Clock = std::chrono::steady_clock;

// One server runs for the whole suite, and all tests share the database created in SetUpTestSuite,
// so each test uses its own table names. A start failure is recorded in start_error_ and reported
// by every test.
class PostgresConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new PostgresCluster;
    if (!cluster_->Available()) return;
    try {
      cluster_->Start();
      // The admin connection goes to the server's "postgres" database, because the test database
      // does not exist yet.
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
    // Without a usable PostgreSQL installation every test is skipped, with the cluster's reason.
    if (!cluster_->Available()) GTEST_SKIP() << cluster_->Unavailable();
    ASSERT_TRUE(start_error_.empty()) << start_error_;
    con_ = Open();
  }

  static std::unique_ptr<Connection> Open(const std::string& database = "DEZ_AD") {
    return Connection::Open(cluster_->ConnectionString(database), 10);
  }

  // Returns the message of a thrown db::Error, or "no error" when the call succeeds. Other
  // exception types pass through.
  static std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  // The at() calls throw if the count query returns no rows, instead of reading past the end.
  static int64_t Count(Connection& con, const std::string& table) {
    return con.Query("select count(*) from " + table).rows.at(0).at(0).as_int();
  }

  static PostgresCluster* cluster_;
  static std::string start_error_;
  std::unique_ptr<Connection> con_;
};

PostgresCluster* PostgresConnectionTest::cluster_ = nullptr;
std::string PostgresConnectionTest::start_error_;

// Columns of a table created through T-SQL must report the SQL Server type from its DDL. Their
// values must come back exact.
TEST_F(PostgresConnectionTest, DeclaredTypesAndExactValuesRoundTrip) {
  EXPECT_EQ(con_->BackendName(), "postgresql");
  con_->Execute(
      "create table typed (id int not null primary key, code varchar(10), name nchar(4), "
      "amount numeric(12,2), price money, rate float, flag bit, at datetime, photo image, "
      "big bigint, small smallint)");
  con_->Execute(
      "insert into typed values (1, 'A01 ', N'王', 12.5, 3.14159, 1.5, 1, "
      "'2011-04-15 08:30:05.123', 0x00ff10, 9000000000, 3)");
  con_->Execute("insert into typed (id) values (2)");
  ResultSet rs = con_->Query("select * from typed order by id");

  struct Expected {
    const char* name;
    const char* type;
    int size, precision, scale;
  } expected[] = {
      {"id", "int", 4, 10, 0},         {"code", "varchar", 10, 0, 0},  {"name", "nchar", 4, 0, 0},
      {"amount", "numeric", 9, 12, 2}, {"price", "money", 8, 19, 4},   {"rate", "float", 8, 53, 0},
      {"flag", "bit", 1, 1, 0},        {"at", "datetime", 8, 23, 3},   {"photo", "image", 16, 0, 0},
      {"big", "bigint", 8, 19, 0},     {"small", "smallint", 2, 5, 0},
  };
  ASSERT_EQ(rs.columns.size(), std::size(expected));
  for (size_t i = 0; i < rs.columns.size(); ++i) {
    const Column& c = rs.columns[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.type, expected[i].type);
    EXPECT_EQ(c.size, expected[i].size);
    EXPECT_EQ(c.precision, expected[i].precision);
    EXPECT_EQ(c.scale, expected[i].scale);
    EXPECT_EQ(c.base_table, "typed");
  }
  // The primary key column is not nullable, and an unconstrained column is.
  EXPECT_FALSE(rs.columns[0].nullable);
  EXPECT_TRUE(rs.columns[1].nullable);

  ASSERT_EQ(rs.rows.size(), 2u);
  const Row& r = rs.rows[0];
  EXPECT_EQ(r[0], Value(1));
  EXPECT_EQ(r[1], Value("A01 "));  // stored as written, trailing blank kept
  EXPECT_EQ(r[2], Value("王"));
  // 12.5 in a numeric(12,2) column comes back at the column's scale as 12.50.
  EXPECT_EQ(r[3], Value(Decimal{"12.50"}));
  EXPECT_EQ(r[4], Value(Decimal{"3.1416"}));
  EXPECT_EQ(r[5], Value(1.5));
  EXPECT_EQ(r[6], Value(true));
  EXPECT_EQ(r[7], Value(DateTime{2011, 4, 15, 8, 30, 5, 123}));
  EXPECT_EQ(r[8], Value(Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(r[9], Value(int64_t{9000000000}));
  EXPECT_EQ(r[10], Value(3));
  // Row 2 set only id, so every other column, from index 1 on, must be null.
  for (size_t i = 1; i < rs.rows[1].size(); ++i) EXPECT_TRUE(rs.rows[1][i].is_null()) << i;

  // Computed columns take the PostgreSQL type's SQL Server name.
  ResultSet computed = con_->Query("select sum(amount) as total, max(at) as last from typed");
  // sum(amount) and max(at) have no table column behind them, so their types come from the
  // PostgreSQL result type.
  EXPECT_EQ(computed.columns[0].type, "numeric");
  EXPECT_EQ(computed.rows[0][0], Value(Decimal{"12.50"}));
  EXPECT_EQ(computed.columns[1].type, "datetime");
  EXPECT_EQ(computed.rows[0][1], Value(DateTime{2011, 4, 15, 8, 30, 5, 123}));
}

TEST_F(PostgresConnectionTest, ParametersOfEveryKindBindAndCompareLikeTheColumn) {
  con_->Execute(
      "create table params_t (id int, code char(6), amount numeric(12,2), at datetime, "
      "flag bit, photo image, rate float)");
  // Named parameters, one of each Value kind. Execute returns the number of rows affected: 1.
  const Params values = {{"id", int64_t{7}},
                         {"code", "ab"},
                         {"amount", Decimal{"-0.05"}},
                         {"at", DateTime{1999, 12, 31, 23, 59, 59, 997}},
                         {"flag", true},
                         {"photo", Bytes{1, 0, 2}},
                         {"rate", 0.1}};
  EXPECT_EQ(con_->Execute("insert into params_t values (:id, :code, :amount, :at, :flag, "
                          ":photo, :rate)",
                          values),
            1);
  // Positional ? markers bind in order, with empty names. The empty Value binds as SQL NULL.
  con_->Execute("insert into params_t (id, code) values (?, ?)", {{"", 8}, {"", Value()}});
  // Texts compare without case and trailing blanks; date-times and decimals exactly.
  ResultSet rs = con_->Query(
      "select id, amount, at, flag, photo, rate from params_t where code = :c and at = :at",
      {{"c", "AB  "}, {"at", DateTime{1999, 12, 31, 23, 59, 59, 997}}});
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0][0], Value(7));
  EXPECT_EQ(rs.rows[0][1], Value(Decimal{"-0.05"}));
  EXPECT_EQ(rs.rows[0][2], Value(DateTime{1999, 12, 31, 23, 59, 59, 997}));
  EXPECT_EQ(rs.rows[0][3], Value(true));
  EXPECT_EQ(rs.rows[0][4], Value(Bytes{1, 0, 2}));
  EXPECT_EQ(rs.rows[0][5], Value(0.1));
  // The null bound for code in row 8 reads back as null.
  EXPECT_TRUE(
      con_->Query("select code from params_t where id = ?", {{"", 8}}).rows[0][0].is_null());
  // A named parameter with no bound value fails, and the error names it.
  EXPECT_NE(
      ErrorOf([&] { con_->Query("select id from params_t where id = :missing"); }).find(":missing"),
      std::string::npos);
  // One shape, other literal values: the cached translation reads the new ones, also when a
  // number has another form.
  EXPECT_EQ(con_->Query("select 1 as v").rows[0][0], Value(int64_t{1}));
  EXPECT_EQ(con_->Query("select 1.5 as v").rows[0][0], Value(Decimal{"1.5"}));
  EXPECT_EQ(con_->Query("select 1e1 as v").rows[0][0], Value(10.0));
  // Same shape, different literal: each run must find its own row, not the first run's value.
  for (int id : {7, 8}) {
    ResultSet one = con_->Query("select id from params_t where id = " + std::to_string(id));
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0][0], Value(id));
  }
}

// Runs the query twice before another connection changes the table, so any reuse of its earlier
// form would show afterwards as a missing column.
TEST_F(PostgresConnectionTest, PreparedSelectsFollowTablesChangedByOtherConnections) {
  con_->Execute("create table changing_t (a int)");
  con_->Execute("insert into changing_t values (1)");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(con_->Query("select * from changing_t").rows[0].size(), 1u);
  auto other = Open();
  other->Execute("alter table changing_t add b varchar(5)");
  ResultSet rs = con_->Query("select * from changing_t");
  ASSERT_EQ(rs.columns.size(), 2u);
  EXPECT_EQ(rs.columns[1].name, "b");
  EXPECT_EQ(rs.columns[1].type, "varchar");
  // The new column is described from its declared varchar(5), size 5.
  EXPECT_EQ(rs.columns[1].size, 5);
}

TEST_F(PostgresConnectionTest, TransactionsCommitRollBackAndReportAbortedOnes) {
  con_->Execute("create table tx_t (id int primary key)");
  con_->Begin();
  EXPECT_TRUE(con_->InTransaction());
  // A second Begin while one is open is refused.
  EXPECT_NE(ErrorOf([&] { con_->Begin(); }).find("already open"), std::string::npos);
  con_->Execute("insert into tx_t values (1)");
  con_->Rollback();
  EXPECT_FALSE(con_->InTransaction());
  EXPECT_EQ(Count(*con_, "tx_t"), 0);

  // The text opens and commits its own transaction, so none is left open. The Commit and ROLLBACK
  // below get SQL Server's wording for an unmatched request.
  con_->Execute("begin transaction insert into tx_t values (2) commit");
  EXPECT_EQ(Count(*con_, "tx_t"), 1);
  EXPECT_EQ(ErrorOf([&] { con_->Commit(); }),
            "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  EXPECT_EQ(ErrorOf([&] { con_->Execute("rollback transaction"); }),
            "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");

  // A failed statement aborts the transaction on the server: the error says so, and a commit
  // afterwards fails instead of quietly rolling back.
  con_->Begin();
  con_->Execute("insert into tx_t values (3)");
  std::string failed = ErrorOf([&] { con_->Execute("insert into tx_t values (2)"); });
  EXPECT_NE(failed.find("duplicate key"), std::string::npos) << failed;
  EXPECT_NE(failed.find("the transaction was rolled back"), std::string::npos) << failed;
  EXPECT_TRUE(con_->InTransaction());
  // Committing a transaction the server aborted ends it as a rollback and says so. Only the row
  // committed earlier (2) remains.
  EXPECT_NE(ErrorOf([&] { con_->Commit(); }).find("rolled back, not committed"), std::string::npos);
  EXPECT_FALSE(con_->InTransaction());
  EXPECT_EQ(Count(*con_, "tx_t"), 1);

  {
    // WriteScope ends in a rollback when left without a Commit, so row 4 disappears.
    WriteScope scope(*con_);
    con_->Execute("insert into tx_t values (4)");
  }  // no Commit: rolled back
  EXPECT_EQ(Count(*con_, "tx_t"), 1);
}

TEST_F(PostgresConnectionTest, BatchInATransactionGoesTogetherAndStopsAtTheFailingStatement) {
  con_->Execute("create table batch_t (id int primary key, name varchar(20))");
  std::string batch;
  // 2000 insert statements, one per line, sent as one Execute. The return value is the total of
  // rows affected.
  for (int i = 1; i <= 2000; ++i) {
    batch +=
        "insert into batch_t values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')\n";
  }
  con_->Begin();
  EXPECT_EQ(con_->Execute(batch), 2000);
  con_->Commit();
  EXPECT_EQ(Count(*con_, "batch_t"), 2000);
  // One text 2000 times: prepared once.
  EXPECT_LT(Count(*con_, "pg_prepared_statements"), 10);

  // Statement 1000 repeats a key: the batch stops there, names it, and the transaction the
  // caller opened is left for the caller to roll back.
  std::string failing = "delete from batch_t\n";
  for (int i = 1; i <= 2000; ++i) {
    // Statement 1 is the delete, so the insert that repeats key 1 at i == 1000 is statement 1001.
    int id = i == 1000 ? 1 : i;
    failing += "insert into batch_t values (" + std::to_string(id) + ", 'x')\n";
  }
  con_->Begin();
  std::string msg = ErrorOf([&] { con_->Execute(failing); });
  EXPECT_NE(msg.find("duplicate key"), std::string::npos) << msg;
  EXPECT_NE(msg.find("statement 1001 of the batch"), std::string::npos) << msg;
  EXPECT_TRUE(con_->InTransaction());
  con_->Rollback();
  EXPECT_EQ(Count(*con_, "batch_t"), 2000);
  // The connection goes on as before, prepared statements and all.
  con_->Begin();
  // The delete removes the 2000 committed rows and the insert adds one, so 2000 + 1 = 2001 rows
  // are affected.
  EXPECT_EQ(con_->Execute("delete from batch_t\n" + batch.substr(0, batch.find('\n') + 1)), 2001);
  con_->Rollback();

  // Outside a transaction each statement stands alone: those before the failure stay.
  con_->Execute("delete from batch_t");
  EXPECT_NE(ErrorOf([&] {
              con_->Execute(
                  "insert into batch_t values (1, 'a') insert into batch_t values (1, 'b') "
                  "insert into batch_t values (3, 'c')");
            }).find("duplicate key"),
            std::string::npos);
  // Only the first insert remains: the duplicate fails and the third insert never runs.
  EXPECT_EQ(Count(*con_, "batch_t"), 1);
}

// ExecuteEach must report the index of the failing text, and exactly the message Execute gives for
// that text alone.
TEST_F(PostgresConnectionTest, ExecuteEachNamesTheFailingTextWithExecutesMessage) {
  con_->Execute("create table each_t (id int primary key, name varchar(20))");
  con_->Execute("insert into each_t values (-1, 'kept')");
  auto insert = [](int id) {
    return "insert into each_t values (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')";
  };
  // Text k repeats the key of the kept row: alone, or as the second statement of its text.
  struct Case {
    size_t failing;
    bool second_of_two;
  };
  // The cases fail at the first, a middle and the last text, and once on the second statement
  // inside text 700.
  for (const Case& c : {Case{0, false}, Case{1500, false}, Case{1999, false}, Case{700, true}}) {
    SCOPED_TRACE(c.failing);
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; ++i) texts.push_back(insert(i));
    texts[c.failing] = c.second_of_two ? insert(5000) + "\n" + insert(-1) : insert(-1);
    // What Execute says for the failing text on its own, in a transaction.
    con_->Begin();
    // The expected message is taken inside a transaction because the note about the rolled-back
    // transaction appears only there.
    const std::string expected = ErrorOf([&] { con_->Execute(texts[c.failing]); });
    con_->Rollback();
    EXPECT_NE(expected.find("duplicate key"), std::string::npos) << expected;

    con_->Begin();
    try {
      // The source gets an index and a storage string and returns a view of the text; the texts
      // here live in the vector.
      con_->ExecuteEach(texts.size(),
                        [&](size_t i, std::string&) -> std::string_view { return texts[i]; });
      ADD_FAILURE() << "no error";
    } catch (const BatchError& e) {
      EXPECT_EQ(e.index(), c.failing);
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_TRUE(con_->InTransaction());
    con_->Rollback();
    // Only the row inserted before the batch remains.
    EXPECT_EQ(Count(*con_, "each_t"), 1);
  }

  // A whole batch commits; the source may build texts in its storage.
  con_->Begin();
  con_->ExecuteEach(2000, [&](size_t i, std::string& storage) -> std::string_view {
    storage = insert(static_cast<int>(i));
    return storage;
  });
  con_->Commit();
  EXPECT_EQ(Count(*con_, "each_t"), 2001);
  // Its runs of inserts went as inserts of 64 rows each (two parameters a row), prepared.
  EXPECT_EQ(con_->Query("select count(*) from pg_prepared_statements where statement like "
                        "'INSERT INTO \"each_t\"%, ($127::int8, $128)'")
                .rows.at(0)
                .at(0)
                .as_int(),
            1);

  // Outside a transaction each text stands alone: those before the failure stay.
  const std::vector<std::string> loose = {insert(3000), insert(-1), insert(3001)};
  // Outside a transaction, text 0 stays and text 2 never runs, so 2001 + 1 = 2002 rows.
  try {
    con_->ExecuteEach(loose.size(),
                      [&](size_t i, std::string&) -> std::string_view { return loose[i]; });
    ADD_FAILURE() << "no error";
  } catch (const BatchError& e) {
    EXPECT_EQ(e.index(), 1u);
  }
  EXPECT_EQ(Count(*con_, "each_t"), 2002);
}

TEST_F(PostgresConnectionTest, ExecuteEachPreparesOneStatementPerShapeWhateverTheLiterals) {
  // The upload's statements: a delete by key and an insert of literal values per row, texts
  // that differ only in their literals.
  for (const char* table : {"shape_t", "shape_ref"}) {
    con_->Execute(std::string("create table ") + table +
                  " (id int primary key, code varchar(10), name nvarchar(20), at datetime, "
                  "at_min smalldatetime, amount numeric(12,2))");
  }
  struct Row {
    const char* code;  // T-SQL literals
    const char* name;
    const char* at;
    const char* amount;
  } rows[] = {
      {"''", "N'plain'", "'2011-04-15 08:30:05.1236'", "12.50"},
      {"'it''s'", "N'a \"quoted\" ''one'''", "'2011-04-15 08:30:30'", "0.01"},
      {"'王五'", "N'ü € 😀'", "'2011-04-15 23:59:30'", "-3.75"},
      {"'A01 '", "N''", "''", "1.00"},
      {"null", "null", "null", "null"},
      {"'x;y--z'", "N'/* not a comment */'", "'2026-01-31 00:00:00.000'", "99.99"},
  };
  // Each text holds two statements, a delete and an insert. The one date literal fills both the
  // datetime and the smalldatetime column.
  auto text = [&](const std::string& table, int id, const Row& r) {
    const std::string key = std::to_string(id);
    return "delete from " + table + " where id=" + key + " insert into " + table +
           "(id,code,name,at,at_min,amount) values(" + key + ", " + r.code + ", " + r.name + ", " +
           r.at + ", " + r.at + ", " + r.amount + ")";
  };
  std::vector<std::string> texts;
  // Three rounds over six rows reuse ids 1 to 6, so each round deletes and reinserts the same
  // keys; the result must equal one single run.
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < std::size(rows); ++k) {
      texts.push_back(text("shape_t", static_cast<int>(k) + 1, rows[k]));
    }
  }
  con_->Begin();
  con_->ExecuteEach(texts.size(),
                    [&](size_t i, std::string&) -> std::string_view { return texts[i]; });
  con_->Commit();
  // The same texts one at a time through Execute, as before batches went together.
  for (size_t k = 0; k < std::size(rows); ++k) {
    con_->Execute(text("shape_ref", static_cast<int>(k) + 1, rows[k]));
  }
  const std::string columns = "select id, code, name, at, at_min, amount from ";
  ResultSet batch = con_->Query(columns + "shape_t order by id");
  ResultSet single = con_->Query(columns + "shape_ref order by id");
  ASSERT_EQ(batch.rows.size(), std::size(rows));
  ASSERT_EQ(single.rows.size(), batch.rows.size());
  for (size_t k = 0; k < batch.rows.size(); ++k) {
    SCOPED_TRACE(k);
    for (size_t c = 0; c < batch.rows[k].size(); ++c) {
      // Values are compared both as text and by null-ness between the batch and the Execute
      // reference.
      EXPECT_EQ(batch.rows[k][c].ToText(), single.rows[k][c].ToText()) << "column " << c;
      EXPECT_EQ(batch.rows[k][c].is_null(), single.rows[k][c].is_null()) << "column " << c;
    }
  }
  EXPECT_EQ(batch.rows[1][1].ToText(), "it's");
  EXPECT_EQ(batch.rows[1][2].ToText(), "a \"quoted\" 'one'");
  EXPECT_EQ(batch.rows[2][1].ToText(), "王五");
  EXPECT_EQ(batch.rows[2][2].ToText(), "ü € 😀");
  EXPECT_EQ(batch.rows[5][1].ToText(), "x;y--z");
  EXPECT_TRUE(batch.rows[4][1].is_null());
  // Date-times keep their column's precision: datetime to the millisecond, smalldatetime to
  // the minute (from 30 s up); '' is 1900-01-01.
  EXPECT_EQ(batch.rows[0][3].ToText(), "2011-04-15 08:30:05.123");
  EXPECT_EQ(batch.rows[0][4].ToText(), "2011-04-15 08:30:00");
  EXPECT_EQ(batch.rows[1][3].ToText(), "2011-04-15 08:30:30");
  EXPECT_EQ(batch.rows[1][4].ToText(), "2011-04-15 08:31:00");
  EXPECT_EQ(batch.rows[2][4].ToText(), "2011-04-16 00:00:00");
  EXPECT_EQ(batch.rows[3][3].ToText(), "1900-01-01 00:00:00");
  EXPECT_EQ(batch.rows[2][5].ToText(), "-3.75");

  // Texts that differ only in their literals share one prepared statement per statement
  // shape: the delete; the inserts of values, of a negative number (its sign is a token of
  // the text) and of nulls.
  auto prepared = [&](const std::string& start) {
    return con_
        ->Query("select count(*) from pg_prepared_statements where statement like '" + start + "%'")
        .rows.at(0)
        .at(0)
        .as_int();
  };
  // The pattern starts with the quoted table name in upper-case keywords, the form in which the
  // translated statements show in pg_prepared_statements.
  EXPECT_EQ(prepared("DELETE FROM \"shape_t\""), 1);
  EXPECT_EQ(prepared("INSERT INTO \"shape_t\""), 3);

  // A failing text among them (a code longer than its column) stops the batch there with
  // the message Execute gives, and the caller's rollback leaves the rows as they were.
  std::vector<std::string> failing = texts;
  const Row too_long = {"'abcdefghijk'", "N'n'", "'2011-04-15'", "1"};
  failing[8] = text("shape_t", 3, too_long);
  con_->Begin();
  const std::string expected = ErrorOf([&] { con_->Execute(failing[8]); });
  con_->Rollback();
  EXPECT_NE(expected.find("String or binary data would be truncated in table 'shape_t', "
                          "column 'code'"),
            std::string::npos)
      << expected;
  con_->Begin();
  try {
    con_->ExecuteEach(failing.size(),
                      [&](size_t i, std::string&) -> std::string_view { return failing[i]; });
    ADD_FAILURE() << "no error";
  } catch (const BatchError& e) {
    EXPECT_EQ(e.index(), 8u);
    EXPECT_EQ(std::string(e.what()), expected);
  }
  con_->Rollback();
  ResultSet after = con_->Query(columns + "shape_t order by id");
  ASSERT_EQ(after.rows.size(), batch.rows.size());
  // The rollback restores row 3 as the first committed batch left it.
  EXPECT_EQ(after.rows[2][1].ToText(), "王五");
}

TEST_F(PostgresConnectionTest, ExecuteEachTranslatesEachFormOfANumberForItself) {
  // Texts alike but for the form of a number (2, 2.5, 1e1) each get the translation of their
  // own form, however they follow each other.
  con_->Execute("create table forms_t (id int, n numeric(12,2), f float)");
  std::vector<std::string> texts;
  for (int round = 0; round < 3; ++round) {
    // Four forms over three rounds give 12 rows with ids 0 to 11; only the first round, ids 0 to
    // 3, is checked.
    for (const char* n : {"2", "2.5", "1e1", "-3"}) {
      texts.push_back("insert into forms_t values(" + std::to_string(texts.size()) + ", " + n +
                      ", " + n + ")");
    }
  }
  con_->Begin();
  con_->ExecuteEach(texts.size(),
                    [&](size_t i, std::string&) -> std::string_view { return texts[i]; });
  con_->Commit();
  ResultSet rs = con_->Query("select n, f from forms_t where id < 4 order by id");
  ASSERT_EQ(rs.rows.size(), 4u);
  // "1e1" reads as ten: 10.00 in the numeric(12,2) column and 10 in the float column.
  const char* stored[][2] = {{"2.00", "2"}, {"2.50", "2.5"}, {"10.00", "10"}, {"-3.00", "-3"}};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(rs.rows[k][0].ToText(), stored[k][0]) << k;
    EXPECT_EQ(rs.rows[k][1].ToText(), stored[k][1]) << k;
  }
  EXPECT_EQ(Count(*con_, "forms_t"), 12);
}

TEST_F(PostgresConnectionTest, SynchronousCommitOfTheConnectionStringReachesTheSession) {
  auto setting = [](Connection& con) {
    return con.Query("select setting from pg_settings where name = 'synchronous_commit'")
        .rows.at(0)
        .at(0)
        .ToText();
  };
  EXPECT_EQ(setting(*con_), "on");  // the server's default
  for (const std::string value : {"off", "local"}) {
    // The key-value pair is appended to the connection string, and the session must then show the
    // same setting.
    auto con =
        Connection::Open(cluster_->ConnectionString("DEZ_AD") + ";Synchronous Commit=" + value, 10);
    EXPECT_EQ(setting(*con), value);
    // Commits as before.
    con->Execute("create table sync_" + value + " (id int)");
    con->Begin();
    con->Execute("insert into sync_" + value + " values (1)");
    con->Commit();
    // The count is taken on con_, so the row is visible to another session after Commit.
    EXPECT_EQ(Count(*con_, "sync_" + value), 1);
  }
  // An unknown value fails at Open, and the error names the key.
  EXPECT_NE(ErrorOf([&] {
              Connection::Open(cluster_->ConnectionString("DEZ_AD") + ";Synchronous Commit=maybe",
                               10);
            }).find("Synchronous Commit"),
            std::string::npos);
}

TEST_F(PostgresConnectionTest, ExecuteEachRunsConditionsAndProceduresInOrderAmongInserts) {
  con_->Execute("create table mix_t (id int primary key, name varchar(20))");
  // The procedure counts the rows before inserting. At its exec, ids 1, 2 and 3 exist, so it
  // inserts id 103 with name 'p'.
  RegisterProcedure({"psMixAdd",
                     {{"@name", Direction::kIn, "varchar", 10}},
                     [](Connection& con, std::vector<ProcParam>& p) {
                       // Sees every row the texts before it wrote.
                       int64_t n =
                           con.Query("select count(*) from mix_t").rows.at(0).at(0).as_int();
                       con.Execute("insert into mix_t values (:id, :name)",
                                   {{"id", Value(100 + n)}, {"name", p[0].value}});
                       return 0;
                     }});
  // Trace: the condition renames row 1 to "seen", the procedure adds 103, the update makes it
  // "after", and since 103 exists the else branch inserts row 4.
  const std::vector<std::string> texts = {
      "insert into mix_t values (1, 'a')",
      "insert into mix_t values (2, 'b')",
      "if exists (select * from mix_t where id = 2) begin update mix_t set name = 'seen' where "
      "id = 1 end",
      "insert into mix_t values (3, 'c')",
      "exec psMixAdd 'p'",
      "update mix_t set name = 'after' where id = 103",
      "if not exists (select * from mix_t where id = 103) begin insert into mix_t values (9, "
      "'wrong') end else begin insert into mix_t values (4, 'd') end",
      "insert into mix_t values (5, 'e')"};
  con_->Begin();
  con_->ExecuteEach(texts.size(),
                    [&](size_t i, std::string&) -> std::string_view { return texts[i]; });
  con_->Commit();
  ResultSet rs = con_->Query("select id, name from mix_t order by id");
  std::vector<std::string> rows;
  for (const Row& r : rs.rows) rows.push_back(r[0].ToText() + "=" + r[1].ToText());
  EXPECT_EQ(rows, (std::vector<std::string>{"1=seen", "2=b", "3=c", "4=d", "5=e", "103=after"}));

  // A failure inside a procedure's text names that text.
  const std::vector<std::string> failing = {"insert into mix_t values (6, 'f')",
                                            "exec psMissingHere 1",
                                            "insert into mix_t values (7, 'g')"};
  con_->Begin();
  try {
    con_->ExecuteEach(failing.size(),
                      [&](size_t i, std::string&) -> std::string_view { return failing[i]; });
    ADD_FAILURE() << "no error";
  } catch (const BatchError& e) {
    EXPECT_EQ(e.index(), 1u);
    EXPECT_NE(std::string(e.what()).find("psMissingHere"), std::string::npos) << e.what();
  }
  con_->Rollback();
  EXPECT_EQ(Count(*con_, "mix_t"), 6);
  // The registrations are global, so they are cleared to keep them from reaching other tests.
  ClearProcedures();
}

TEST_F(PostgresConnectionTest, QueryRowsStreamsAndStopsEarly) {
  con_->Execute("create table many_t (id int)");
  // generate_series is PostgreSQL's own syntax; the 50000 rows make a result far larger than the
  // three read.
  ExecuteNative(*con_, "insert into many_t select g from generate_series(1, 50000) g");
  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction);
    if (in_transaction) con_->Begin();
    std::vector<int64_t> seen;
    con_->QueryRows("select id from many_t order by id", {},
                    [&](const std::vector<Column>& cols, const Row& row) {
                      EXPECT_EQ(cols[0].type, "int");
                      seen.push_back(row[0].as_int());
                      // Returning false stops the stream: the sink stops after the third row.
                      return seen.size() < 3;
                    });
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
    // A query right after the early stop must work, showing the rest of the result did not leave
    // the connection busy.
    EXPECT_EQ(Count(*con_, "many_t"), 50000);
    if (in_transaction) {
      EXPECT_TRUE(con_->InTransaction());
      con_->Commit();
    }
  }
  // A sink may run statements of its own on the connection while rows stream.
  int64_t read = 0;
  // The sink runs its own query for each streamed row; ids 1 to 5 add up to 15.
  con_->QueryRows("select id from many_t where id <= 5 order by id", {},
                  [&](const std::vector<Column>&, const Row& row) {
                    read += con_->Query("select id from many_t where id = :id", {{"id", row[0]}})
                                .rows.at(0)
                                .at(0)
                                .as_int();
                    return true;
                  });
  EXPECT_EQ(read, 15);
  // A sink that throws ends the call with its error; the connection stays usable.
  EXPECT_THROW(
      con_->QueryRows("select id from many_t", {},
                      [](const std::vector<Column>&, const Row&) -> bool { throw Error("stop"); }),
      Error);
  EXPECT_EQ(Count(*con_, "many_t"), 50000);
  // StreamQuery gives the columns also of a result without rows and of one stopped early.
  int calls = 0;
  // For an empty result the sink is never called, yet the columns come back described.
  std::vector<Column> cols =
      con_->StreamQuery("select id from many_t where id < 0", {},
                        [&](const std::vector<Column>&, const Row&) { return ++calls > 0; });
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0].name, "id");
  EXPECT_EQ(cols[0].type, "int");
  // calls was 0: the first row gives 1 < 2 and goes on, the second gives 2 < 2 and stops, so calls
  // ends at 2.
  cols = con_->StreamQuery("select id from many_t order by id", {},
                           [&](const std::vector<Column>&, const Row&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(cols.size(), 1u);
}

TEST_F(PostgresConnectionTest, CommandTimeOutCancelsLongStatementsAndLockWaits) {
  // A one-second time-out, so the 20-second sleep must be cancelled well under 10 seconds.
  con_->SetCommandTimeout(1);
  auto start = Clock::now();
  EXPECT_THROW(ExecuteNative(*con_, "select pg_sleep(20)"), TimeoutError);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  // After a cancelled statement the same connection still answers.
  EXPECT_EQ(con_->Query("select 1").rows[0][0], Value(1));

  con_->Execute("create table lock_t (id int primary key, n int)");
  con_->Execute("insert into lock_t values (1, 0)");
  auto other = Open();
  other->Begin();
  other->Execute("update lock_t set n = 1 where id = 1");
  con_->Begin();
  start = Clock::now();
  // The update waits on the row lock held by the uncommitted update of other, until the time-out
  // cancels the wait.
  std::string msg = ErrorOf([&] { con_->Execute("update lock_t set n = 2 where id = 1"); });
  EXPECT_NE(msg.find("time-out"), std::string::npos) << msg;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(con_->InTransaction());  // left for the caller to roll back
  con_->Rollback();
  other->Commit();
  // The timed-out update was rolled back, so other's committed value 1 remains.
  EXPECT_EQ(con_->Query("select n from lock_t").rows[0][0], Value(1));
}

TEST_F(PostgresConnectionTest, InterruptFromAnotherThreadEndsTheStatement) {
  con_->Interrupt();  // nothing runs: nothing happens
  std::atomic<bool> done{false};
  // The interrupt comes 300 ms into a 20-second sleep, from a second thread.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    con_->Interrupt();
    done = true;
  });
  auto start = Clock::now();
  std::string msg = ErrorOf([&] { ExecuteNative(*con_, "select pg_sleep(20)"); });
  stopper.join();
  EXPECT_TRUE(done);
  EXPECT_NE(msg.find("interrupted"), std::string::npos) << msg;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(con_->Query("select 2").rows[0][0], Value(2));

  // Between two statements of a procedure: the next one does not start.
  RegisterProcedure({"psSlowStep", {}, [](Connection& con, std::vector<ProcParam>&) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(500));
                       con.Execute("select 1");
                       return 0;
                     }});
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    con_->Interrupt();
  });
  std::vector<ProcParam> none;
  msg = ErrorOf([&] { con_->CallProcedure("psSlowStep", none); });
  later.join();
  ClearProcedures();
  EXPECT_NE(msg.find("interrupted"), std::string::npos) << msg;
}

TEST_F(PostgresConnectionTest, ConnectErrorsNameTheServerAndNeverThePassword) {
  const std::string secret = "Sesame-4711";
  // The cases are a port where nothing listens, a missing database on the running server, and a
  // port out of range. Each message must name the problem and never contain the password.
  struct Case {
    std::string cs;
    std::string part;
  } cases[] = {
      {"Provider=PostgreSQL;Data Source=127.0.0.1:" + std::to_string(PostgresCluster::FreePort()) +
           ";Initial Catalog=DEZ_AD;User ID=postgres;Password=" + secret,
       "Cannot connect to the PostgreSQL server 127.0.0.1:"},
      {"Provider=PostgreSQL;Data Source=127.0.0.1:" + std::to_string(cluster_->port()) +
           ";Initial Catalog=NoSuchDb;User ID=postgres;Password=" + secret,
       "Cannot open database \"NoSuchDb\" requested by the login"},
      {"Provider=PostgreSQL;Data Source=127.0.0.1:99999;Password=" + secret, "valid port"},
  };
  for (const Case& c : cases) {
    std::string msg = ErrorOf([&] { Connection::Open(c.cs, 5); });
    EXPECT_NE(msg.find(c.part), std::string::npos) << msg;
    EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
  }
}

TEST_F(PostgresConnectionTest, CreateAndDropDatabaseOnTheServer) {
  con_->Execute("create database Probe_Db");
  // The name was given as Probe_Db and is listed in lower case.
  ResultSet dbs = con_->Query("select name from sysdatabases where name = 'probe_db'");
  EXPECT_EQ(dbs.rows.size(), 1u);
  {
    auto probe = Open("PROBE_DB");  // the support schema goes in on first open
    probe->Execute("create table t (a varchar(5))");
    probe->Execute("insert into t values ('x')");
    EXPECT_EQ(Count(*probe, "t"), 1);
    // A database cannot be dropped from a connection open on it.
    EXPECT_NE(ErrorOf([&] { probe->Execute("drop database Probe_Db"); }).find("in use"),
              std::string::npos);
  }
  // The name differs only in case from an existing one, and it counts as existing.
  EXPECT_NE(ErrorOf([&] { con_->Execute("create database PROBE_DB"); }).find("already exists"),
            std::string::npos);
  con_->Begin();
  // Dropping a database inside an open transaction is refused.
  EXPECT_NE(ErrorOf([&] { con_->Execute("drop database Probe_Db"); }).find("transaction"),
            std::string::npos);
  con_->Rollback();
  con_->Execute("drop database Probe_Db");
  EXPECT_TRUE(con_->Query("select name from sysdatabases where name = 'probe_db'").rows.empty());
  EXPECT_NE(ErrorOf([&] { con_->Execute("drop database Probe_Db"); }).find("does not exist"),
            std::string::npos);
}

TEST_F(PostgresConnectionTest, BackupDumpsIntoABackupFolderOnly) {
  char tmpl[] = "/tmp/pg-backup-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  // Backup targets are allowed only below the folders listed here; the list is cleared at the end
  // so no other test inherits it.
  embedded::SetBackupFolders({folder});
  con_->Execute("create table kept_t (a int)");
  con_->Execute("backup database DEZ_AD to disk = :p", {{"p", folder + "/dez_ad.bak"}});
  std::ifstream in(folder + "/dez_ad.bak", std::ios::binary);
  char magic[5] = {};
  in.read(magic, 5);
  EXPECT_EQ(std::string(magic, 5), "PGDMP");  // pg_dump's custom format
  // After success no .part file remains beside the finished dump.
  EXPECT_FALSE(std::filesystem::exists(folder + "/dez_ad.bak.part"));

  EXPECT_NE(ErrorOf([&] {
              con_->Execute("backup database DEZ_AD to disk = '/tmp/x.bak'");
            }).find("only below a backup folder"),
            std::string::npos);
  EXPECT_NE(
      ErrorOf([&] {
        // A path that climbs out of the folder through ".." is refused like any other outside
        // path.
        con_->Execute("backup database DEZ_AD to disk = :p", {{"p", folder + "/../escape.bak"}});
      }).find("only below a backup folder"),
      std::string::npos);
  EXPECT_NE(ErrorOf([&] {
              con_->Execute("backup database NoSuchDb to disk = :p", {{"p", folder + "/none.bak"}});
            }).find("pg_dump failed"),
            std::string::npos);
  // A failed dump leaves no file at its target.
  EXPECT_FALSE(std::filesystem::exists(folder + "/none.bak"));
  con_->Begin();
  EXPECT_NE(ErrorOf([&] {
              con_->Execute("backup database DEZ_AD to disk = :p", {{"p", folder + "/t.bak"}});
            }).find("within a transaction"),
            std::string::npos);
  con_->Rollback();
  embedded::SetBackupFolders({});
  std::filesystem::remove_all(folder);
}

TEST_F(PostgresConnectionTest, FirstOpensOfANewDatabaseInstallTheSupportSchemaOnce) {
  con_->Execute("create database fresh_db");
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  std::vector<std::string> errors(6);
  for (int i = 0; i < 6; ++i) {
    // Six threads open the new database at the same time. All must succeed; each writes only its
    // own slot of errors.
    threads.emplace_back([&, i] {
      try {
        auto c = Open("FRESH_DB");
        c->Query("select count(*) from sysobjects");
        ++opened;
      } catch (const std::exception& e) {
        errors[static_cast<size_t>(i)] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(opened, 6);
}

TEST_F(PostgresConnectionTest, LockResourceMakesWritersOfOneNameTakeTurns) {
  auto other = Open();
  con_->Begin();
  con_->LockResource("GetZyh:370101");
  other->SetCommandTimeout(1);
  other->Begin();
  // With a one-second time-out, waiting for a name con_ holds ends in TimeoutError.
  EXPECT_THROW(other->LockResource("GetZyh:370101"), TimeoutError);
  other->Rollback();
  other->Begin();
  other->LockResource("GetZyh:370102");  // another name does not wait
  other->Rollback();

  other->SetCommandTimeout(10);
  std::atomic<bool> got{false};
  // The waiter blocks on the name until con_ commits. After 300 ms it must not yet have the lock.
  std::thread waiter([&] {
    other->Begin();
    other->LockResource("GetZyh:370101");
    got = true;
    other->Commit();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(got);
  con_->Commit();  // the lock ends with the transaction
  waiter.join();
  EXPECT_TRUE(got);
}

TEST_F(PostgresConnectionTest, ProceduresRunOverTheConnectionWithOutParameters) {
  con_->Execute("create table counter_t (name varchar(10) primary key, n int)");
  con_->Execute("insert into counter_t values ('a', 41)");
  RegisterProcedure(
      {"psNextNumber",
       {{"@name", Direction::kIn, "varchar", 10}, {"@next", Direction::kOut, "int", 0}},
       [](Connection& con, std::vector<ProcParam>& p) {
         con.Execute("update counter_t set n = n + 1 where name = :name", {{"name", p[0].value}});
         p[1].value =
             con.Query("select n from counter_t where name = :name", {{"name", p[0].value}})
                 .rows.at(0)
                 .at(0);
         return 0;
       }});
  // The name "A" finds row 'a', so varchar keys compare without case: 41 + 1 = 42.
  std::vector<ProcParam> params = {{"@name", Direction::kIn, "varchar", 10, "A"},
                                   {"@next", Direction::kOut, "int", 0, Value()}};
  // The "dbo." prefix still finds the procedure registered without it.
  EXPECT_EQ(con_->CallProcedure("dbo.psNextNumber", params), 0);
  EXPECT_EQ(params[1].value, Value(42));
  // Calling through T-SQL exec runs the same procedure again: 43.
  con_->Execute("exec psNextNumber 'a'");
  EXPECT_EQ(con_->Query("select n from counter_t").rows[0][0], Value(43));
  // A registered procedure is listed in sysobjects with xtype 'P'.
  EXPECT_EQ(con_->Query("select name from sysobjects where name = 'psNextNumber' and xtype = 'P'")
                .rows.size(),
            1u);
  EXPECT_NE(ErrorOf([&] { con_->Execute("exec psMissing 1"); }).find("psMissing"),
            std::string::npos);
  ClearProcedures();
}

TEST_F(PostgresConnectionTest, GetdateFollowsTheProcessClock) {
  // The fixed clock is set only while the connection opens and is cleared before the query, yet
  // getdate must still report it.
  common::SetCurrentClock(
      std::make_shared<common::FixedClock>(common::LocalTime{2011, 4, 15, 8, 30, 0, 0}));
  auto con = Open();
  common::SetCurrentClock(nullptr);
  DateTime now = con->Query("select getdate()").rows.at(0).at(0).as_datetime();
  EXPECT_EQ(now.year, 2011);
  EXPECT_EQ(now.month, 4);
  EXPECT_EQ(now.day, 15);
  EXPECT_EQ(now.hour, 8);
}

}  // namespace
}  // namespace db::postgres
