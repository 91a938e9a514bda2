// Measures the embedded backend against SQLite used directly, in one run, and prints ratios.
//
//   bench_database [--statements N] [--rows N] [--rounds N] [--only SIDE]
//
// --only runs one side alone, `rounds` times, for a profiler: batch-embedded, batch-prepared,
// read-embedded or read-native.
//
// 1. Upload batch: delete-then-insert pairs of a T_WTS_CL-like row, literal values in the
//    text as the export engine writes them, run one statement per Execute in one transaction;
//    against sqlite3_exec of the equivalent SQLite SQL in one transaction, and against two
//    prepared statements (one per shape) reused with bound values: the real limit.
// 2. Reading: QueryRows over 100,000 rows against stepping the same query with the C API
//    (each column read with its typed accessor, texts copied out).
// Times are CPU time of the running thread, best and median of the rounds.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "database/connection.h"
#include "database/embedded/embedded_connection.h"
#include "database/embedded/sql_functions.h"

namespace {

// T-SQL column types and a getdate() default; the primary key (fwzh, fc, wtsh, xh) means each
// generated delete names at most one row. The same file is later opened straight through SQLite,
// which is why OpenNative registers the T-SQL functions first.
const char* kCreateTable =
    "create table T_WTS_CL (fwzh varchar(10) not null, fc char(2) not null, wtsh varchar(10) not "
    "null, "
    "xh int not null, clh varchar(30), clmc nvarchar(60), cldl varchar(10), dw varchar(10), "
    "sl numeric(12,2), dj numeric(12,2), je numeric(14,2), cbj money, zk numeric(5,2), tlbj bit, "
    "ck_dm varchar(10), czy varchar(20), bz varchar(100), jsrq datetime, cp_dm varchar(10), "
    "UpdateRQ datetime default getdate(), constraint pk_wts_cl primary key (fwzh, fc, wtsh, xh))";

// Values of one row, shared by the text statements and the bound prepared statements so both paths
// write identical rows.
struct RowValues {
  std::string wtsh;
  int xh;
  std::string clh, clmc;
  double sl, dj;
  std::string date;
};

// Four consecutive i share one wtsh and take xh 0..3, so every i gives a distinct key. Example
// i=9: wtsh "202600002", xh 1, clh "P100063", sl 5, dj 21.5, date "2026-05-10 09:09:03".
RowValues MakeRow(int i) {
  RowValues r;
  char buf[32];
  // "2026" plus five digits fits the 32-byte buffer for any i below 400,000 (i / 4 under 100,000).
  std::snprintf(buf, sizeof buf, "2026%05d", i / 4);
  r.wtsh = buf;
  r.xh = i % 4;
  r.clh = "P" + std::to_string(100000 + i * 7);
  r.clmc = "机油滤清器 " + std::to_string(i % 97);
  r.sl = 1 + i % 5;
  r.dj = 12.5 + (i % 13);
  std::snprintf(buf, sizeof buf, "2026-05-%02d %02d:%02d:%02d", 1 + i % 28, i % 24, i % 60,
                (i * 7) % 60);
  r.date = buf;
  return r;
}

// The delete and the insert exactly as the export engine composes them.
void ExportStatements(int i, std::string& del, std::string& ins) {
  RowValues r = MakeRow(i);
  char num[64];
  // The delete compares xh with a quoted literal while the insert writes it bare; both are kept as
  // the export engine writes them, surrounding spaces included.
  del = " delete from T_WTS_CL where fwzh='000123' and fc='' and wtsh='" + r.wtsh + "' and xh='" +
        std::to_string(r.xh) + "' ";
  ins =
      " insert into "
      "T_WTS_CL(fwzh,fc,wtsh,xh,clh,clmc,cldl,dw,sl,dj,je,cbj,zk,tlbj,ck_dm,czy,bz,jsrq,cp_dm) "
      "values( '000123', '', '" +
      r.wtsh + "'," + std::to_string(r.xh) + ", '" + r.clh + "', '" + r.clmc + "', '01', '个',";
  // Fills sl, dj, je = sl*dj, cbj = dj*0.8 with four decimals, and zk 1.00; for i=9 this gives
  // "5.00,21.50,107.50,17.2000,1.00,".
  std::snprintf(num, sizeof num, "%.2f,%.2f,%.2f,%.4f,%.2f,", r.sl, r.dj, r.sl * r.dj, r.dj * 0.8,
                1.0);
  ins += num;
  // tlbj is -1 for every third row and 0 otherwise, matching the value RunPreparedBatch binds.
  ins += std::string(i % 3 == 0 ? "-1" : "0") + ", '01', '张三', '', '" + r.date + "', 'Tarvik')";
}

// Emits exactly `statements` entries, alternating the delete and insert of row i; an odd count
// ends on a delete. For 5: del0, ins0, del1, ins1, del2. Each round runs on a freshly created
// database, so the deletes find no row.
std::vector<std::string> UploadBatch(int statements) {
  std::vector<std::string> out;
  out.reserve(statements);
  std::string del, ins;
  for (int i = 0; static_cast<int>(out.size()) < statements; ++i) {
    ExportStatements(i, del, ins);
    out.push_back(del);
    if (static_cast<int>(out.size()) < statements) out.push_back(ins);
  }
  return out;
}

// CPU time of this thread: unlike wall time it does not count the time other processes on a
// busy machine take the processor away, so the two sides compare fairly.
struct Clock {
  // CLOCK_THREAD_CPUTIME_ID also leaves out time this thread spends blocked, e.g. waiting on disk
  // I/O.
  static double now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};

double Seconds(double d) {
  return d;
}

// SQLITE_DONE and SQLITE_ROW count as success because sqlite3_step results pass through here too;
// any other code prints the connection's message and ends the process.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Opens the file with SQLite directly, with the collations and functions the schema needs.
sqlite3* OpenNative(const std::string& path) {
  // Without SQLITE_OPEN_CREATE the file must already exist, so CreateDatabase must have run for
  // this name.
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        db, "open");
  db::embedded::RegisterTsqlFunctions(db);
  // The 30-second busy timeout waits out locks rather than failing at once, and WAL journaling is
  // set on this connection as well.
  sqlite3_busy_timeout(db, 30000);
  Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "wal");
  return db;
}

