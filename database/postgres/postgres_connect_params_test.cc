/*
 * Checks MapConnectionString through the Keywords helper, which parses a string, maps it and folds
 * the keyword pairs into a map looked up by name. The cases cover the Data Source forms, bad ports
 * and brackets, the catalog, user, password and time-out mapping, integrated security, and
 * synchronous_commit values. Each error case expects the Error text to name the key that was at
 * fault.
 */
#include "database/postgres/postgres_connect_params.h"

#include <gtest/gtest.h>

#include <map>

#include "database/connection.h"

namespace db::postgres {
namespace {

// A timeout of 0 lets tests observe the 15-second default; a repeated keyword would keep only its
// last value in the map.
std::map<std::string, std::string> Keywords(const std::string& cs, int timeout = 0) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : MapConnectionString(ConnectionString::Parse(cs), timeout).keywords) {
    out[k] = v;
  }
  return out;
}

TEST(PostgresConnectParamsTest, DataSourceGivesHostAndPort) {
  struct Case {
    const char* source;
    const char* host;  // "" = not sent
    const char* port;
  } cases[] = {
      {"db.example", "db.example", ""},
      {"db.example:5433", "db.example", "5433"},
      {"db.example, 5433", "db.example", "5433"},
      {"10.0.0.5:6432", "10.0.0.5", "6432"},
      {"[::1]:5433", "::1", "5433"},
      {"[::1]", "::1", ""},
      {"fe80::1", "fe80::1", ""},
      {"/var/run/postgresql", "/var/run/postgresql", ""},
      {"(local)", "", ""},
      {".", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto k = Keywords(std::string("Provider=PostgreSQL;Data Source=") + c.source);
    EXPECT_EQ(k.count("host") ? k["host"] : "", c.host);
    EXPECT_EQ(k.count("port") ? k["port"] : "", c.port);
  }
}

TEST(PostgresConnectParamsTest, BadPortsFailNamingTheDataSource) {
  // "h:" has an empty port, "h:-1" fails the digits-only check, "[::1]x" has text after the
  // bracket and "[::1" never closes it.
  for (const char* source : {"h:", "h:0", "h:65536", "h:54x", "h:-1", "[::1]x", "[::1"}) {
    SCOPED_TRACE(source);
    try {
      Keywords(std::string("Data Source=") + source);
      // Reached only when no Error was thrown.
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("Data Source"), std::string::npos) << e.what();
    }
  }
}

TEST(PostgresConnectParamsTest, CatalogUserPasswordAndTimeout) {
  ConnectParams p = MapConnectionString(
      ConnectionString::Parse("Provider=PostgreSQL;Data Source=h;Initial Catalog=DEZ_AD;User "
                              "ID=sa;Password= s3 cret"),
      7);
  std::map<std::string, std::string> k(p.keywords.begin(), p.keywords.end());
  EXPECT_EQ(k["dbname"], "dez_ad");
  EXPECT_EQ(p.catalog, "DEZ_AD");
  EXPECT_EQ(k["user"], "sa");
  EXPECT_EQ(k["password"], "s3 cret");
  EXPECT_EQ(k["connect_timeout"], "7");
  EXPECT_EQ(k["client_encoding"], "UTF8");
  // The password must not leak into the server text used in messages.
  EXPECT_EQ(p.server.find("cret"), std::string::npos);

  // Covers the defaults together: "master" maps to "postgres", an empty Password sends nothing,
  // and a time-out of 0 becomes 15.
  auto d = Keywords("Data Source=h;Initial Catalog=master;Password=");
  EXPECT_EQ(d["dbname"], "postgres");
  EXPECT_EQ(d.count("password"), 0u);  // empty: libpq's own sources decide
  EXPECT_EQ(d["connect_timeout"], "15");
  EXPECT_EQ(Keywords("Data Source=h")["dbname"], "postgres");
}

TEST(PostgresConnectParamsTest, IntegratedSecuritySendsNoPassword) {
  for (const char* value : {"SSPI", "true", "yes"}) {
    auto k =
        Keywords(std::string("Data Source=h;User ID=u;Password=p;Integrated Security=") + value);
    EXPECT_EQ(k.count("password"), 0u) << value;
    EXPECT_EQ(k["user"], "u");
  }
  // "false" is not a true value, so the password is sent.
  EXPECT_EQ(Keywords("Data Source=h;Password=p;Integrated Security=false")["password"], "p");
}

TEST(PostgresConnectParamsTest, SynchronousCommitGoesToTheSessionOptionsOnlyWhenValid) {
  const std::string base = "Provider=PostgreSQL;Data Source=h;Initial Catalog=DEZ_AD";
  // Both a missing key and an empty value leave synchronous_commit out of the options.
  EXPECT_EQ(Keywords(base)["options"].find("synchronous_commit"), std::string::npos);
  EXPECT_EQ(Keywords(base + ";Synchronous Commit=")["options"].find("synchronous_commit"),
            std::string::npos);
  struct Case {
    const char* value;
    const char* option;
  } cases[] = {{"off", "-c synchronous_commit=off"},
               {"OFF", "-c synchronous_commit=off"},
               {" local ", "-c synchronous_commit=local"},
               {"Remote_Apply", "-c synchronous_commit=remote_apply"},
               {"on", "-c synchronous_commit=on"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string options = Keywords(base + ";Synchronous Commit=" + c.value)["options"];
    EXPECT_NE(options.find(c.option), std::string::npos) << options;
    // The added setting must not displace the fixed options.
    EXPECT_NE(options.find("-c search_path=public"), std::string::npos) << options;
  }
  // Anything else would reach the server's start-up options: refused, naming the key.
  for (const char* bad : {"no", "off -c search_path=evil", "off\\ -c x=1", "1"}) {
    SCOPED_TRACE(bad);
    try {
      Keywords(base + ";Synchronous Commit=" + bad);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("Synchronous Commit"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace db::postgres
