/*
 * Tests the settings dialog model against a real station folder and a temporary configure.ini,
 * while recording what the model hands to the host, logs and shows in its boxes. The time-field
 * parser is checked on its own from a table. The other tests build a SettingsFormModel, call
 * Show() first so the fields come from the file, then edit fields and drive ListDatabases() or
 * Ok(). Results are read back from the fake boxes, from the captured log lines and from the file
 * itself.
 */
#include "appserver/host/settings_form_model.h"

#include <gtest/gtest.h>

#include "appserver/host/fake_host_ui.h"
#include "appserver/testing/station_fixture.h"
#include "common/ini_file.h"
#include "common/secret_mask.h"
#include "common/test_support.h"

namespace appserver {
namespace {

TEST(SettingsTimeField, HoursAndMinutesInRange) {
  // Each case pairs the typed text with the expected "hhmm", where an empty expectation means
  // refused. " 9:30" is padded to "0930", and blank or mask-only text gives the default "1230".
  // "19:75" fails on its minutes, "9:3" on a one-digit minute and "123:00" on three hour digits.
  struct Case {
    const char* text;
    const char* hhmm;
  } cases[] = {{"12:30", "1230"}, {"9:30", "0930"},  {" 9:30", "0930"}, {"09:30", "0930"},
               {"0:00", "0000"},  {"23:59", "2359"}, {"", "1230"},      {"__:__", "1230"},
               {"  :  ", "1230"}, {"19:75", ""},     {"24:00", ""},     {"9:3", ""},
               {"930", ""},       {"1a:30", ""},     {"123:00", ""}};
  for (const Case& c : cases) EXPECT_EQ(ParseBackupTimeField(c.text), c.hhmm) << c.text;
}

// The model takes its SettingsEnvironment by value, so each model holds a copy of env_. The
// lambdas capture `this`, so a copy still writes into handed_ and log_, but a change to env_ made
// after a model is built does not reach that model.
class SettingsFormTest : public ::testing::Test {
 protected:
  SettingsFormTest() {
    // A second database beside DEZ_AD so the list has more than one entry.
    db::reference::CreateReferenceDatabase(station_.server_string(), "ARCHIV",
                                           db::reference::DatabaseKind::kStation);
    // The file is only named here and does not exist until a test writes it, so Show() starts from
    // the defaults unless the test wrote one first.
    env_.configure_ini = dir_.file("configure.ini");
    env_.machine_identifier = "abc123";
    env_.set_backup_time = [this](const std::string& t) { handed_ = t; };
    env_.log = [this](std::string_view l) { log_.emplace_back(l); };
  }
  std::string Ini(const char* section, const char* key) {
    return common::ReadIniString(env_.configure_ini, section, key, "<none>");
  }

  testing::StationFolder station_{false};
  common::testing::TempDir dir_;
  SettingsEnvironment env_;
  testing::FakeHostUi ui_;
  std::string handed_;
  std::vector<std::string> log_;
};

TEST_F(SettingsFormTest, OpensWithDefaultsWithoutAFile) {
  SettingsFormModel m(ui_, env_);
  m.Show();
  const SettingsFields& f = m.fields();
  EXPECT_EQ(f.server, "(Local)");
  EXPECT_EQ(f.user, "sa");
  EXPECT_TRUE(f.databases.empty());
  EXPECT_EQ(f.interval, "9999");
  EXPECT_EQ(f.backup_time, "12:30");
  EXPECT_EQ(f.machine_identifier, "abc123");
  // OK with no database is refused and writes nothing.
  EXPECT_FALSE(m.Ok());
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, "数据库名不能为空，请正确连接后再选择数据库名。");
  EXPECT_EQ(ui_.messages[0].title, "系统信息");
  EXPECT_FALSE(std::filesystem::exists(env_.configure_ini));
}

// The stored database " dez_ad " comes back trimmed as the only entry. After listing, the
// selection lands on the server's "DEZ_AD" because names are matched with case ignored. time=0730
// gives "07:30".
TEST_F(SettingsFormTest, ConnectListsTheFolderKeepingTheSelection) {
  common::testing::WriteFile(
      env_.configure_ini,
      "[DATABASE]\r\ndriver=SQLite\r\nserver=" + station_.folder() +
          "\r\ndatabase= dez_ad \r\npassword=pw;x\r\n[dbbackup]\r\ntime=0730\r\n");
  SettingsFormModel m(ui_, env_);
  m.Show();
  EXPECT_EQ(m.fields().databases, std::vector<std::string>{"dez_ad"});
  EXPECT_EQ(m.fields().database_index, 0);
  EXPECT_EQ(m.fields().backup_time, "07:30");
  m.ListDatabases();
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, "可以正确连接到数据库，请选择数据库名。");
  EXPECT_EQ(m.fields().databases, (std::vector<std::string>{"ARCHIV", "DEZ_AD"}));
  EXPECT_EQ(m.fields().DatabaseText(), "DEZ_AD");
  ASSERT_FALSE(log_.empty());
  EXPECT_TRUE(log_[0].starts_with("cccccccProvider=SQLite;Password=******")) << log_[0];
  // The password "pw;x" holds a ";", and no log line may contain any part of it in full, so the
  // mask must cover the whole value rather than stop at the semicolon.
  for (const auto& l : log_) EXPECT_EQ(l.find("pw;x"), std::string::npos) << l;
}

