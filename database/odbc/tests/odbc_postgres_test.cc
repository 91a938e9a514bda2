// The odbc backend against a real PostgreSQL server through psqlODBC.
//
// PostgreSQL has no return status for procedures; a function whose first OUT parameter is
// named status plays a SQL Server procedure here: psqlODBC turns "{? = call f(?,?,?)}" into
// "select * from f(in args)" and hands the result columns to the return status and then to
// the out and in-out parameters in order. PostgreSQL "create procedure" objects cannot be
// called through psqlODBC's call escape ("... is a procedure"), and psqlODBC 13 fails to read
// back the outputs of a function whose only argument is one in-out parameter ("GetData to
// Procedure return failed"), so the functions here take at least one input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "database/connection.h"
#include "database/testing/postgres_cluster.h"

namespace db::odbc {
namespace {

using db::testing::PostgresCluster;
using Clock = std::chrono::steady_clock;

// Runs one server for the whole suite. SetUpTestSuite starts it once, each test opens its own
// connection in SetUp, and TearDownTestSuite deletes the cluster.
class PostgresTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new PostgresCluster;
    // Without a psqlODBC driver the cluster is never started, and SetUp skips every test instead
    // of failing it.
    if (!cluster_->OdbcAvailable()) return;
    try {
      cluster_->Start();
    } catch (const std::exception& e) {
      // A start failure is kept rather than rethrown, so that each test fails in SetUp with this
      // same message.
      start_error_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    if (!cluster_->OdbcAvailable()) GTEST_SKIP() << cluster_->OdbcUnavailable();
    ASSERT_TRUE(start_error_.empty()) << start_error_;
    con_ = Open();
  }

  // `extra` is appended to the connection string, so a test can add driver options such as
  // IgnoreTimeout=1 to a fresh connection.
  static std::unique_ptr<Connection> Open(const std::string& extra = "") {
    return Connection::Open(cluster_->OdbcConnectionString() + extra, 10);
  }

