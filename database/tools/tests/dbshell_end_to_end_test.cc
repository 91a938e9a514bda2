// Runs the built dbshell on an embedded database in a temporary folder, and on a database of
// a throw-away PostgreSQL server.
//   dbshell_end_to_end_test <path of dbshell>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "database/testing/postgres_cluster.h"

namespace {

// Path of the dbshell binary under test. main sets it from the first argument that remains after
// gtest has removed its own flags.
std::string g_dbshell;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps an argument in single quotes for /bin/sh. An embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

class DbshellTest : public ::testing::Test {
 protected:
  // Runs one shell command that reads stdin from a file holding stdin_text and writes stdout and
  // stderr to files in the temporary folder, which are then read back. Each call overwrites these
  // files, so the previous Outcome is the only copy of its output.
  Outcome Run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    std::string command = Quote(g_dbshell);
    for (const auto& a : args) command += " " + Quote(a);
    // The file is written even when stdin_text is empty, so dbshell reads an empty input rather
    // than the terminal.
    common::testing::WriteFile(dir_.file("stdin"), stdin_text);
    command += " <" + dir_.file("stdin") + " >" + dir_.file("out") + " 2>" + dir_.file("err");
    Outcome o;
    const int raw = std::system(command.c_str());
    // A process killed by a signal reports -1, which no exit status can equal.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = common::testing::ReadFile(dir_.file("out"));
    o.err = common::testing::ReadFile(dir_.file("err"));
    return o;
  }