TEST_F(SettingsFormTest, ConnectFailureEmptiesTheListAndSaysSo) {
  SettingsFormModel m(ui_, env_);
  m.Show();
  // A path that does not exist under the temp folder makes both attempts fail, which yields
  // exactly two log lines and the error box.
  m.fields().server = dir_.file("nowhere");
  m.fields().password = "geheim";
  m.ListDatabases();
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].title, "出错信息");
  EXPECT_EQ(ui_.messages[0].icon, BoxIcon::kError);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_TRUE(log_[0].starts_with("ccccccc"));
  EXPECT_TRUE(log_[1].starts_with("dddd"));
  EXPECT_NE(log_[1].find(";Integrated Security=SSPI"), std::string::npos);
  EXPECT_EQ(log_[1].find("geheim"), std::string::npos);
}

// "连接(&C)" reads the list through the configured driver where that is no SQL Server, from
// the server's own database; every other driver name means SQL Server.
TEST_F(SettingsFormTest, ConnectUsesTheConfiguredDriverUnlessItIsSqlServer) {
  // The expected head is the masked first connection string. "postgresql" in lower case still
  // reads from "postgres", because the driver is matched with case ignored, while Provider keeps
  // the case as written. An empty driver falls back to SQLOLEDB.1.
  struct Case {
    const char* driver;
    const char* expected_head;
  } cases[] = {
      {"PostgreSQL",
       "Provider=PostgreSQL;Password=******;Persist Security Info=True;User "
       "ID=sa;Initial Catalog=postgres;Data Source=10.1.1.1:5432"},
      {"postgresql",
       "Provider=postgresql;Password=******;Persist Security Info=True;User "
       "ID=sa;Initial Catalog=postgres;Data Source=10.1.1.1:5432"},
      {"SQLite",
       "Provider=SQLite;Password=******;Persist Security Info=True;User "
       "ID=sa;Initial Catalog=master;Data Source=10.1.1.1:5432"},
      {"SQLOLEDB.1",
       "Provider=SQLOLEDB.1;Password=******;Persist Security Info=True;User "
       "ID=sa;Initial Catalog=master;Data Source=10.1.1.1:5432"},
      {"",
       "Provider=SQLOLEDB.1;Password=******;Persist Security Info=True;User "
       "ID=sa;Initial Catalog=master;Data Source=10.1.1.1:5432"},
  };
  for (const Case& c : cases) {
    common::testing::WriteFile(env_.configure_ini,
                               std::string("[DATABASE]\r\ndriver=") + c.driver + "\r\n");
    std::vector<std::string> opened;
    // The fake records each connection string and throws, so no network is touched and both
    // attempts are recorded. It must be set before the model is built, because the model copies
    // env_.
    env_.open = [&](const std::string& cs) -> std::unique_ptr<db::Connection> {
      opened.push_back(cs);
      throw db::Error("refused");
    };
    // log_ is cleared for each case so that log_.at(0) is this case's first line; ui_.messages
    // keeps growing but is not checked here.
    log_.clear();
    SettingsFormModel m(ui_, env_);
    m.Show();
    m.fields().server = "10.1.1.1:5432";
    m.fields().password = "pw";
    m.ListDatabases();
    ASSERT_EQ(opened.size(), 2u) << c.driver;
    EXPECT_EQ(common::MaskConnectionPassword(opened[0]), c.expected_head) << c.driver;
    // The raw strings are compared here: the Windows-login string is the SQL-login string with
    // ";Integrated Security=SSPI" appended.
    EXPECT_EQ(opened[1], opened[0] + ";Integrated Security=SSPI") << c.driver;
    EXPECT_EQ(log_.at(0), std::string("ccccccc") + c.expected_head) << c.driver;
  }
}