std::string Folder(const common::testing::TempDir& dir) {
  return "Provider=SQLite;Data Source=" + dir.path();
}

// Each call creates a new, empty table under a new name; callers use a distinct name per round, so
// no run sees rows left by an earlier one.
void CreateDatabase(const common::testing::TempDir& dir, const std::string& name) {
  auto master = db::Connection::Open(Folder(dir));
  master->Execute("create database " + name);
  auto con = db::Connection::Open(Folder(dir) + ";Initial Catalog=" + name);
  con->Execute(kCreateTable);
}

double RunEmbeddedBatch(const common::testing::TempDir& dir, const std::string& name,
                        const std::vector<std::string>& batch) {
  // Opening the connection and setting the timeout happen before the clock starts, so only Begin
  // through Commit is measured.
  auto con = db::Connection::Open(Folder(dir) + ";Initial Catalog=" + name);
  con->SetCommandTimeout(600);
  auto start = Clock::now();
  con->Begin();
  for (const std::string& sql : batch) con->Execute(sql);
  con->Commit();
  return Seconds(Clock::now() - start);
}

double RunNativeBatch(const common::testing::TempDir& dir, const std::string& name,
                      const std::vector<std::string>& batch) {
  // BEGIN IMMEDIATE takes the write lock at the start; closing the handle happens after the time
  // is taken.
  sqlite3* db = OpenNative(dir.path() + "/" + name + ".db");
  auto start = Clock::now();
  Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  for (const std::string& sql : batch) {
    // The same statement text is valid SQLite SQL: "insert into", quoted literals.
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "statement");
  }
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  double s = Seconds(Clock::now() - start);
  sqlite3_close_v2(db);
  return s;
}

