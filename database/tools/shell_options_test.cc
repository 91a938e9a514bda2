/*
 * Checks ParseShellOptions and WithCatalog only through their results. A valid command line keeps
 * its actions in order and fills the connection, seed and timeout fields. Each bad command line
 * must throw a UsageError whose message contains a given phrase. Catalog replacement is checked
 * for both the Initial Catalog and the Database key.
 */
#include "database/tools/shell_options.h"

#include <gtest/gtest.h>

namespace db::tools {
namespace {

TEST(DbshellOptionsTest, ActionsKeepTheirOrder) {
  // --server-folder builds a SQLite connection string from the folder, and -t sets
  // command_timeout_s. --stations=2 changes the seed options without adding an action, so
  // --create, --seed, -e and -f give exactly four actions.
  ShellOptions o =
      ParseShellOptions({"--server-folder", "/tmp/db", "--create", "central", "DEZ_ZX", "--seed",
                         "--stations=2", "-e", "select 1", "-f", "x.sql", "-t", "30"});
  EXPECT_EQ(o.connection_string, "Provider=SQLite;Data Source=/tmp/db");
  ASSERT_EQ(o.actions.size(), 4u);
  EXPECT_EQ(o.actions[0].kind, ActionKind::kCreate);
  EXPECT_EQ(o.actions[0].database_kind, reference::DatabaseKind::kCentral);
  EXPECT_EQ(o.actions[0].name, "DEZ_ZX");
  EXPECT_EQ(o.actions[1].kind, ActionKind::kSeed);
  EXPECT_EQ(o.actions[2].text, "select 1");
  EXPECT_EQ(o.actions[3].kind, ActionKind::kFile);
  EXPECT_EQ(o.seed.stations, 2);
  EXPECT_EQ(o.command_timeout_s, 30);
}

TEST(DbshellOptionsTest, BadCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each case holds one fault. The "not both" case shows that -c and -s cannot be combined, and
  // "--seed=1" shows that a flag rejects the = form even though --stations=2 above accepts it.
  const Case cases[] = {
      {{"-e", "select 1"}, "no database given"},
      {{"-c", "Provider=SQLite;Data Source=/x"}, "nothing to do"},
      {{"-c", "x", "-s", "y", "-e", "1"}, "not both"},
      {{"-s", "/x", "--create", "warehouse", "A"}, "unknown database kind"},
      {{"-s", "/x", "--create", "station", "A;drop"}, "not a database name"},
      {{"-s", "/x", "--seed", "--stations", "0"}, "at least 1"},
      {{"-s", "/x", "-e"}, "needs a value"},
      {{"-s", "/x", "--bogus"}, "unknown argument"},
      {{"-s", "/x", "--seed=1"}, "takes no value"},
  };
  for (const auto& c : cases) {
    try {
      ParseShellOptions(c.args);
      // Reached only when parsing did not throw; the expected phrase names the case in the failure
      // report.
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const UsageError& e) {
      // A substring match, so the message may carry more detail around the expected phrase.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // --help alone is accepted without a database or any action.
  EXPECT_TRUE(ParseShellOptions({"--help"}).help);
}

TEST(DbshellOptionsTest, WithCatalogReplacesTheDatabase) {
  EXPECT_EQ(WithCatalog("Provider=SQLite;Data Source=/d;Initial Catalog=A", "B"),
            "Provider=SQLite;Data Source=/d;Initial Catalog=B");
  EXPECT_EQ(WithCatalog("Provider=ODBC;DSN=x;Database=A", "B"), "Provider=ODBC;DSN=x;Database=B");
}

}  // namespace
}  // namespace db::tools
