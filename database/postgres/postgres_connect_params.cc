/*
 * Reads an OLE DB style connection string and builds the ordered libpq keyword/value list, plus
 * the catalog, database, server and password fields that connection messages quote. FirstOf picks
 * the first alias of a key that is present. SplitServer cuts the Data Source into host and port,
 * with CheckedPort validating the port. SynchronousCommit limits that option to a fixed set of
 * values before it joins the options keyword. MapConnectionString calls them in turn, so a bad
 * port, an unclosed bracket or an unknown synchronous_commit throws Error before any keywords are
 * returned.
 */
#include "database/postgres/postgres_connect_params.h"

#include "common/text_util.h"
#include "database/connection.h"

namespace db::postgres {
namespace {

// Keys are tried in the order given, and the first one present wins, trimmed; with none present
// the result is empty.
std::string FirstOf(const ConnectionString& cs, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto v = cs.Get(key)) return common::Trim(*v);
  }
  return {};
}

// The comparison ignores case, so "Yes" and "TRUE" count; any other value, including "false" or
// empty, means a password from the string may be sent.
bool IsTrue(std::string_view v) {
  return common::EqualsIgnoreCase(v, "SSPI") || common::EqualsIgnoreCase(v, "true") ||
         common::EqualsIgnoreCase(v, "yes");
}

// Requiring one to five digits before parsing rejects signs, blanks and "54x", and keeps ParseInt
// away from numbers too long to fit. The number is printed again, so "05432" becomes "5432".
std::string CheckedPort(std::string_view source, std::string_view port) {
  long long n = 0;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos ||
      !common::ParseInt(port, n) || n < 1 || n > 65535) {
    throw Error("the Data Source \"" + std::string(source) + "\" has no valid port \"" +
                std::string(port) + "\": write host or host:port with a port from 1 to 65535");
  }
  return std::to_string(n);
}

// Splits a Data Source into host and port (empty when not given).
std::pair<std::string, std::string> SplitServer(const std::string& source) {
  // An empty pair makes MapConnectionString send neither host nor port.
  if (source.empty() || source == "." || common::EqualsIgnoreCase(source, "(local)")) return {};
  if (source[0] == '/') return {source, ""};  // a socket folder
  if (source[0] == '[') {                     // "[::1]" or "[::1]:5432"
    size_t close = source.find(']');
    if (close == std::string::npos) {
      throw Error("the Data Source \"" + source + "\" opens \"[\" without closing it");
    }
    std::string host = source.substr(1, close - 1);
    std::string rest = source.substr(close + 1);
    if (rest.empty()) return {host, ""};
    // After "]" a ':' or ',' introduces the port; "[::1]:" leaves an empty port, which CheckedPort
    // rejects.
    if (rest[0] != ':' && rest[0] != ',') {
      throw Error("the Data Source \"" + source + "\" has text after \"]\" that is no port");
    }
    return {host, CheckedPort(source, rest.substr(1))};
  }
  // A comma is checked before colons, so "fe80::1,5433" gives host "fe80::1" and port "5433", both
  // trimmed.
  size_t comma = source.find(',');
  if (comma != std::string::npos) {
    return {common::Trim(source.substr(0, comma)),
            CheckedPort(source, common::Trim(source.substr(comma + 1)))};
  }
  size_t colon = source.find(':');
  // Only a single colon is read as host:port; "fe80::1" has two and stays whole.
  if (colon != std::string::npos && source.find(':', colon + 1) == std::string::npos) {
    return {source.substr(0, colon), CheckedPort(source, source.substr(colon + 1))};
  }
  return {source, ""};  // a name, or an IPv6 address without brackets
}

// The session's synchronous_commit from "Synchronous Commit=": one of the server's values
// (case ignored), so that nothing else reaches the server's start-up options. Empty when the
// string has none: the server's (or the database's, the role's) own setting applies.
std::string SynchronousCommit(const ConnectionString& cs) {
  const std::string value = FirstOf(cs, {"Synchronous Commit", "synchronous_commit"});
  if (value.empty()) return {};
  for (const char* allowed : {"on", "off", "local", "remote_write", "remote_apply"}) {
    if (common::EqualsIgnoreCase(value, allowed)) return allowed;
  }
  throw Error("the connection string's Synchronous Commit \"" + value +
              "\" is none of on, off, local, remote_write, remote_apply");
}

}  // namespace

ConnectParams MapConnectionString(const ConnectionString& cs, int connect_timeout_s) {
  ConnectParams p;
  const std::string source = FirstOf(cs, {"Data Source", "Server", "Address"});
  auto [host, port] = SplitServer(source);
  if (!host.empty()) p.keywords.emplace_back("host", host);
  if (!port.empty()) p.keywords.emplace_back("port", port);
  // Only host and port go into server, so messages built from it carry no credentials.
  p.server = host.empty() ? "the local server" : host;
  if (!port.empty()) p.server += ":" + port;

  p.catalog = FirstOf(cs, {"Initial Catalog", "Database"});
  p.database = p.catalog.empty() || common::EqualsIgnoreCase(p.catalog, "master")
                   ? "postgres"
                   : common::ToLowerAscii(p.catalog);
  // The default catalog is filled in after database was derived, so messages about an unnamed
  // catalog say "master" while libpq gets "postgres".
  if (p.catalog.empty()) p.catalog = "master";
  p.keywords.emplace_back("dbname", p.database);

  const std::string user = FirstOf(cs, {"User ID", "UID", "User"});
  if (!user.empty()) p.keywords.emplace_back("user", user);
  const bool integrated = IsTrue(FirstOf(cs, {"Integrated Security", "Trusted_Connection"}));
  if (!integrated) {
    // Not trimmed: blanks may belong to a password.
    std::optional<std::string> password = cs.Get("Password");
    // PWD is read only when there is no Password key at all, so "Password=;PWD=x" sends no
    // password.
    if (!password) password = cs.Get("PWD");
    if (password && !password->empty()) {
      p.password = *password;
      p.keywords.emplace_back("password", p.password);
    }
  }
  // Zero or a negative time-out falls back to 15 seconds.
  p.keywords.emplace_back("connect_timeout",
                          std::to_string(connect_timeout_s > 0 ? connect_timeout_s : 15));
  p.keywords.emplace_back("client_encoding", "UTF8");
  const std::string synchronous_commit = SynchronousCommit(cs);
  // DateStyle, IntervalStyle and search_path are always set; the read-only and synchronous_commit
  // settings are appended only when asked for, e.g. "Synchronous Commit=OFF" adds " -c
  // synchronous_commit=off".
  p.keywords.emplace_back(
      "options",
      std::string("-c DateStyle=ISO,YMD -c IntervalStyle=postgres -c search_path=public") +
          (cs.ReadOnly() ? " -c default_transaction_read_only=on" : "") +
          (synchronous_commit.empty() ? "" : " -c synchronous_commit=" + synchronous_commit));
  p.keywords.emplace_back("fallback_application_name", "workshop");
  return p;
}

}  // namespace db::postgres