TEST_F(SettingsFormTest, OkChecksTheTimeWritesInOrderAndTests) {
  // psi=False is never written by Ok(), so it survives in the file.
  common::testing::WriteFile(env_.configure_ini, "[DATABASE]\r\ndriver=SQLite\r\npsi=False\r\n");
  SettingsFormModel m(ui_, env_);
  m.Show();
  SettingsFields& f = m.fields();
  f.server = station_.folder();
  f.databases = {"DEZ_AD"};
  f.database_index = 0;
  f.proxy = " 10.0.0.9 ";
  f.interval = "15";
  // A refused time stops Ok() before any write, so [DATABASE] server is still absent after each
  // bad entry.
  for (const char* bad : {"19:75", "24:00"}) {
    f.backup_time = bad;
    EXPECT_FALSE(m.Ok()) << bad;
    EXPECT_EQ(ui_.messages.back().text, "时间输入有误，请重新输入。   ");
    EXPECT_TRUE(m.time_field_needs_focus());
    EXPECT_EQ(Ini("DATABASE", "server"), "<none>");
  }
  f.backup_time = "9:30";
  // This succeeds because the SQLite test connection to the station folder opens. "9:30" is handed
  // over as "093000".
  EXPECT_TRUE(m.Ok());
  EXPECT_EQ(handed_, "093000");
  EXPECT_EQ(Ini("DATABASE", "server"), station_.folder());
  EXPECT_EQ(Ini("DATABASE", "database"), "DEZ_AD");
  EXPECT_EQ(Ini("DATABASE", "username"), "sa");
  // Stored as typed; read back as the profile reader reads it, blanks around it removed.
  EXPECT_EQ(Ini("DLFWQ", "fwqip"), "10.0.0.9");
  EXPECT_NE(common::testing::ReadFile(env_.configure_ini).find("fwqip= 10.0.0.9 "),
            std::string::npos);
  EXPECT_EQ(Ini("DLFWQ", "sjjg"), "15");
  EXPECT_EQ(Ini("dbbackup", "time"), "093000");
  EXPECT_EQ(Ini("DATABASE", "psi"), "False");
  // The keys come in the order they were written.
  const std::string text = common::testing::ReadFile(env_.configure_ini);
  EXPECT_LT(text.find("server="), text.find("database="));
  EXPECT_LT(text.find("database="), text.find("username="));
  EXPECT_LT(text.find("username="), text.find("password="));
  // A blank time is taken as 12:30 and stored as "123000".
  f.backup_time = "";
  EXPECT_TRUE(m.Ok());
  EXPECT_EQ(Ini("dbbackup", "time"), "123000");
}

// "db.invalid" fails both tests, yet the password is already in the file. Because no file existed,
// Provider and Persist Security Info come out empty in Ok()'s strings. This differs from
// ListDatabases, which falls back to SQLOLEDB.1.
TEST_F(SettingsFormTest, BothTestsFailingKeepTheDialogOpenWithTheValuesWritten) {
  SettingsFormModel m(ui_, env_);
  m.Show();
  SettingsFields& f = m.fields();
  f.server = "db.invalid";
  f.password = "topsecret";
  f.databases = {"DEZ_AD"};
  f.database_index = 0;
  EXPECT_FALSE(m.Ok());
  EXPECT_EQ(Ini("DATABASE", "password"), "topsecret");  // written before the test
  ASSERT_EQ(ui_.messages.size(), 2u);
  // The Windows-login string, shown and logged with its password masked.
  EXPECT_EQ(ui_.messages[0].title, "软件提示信息");
  // The box shows the Windows-login string, which has no Initial Catalog. The logged SQL-login
  // string below does carry Initial Catalog=DEZ_AD.
  EXPECT_EQ(ui_.messages[0].text,
            "Provider=;Password=******;Persist Security Info=;User ID=sa;Data Source=db.invalid;"
            "Integrated Security=SSPI");
  EXPECT_EQ(ui_.messages[1].text, "不能正确连接到数据库，请检查用户名、口令、网络配置等。");
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0],
            "Provider=;Password=******;Persist Security Info=;User ID=sa;Initial Catalog=DEZ_AD;"
            "Data Source=db.invalid");
}

}  // namespace
}  // namespace appserver
