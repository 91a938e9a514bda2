/*
 * Tests the embedded backend through the public Connection interface, using the fixture's
 * connection con to DEZ_AD, its temporary folder dir and the helpers Scalar, Text,
 * ConnectionStringFor and MasterString. They cover opening, typed round trips, parameters and
 * streaming, transactions, collation, procedures, time-outs, interrupts, locking between
 * connections, and database files. Later tests check StatementTemplate matching against the lexer,
 * that reused translations store exactly what a fresh translation stores (compared through raw
 * SQLite reads in StoredRows), and the stored date-time text.
 */
#include "database/embedded/embedded_connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/program_folder.h"
#include "database/dialect/lexer.h"
#include "database/dialect/statement_template.h"
#include "database/embedded/datetime_text.h"
#include "database/embedded/test_fixture.h"
#include "database/procedures.h"

namespace db {
namespace {

class DatabaseEmbeddedTest : public testing::EmbeddedFixture {};

// Each case must throw db::Error with a message containing message_part; if Open returns at all,
// the case fails.
TEST(DatabaseOpenTest, ProviderPicksTheBackendAndRefusesUnknownOnes) {
  common::testing::TempDir dir;
  struct Case {
    std::string cs;
    std::string message_part;
  } cases[] = {
      {"Provider=Jet;Data Source=x", "provider \"Jet\" is not known: use SQLite or SQLOLEDB.1"},
      {"Data Source=x;Initial Catalog=y", "names no provider"},
      {"Provider=SQLite;Data Source=" + dir.path() + "/missing;Initial Catalog=a",
       "does not exist"},
      {"Provider=SQLite;Initial Catalog=a", "no Data Source"},
      {"Provider=SQLite;Data Source=" + dir.path() + ";Initial Catalog=DEZ_AD",
       "Cannot open database \"DEZ_AD\" requested by the login"},
  };
  for (const Case& c : cases) {
    try {
      Connection::Open(c.cs);
      ADD_FAILURE() << c.cs;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
  // A wrong name never creates a file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DatabaseEmbeddedTest, OpensByNameWithoutCaseInWalMode) {
  // The name is given in lower case while the file is DEZ_AD.db; db_name() reports the file's
  // spelling.
  auto other = Connection::Open(ConnectionStringFor("dez_ad"));
  EXPECT_TRUE(other->IsOpen());
  EXPECT_EQ(other->BackendName(), "embedded");
  EXPECT_EQ(Text("select db_name()"), "DEZ_AD");
  auto* embedded = dynamic_cast<embedded::EmbeddedConnection*>(con.get());
  ASSERT_NE(embedded, nullptr);
  sqlite3_stmt* stmt = nullptr;
  // The raw handle shows the journal mode the connect set.
  sqlite3_prepare_v2(embedded->handle(), "PRAGMA journal_mode", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  other->Close();
  EXPECT_FALSE(other->IsOpen());
  // After Close the connection refuses statements with an Error.
  EXPECT_THROW(other->Query("select 1"), Error);
}

TEST_F(DatabaseEmbeddedTest, TypedValuesRoundTrip) {
  // fc defaults to '' rather than NULL and is part of the key, so an empty string is a valid key
  // value.
  con->Execute(
      "create table t_x (fwzh varchar(10) not null, fc char(2) not null default '', n int, b bit, "
      "je numeric(12,2), m money, f float, rq datetime default getdate(), img image, "
      "constraint pk_x primary key (fwzh, fc))");
  con->Execute(
      "insert t_x(fwzh, fc, n, b, je, m, f, rq, img) values(:fwzh, :fc, :n, :b, :je, :m, :f, :rq, "
      ":img)",
      {{"fwzh", "000001"},
       {"fc", ""},
       {"n", 42},
       {"b", true},
       {"je", Decimal{"12.5"}},
       {"m", Decimal{"3"}},
       {"f", 1.25},
       {"rq", DateTime{2026, 3, 4, 5, 6, 7, 890}},
       {"img", Bytes{1, 2, 0, 255}}});
  con->Execute("insert into t_x(fwzh, fc, je) values('000002', '01', 1234567890.12)");
  ResultSet rs = con->Query("select fwzh, fc, n, b, je, m, f, rq, img from t_x order by fwzh");
  ASSERT_EQ(rs.rows.size(), 2u);
  const Row& r = rs.rows[0];
  EXPECT_EQ(r[0], Value("000001"));
  EXPECT_EQ(r[2], Value(42));
  EXPECT_EQ(r[3], Value(true));
  // Decimals come back at their declared scale: 12.5 in numeric(12,2) reads 12.50, and 3 in money
  // (scale 4) reads 3.0000.
  EXPECT_EQ(r[4], Value(Decimal{"12.50"}));
  EXPECT_EQ(r[5], Value(Decimal{"3.0000"}));
  EXPECT_EQ(r[6], Value(1.25));
  EXPECT_EQ(r[7], Value(DateTime{2026, 3, 4, 5, 6, 7, 890}));
  EXPECT_EQ(r[8], Value(Bytes{1, 2, 0, 255}));
  EXPECT_EQ(rs.rows[1][4], Value(Decimal{"1234567890.12"}));
  EXPECT_TRUE(rs.rows[1][2].is_null());
  EXPECT_EQ(rs.rows[1][7].kind(), ValueKind::kDateTime);  // default getdate()

  struct Expected {
    const char* name;
    const char* type;
    int size, precision, scale;
  } expected[] = {
      {"fwzh", "varchar", 10, 0, 0}, {"fc", "char", 2, 0, 0},      {"n", "int", 4, 10, 0},
      {"b", "bit", 1, 1, 0},         {"je", "numeric", 9, 12, 2},  {"m", "money", 8, 19, 4},
      {"f", "float", 8, 53, 0},      {"rq", "datetime", 8, 23, 3}, {"img", "image", 16, 0, 0}};
  ASSERT_EQ(rs.columns.size(), std::size(expected));
  for (size_t i = 0; i < rs.columns.size(); ++i) {
    EXPECT_EQ(rs.columns[i].name, expected[i].name);
    EXPECT_EQ(rs.columns[i].type, expected[i].type) << expected[i].name;
    EXPECT_EQ(rs.columns[i].precision, expected[i].precision) << expected[i].name;
    EXPECT_EQ(rs.columns[i].scale, expected[i].scale) << expected[i].name;
  }
  EXPECT_EQ(rs.columns[0].size, 10);
  EXPECT_EQ(rs.columns[1].size, 2);
  EXPECT_FALSE(rs.columns[0].nullable);
  EXPECT_TRUE(rs.columns[2].nullable);
  EXPECT_EQ(rs.columns[0].base_table, "t_x");
  // Column lookup by name ignores case: "JE" finds je at index 4.
  EXPECT_EQ(rs.ColumnIndex("JE"), 4);
}

TEST_F(DatabaseEmbeddedTest, DecimalsReadBackWithTheirDeclaredScale) {
  con->Execute("create table d (k int, v numeric(18,2), w decimal(9,0))");
  struct Case {
    const char* written;
    const char* read;
  } cases[] = {{"-0.5", "-0.50"}, {"0.001", "0.00"},   {"-0.001", "0.00"},
               {"12", "12.00"},   {"0.125", "0.13"},   {"1234567890123.45", "1234567890123.45"},
               {"'7.1'", "7.10"}, {"99.995", "100.00"}};
  int k = 0;
  for (const Case& c : cases) {
    con->Execute("insert d(k, v) values(" + std::to_string(k) + ", " + c.written + ")");
    EXPECT_EQ(Scalar("select v from d where k = " + std::to_string(k)), Value(Decimal{c.read}))
        << c.written;
    ++k;
  }
  con->Execute("insert d(k, w) values(100, 42)");
  EXPECT_EQ(Scalar("select w from d where k = 100"), Value(Decimal{"42"}));
}

TEST_F(DatabaseEmbeddedTest, PositionalParametersStreamingAndRowsAffected) {
  con->Execute("create table t (a int, s varchar(20))");
  for (int i = 0; i < 10; ++i) {
    // "?" markers bind in order, so the parameters have empty names.
    EXPECT_EQ(
        con->Execute("insert into t values(?, ?)", {{"", i}, {"", "row" + std::to_string(i)}}), 1);
  }
  // Rows a = 5 to 9 match, so 5 rows change.
  EXPECT_EQ(con->Execute("update t set s = s + 'x' where a >= ?", {{"", 5}}), 5);
  int seen = 0;
  con->QueryRows("select a, s from t order by a", {},
                 [&](const std::vector<Column>& cols, const Row& row) {
                   EXPECT_EQ(cols[1].name, "s");
                   EXPECT_EQ(row[0], Value(seen));
                   // The sink returns false on the seventh row (7 < 7), and no row after it is
                   // delivered.
                   return ++seen < 7;  // stop early
                 });
  EXPECT_EQ(seen, 7);
  // StreamQuery also describes a result without rows, and one the sink stopped early; a
  // statement before the select runs once.
  con->Execute("create table n (i int)");
  int calls = 0;
  std::vector<Column> cols =
      con->StreamQuery("insert n values(1) select a, s from t where a < 0", {},
                       [&](const std::vector<Column>&, const Row&) { return ++calls > 0; });
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].name, "s");
  EXPECT_EQ(cols[1].type, "varchar");
  EXPECT_EQ(cols[1].size, 20);
  EXPECT_EQ(Scalar("select count(*) from n"), Value(1));
  cols = con->StreamQuery("select s, a from t order by a", {},
                          [&](const std::vector<Column>&, const Row&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].type, "int");
  EXPECT_EQ(Text("select s from t where a = 9"), "row9x");
  // A named parameter with no bound value is an error, not NULL.
  EXPECT_THROW(con->Query("select * from t where a = :missing"), Error);
  // Several statements: rows affected summed.
  EXPECT_EQ(con->Execute("delete from t where a = 1 delete from t where a in (2, 3)"), 3);
}

TEST_F(DatabaseEmbeddedTest, TransactionsCommitAndRollBack) {
  con->Execute("create table t (a int)");
  con->Begin();
  EXPECT_TRUE(con->InTransaction());
  // Begin inside an open transaction throws and leaves the first transaction as it was.
  EXPECT_THROW(con->Begin(), Error);
  con->Execute("insert t values(1)");
  con->Rollback();
  EXPECT_FALSE(con->InTransaction());
  EXPECT_EQ(Scalar("select count(*) from t"), Value(0));
  con->Begin();
  con->Execute("insert t values(2)");
  con->Commit();
  EXPECT_EQ(Scalar("select count(*) from t"), Value(1));
  // With nothing open, Commit is an error.
  EXPECT_THROW(con->Commit(), Error);
  con->Execute("begin tran insert t values(3) rollback tran");
  con->Execute("begin transaction; insert t values(4); commit");
  // T-SQL transaction statements inside a batch also work: 3 is rolled back and 4 committed, so
  // the sum is 2 + 4 = 6.
  EXPECT_EQ(Scalar("select sum(a) from t"), Value(6));
}

TEST_F(DatabaseEmbeddedTest, ExecuteEachStopsAtTheFailingTextWithExecutesMessage) {
  con->Execute("create table t (a int primary key)");
  const std::vector<std::string> texts = {"insert t values(1)", "insert t values(2)",
                                          "insert t values(1)", "insert t values(3)"};
  // The source returns text i; the scratch string argument is not used here.
  auto source = [&](size_t i, std::string&) -> std::string_view { return texts.at(i); };
  // What Execute says for the failing text on its own.
  con->Begin();
  con->Execute(texts[0]);
  std::string expected;
  try {
    con->Execute(texts[2]);
  } catch (const Error& e) {
    expected = e.what();
  }
  con->Rollback();
  ASSERT_FALSE(expected.empty());
  con->Begin();
  try {
    con->ExecuteEach(texts.size(), source);
    ADD_FAILURE() << "no error";
  } catch (const BatchError& e) {
    // The third text fails on the duplicate key 1: index 2, with the same message Execute alone
    // gives.
    EXPECT_EQ(e.index(), 2u);
    EXPECT_EQ(std::string(e.what()), expected);
  }
  // The texts before the failure ran in the caller's transaction, the one after it did not.
  EXPECT_TRUE(con->InTransaction());
  // Texts 0 and 1 stay inserted, and text 3 never ran.
  EXPECT_EQ(Scalar("select count(*) from t"), Value(2));
  con->Rollback();
  EXPECT_EQ(Scalar("select count(*) from t"), Value(0));
}

TEST_F(DatabaseEmbeddedTest, CollationIgnoresCaseAndTrailingBlanks) {
  con->Execute("create table k (code varchar(10) primary key, name nvarchar(20))");
  // 'Xyz  ' is stored with trailing blanks, and the nvarchar values use fullwidth and CJK
  // characters.
  con->Execute("insert k values('abc', N'Ｗang'), ('Xyz  ', N'王')");
  struct Case {
    const char* where;
    int count;
  } cases[] = {
      {"code = 'ABC'", 1},       {"code = 'abc   '", 1},   {"code = 'xyz'", 1},
      {"code like 'A%'", 1},     {"code like '_B_'", 1},   {"code like 'xyz'", 1},
      {"code like '[a-b]%'", 1}, {"code like '[^a]%'", 1}, {"name = N'ｗANG'", 1},
      {"name like N'王%'", 1},   {"code > 'ABD'", 1},      {"code <> 'ABC'", 1},
      {"code like 'ab'", 0},     {"code like 'abc_'", 0},  {"code in ('ABC', 'XYZ')", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scalar(std::string("select count(*) from k where ") + c.where), Value(c.count))
        << c.where;
  }
  // The key is unique without regard to case.
  EXPECT_THROW(con->Execute("insert k values('ABC', '')"), Error);
  // len does not count trailing blanks: 'Xyz  ' has length 3.
  EXPECT_EQ(Scalar("select len(code) from k where code = 'xyz'"), Value(3));
}

TEST_F(DatabaseEmbeddedTest, ProceduresThroughTheRegistry) {
  RegisterProcedure({"psTestNumber",
                     {{"@as_fwzh", Direction::kIn, "varchar", 20},
                      {"@as_n", Direction::kIn, "int", 0},
                      {"@ret", Direction::kInOut, "varchar", 10}},
                     [](Connection& c, std::vector<ProcParam>& p) {
                       // A NULL first argument clears @ret and returns status 1 without writing to
                       // log_t.
                       if (p[0].value.is_null()) {
                         p[2].value = Value();
                         return 1;
                       }
                       c.Execute("insert into log_t values(:v)", {{"v", p[0].value}});
                       // @ret is built from both inputs, e.g. "000001" and 7 give "000001-7".
                       p[2].value = Value(p[0].value.ToText() + "-" + p[1].value.ToText());
                       return 0;
                     }});
  con->Execute("create table log_t (v varchar(20))");
  std::vector<ProcParam> params = {{"@as_fwzh", Direction::kIn, "varchar", 20, Value("000001")},
                                   {"@as_n", Direction::kIn, "int", 0, Value(7)},
                                   {"@ret", Direction::kInOut, "varchar", 10, Value("old")}};
  EXPECT_EQ(con->CallProcedure("dbo.psTestNumber", params), 0);
  EXPECT_EQ(params[2].value, Value("000001-7"));
  params[0].value = Value();
  EXPECT_EQ(con->CallProcedure("PSTESTNUMBER", params), 1);
  EXPECT_TRUE(params[2].value.is_null());
  // exec with positional literals and with named arguments; the int argument is converted.
  con->Execute("exec psTestNumber '000002','5'");
  con->Execute("execute dbo.psTestNumber @as_n = 3, @as_fwzh = 'B'");
  // Three rows: the first CallProcedure and the two exec statements; the NULL call wrote nothing.
  EXPECT_EQ(Scalar("select count(*) from log_t"), Value(3));
  std::vector<ProcParam> none;
  try {
    con->CallProcedure("psMissing", none);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Could not find stored procedure 'psMissing'.");
  }
  // Too many arguments, an unknown parameter name and a non-numeric int are each refused.
  EXPECT_THROW(con->Execute("exec psTestNumber 'a', 1, 'x', 'too many'"), Error);
  EXPECT_THROW(con->Execute("exec psTestNumber @nope = 1"), Error);
  EXPECT_THROW(con->Execute("exec psTestNumber 'a', 'not a number'"), Error);
  // The catalogue lists registered procedures.
  EXPECT_EQ(Scalar("select xtype from sysobjects where name = 'pstestnumber'"), Value("P"));
}

TEST_F(DatabaseEmbeddedTest, CommandTimeoutInterruptsALongStatement) {
  con->SetCommandTimeout(1);
  EXPECT_EQ(con->CommandTimeout(), 1);
  auto start = std::chrono::steady_clock::now();
  // The recursive CTE would count 2 billion rows; with a 1 s time-out it must end with
  // TimeoutError well within 10 s.
  EXPECT_THROW(
      con->Query("with n(i) as (select 1 union all select i + 1 from n where i < 2000000000) "
                 "select count(*) from n"),
      TimeoutError);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  // The connection stays usable.
  EXPECT_EQ(Scalar("select 1 + 1"), Value(2));
}

TEST_F(DatabaseEmbeddedTest, ConcurrentWritersWaitForEachOtherWithinTheTimeout) {
  con->Execute("create table c (who int, n int)");
  auto other = Connection::Open(ConnectionStringFor("DEZ_AD"));
  // The first connection's open transaction holds the write lock, so the other writer's wait is
  // capped at 1 s and ends in TimeoutError.
  other->SetCommandTimeout(1);
  con->Begin();
  con->Execute("insert c values(1, 1)");
  // The other writer gives up after its time-out while the first holds the lock.
  EXPECT_THROW(other->Execute("insert c values(2, 1)"), TimeoutError);
  con->Commit();
  // Two threads writing at once: every write lands.
  other->SetCommandTimeout(30);
  auto writer = [](Connection* c, int who) {
    for (int i = 0; i < 50; ++i) {
      c->Begin();
      c->Execute("insert c values(:w, :n)", {{"w", who}, {"n", i}});
      c->Commit();
    }
  };
  // Each thread writes 50 rows in its own transactions on its own connection; with a 30 s
  // time-out, lock waits always end before it runs out.
  std::thread a(writer, con.get(), 10);
  std::thread b(writer, other.get(), 20);
  a.join();
  b.join();
  EXPECT_EQ(Scalar("select count(*) from c where who in (10, 20)"), Value(100));
}

TEST_F(DatabaseEmbeddedTest, DatabasesAreCreatedListedBackedUpAndDropped) {
  auto master = Connection::Open(MasterString());
  // Names are unique without regard to case, and a name that leads out of the folder is refused.
  master->Execute("create database SHOUHOU");
  EXPECT_THROW(master->Execute("create database shouhou"), Error);
  EXPECT_THROW(master->Execute("create database [../evil]"), Error);
  ResultSet rs = master->Query("select name from sysdatabases order by name");
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.rows[0][0], Value("DEZ_AD"));
  EXPECT_EQ(rs.rows[1][0], Value("SHOUHOU"));

  con->Execute("create table t_fwzxx (fwzh varchar(10), sjsjjg int)");
  con->Execute("insert t_fwzxx values('000001', 45)");
  // A sibling database reaches DEZ_AD by its three-part name.
  auto shouhou = Connection::Open(ConnectionStringFor("SHOUHOU"));
  // The sibling connection reads DEZ_AD through dez_ad.dbo; an unknown database in a three-part
  // name is an Error.
  EXPECT_EQ(
      shouhou->Query(" select sjsjjg from dez_ad.dbo.t_fwzxx where fwzh='000001' ").rows.at(0)[0],
      Value(45));
  EXPECT_THROW(shouhou->Query("select * from nosuch.dbo.t"), Error);

  std::string backup_dir = dir.path() + "/db_backup";
  std::filesystem::create_directory(backup_dir);
  std::string file = backup_dir + "/20260101020000.bak";
  // db_backup is below the database folder, so the backup may go there.
  con->Execute("backup database dez_ad to disk='" + file + "'");
  // The backup is a consistent database file holding the rows.
  std::filesystem::copy_file(file, backup_dir + "/restored.db");
  auto restored =
      Connection::Open("Provider=SQLite;Data Source=" + backup_dir + ";Initial Catalog=restored");
  EXPECT_EQ(restored->Query("select sjsjjg from t_fwzxx").rows.at(0)[0], Value(45));
  // A backup into a folder that does not exist fails.
  EXPECT_THROW(con->Execute("backup database dez_ad to disk='" + dir.path() + "/nofolder/x.bak'"),
               Error);
  EXPECT_THROW(master->Execute("drop database dez_ad2"), Error);
  // SHOUHOU's own connection is closed first; con still uses DEZ_AD, so dropping that one is
  // refused.
  shouhou.reset();
  master->Execute("drop database SHOUHOU");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/SHOUHOU.db"));
  EXPECT_THROW(con->Execute("drop database dez_ad"), Error);  // in use by this connection
}

// Runs `f` expecting a db::Error whose message holds `part`; returns the seconds it took.
template <class F>
double ExpectErrorWithin(F&& f, const std::string& part) {
  // The elapsed time is returned even when the expected error did not come.
  auto start = std::chrono::steady_clock::now();
  try {
    f();
    ADD_FAILURE() << "no error; expected one naming: " << part;
  } catch (const TimeoutError& e) {
    // A time-out counts as a failure here, since the test waits for an interruption or another
    // error.
    ADD_FAILURE() << "a time-out instead of: " << part << " (" << e.what() << ")";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(DatabaseEmbeddedTest, InterruptEndsRunningStatementsAndLockWaits) {
  // SQLite's own "with recursive" syntax runs through ExecuteNative untranslated and fills n with
  // 2000 rows.
  embedded::ExecuteNative(*con,
                          "create table n(x int);"
                          "with recursive c(x) as (select 1 union all select x+1 from c "
                          "where x < 2000) insert into n select x from c");
  con->Interrupt();  // nothing runs: no effect on what follows
  EXPECT_EQ(Scalar("select count(*) from n"), Value(2000));

  auto interrupt_later = [](Connection* c) {
    return std::thread([c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      c->Interrupt();
    });
  };
  // A long read (8 billion rows) inside a transaction: interrupted, the transaction stays
  // open for the caller to roll back.
  con->Begin();
  con->Execute("insert n values(0)");
  // With the 0 added, n has 2001 rows, so the triple join scans about 2001^3, or 8 billion,
  // combinations; only the Interrupt 300 ms later can end it within 5 s.
  std::thread t = interrupt_later(con.get());
  double took = ExpectErrorWithin(
      [&] { con->Query("select count(*) from n a, n b, n c where a.x + b.x = c.x + 1"); },
      "interrupted");
  t.join();
  EXPECT_LT(took, 5.0);
  // The interrupt ends the statement, not the transaction: the caller still has to roll back.
  EXPECT_TRUE(con->InTransaction());
  con->Rollback();
  EXPECT_EQ(Scalar("select count(*) from n"), Value(2000));

  // A wait for another connection's write lock (the command time-out is long).
  auto other = Connection::Open(ConnectionStringFor("DEZ_AD"));
  other->Begin();
  other->Execute("insert n values(-1)");
  // The 600 s time-out means only the Interrupt can end this lock wait within 5 s.
  con->SetCommandTimeout(600);
  t = interrupt_later(con.get());
  took = ExpectErrorWithin([&] { con->Execute("insert n values(-2)"); }, "interrupted");
  t.join();
  EXPECT_LT(took, 5.0);
  other->Rollback();
  con->Execute("insert n values(-2)");  // usable afterwards
  // The other connection's -1 was rolled back and con's -2 went in, so one negative row remains.
  EXPECT_EQ(Scalar("select count(*) from n where x < 0"), Value(1));
}

TEST_F(DatabaseEmbeddedTest, BackupInsideATransactionIsRefusedAtOnce) {
  std::string file = dir.path() + "/in_tx.bak";
  con->Begin();
  double took =
      ExpectErrorWithin([&] { con->Execute("backup database DEZ_AD to disk='" + file + "'"); },
                        "Cannot perform a backup or restore operation within a transaction");
  // The refusal comes before any lock wait or copying, well under 1 s, and no file is written.
  EXPECT_LT(took, 1.0);
  con->Rollback();
  EXPECT_FALSE(std::filesystem::exists(file));
  con->Execute("backup database DEZ_AD to disk='" + file + "'");
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(DatabaseEmbeddedTest, ClientSqlWritesFilesOnlyWhereTheServerKeepsThem) {
  common::testing::TempDir elsewhere;
  common::testing::TempDir backups;
  // One extra backup folder is allowed besides the database folder.
  embedded::SetBackupFolders({backups.path() + "/"});
  std::filesystem::create_directory(dir.path() + "/sub");
  // A folder link and a file link inside dir both lead to elsewhere, so resolving the path must
  // reject them.
  std::filesystem::create_directory_symlink(elsewhere.path(), dir.path() + "/link");
  std::filesystem::create_symlink(elsewhere.path() + "/target.bak", dir.path() + "/file.bak");
  struct Case {
    std::string target;
    bool allowed;
  } cases[] = {
      {dir.path() + "/a.bak", true},
      {dir.path() + "/sub/b.bak", true},
      {backups.path() + "/c.bak", true},
      {elsewhere.path() + "/d.bak", false},
      {dir.path() + "/../" + std::filesystem::path(elsewhere.path()).filename().string() + "/e.bak",
       false},
      {dir.path() + "/link/f.bak", false},  // a folder link leading out
      {dir.path() + "/file.bak", false},    // a file link leading out
      {"g.bak", false},                     // relative to the server's working folder
      {"/etc/h.bak", false},
  };
  for (const Case& c : cases) {
    std::string sql = "backup database DEZ_AD to disk='" + c.target + "'";
    if (c.allowed) {
      con->Execute(sql);
      EXPECT_TRUE(std::filesystem::is_regular_file(c.target)) << c.target;
    } else {
      SCOPED_TRACE(c.target);
      ExpectErrorWithin([&] { con->Execute(sql); },
                        "backups are written only below the database folder or a backup folder");
    }
  }
  // No refused case may have written anything to elsewhere, through a link or otherwise.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  // The default allows the program folder's db_backup, where the daily backup writes.
  embedded::SetBackupFolders({});
  // With the default list, the allowed extra folder is db_backup under the program folder, here
  // pointed at backups.
  common::SetProgramFolderForTesting(backups.path());
  std::filesystem::create_directory(backups.path() + "/db_backup");
  con->Execute("backup database DEZ_AD to disk='" + backups.path() + "/db_backup/daily.bak'");
  EXPECT_TRUE(std::filesystem::is_regular_file(backups.path() + "/db_backup/daily.bak"));
  EXPECT_THROW(con->Execute("backup database DEZ_AD to disk='" + backups.path() + "/x.bak'"),
               Error);
  // The program folder is reset and the link removed before the temporary folders are cleaned up.
  common::SetProgramFolderForTesting("");
  std::filesystem::remove(dir.path() + "/link");
}

}  // namespace
}  // namespace db

namespace db {
namespace {

using tsql::StatementTemplate;

TEST(StatementTemplateTest, TextsOfTheSameFormMatchAndLexAsTheLexerWould) {
  struct Case {
    const char* first;
    const char* next;
    bool matches;
  } cases[] = {
      {"delete from t where a='1' and b=2 ", "delete from t where a='xyz' and b=345 ", true},
      {"delete from t where a='O''Brien'", "delete from t where a=''''", true},
      {"insert into t values(N'x', 0x1F, 1.5, 1e3, .5)",
       "insert into t values(n'yy', 0xabCD, 22.25, 2E+5, 7)", true},
      {"select 1 /* 'x' */ where a='1'", "select 22 /* 'x' */ where a='2'", true},
      {"select 1 where a=0x", "select 2 where a=0x12", true},
      {"select 'a''b'", "select ''", true},
      {"exec p 1,'a'", "exec p 2,'b'", true},
      // Another kind of literal, other spacing, another comment, another name: no match.
      {"delete from t where a='1'", "delete from t where a=1", false},
      {"delete from t where a=N'1'", "delete from t where a='1'", false},
      {"delete from t where a=0", "delete from t where a=0x1", false},
      {"delete from t where a = '1'", "delete from t where a='1'", false},
      {"delete from t where a=1 -- one", "delete from t where a=2 -- two", false},
      {"delete from t where a=1 b", "delete from t where a=1b", false},
      {"delete from t where a='1'", "delete from t where a='1", false},
      {"delete from t where a='1'", "delete from u where a='1'", false},
      {"delete from t where a='1'", "delete from t where a='1' ", false},
      // A number right after a name or a "." could join it: no template at all.
      {"select t.5", "select t7", false},
      {"select x..5", "select x.7", false},
  };
  for (const Case& c : cases) {
    const tsql::LexedText first = tsql::Lex(c.first);
    // The template is made from the first text and its full lexing, then matched against the next
    // text.
    std::optional<StatementTemplate> t = StatementTemplate::Make(c.first, first);
    tsql::LexedText matched;
    const bool matches = t && t->Match(c.next, matched);
    EXPECT_EQ(matches, c.matches) << c.first << " | " << c.next;
    if (!matches) continue;
    // Same shape, and the literals exactly as LexInto gives them.
    tsql::LexedText expected;
    // A matching text must give the same shape, and the same literals as a plain shape-and-literal
    // lexing: kind, text, N prefix, offset and index.
    tsql::LexInto(c.next, expected, tsql::LexMode::kShapeAndLiterals);
    EXPECT_EQ(expected.shape, first.shape) << c.next;
    ASSERT_EQ(matched.literals.size(), expected.literals.size()) << c.next;
    for (size_t k = 0; k < expected.literals.size(); ++k) {
      const tsql::Token& a = matched.tokens[static_cast<size_t>(matched.literals[k])];
      const tsql::Token& b = expected.tokens[static_cast<size_t>(expected.literals[k])];
      EXPECT_EQ(a.kind, b.kind) << c.next << " literal " << k;
      EXPECT_EQ(a.text, b.text) << c.next << " literal " << k;
      EXPECT_EQ(a.national, b.national) << c.next << " literal " << k;
      EXPECT_EQ(a.offset, b.offset) << c.next << " literal " << k;
      EXPECT_EQ(a.literal_index, b.literal_index) << c.next << " literal " << k;
    }
    // The matched token list ends with the end token.
    EXPECT_EQ(matched.tokens.back().kind, tsql::TokenKind::kEnd);
  }
}

// Every column of `table` as SQLite stores it (storage class and value), row by row.
std::vector<std::string> StoredRows(Connection& con, const std::string& table) {
  // The raw handle bypasses translation, so values are read as SQLite stored them.
  auto* embedded = dynamic_cast<embedded::EmbeddedConnection*>(&con);
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "select * from " + table + " order by rowid";
  EXPECT_EQ(sqlite3_prepare_v2(embedded->handle(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // Indexed by sqlite3_column_type, whose codes run from 1 (integer) to 5 (null); index 0 is
      // unused. A row reads like "int:1|text:abc|null:|".
      static const char* const kClass[] = {"?", "int", "real", "text", "blob", "null"};
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row += std::string(kClass[sqlite3_column_type(stmt, i)]) + ":" +
             (text ? reinterpret_cast<const char*>(text) : "") + "|";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

TEST_F(DatabaseEmbeddedTest, RepeatedStatementsStoreWhatEachTextAloneStores) {
  // The same statements on two databases: on `con` one after another, so statements of a
  // form already seen reuse its translation with their literals bound; on `fresh` with the
  // translations forgotten before each, so each text is lexed and translated on its own.
  auto master = Connection::Open(MasterString());
  master->Execute("create database DEZ_B");
  auto fresh = Connection::Open(ConnectionStringFor("DEZ_B"));
  const std::vector<std::string> statements = {
      "create table t (id int, i int, v varchar(5), n numeric(10,2), f float, d datetime, "
      "b bit, w nvarchar(3), c char(4))",
      "insert into t(id,i,v,n,f,d,b,w,c) values(1, '1', 'abc', 1.0, 1, '2026-05-01', 1, N'x', "
      "'ab')",
      "insert into t(id,i,v,n,f,d,b,w,c) values(2, '2', 'b''c', 2.50, 3, '2026/5/2 8:00', 0, "
      "N'yz', '')",
      "insert into t(id,i,v,n,f,d,b,w,c) values(3, 3, 4, '5.5', 1.0, '20260503', -1, 'q', 7)",
      "insert into t(id,i,v,n,f,d,b,w,c) values(4, 44, 5, '6', 2.5, '20260504 10:00:00', 1, "
      "'r', 8.5)",
      "insert into t(id,i,v,n,f,d,b,w,c) values(5, null, null, null, null, null, null, null, "
      "null)",
      "insert into t(id,i,v,n,f,d,b,w,c) values(6, null, null, null, null, null, null, null, "
      "null)",
      "insert into t(id,i,v,n,f,d,b,w,c) values(7, 1e2, 'ABC  ', 1e1, 2e-1, '', 1, N'中文', "
      "'é')",
      "insert into t(id,i,v,n,f,d,b,w,c) values(8, 2e1, 'd', 3e0, 5e+1, ' ', 0, N'ü', 'z')",
      "update t set v='zz', n=9.99 where id=1",
      "update t set v='yy', n=0.01 where id=2",
      "delete from t where v='ABC' and id=7",  // compares without case and trailing blanks
      "delete from t where v='Y' and id=2",    // nothing
      // The schema changes: the same forms must be translated again.
      "create table u (a varchar(10))",
      "insert into u(a) values(1)",
      "drop table u",
      "create table u (a int)",
      "insert into u(a) values(2)",
      "insert into u(a) values('3')",
  };
  for (const std::string& sql : statements) {
    con->Execute(sql);
    // fresh and con get the same statements, so any difference in stored rows comes from reusing
    // translations on con.
    embedded::ExecuteNative(*fresh, "select 1");  // forgets every translation
    fresh->Execute(sql);
  }
  EXPECT_EQ(StoredRows(*con, "t"), StoredRows(*fresh, "t"));
  EXPECT_EQ(StoredRows(*con, "u"), StoredRows(*fresh, "u"));
  // Eight rows were inserted and id 7 deleted, leaving 7.
  EXPECT_EQ(StoredRows(*con, "t").size(), 7u);
  // 'yy' at id 2 matches regardless of case and trailing blanks.
  EXPECT_EQ(Text("select count(*) from t where v='YY   '"), "1");
  EXPECT_EQ(Text("select count(*) from t where v='Yy'"), "1");

  // Declared text lengths still hold for a form already seen, as a whole statement.
  try {
    // This text has the same form as earlier inserts, so a reused translation must still check
    // varchar(5) against the 7 characters of 'toolong'.
    con->Execute(
        "insert into t(id,i,v,n,f,d,b,w,c) values(9, 1, 'toolong', 1.0, 1, '2026-05-01', 1, "
        "N'x', 'ab')");
    ADD_FAILURE() << "a text longer than varchar(5) was stored";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("String or binary data would be truncated"),
              std::string::npos)
        << e.what();
  }
  // N'wide' has four characters for nvarchar(3), and both failed inserts leave no row 9.
  EXPECT_THROW(con->Execute("insert into t(id,i,v,n,f,d,b,w,c) values(9, 1, 'a', 1.0, 1, "
                            "'2026-05-01', 1, N'wide', 'ab')"),
               Error);
  EXPECT_EQ(Text("select count(*) from t where id=9"), "0");
}

TEST(DateTimeTextTest, StoredFormForEveryField) {
  struct Case {
    common::LocalTime t;
    const char* text;
  } cases[] = {
      {{2026, 5, 1, 0, 0, 0, 0}, "2026-05-01 00:00:00.000"},
      {{1900, 1, 1, 23, 59, 59, 999}, "1900-01-01 23:59:59.999"},
      {{9999, 12, 31, 9, 8, 7, 60}, "9999-12-31 09:08:07.060"},
      {{7, 1, 2, 3, 4, 5, 6}, "0007-01-02 03:04:05.006"},
      {{10000, 1, 1, 0, 0, 0, 0}, "10000-01-01 00:00:00.000"},  // out of range: as printf
  };
  for (const Case& c : cases) EXPECT_EQ(embedded::FormatDateTimeText(c.t), c.text);
}

}  // namespace
}  // namespace db
