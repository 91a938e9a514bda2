/*
 * Maps a parsed connection string of the OLE DB form to an OdbcConnectPlan: the ODBC connection
 * string for the driver manager, plus a description of the target for messages that holds no
 * secrets. BuildConnectPlan chooses its path by the Provider value. ODBC providers have every pair
 * except Provider written again through OdbcPair, in the order ConnectionString yields them. SQL
 * Server providers have their known keys collected, the server split into host, instance and port,
 * and a FreeTDS string rebuilt in a fixed key order. Any other provider, a missing one included,
 * raises db::Error, and every key and provider comparison ignores case.
 */
#include "database/odbc/odbc_connect_string.h"

#include <initializer_list>

#include "common/text_util.h"
#include "database/connection.h"

namespace db::odbc {
namespace {

using common::EqualsIgnoreCase;

// The size test keeps the substr within the text, so "SQLNCLI11" matches the prefix "SQLNCLI" and
// "SQL" does not.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// A linear search, case-insensitive, through the aliases of one OLE DB key.
bool KeyIsOneOf(std::string_view key, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (EqualsIgnoreCase(key, n)) return true;
  }
  return false;
}

// Only these three words switch integrated security on; "false", "no" or an empty value leave it
// off.
bool IsTrue(std::string_view v) {
  return EqualsIgnoreCase(v, "SSPI") || EqualsIgnoreCase(v, "true") || EqualsIgnoreCase(v, "yes");
}

}  // namespace

// A prefix match, so suffixed names such as "SQLOLEDB.1" or "SQLNCLI10" are accepted.
bool IsSqlServerProvider(std::string_view provider) {
  return StartsWithIgnoreCase(provider, "SQLOLEDB") || StartsWithIgnoreCase(provider, "SQLNCLI") ||
         StartsWithIgnoreCase(provider, "MSOLEDBSQL");
}

// An exact match, unlike the SQL Server check: "MSDASQL.2" is not an ODBC provider here.
bool IsOdbcProvider(std::string_view provider) {
  return EqualsIgnoreCase(provider, "ODBC") || EqualsIgnoreCase(provider, "MSDASQL") ||
         EqualsIgnoreCase(provider, "MSDASQL.1");
}

// A value gets braces when it starts or ends with a blank or holds ';', '{' or '}'; inside the
// braces every '}' is doubled, so "a}b" becomes "{a}}b}" and "{x}" becomes "{{x}}}". An empty
// value stays bare, as in "PWD=".
std::string OdbcPair(std::string_view key, std::string_view value) {
  bool brace = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  for (char c : value) {
    if (c == ';' || c == '{' || c == '}') brace = true;
  }
  std::string out(key);
  out += '=';
  if (!brace) {
    out += value;
    return out;
  }
  out += '{';
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

OdbcConnectPlan BuildConnectPlan(const ConnectionString& cs, std::string_view freetds_driver) {
  const std::string provider = cs.GetOr("Provider", "");
  OdbcConnectPlan plan;
  if (IsOdbcProvider(provider)) {
    // Pairs are joined by ';' with no separator at the end; Provider itself is left out.
    for (const auto& [key, value] : cs.pairs()) {
      if (EqualsIgnoreCase(key, "Provider")) continue;
      if (!plan.odbc_string.empty()) plan.odbc_string += ';';
      plan.odbc_string += OdbcPair(key, value);
      // Only keys that locate the server go into the target, so credentials never appear in
      // messages.
      if (KeyIsOneOf(key, {"DSN", "Driver", "Server", "Servername", "Host"})) {
        if (!plan.target.empty()) plan.target += ' ';
        plan.target += key + " '" + value + "'";
      }
    }
    // This is used when none of the locating keys was given.
    if (plan.target.empty()) plan.target = "the ODBC data source";
    return plan;
  }
  if (!IsSqlServerProvider(provider)) {
    // Also reached when there is no Provider key, because GetOr then returns "", which matches
    // neither check.
    throw Error("the provider '" + provider + "' is not served by the odbc backend");
  }

  plan.sql_server = true;
  // Later keys of the same group overwrite earlier ones, so the last one wins; 7.4 stays unless a
  // TDS_Version key appears.
  std::string server, port, database, uid, pwd, app, wsid, tds_version = "7.4";
  for (const auto& [key, value] : cs.pairs()) {
    if (KeyIsOneOf(key, {"Data Source", "Server", "Address", "Addr", "Network Address"})) {
      server = value;
    } else if (KeyIsOneOf(key, {"Initial Catalog", "Database"})) {
      database = value;
    } else if (KeyIsOneOf(key, {"User ID", "UID", "User"})) {
      uid = value;
    } else if (KeyIsOneOf(key, {"Password", "PWD"})) {
      pwd = value;
    } else if (KeyIsOneOf(key, {"Integrated Security", "Trusted_Connection"})) {
      plan.integrated = IsTrue(value);
    } else if (KeyIsOneOf(key, {"Application Name", "APP"})) {
      app = value;
    } else if (KeyIsOneOf(key, {"Workstation ID", "WSID"})) {
      wsid = value;
    } else if (KeyIsOneOf(key, {"TDS_Version", "TDS Version"})) {
      tds_version = value;
    }
  }
  // "host,port" names a port; "host\instance" stays whole for the driver.
  if (auto comma = server.find(','); comma != std::string::npos) {
    port = common::Trim(std::string_view(server).substr(comma + 1));
    server = common::Trim(std::string_view(server).substr(0, comma));
  }
  std::string host = server;
  std::string instance;
  // The instance keeps its leading backslash, so host + instance rebuilds "host\INST".
  if (auto slash = server.find('\\'); slash != std::string::npos) {
    host = server.substr(0, slash);
    instance = server.substr(slash);
  }
  // ".\INST" yields host "." and so becomes "localhost\INST".
  if (host.empty() || host == "." || EqualsIgnoreCase(host, "(local)")) host = "localhost";
  server = host + instance;

  plan.odbc_string = OdbcPair("Driver", freetds_driver);
  plan.odbc_string += ';' + OdbcPair("Server", server);
  if (!port.empty()) plan.odbc_string += ';' + OdbcPair("Port", port);
  if (!database.empty()) plan.odbc_string += ';' + OdbcPair("Database", database);
  // With integrated security, UID and PWD are left out even when they were given.
  if (plan.integrated) {
    plan.odbc_string += ";Trusted_Connection=Yes";
  } else {
    // UID and PWD are always written, even when empty, which gives "PWD=" for a blank password.
    plan.odbc_string += ';' + OdbcPair("UID", uid);
    plan.odbc_string += ';' + OdbcPair("PWD", pwd);
  }
  plan.odbc_string += ';' + OdbcPair("TDS_Version", tds_version);
  plan.odbc_string += ";ClientCharset=UTF-8";
  if (!app.empty()) plan.odbc_string += ';' + OdbcPair("APP", app);
  if (!wsid.empty()) plan.odbc_string += ';' + OdbcPair("WSID", wsid);

  // Uses the rewritten server and port, e.g. "SQL Server 'h,1500' database 'DEZ_AD'"; the user and
  // password are never added.
  plan.target = "SQL Server '" + server + (port.empty() ? "" : "," + port) + "'";
  if (!database.empty()) plan.target += " database '" + database + "'";
  return plan;
}

}  // namespace db::odbc