  // Returns the what() text of a db::Error thrown by f, or "no error" when f returns normally; any
  // other exception type passes through.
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

PostgresCluster* PostgresTest::cluster_ = nullptr;
std::string PostgresTest::start_error_;

TEST_F(PostgresTest, QueryGivesTypedColumnsAndNulls) {
  // One column per type family, so every FetchKind and the name mapping of each PostgreSQL type
  // are covered in a single query.
  con_->Execute(
      "create table typed(id int primary key, code varchar(10) not null, name char(4), "
      "amount numeric(12,2), rate float8, small smallint, big bigint, flag boolean, "
      "at timestamp, photo bytea, note text)");
  con_->Execute(
      "insert into typed values (1, 'A01', 'ab', 12.50, 1.5, 3, 9000000000, true, "
      "'2011-04-15 08:30:05.123', '\\x00ff10', '说明'), "
      "(2, 'A02', null, null, null, null, null, null, null, null, null)");
  ResultSet rs = con_->Query("select * from typed order by id");

  ASSERT_EQ(rs.columns.size(), 11u);
  struct Expected {
    const char* name;
    const char* type;
    int size, precision, scale;
    bool nullable;
  };
  // A nonzero size is checked only for the character columns. numeric(12,2) reports 12 and 2 as
  // precision and scale instead, and bytea and float8 read as the SQL Server names image and
  // float.
  const Expected expected[] = {
      {"id", "int", 0, 0, 0, false},     {"code", "varchar", 10, 0, 0, false},
      {"name", "char", 4, 0, 0, true},   {"amount", "numeric", 0, 12, 2, true},
      {"rate", "float", 0, 0, 0, true},  {"small", "smallint", 0, 0, 0, true},
      {"big", "bigint", 0, 0, 0, true},  {"flag", "bit", 0, 0, 0, true},
      {"at", "datetime", 0, 0, 0, true}, {"photo", "image", 0, 0, 0, true},
      {"note", "text", 0, 0, 0, true},
  };
  for (size_t i = 0; i < rs.columns.size(); ++i) {
    const Column& c = rs.columns[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.type, expected[i].type);
    if (expected[i].size) {
      EXPECT_EQ(c.size, expected[i].size);
    }
    EXPECT_EQ(c.precision, expected[i].precision);
    EXPECT_EQ(c.scale, expected[i].scale);
    EXPECT_EQ(c.nullable, expected[i].nullable);
  }
  // The base table and column come back for a plain select, so callers can tell where a column
  // came from.
  EXPECT_EQ(rs.columns[1].base_table, "typed");
  EXPECT_EQ(rs.columns[1].base_column, "code");

  ASSERT_EQ(rs.rows.size(), 2u);
  const Row& full = rs.rows[0];
  EXPECT_EQ(full[0], Value(1));
  EXPECT_EQ(full[1], Value("A01"));
  EXPECT_EQ(full[2], Value("ab  "));  // char keeps its padding
  EXPECT_EQ(full[3], Value(Decimal{"12.50"}));
  EXPECT_EQ(full[4], Value(1.5));
  EXPECT_EQ(full[5], Value(3));
  // 9000000000 is beyond 32-bit range, so the bigint has to come back as an int64_t value.
  EXPECT_EQ(full[6], Value(int64_t{9000000000}));
  EXPECT_EQ(full[7], Value(true));
  // The stored fraction .123 arrives as the last field of DateTime, 123.
  EXPECT_EQ(full[8], Value(DateTime{2011, 4, 15, 8, 30, 5, 123}));
  EXPECT_EQ(full[9], Value(Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(full[10], Value("说明"));
  // The loop starts at 2 because the second row's id and code are not null.
  for (size_t i = 2; i < rs.rows[1].size(); ++i) {
    EXPECT_TRUE(rs.rows[1][i].is_null()) << rs.columns[i].name;
  }
  // The column is stored as "amount", so the lookup matches without regard to case.
  EXPECT_EQ(rs.ColumnIndex("AMOUNT"), 3);
}

TEST_F(PostgresTest, NamedAndPositionalParametersRoundTrip) {
  con_->Execute(
      "create table params(id int, name varchar(20), amount numeric(10,3), at timestamp, "
      "flag boolean, blob bytea, memo text)");
  // The long values go well past a few kilobytes. Since 7 is odd, i * 7 truncated to a byte runs
  // through all 256 values in every 256 consecutive bytes.
  const std::string long_text(10000, 'x');
  Bytes long_bytes(20000);
  for (size_t i = 0; i < long_bytes.size(); ++i) long_bytes[i] = static_cast<uint8_t>(i * 7);
  const std::string insert =
      "insert into params values (:id, :name, :amount, :at, :flag, :blob, :memo)";
  // "NAME" binds to :name, so parameter names match without regard to case. The value's own ":id
  // ?" must travel as data, not be read as placeholders.
  EXPECT_EQ(con_->Execute(insert, {{"id", 1},
                                   {"NAME", "王芳 :id ?"},
                                   {"amount", Decimal{"-0.125"}},
                                   {"at", DateTime{2011, 4, 18, 23, 59, 58, 997}},
                                   {"flag", false},
                                   {"blob", long_bytes},
                                   {"memo", long_text}}),
            1);
  // An empty Value() binds SQL NULL for every column type, including bytea and text.
  EXPECT_EQ(con_->Execute(insert, {{"id", 2},
                                   {"name", Value()},
                                   {"amount", Value()},
                                   {"at", Value()},
                                   {"flag", Value()},
                                   {"blob", Value()},
                                   {"memo", Value()}}),
            1);

  // The ':id' inside a string literal is not a parameter. The condition holds only if that literal
  // reaches the server unchanged, since ':' || 'id' yields ':id'.
  ResultSet rs =
      con_->Query("select * from params where id = :id and ':id' = ':' || 'id'", {{"id", 1}});
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0][1], Value("王芳 :id ?"));
  EXPECT_EQ(rs.rows[0][2], Value(Decimal{"-0.125"}));
  EXPECT_EQ(rs.rows[0][3], Value(DateTime{2011, 4, 18, 23, 59, 58, 997}));
  EXPECT_EQ(rs.rows[0][4], Value(false));
  EXPECT_EQ(rs.rows[0][5], Value(long_bytes));
  EXPECT_EQ(rs.rows[0][6], Value(long_text));

  // The text uses ? placeholders, so parameters bind by position, and entries with empty names
  // fill them in order.
  rs = con_->Query("select id from params where name is null and id = ? and ? = 'b'",
                   {{"", 2}, {"", "b"}});
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0][0], Value(2));

  // A named placeholder with no matching parameter fails, and the error names it.
  EXPECT_NE(ErrorOf([&] {
              con_->Query("select :nothing", {{"other", 1}});
            }).find(":nothing"),
            std::string::npos);
}

