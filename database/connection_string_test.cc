/*
 * Tests ConnectionString parsing and lookup. Also checks that Connection::Open routes the SQL
 * Server and ODBC provider names to the odbc backend rather than rejecting them as unknown.
 */
#include "database/connection_string.h"

#include <gtest/gtest.h>

#include "database/connection.h"

namespace db {
namespace {

TEST(DatabaseConnectionStringTest, ParsesPairsByThePlatformRule) {
  ConnectionString cs = ConnectionString::Parse(
      " Provider=SQLOLEDB.1 ;Password=a=b;Persist Security Info=True;User ID=sa;;Initial "
      "Catalog=DEZ_AD;"
      "Data Source=(Local);Password=second;flag");
  // The surrounding blanks are gone, the empty piece between ";;" is skipped, both Password pairs
  // stay in order, and the bare "flag" gets an empty value.
  std::vector<std::pair<std::string, std::string>> expected = {{"Provider", "SQLOLEDB.1"},
                                                               {"Password", "a=b"},
                                                               {"Persist Security Info", "True"},
                                                               {"User ID", "sa"},
                                                               {"Initial Catalog", "DEZ_AD"},
                                                               {"Data Source", "(Local)"},
                                                               {"Password", "second"},
                                                               {"flag", ""}};
  EXPECT_EQ(cs.pairs(), expected);
  EXPECT_EQ(cs.Get("password"), "a=b");  // the first pair of a name wins
  EXPECT_EQ(cs.GetOr("initial catalog", "x"), "DEZ_AD");
  EXPECT_EQ(cs.Get("Integrated Security"), std::nullopt);
  EXPECT_EQ(cs.GetOr("Integrated Security", "no"), "no");
  // A value holding ";" splits its pair: the rest becomes a pair of its own.
  ConnectionString split = ConnectionString::Parse("Password=ab;cd;User ID=u");
  EXPECT_EQ(split.Get("Password"), "ab");
  EXPECT_EQ(split.pairs()[1].first, "cd");
  // Empty text, and text of only blanks, separators and a nameless pair, give no pairs.
  EXPECT_TRUE(ConnectionString::Parse("").pairs().empty());
  EXPECT_TRUE(ConnectionString::Parse(" ; ;=x").pairs().empty());
}

TEST(DatabaseConnectionStringTest, SqlServerProvidersGoToTheOdbcBackend) {
  // These names reach the odbc backend, which fails here (no server) with its own message,
  // never with the unknown-provider one.
  for (const char* provider : {"SQLOLEDB", "SQLOLEDB.1", "SQLNCLI11", "MSOLEDBSQL19", "ODBC"}) {
    try {
      // The one-second connect time-out keeps each failed attempt short.
      Connection::Open(std::string("Provider=") + provider +
                           ";Data Source=127.0.0.1,1;Initial Catalog=x;"
                           "User ID=a;Password=b",
                       1);
      // Reached only if Open returned a connection, which this test counts as a failure.
      ADD_FAILURE() << provider;
    } catch (const Error& e) {
      // Any db::Error passes as long as it is not the unknown-provider message; an exception of
      // another type escapes and fails the test.
      EXPECT_EQ(std::string(e.what()).find("is not known"), std::string::npos)
          << provider << ": " << e.what();
    }
  }
}

TEST(DatabaseConnectionStringTest, ModeReadAsksForReadOnly) {
  EXPECT_TRUE(ConnectionString::Parse("Provider=SQLite;Mode=Read").ReadOnly());
  // Blanks around the name and the value are trimmed, and both are matched without case.
  EXPECT_TRUE(ConnectionString::Parse("Provider=SQLite; mode = read ;").ReadOnly());
  EXPECT_FALSE(ConnectionString::Parse("Provider=SQLite;Mode=ReadWrite").ReadOnly());
  EXPECT_FALSE(ConnectionString::Parse("Provider=SQLite;Data Source=/srv").ReadOnly());
}

}  // namespace
}  // namespace db