  // A station database DEZ_AD with a small set of demo data, created once per test.
  std::string Server() {
    // created_ belongs to the fixture object. Each test gets a fresh fixture, so every test builds
    // its own folder and database, and repeat calls in one test reuse them.
    const std::string server = dir_.file("server");
    if (!created_) {
      std::filesystem::create_directories(server);
      // Creation and seeding run in one call. Progress messages go to stderr, and stdout must stay
      // empty.
      Outcome o = Run({"--server-folder", server, "--create", "station", "DEZ_AD", "--seed",
                       "--stations", "1", "--branches", "1", "--orders", "2"});
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_NE(o.err.find("created station database DEZ_AD"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("seeded"), std::string::npos) << o.err;
      EXPECT_EQ(o.out, "");
      created_ = true;
    }
    return server;
  }

  common::testing::TempDir dir_;
  bool created_ = false;
};

TEST_F(DbshellTest, CreatesSeedsAndQueries) {
  const std::string server = Server();
  // A server folder holds one SQLite file per database, named after the database.
  EXPECT_TRUE(std::filesystem::exists(server + "/DEZ_AD.db"));
  Outcome o = Run({"-s", server, "-d", "DEZ_AD", "-e",
                   "select fwzh, fc from t_fwzxx where fwzh = '370101' order by fc"});
  ASSERT_EQ(o.status, 0) << o.err;
  // A header row comes first, then the data rows, all tab-separated. The first row ends in a tab
  // because its fc field is empty, and order by fc puts that row first.
  EXPECT_EQ(o.out, "fwzh\tfc\n370101\t\n370101\t01\n");

  // Two result sets, a blank line between them; values with tabs and newlines stay on a line.
  o = Run({"-s", server, "-d", "DEZ_AD", "-e", "select 1 as a", "-e",
           "select 'x\ty' as b, 'line1\nline2' as c, null as d"});
  ASSERT_EQ(o.status, 0) << o.err;
  // The two result sets are separated by a blank line. The tab and the newline inside the values
  // arrive as \t and \n, and the NULL in d becomes an empty last field.
  EXPECT_EQ(o.out, "a\n1\n\nb\tc\td\nx\\ty\tline1\\nline2\t\n");
}

TEST_F(DbshellTest, CommandsReportRowsAffectedAndExecRunsProcedures) {
  const std::string server = Server();
  Outcome o =
      Run({"-s", server, "-d", "DEZ_AD", "-e", "update t_fwzxx set jc = 'A' where fwzh = '370101'",
           "-e", "exec psExcSql 'update t_fwzxx set lxr = ''Li'' where fwzh = ''370101''', ''",
           "-e", "select fc, jc, lxr from t_fwzxx where fwzh = '370101' order by fc"});
  ASSERT_EQ(o.status, 0) << o.err;
  // The rows-affected note goes to stderr. The count 2 matches the two rows for 370101 seen in the
  // previous test, and lxr set to Li shows that the update run through exec took effect.
  EXPECT_NE(o.err.find("(2 rows affected)"), std::string::npos) << o.err;
  EXPECT_NE(o.out.find("fc\tjc\tlxr\n\tA\tLi\n01\tA\tLi\n"), std::string::npos) << o.out;
}

TEST_F(DbshellTest, ScriptsSplitAtGoAndNameTheFailingLine) {
  const std::string server = Server();
  common::testing::WriteFile(dir_.file("fix.sql"),
                             "create table notes(id int, txt varchar(20))\n"
                             "go\n"
                             "insert into notes values (1, 'a')\n"
                             "insert into notes values (2, 'b')\n"
                             "go\n"
                             "select count(*) as n from notes\n"
                             "go\n"
                             "select * from no_such_table\n"
                             "go\n"
                             "select 'never' as x\n");
  Outcome o = Run({"-s", server, "-d", "DEZ_AD", "-f", dir_.file("fix.sql")});
  // Status 1 comes from the failing batch. The batches before it ran and wrote their output, and
  // the batch after it never ran, so "never" does not appear.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "n\n2\n");
  EXPECT_NE(o.err.find("dbshell: " + dir_.file("fix.sql") + ":8: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("no_such_table"), std::string::npos) << o.err;

  // "-f -" reads the script from standard input. The notes table made by the previous run is still
  // in the database.
  o = Run({"-s", server, "-d", "DEZ_AD", "-f", "-"}, "select txt from notes where id = 2\ngo\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "txt\nb\n");
}

TEST_F(DbshellTest, ErrorsGoToStandardErrorWithExitStatus) {
  const std::string server = Server();
  Outcome o = Run({"-s", server, "-d", "DEZ_AD", "-e", "select * from no_such_table"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // rfind at position 0 checks that stderr begins with "dbshell: ".
  EXPECT_EQ(o.err.rfind("dbshell: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("no_such_table"), std::string::npos) << o.err;

  o = Run({"-s", server, "-d", "NO_SUCH_DB", "-e", "select 1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("NO_SUCH_DB"), std::string::npos) << o.err;

  o = Run({"-s", server, "--create", "station", "DEZ_AD"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("DEZ_AD"), std::string::npos) << o.err;

  o = Run({"-c", "Provider=Nowhere", "-e", "select 1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Nowhere"), std::string::npos) << o.err;

  o = Run({"-e", "select 1"});
  // A bad command line exits with 2, while a failure during the run exits with 1.
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("no database given"), std::string::npos) << o.err;

  o = Run({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("Usage:"), std::string::npos);
}

TEST_F(DbshellTest, AfterSalesDatabaseIsSeededByItsKind) {
  const std::string server = dir_.file("aftersales");
  std::filesystem::create_directories(server);
  Outcome o = Run({"-s", server, "--create", "aftersales", "SHWX", "--seed", "--stations", "2",
                   "-e", "select count(*) as n from cssz"});
  ASSERT_EQ(o.status, 0) << o.err;
  // The output must begin with the header and must not be a count of 0, so the aftersales database
  // was seeded with rows in cssz.
  EXPECT_NE(o.out.rfind("n\n", 0), std::string::npos) << o.out;
  EXPECT_NE(o.out, "n\n0\n");
}

// The same work against a PostgreSQL server: the central database created and seeded with
// the command line an operator types, then queries, commands, procedures and scripts.
class DbshellPostgresTest : public DbshellTest {
 protected:
  // One server is shared by the whole suite and started only when it is available. SetUp then
  // skips each test with the reason the cluster gives.
  static void SetUpTestSuite() {
    cluster_ = new db::testing::PostgresCluster;
    if (cluster_->Available()) cluster_->Start();
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    if (!cluster_->Available()) GTEST_SKIP() << cluster_->Unavailable();
  }

  static db::testing::PostgresCluster* cluster_;
};
db::testing::PostgresCluster* DbshellPostgresTest::cluster_ = nullptr;

TEST_F(DbshellPostgresTest, CreatesSeedsAndRunsStatementsOnTheServer) {
  const std::string dez_ad = cluster_->ConnectionString("DEZ_AD");
  Outcome o = Run({"-c", dez_ad, "--create", "central", "DEZ_AD", "--seed"});
  ASSERT_EQ(o.status, 0) << o.err;
  // Each progress message on stderr ends in a newline.
  EXPECT_NE(o.err.find("creating central database DEZ_AD ...\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("created central database DEZ_AD\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("seeding demo data (central) ...\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("seeded "), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");

  // The database is the server's "dez_ad"; the T-SQL name reaches it in any case.
  o = Run({"-c", cluster_->ConnectionString("dez_ad"), "-e",
           "select fwzh, fc from t_fwzxx where fwzh = '370101' order by fc", "-e",
           "select count(*) as n from T_SQL"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "fwzh\tfc\n370101\t\n370101\t01\n370101\t02\n\nn\n0\n");

  o = Run({"-c", dez_ad, "-e", "update t_fwzxx set jc = 'A' where fwzh = '370101'", "-e",
           "exec psExcSql 'update t_fwzxx set lxr = ''Li'' where fwzh = ''370101''', ''", "-e",
           "select fc, jc, lxr from t_fwzxx where fwzh = '370101' order by fc"});
  ASSERT_EQ(o.status, 0) << o.err;
  // This time the update touches three rows, matching the three 370101 rows of the query above.
  EXPECT_NE(o.err.find("(3 rows affected)"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "fc\tjc\tlxr\n\tA\tLi\n01\tA\tLi\n02\tA\tLi\n");

  common::testing::WriteFile(dir_.file("fix.sql"),
                             "create table notes(id int, txt varchar(20))\n"
                             "go\n"
                             "insert into notes values (1, 'a')\n"
                             "insert notes values (2, 'b ')\n"
                             "go\n"
                             "select count(*) as n from notes where txt = 'B'\n"
                             "go\n"
                             "select * from no_such_table\n"
                             "go\n"
                             "select 'never' as x\n");
  o = Run({"-c", dez_ad, "-f", dir_.file("fix.sql")});
  EXPECT_EQ(o.status, 1);
  // The count is 1 although the row holds 'b ' and the query asks for 'B', so this comparison
  // ignores case and trailing blanks. The insert without INTO is also accepted.
  EXPECT_EQ(o.out, "n\n1\n");
  EXPECT_NE(o.err.find("dbshell: " + dir_.file("fix.sql") + ":8: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("no_such_table"), std::string::npos) << o.err;

  // The database exists now: a second --create names it and changes nothing.
  o = Run({"-c", dez_ad, "--create", "station", "DEZ_AD"});
  // The second --create fails with status 1 and names the database that already exists.
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("DEZ_AD"), std::string::npos) << o.err;
  o = Run({"-c", dez_ad, "-e", "select count(*) as n from notes"});
  // notes still holds its two rows, so the failed create left the database as it was.
  EXPECT_EQ(o.out, "n\n2\n") << o.err;
}

TEST_F(DbshellPostgresTest, AfterSalesDatabaseAndConnectionErrors) {
  // Connects to the server's postgres database and creates DEZ_SH from there. The expected count
  // of 2 in fwzk matches --stations 2.
  Outcome o = Run({"-c", cluster_->ConnectionString("postgres"), "--create", "aftersales", "DEZ_SH",
                   "--seed", "--stations", "2", "-e", "select count(*) as n from fwzk"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "n\n2\n");

  o = Run({"-c", cluster_->ConnectionString("NO_SUCH_DB"), "-e", "select 1"});
  EXPECT_EQ(o.status, 1);
  // The server reports the name in lower case, so the check looks for no_such_db.
  EXPECT_NE(o.err.find("no_such_db"), std::string::npos) << o.err;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed the gtest flags, so argv[1] must be the dbshell path.
  // Without it the program exits with 2.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path of dbshell>\n", argv[0]);
    return 2;
  }
  g_dbshell = argv[1];
  return RUN_ALL_TESTS();
}