TEST_F(PostgresTest, ExecuteSumsRowsAffected) {
  con_->Execute("create table counted(id int)");
  // Rows affected add up across the statements of one text: 3 + 1 = 4.
  EXPECT_EQ(con_->Execute("insert into counted values (1),(2),(3); insert into counted values (4)"),
            4);
  EXPECT_EQ(con_->Execute("update counted set id = id where id > 100"), 0);
  EXPECT_EQ(con_->Execute("delete from counted where id <= 2"), 2);
  // Rows of a query inside Execute are discarded.
  EXPECT_EQ(con_->Execute("select * from counted"), -1);
}

// Checks transaction state, isolation from a second session, and autocommit outside a transaction.
TEST_F(PostgresTest, RollbackUndoesAndCommitKeeps) {
  con_->Execute("create table ledger(id int)");
  con_->Begin();
  EXPECT_TRUE(con_->InTransaction());
  con_->Execute("insert into ledger values (1)");
  EXPECT_EQ(con_->Query("select count(*) from ledger").rows[0][0], Value(1));
  con_->Rollback();
  EXPECT_FALSE(con_->InTransaction());
  EXPECT_EQ(con_->Query("select count(*) from ledger").rows[0][0], Value(0));

  con_->Begin();
  con_->Execute("insert into ledger values (2)");
  // Not visible to another session before the commit.
  auto other = Open();
  EXPECT_EQ(other->Query("select count(*) from ledger").rows[0][0], Value(0));
  con_->Commit();
  EXPECT_EQ(other->Query("select count(*) from ledger").rows[0][0], Value(1));

  // Outside a transaction every statement commits on its own.
  con_->Execute("insert into ledger values (3)");
  EXPECT_EQ(other->Query("select count(*) from ledger").rows[0][0], Value(2));

  // Commit with nothing open throws, and so does a second Begin while one is open.
  EXPECT_THROW(con_->Commit(), Error);
  con_->Begin();
  EXPECT_THROW(con_->Begin(), Error);
  con_->Rollback();
  con_->Rollback();  // nothing open: does nothing
}

// The duplicate key makes the second insert fail. After Rollback the count is 0, so the first
// insert of the transaction is undone too.
TEST_F(PostgresTest, FailedStatementInTransactionRollsBack) {
  con_->Execute("create table batch(id int primary key)");
  con_->Begin();
  con_->Execute("insert into batch values (1)");
  EXPECT_THROW(con_->Execute("insert into batch values (1)"), Error);
  con_->Rollback();
  EXPECT_EQ(con_->Query("select count(*) from batch").rows[0][0], Value(0));
}