// The same rows through one prepared delete and one prepared insert, values bound.
double RunPreparedBatch(const common::testing::TempDir& dir, const std::string& name,
                        int statements) {
  // Preparing both statements is inside the timed span, since a caller reusing statements per
  // shape pays that once per batch.
  sqlite3* db = OpenNative(dir.path() + "/" + name + ".db");
  auto start = Clock::now();
  sqlite3_stmt* del = nullptr;
  sqlite3_stmt* ins = nullptr;
  Check(sqlite3_prepare_v2(db, "delete from T_WTS_CL where fwzh=?1 and fc=?2 and wtsh=?3 and xh=?4",
                           -1, &del, nullptr),
        db, "prepare delete");
  Check(sqlite3_prepare_v2(
            db,
            "insert into T_WTS_CL(fwzh,fc,wtsh,xh,clh,clmc,cldl,dw,sl,dj,je,cbj,zk,tlbj,ck_dm,czy,"
            "bz,jsrq,cp_dm) values(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,"
            "?19)",
            -1, &ins, nullptr),
        db, "prepare insert");
  Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  int done = 0;
  // Counts statements the way UploadBatch does: the break after the delete stops an odd count on a
  // delete, just as the text batch ends.
  for (int i = 0; done < statements; ++i) {
    RowValues r = MakeRow(i);
    // SQLITE_STATIC binds point into r's strings and the literals; r lives until the step and
    // reset of this iteration, which is as long as SQLite reads them.
    sqlite3_bind_text(del, 1, "000123", 6, SQLITE_STATIC);
    sqlite3_bind_text(del, 2, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(del, 3, r.wtsh.data(), static_cast<int>(r.wtsh.size()), SQLITE_STATIC);
    sqlite3_bind_int(del, 4, r.xh);
    Check(sqlite3_step(del), db, "delete");
    // sqlite3_reset keeps the previous bindings, but every parameter is bound again for the next
    // row anyway.
    sqlite3_reset(del);
    if (++done == statements) break;
    sqlite3_bind_text(ins, 1, "000123", 6, SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, r.wtsh.data(), static_cast<int>(r.wtsh.size()), SQLITE_STATIC);
    sqlite3_bind_int(ins, 4, r.xh);
    sqlite3_bind_text(ins, 5, r.clh.data(), static_cast<int>(r.clh.size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 6, r.clmc.data(), static_cast<int>(r.clmc.size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 7, "01", 2, SQLITE_STATIC);
    // A length of -1 makes SQLite read up to the terminating NUL, as for multi-byte literals whose
    // byte count is not written out.
    sqlite3_bind_text(ins, 8, "个", -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 9, r.sl);
    sqlite3_bind_double(ins, 10, r.dj);
    sqlite3_bind_double(ins, 11, r.sl * r.dj);
    sqlite3_bind_double(ins, 12, r.dj * 0.8);
    sqlite3_bind_double(ins, 13, 1.0);
    sqlite3_bind_int(ins, 14, i % 3 == 0 ? -1 : 0);
    sqlite3_bind_text(ins, 15, "01", 2, SQLITE_STATIC);
    sqlite3_bind_text(ins, 16, "张三", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 17, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(ins, 18, r.date.data(), static_cast<int>(r.date.size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 19, "Tarvik", 6, SQLITE_STATIC);
    Check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
    ++done;
  }
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_finalize(del);
  sqlite3_finalize(ins);
  double s = Seconds(Clock::now() - start);
  sqlite3_close_v2(db);
  return s;
}

// Ordered by the primary key columns, so both readers step the rows in the same order.
const char* kReadQuery =
    "select fwzh, fc, wtsh, xh, clh, clmc, sl, dj, je, tlbj, jsrq, cp_dm from T_WTS_CL order by "
    "fwzh, fc, wtsh, xh";

double RunEmbeddedRead(const common::testing::TempDir& dir, const std::string& name,
                       long long& checksum) {
  auto con = db::Connection::Open(Folder(dir) + ";Initial Catalog=" + name);
  con->SetCommandTimeout(600);
  auto start = Clock::now();
  long long sum = 0;
  // The checksum touches an int, a text, a decimal and a datetime per row so the accessors' work
  // cannot be skipped; returning true asks for the next row.
  con->QueryRows(kReadQuery, {}, [&](const std::vector<db::Column>&, const db::Row& row) {
    sum += row[3].as_int() + static_cast<long long>(row[4].as_text().size()) +
           static_cast<long long>(row[6].as_decimal().text.size()) + row[10].as_datetime().day;
    return true;
  });
  checksum = sum;
  return Seconds(Clock::now() - start);
}

double RunNativeRead(const common::testing::TempDir& dir, const std::string& name,
                     long long& checksum) {
  sqlite3* db = OpenNative(dir.path() + "/" + name + ".db");
  auto start = Clock::now();
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, kReadQuery, -1, &stmt, nullptr), db, "prepare");
  long long sum = 0;
  // Seven columns are copied out; the texts array has eight slots, one of them unused.
  std::string texts[8];
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Every column read with its typed accessor; texts copied out as a caller keeps them.
    int k = 0;
    // Indices map to texts as 0..2 → fwzh, fc, wtsh; 4 → clh (texts[3]); 5 → clmc; 10 → jsrq
    // (texts[5]); 11 → cp_dm.
    for (int i : {0, 1, 2, 4, 5, 10, 11}) {
      const unsigned char* p = sqlite3_column_text(stmt, i);
      texts[k++].assign(p ? reinterpret_cast<const char*>(p) : "", sqlite3_column_bytes(stmt, i));
    }
    long long xh = sqlite3_column_int64(stmt, 3);
    double sl = sqlite3_column_double(stmt, 6);
    double dj = sqlite3_column_double(stmt, 7);
    double je = sqlite3_column_double(stmt, 8);
    long long tlbj = sqlite3_column_int64(stmt, 9);
    // texts[5][9] is the units digit of the day in "YYYY-MM-DD ...", e.g. '0' for "2026-05-10";
    // this sum is built differently from RunEmbeddedRead's, so the two checksums are not compared.
    sum += xh + static_cast<long long>(texts[3].size()) + static_cast<long long>(sl + dj + je) +
           tlbj + (texts[5].size() > 9 ? texts[5][9] - '0' : 0);
  }
  sqlite3_finalize(stmt);
  double s = Seconds(Clock::now() - start);
  sqlite3_close_v2(db);
  checksum = sum;
  return s;
}

// Takes its vector by value to sort a copy; for an even count it returns the upper of the two
// middle values. The vector must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The vector must not be empty, as min_element would return end().
double Best(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
  int statements = 20000, rows = 100000, rounds = 7;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: bench_database [--statements N] [--rows N] [--rounds N] [--only SIDE]\n"
          "  SIDE: batch-embedded, batch-prepared, read-embedded, read-native (one side alone,\n"
          "  for a profiler)\n");
      return 0;
    }
    // A flag without a following value, or any unknown argument, is silently ignored.
    if (i + 1 < argc && a == "--statements")
      statements = std::atoi(argv[++i]);
    else if (i + 1 < argc && a == "--rows")
      rows = std::atoi(argv[++i]);
    else if (i + 1 < argc && a == "--rounds")
      rounds = std::atoi(argv[++i]);
    else if (i + 1 < argc && a == "--only")
      only = argv[++i];
  }
  // At least two statements so a batch has both a delete and an insert; atoi returns 0 on text
  // that is not a number, which this rejects.
  if (statements < 2 || rows < 1 || rounds < 1) {
    std::fprintf(stderr, "bench_database: the counts must be positive\n");
    return 2;
  }
  common::testing::TempDir dir;
  std::vector<std::string> batch = UploadBatch(statements);

  if (only == "batch-embedded" || only == "batch-prepared") {
    double total = 0;
    for (int r = 0; r < rounds; ++r) {
      std::string name = "only" + std::to_string(r);
      CreateDatabase(dir, name);
      // Any batch value of --only other than batch-embedded runs the prepared side.
      total += only == "batch-embedded" ? RunEmbeddedBatch(dir, name, batch)
                                        : RunPreparedBatch(dir, name, statements);
    }
    std::printf("%s: %.3f s CPU in %d rounds\n", only.c_str(), total, rounds);
    return 0;
  }

  std::vector<double> embedded_batch, native_batch, prepared_batch;
  // A read side or an unknown one skips the batch rounds and goes on to build the read database.
  if (!only.empty()) rounds = 0;
  for (int r = 0; r < rounds; ++r) {
    // Three fresh databases per round, one for each side, so every side writes into an empty
    // table.
    std::string a = "emb" + std::to_string(r), b = "nat" + std::to_string(r),
                c = "prep" + std::to_string(r);
    CreateDatabase(dir, a);
    CreateDatabase(dir, b);
    CreateDatabase(dir, c);
    // Alternate the order so neither side always runs on a warmer cache.
    if (r % 2 == 0) {
      native_batch.push_back(RunNativeBatch(dir, b, batch));
      prepared_batch.push_back(RunPreparedBatch(dir, c, statements));
      embedded_batch.push_back(RunEmbeddedBatch(dir, a, batch));
    } else {
      embedded_batch.push_back(RunEmbeddedBatch(dir, a, batch));
      prepared_batch.push_back(RunPreparedBatch(dir, c, statements));
      native_batch.push_back(RunNativeBatch(dir, b, batch));
    }
    std::fprintf(stderr, "batch round %d: embedded %.3f s, native exec %.3f s, prepared %.3f s\n",
                 r + 1, embedded_batch.back(), native_batch.back(), prepared_batch.back());
  }

  // Reading: one database with `rows` rows, read both ways.
  CreateDatabase(dir, "readdb");
  {
    // Only the inserts are run, giving `rows` rows with distinct keys in one transaction; the read
    // database is shared by every read round.
    auto con = db::Connection::Open(Folder(dir) + ";Initial Catalog=readdb");
    con->Begin();
    std::string del, ins;
    for (int i = 0; i < rows; ++i) {
      ExportStatements(i, del, ins);
      con->Execute(ins);
    }
    con->Commit();
  }
  std::vector<double> embedded_read, native_read;
  long long c1 = 0, c2 = 0;
  if (!only.empty()) {
    // An unknown side is reported only here, after the read database has been filled.
    if (only != "read-embedded" && only != "read-native") {
      std::fprintf(stderr, "bench_database: unknown side '%s'\n", only.c_str());
      return 2;
    }
    double total = 0;
    // A fixed 21 rounds, regardless of --rounds.
    for (int r = 0; r < 7 * 3; ++r) {
      total += only == "read-embedded" ? RunEmbeddedRead(dir, "readdb", c1)
                                       : RunNativeRead(dir, "readdb", c2);
    }
    std::printf("%s: %.3f s CPU in 21 rounds\n", only.c_str(), total);
    return 0;
  }
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      native_read.push_back(RunNativeRead(dir, "readdb", c2));
      embedded_read.push_back(RunEmbeddedRead(dir, "readdb", c1));
    } else {
      embedded_read.push_back(RunEmbeddedRead(dir, "readdb", c1));
      native_read.push_back(RunNativeRead(dir, "readdb", c2));
    }
    std::fprintf(stderr, "read round %d: embedded %.3f s, native %.3f s\n", r + 1,
                 embedded_read.back(), native_read.back());
  }
  (void)c1;
  (void)c2;

  // Best of the rounds (the least disturbed by other work on the machine); the median beside it.
  std::printf(
      "upload batch (%d statements, one transaction): embedded %.3f s, native sqlite3_exec %.3f s "
      "(CPU), ratio %.2f (median ratio %.2f)\n",
      statements, Best(embedded_batch), Best(native_batch),
      Best(embedded_batch) / Best(native_batch), Median(embedded_batch) / Median(native_batch));
  // Both arrays hold `rounds` entries, at least one after the check above, so Best and Median have
  // data.
  std::printf(
      "upload batch against prepared statements reused per shape: embedded %.3f s, prepared "
      "%.3f s (CPU), ratio %.2f (median ratio %.2f; target <= 1.30)\n",
      Best(embedded_batch), Best(prepared_batch), Best(embedded_batch) / Best(prepared_batch),
      Median(embedded_batch) / Median(prepared_batch));
  std::printf(
      "reading %d rows: embedded QueryRows %.3f s, native step %.3f s (CPU), ratio %.2f "
      "(median ratio %.2f; target <= 1.10)\n",
      rows, Best(embedded_read), Best(native_read), Best(embedded_read) / Best(native_read),
      Median(embedded_read) / Median(native_read));
  return 0;
}
