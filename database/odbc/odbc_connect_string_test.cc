/*
 * Checks BuildConnectPlan and OdbcPair. SQL Server providers must produce the FreeTDS string in
 * its fixed key order; integrated security must set a flag and leave the target without secrets;
 * the ODBC provider must pass pairs through; other providers must be refused; and values must be
 * braced. Plan parses the text with ConnectionString::Parse and passes "FreeTDS" as the driver, so
 * every expected SQL Server string begins with "Driver=FreeTDS".
 */
#include "database/odbc/odbc_connect_string.h"

#include <gtest/gtest.h>

#include "database/connection.h"

namespace db::odbc {
namespace {

OdbcConnectPlan Plan(const std::string& text) {
  return BuildConnectPlan(ConnectionString::Parse(text), "FreeTDS");
}

TEST(OdbcConnectPlanTest, SqlServerKeysMapToFreeTds) {
  struct Case {
    const char* ole_db;
    const char* odbc;
  };
  // Each case pins one rule: Persist Security Info dropped, an instance kept, "host, port" split,
  // "(Local)" mapped with a '}' escaped, "." with an instance and an explicit TDS version, and an
  // integrated login that drops UID and PWD.
  const Case cases[] = {
      {"Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
       "Initial Catalog=DEZ_AD;Data Source=dbhost",
       "Driver=FreeTDS;Server=dbhost;Database=DEZ_AD;UID=sa;PWD=pw;TDS_Version=7.4;"
       "ClientCharset=UTF-8"},
      {"Provider=SQLOLEDB;Data Source=dbhost\\SQLEXPRESS;User ID=sa;Password=",
       "Driver=FreeTDS;Server=dbhost\\SQLEXPRESS;UID=sa;PWD=;TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=SQLNCLI10;Server=10.0.0.5, 1433;Database=x;UID=u;PWD=p",
       "Driver=FreeTDS;Server=10.0.0.5;Port=1433;Database=x;UID=u;PWD=p;TDS_Version=7.4;"
       "ClientCharset=UTF-8"},
      {"Provider=SQLOLEDB.1;Data Source=(Local);User ID=sa;Password=a}b",
       "Driver=FreeTDS;Server=localhost;UID=sa;PWD={a}}b};TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=MSOLEDBSQL;Data Source=.\\INST;User ID=sa;Password=x;TDS_Version=7.1",
       "Driver=FreeTDS;Server=localhost\\INST;UID=sa;PWD=x;TDS_Version=7.1;ClientCharset=UTF-8"},
      {"Provider=SQLOLEDB.1;Password=pw;User ID=sa;Initial Catalog=DEZ_AD;Data Source=h;"
       "Integrated Security=SSPI",
       "Driver=FreeTDS;Server=h;Database=DEZ_AD;Trusted_Connection=Yes;TDS_Version=7.4;"
       "ClientCharset=UTF-8"},
  };
  for (const auto& c : cases) {
    OdbcConnectPlan plan = Plan(c.ole_db);
    EXPECT_TRUE(plan.sql_server);
    // Streaming the input into the assertion names the case that failed.
    EXPECT_EQ(plan.odbc_string, c.odbc) << c.ole_db;
  }
}

TEST(OdbcConnectPlanTest, IntegratedSecurityIsFlaggedAndTargetHasNoSecret) {
  OdbcConnectPlan plan = Plan(
      "Provider=SQLOLEDB.1;User ID=sa;Password=secret;Initial Catalog=DEZ_AD;"
      "Data Source=h,1500;Integrated Security=SSPI");
  EXPECT_TRUE(plan.integrated);
  // The target keeps the "host,port" form and the database, but no user or password.
  EXPECT_EQ(plan.target, "SQL Server 'h,1500' database 'DEZ_AD'");
  // Integrated security keeps the given password out of the ODBC string as well.
  EXPECT_EQ(plan.odbc_string.find("secret"), std::string::npos);
  // "false" is not one of the words that mean true, so the flag stays off.
  EXPECT_FALSE(Plan("Provider=SQLOLEDB.1;Data Source=h;Integrated Security=false").integrated);
}

TEST(OdbcConnectPlanTest, OdbcProviderPassesPairsAsTheyStand) {
  OdbcConnectPlan plan = Plan(
      "Provider=ODBC;Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=5432;Database=db;"
      "UID=u;PWD= sp;BoolsAsChar=0");
  EXPECT_FALSE(plan.sql_server);
  // ConnectionString trims values, so the blank before "sp" is gone before it gets here.
  EXPECT_EQ(plan.odbc_string,
            "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=5432;Database=db;UID=u;PWD=sp;"
            "BoolsAsChar=0");
  // Only Driver and Server reach the target; Port, Database and the credentials do not.
  EXPECT_EQ(plan.target, "Driver 'PostgreSQL Unicode' Server '127.0.0.1'");
  EXPECT_EQ(Plan("Provider=ODBC;DSN=repair").odbc_string, "DSN=repair");
}

TEST(OdbcConnectPlanTest, OtherProvidersAreRefused) {
  EXPECT_THROW(Plan("Provider=SQLite;Data Source=/tmp"), Error);
  // A string with no Provider key at all is refused too.
  EXPECT_THROW(Plan("Data Source=h"), Error);
}

TEST(OdbcConnectPlanTest, ValuesNeedingItAreBraced) {
  EXPECT_EQ(OdbcPair("PWD", "plain"), "PWD=plain");
  // The opening brace is copied as it is; only the closing brace is doubled.
  EXPECT_EQ(OdbcPair("PWD", "{x}"), "PWD={{x}}}");
  EXPECT_EQ(OdbcPair("PWD", " lead"), "PWD={ lead}");
  // An empty value is not braced.
  EXPECT_EQ(OdbcPair("PWD", ""), "PWD=");
}

}  // namespace
}  // namespace db::odbc