// In ps_next the first OUT parameter, status, plays the return status; the other arguments map by
// position onto the ProcParam list.
TEST_F(PostgresTest, ProcedureReturnsStatusAndOutputParameters) {
  con_->Execute(
      "create function ps_next(out status int, as_fwzh varchar, inout ret_no varchar, "
      "out ret_count int) as $$ begin "
      "  ret_no := as_fwzh || '-' || coalesce(ret_no, 'first'); ret_count := length(as_fwzh); "
      "  status := case when as_fwzh = '' then 1 else 0 end; "
      "end $$ language plpgsql");
  // Each entry gives a name, direction, declared type, declared length and value. First call:
  // ret_no is NULL, so coalesce gives 'first' and ret_no becomes "370101-first"; length('370101')
  // gives ret_count 6; the non-empty input gives status 0.
  std::vector<ProcParam> params = {
      {"@as_fwzh", Direction::kIn, "varchar", 20, Value("370101")},
      {"@ret_no", Direction::kInOut, "varchar", 24, Value()},
      {"@ret_count", Direction::kOut, "int", 0, Value()},
  };
  EXPECT_EQ(con_->CallProcedure("ps_next", params), 0);
  EXPECT_EQ(params[1].value, Value("370101-first"));
  EXPECT_EQ(params[2].value, Value(6));

  // The in-out value of one call goes into the next.
  params[0].value = Value("");
  // With an empty input, ret_no becomes '' || '-' || "370101-first" = "-370101-first", ret_count
  // is 0 and status is 1.
  EXPECT_EQ(con_->CallProcedure("ps_next", params), 1);
  EXPECT_EQ(params[1].value, Value("-370101-first"));
  EXPECT_EQ(params[2].value, Value(0));

  // A value of another kind is converted by the driver to the declared type.
  std::vector<ProcParam> converted = {
      {"@as_fwzh", Direction::kIn, "varchar", 0, Value(370102)},
      {"@ret_no", Direction::kInOut, "varchar", 24, Value("n")},
      {"@ret_count", Direction::kOut, "int", 0, Value()},
  };
  // A declared length of 0 on an input is accepted, and the int 370102 travels as varchar.
  EXPECT_EQ(con_->CallProcedure("ps_next", converted), 0);
  EXPECT_EQ(converted[1].value, Value("370102-n"));

  // A NULL output reads back as NULL, and a text output past its declared length is kept.
  con_->Execute(
      "create function ps_null(out status int, as_sql varchar, inout ret_val varchar, "
      "out ret_text varchar) as $$ begin "
      "ret_val := null; ret_text := repeat('y', 30) || as_sql; status := 3; end $$ "
      "language plpgsql");
  // ret_val goes in as "9" with length 1 and comes back NULL. ret_text, declared with length 0,
  // must come back with all 31 characters.
  std::vector<ProcParam> out = {{"@as_sql", Direction::kIn, "varchar", 6000, Value("Z")},
                                {"@ret_val", Direction::kInOut, "varchar", 1, Value("9")},
                                {"@ret_text", Direction::kOut, "varchar", 0, Value()}};
  EXPECT_EQ(con_->CallProcedure("ps_null", out), 3);
  EXPECT_TRUE(out[1].value.is_null());
  EXPECT_EQ(out[2].value, Value(std::string(30, 'y') + "Z"));

  std::vector<ProcParam> none;
  // PostgreSQL folds unquoted names to lower case, so the error names psmissing even though the
  // call said psMissing.
  std::string message = ErrorOf([&] { con_->CallProcedure("psMissing", none); });
  EXPECT_NE(message.find("psmissing"), std::string::npos) << message;
  // A procedure name carrying more text after a semicolon is refused with an Error.
  EXPECT_THROW(con_->CallProcedure("ps_next; drop table x", none), Error);
}

TEST_F(PostgresTest, CommandTimeoutInterruptsTheStatement) {
  // psqlODBC enforces the time-out itself; with IgnoreTimeout the backend's watchdog cancels.
  for (const std::string extra : {"", ";IgnoreTimeout=1"}) {
    SCOPED_TRACE(extra);
    auto con = Open(extra);
    con->SetCommandTimeout(1);
    EXPECT_EQ(con->CommandTimeout(), 1);
    const auto start = Clock::now();
    EXPECT_THROW(con->Query("select pg_sleep(10)"), TimeoutError);
    // Eight seconds is well below the 10 s sleep, so meeting this bound proves the statement was
    // cut short and not left to finish.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    // The connection stays usable, and quick statements are not disturbed.
    EXPECT_EQ(con->Query("select 5").rows[0][0], Value(5));
    // Zero lifts the limit: a 1.2 s sleep, longer than the earlier time-out of 1, must now finish
    // and return its second column.
    con->SetCommandTimeout(0);
    EXPECT_EQ(con->Query("select pg_sleep(1.2), 6").rows[0][1], Value(6));
  }
}

TEST_F(PostgresTest, InterruptCancelsTheRunningStatement) {
  con_->SetCommandTimeout(0);  // no deadline: only the interrupt ends it
  con_->Interrupt();           // nothing runs: no effect
  EXPECT_EQ(con_->Query("select 7").rows[0][0], Value(7));
  // The 300 ms delay lets the query below start before Interrupt is called from this other thread.
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    con_->Interrupt();
  });
  const auto start = Clock::now();
  // An interrupt must be told apart from a time-out. A TimeoutError fails the test, and only an
  // Error whose text mentions "interrupted" passes.
  try {
    con_->Query("select pg_sleep(30)");
    ADD_FAILURE() << "not interrupted";
  } catch (const TimeoutError& e) {
    ADD_FAILURE() << "reported as a time-out: " << e.what();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("interrupted"), std::string::npos) << e.what();
  }
  // The stopper is joined before the elapsed time is measured, so the thread never outlives con_.
  stopper.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(con_->Query("select 8").rows[0][0], Value(8));  // usable afterwards
}

