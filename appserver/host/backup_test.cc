/*
 * Tests pruning in a temporary folder of aged files and entries that must survive, checks how the
 * backup statement is quoted, and runs whole backups through a fixture. The fixture points a fixed
 * clock, a configure.ini and a log collector at a test station's connection.
 */
#include "appserver/host/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "appserver/testing/station_fixture.h"
#include "common/program_folder.h"
#include "common/test_support.h"

namespace appserver {
namespace {

namespace fs = std::filesystem;

// Creates "<folder>/<name>" with a last-write time `age` seconds in the past.
void Aged(const std::string& folder, const std::string& name, int age) {
  const std::string path = folder + "/" + name;
  common::testing::WriteFile(path, "x");
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Backup, PrunesTheOldestOfMoreThanFiveRegularBakFiles) {
  struct Case {
    int files;
    const char* deleted;
  } cases[] = {{5, ""}, {6, "f0.bak"}, {7, "f0.bak"}};
  for (const Case& c : cases) {
    common::testing::TempDir dir;
    // f0 is the oldest; a folder, a link and other extensions are older still.
    for (int i = 0; i < c.files; ++i)
      Aged(dir.path(), "f" + std::to_string(i) + ".bak", 1000 - i * 10);
    // Five extra entries must survive: other extensions, a folder, a symlink and a fifo, some with
    // .bak names and all older than f0.
    Aged(dir.path(), "old.txt", 5000);
    Aged(dir.path(), "old.bak.zip", 5000);
    fs::create_directory(dir.file("dir.bak"));
    fs::last_write_time(dir.file("dir.bak"),
                        fs::file_time_type::clock::now() - std::chrono::hours(9));
    fs::create_symlink(dir.file("old.txt"), dir.file("link.bak"));
    ::mkfifo(dir.file("pipe.bak").c_str(), 0600);
    const std::string removed = PruneBackups(dir.path());
    EXPECT_EQ(fs::path(removed).filename().string(), c.deleted) << c.files;
    EXPECT_TRUE(fs::is_directory(dir.file("dir.bak")));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.bak")));
    EXPECT_TRUE(fs::exists(dir.file("pipe.bak")));
    EXPECT_TRUE(fs::exists(dir.file("old.txt")));
    // The expected count is the .bak files plus those five entries, less one when a file was
    // deleted: 6 + 5 - 1 = 10 for six files.
    EXPECT_EQ(Names(dir.path()).size(), static_cast<size_t>(c.files + 5 - (*c.deleted ? 1 : 0)));
  }
}

TEST(Backup, StatementQuotesNameAndPath) {
  EXPECT_EQ(BackupStatement("DEZ_AD", "/srv/db_backup/20260301123000.bak"),
            "backup database [DEZ_AD] to disk='/srv/db_backup/20260301123000.bak'");
  EXPECT_EQ(BackupStatement("a]b", "/o'k/x.bak"), "backup database [a]]b] to disk='/o''k/x.bak'");
}

class BackupRun : public ::testing::Test {
 protected:
  // The fixed clock's time gives the stamp in the expected backup file name.
  BackupRun() : clock_(common::LocalTime{2026, 3, 1, 12, 30, 0, 0}) {
    // The program folder is where the embedded backend lets a backup be written.
    common::SetProgramFolderForTesting(folder_.path());
    env_.program_folder = folder_.path() + "/";
    env_.configure_ini = folder_.file("configure.ini");
    env_.clock = &clock_;
    env_.log = [this](std::string_view l) { log_.emplace_back(l); };
    con_.SetConnectionString(station_.connection_string());
  }
  // Resets the program folder so later tests do not inherit this one.
  ~BackupRun() override { common::SetProgramFolderForTesting(""); }

  testing::StationFolder station_{true, "Werkstatt_7"};
  common::testing::TempDir folder_;
  common::FixedClock clock_;
  BackupEnvironment env_;
  HostConnection con_;
  std::vector<std::string> log_;
};

TEST_F(BackupRun, BacksUpTheConfiguredDatabase) {
  // need=no is not an integer, so the backup stays on.
  common::testing::WriteFile(env_.configure_ini,
                             station_.ConfigureIni() + "[dbbackup]\r\nneed=no\r\n");
  RunBackup(con_, env_);
  EXPECT_TRUE(log_.empty()) << log_.front();
  EXPECT_TRUE(fs::is_regular_file(folder_.file("db_backup/20260301123000.bak")));
}

TEST_F(BackupRun, NeedZeroDoesNothing) {
  common::testing::WriteFile(env_.configure_ini,
                             station_.ConfigureIni() + "[dbbackup]\r\nneed= 0\r\n");
  RunBackup(con_, env_);
  EXPECT_FALSE(fs::exists(folder_.file("db_backup")));
  EXPECT_TRUE(log_.empty());
}

TEST_F(BackupRun, FailureIsLogged) {
  common::testing::WriteFile(env_.configure_ini,
                             "[DATABASE]\r\ndriver=SQLite\r\ndatabase=no_such_db\r\n");
  RunBackup(con_, env_);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("数据库备份出错：")) << log_[0];
}

}  // namespace
}  // namespace appserver