TEST_F(PostgresTest, ErrorsCarryTheServerMessage) {
  std::string message = ErrorOf([&] { con_->Query("select * from no_such_table"); });
  EXPECT_NE(message.find("relation \"no_such_table\" does not exist"), std::string::npos)
      << message;
  // The message carries the SQLSTATE as well as the server's text; 42P01 is PostgreSQL's code for
  // an undefined table.
  EXPECT_NE(message.find("42P01"), std::string::npos) << message;

  // A failure in a later statement of the text is not lost.
  con_->Execute("create table later(id int)");
  // The syntax error sits in the second statement of the text, after an insert that succeeds.
  message = ErrorOf([&] { con_->Execute("insert into later values (1); selec 1"); });
  EXPECT_NE(message.find("syntax error"), std::string::npos) << message;
  message = ErrorOf([&] { con_->Query("select 1; select 1/0"); });
  EXPECT_NE(message.find("division by zero"), std::string::npos) << message;
}

TEST_F(PostgresTest, QueryRowsStreamsAndStopsEarly) {
  int seen = 0;
  std::vector<Column> columns;
  // The callback gets the columns with each row and returns false to stop. Stopping after 10 of
  // 100000 rows must leave the connection able to run the next query.
  con_->QueryRows("select g as n from generate_series(1, 100000) g", {},
                  [&](const std::vector<Column>& cols, const Row& row) {
                    columns = cols;
                    EXPECT_EQ(row[0], Value(++seen));
                    return seen < 10;
                  });
  EXPECT_EQ(seen, 10);
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].name, "n");
  EXPECT_EQ(con_->Query("select 7").rows[0][0], Value(7));

  seen = 0;
  // Parameters work with QueryRows too. g > 1 leaves 2 and 3, and this callback never asks to
  // stop, so it sees exactly two rows.
  con_->QueryRows("select g from generate_series(1, 3) g where g > :min", {{"min", 1}},
                  [&](const std::vector<Column>&, const Row&) { return ++seen > 0; });
  EXPECT_EQ(seen, 2);
}

TEST_F(PostgresTest, ConnectFailuresAreClearAndBounded) {
  // Nothing listens on this port, so the connection is refused. The error must name the port and
  // come back within the 5 passed to Open.
  const int closed_port = PostgresCluster::FreePort();
  const auto start = Clock::now();
  std::string message = ErrorOf([&] {
    Connection::Open("Provider=ODBC;Driver=" + PostgresCluster::PsqlOdbcDriver() +
                         ";Server=127.0.0.1;Port=" + std::to_string(closed_port) +
                         ";Database=postgres;UID=postgres",
                     5);
  });
  EXPECT_NE(message.find("cannot connect"), std::string::npos) << message;
  EXPECT_NE(message.find(std::to_string(closed_port)), std::string::npos) << message;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  // A server that accepts and never answers: the connect time-out ends the wait.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // addr is zero-initialized, so binding to port 0 lets the kernel pick a free loopback port;
  // getsockname then reads back which one it chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The listening socket completes TCP handshakes from its backlog, but nothing ever accepts or
  // answers. Only the connect time-out of 1 can end the wait.
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const auto silent_start = Clock::now();
  message = ErrorOf([&] {
    Connection::Open("Provider=ODBC;Driver=" + PostgresCluster::PsqlOdbcDriver() +
                         ";Server=127.0.0.1;Port=" + std::to_string(ntohs(addr.sin_port)) +
                         ";Database=postgres;UID=postgres",
                     1);
  });
  ::close(fd);
  EXPECT_NE(message.find("timeout"), std::string::npos) << message;
  EXPECT_LT(Clock::now() - silent_start, std::chrono::seconds(10));
}

// Terminating this session's server process from a second connection makes the next query fail;
// IsOpen then reports the connection as lost.
TEST_F(PostgresTest, LostAndClosedConnections) {
  EXPECT_EQ(con_->BackendName(), "odbc");
  EXPECT_TRUE(con_->IsOpen());
  const Value pid = con_->Query("select pg_backend_pid()").rows[0][0];
  auto other = Open();
  other->Query("select pg_terminate_backend(:pid)", {{"pid", pid}});
  EXPECT_THROW(con_->Query("select 1"), Error);
  EXPECT_FALSE(con_->IsOpen());

  other->Close();
  EXPECT_FALSE(other->IsOpen());
  // A query on a closed connection fails with a message that mentions "closed", not with a driver
  // error.
  std::string message = ErrorOf([&] { other->Query("select 1"); });
  EXPECT_NE(message.find("closed"), std::string::npos) << message;
}

}  // namespace
}  // namespace db::odbc
