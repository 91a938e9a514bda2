// Turns a connection string of the OLE DB form into the ODBC connection string the driver
// manager takes.
//
// SQL Server providers ("SQLOLEDB", "SQLOLEDB.1", "SQLNCLI*", "MSOLEDBSQL*") go to the FreeTDS
// driver:
//   Data Source (Server, Address)   -> Server; "host\instance" kept (the driver asks the
//                                      server's browser for the port), "host,port" -> Server
//                                      and Port; "(local)", "." and empty -> localhost
//   Initial Catalog (Database)      -> Database
//   User ID (UID) / Password (PWD)  -> UID / PWD
//   Integrated Security=SSPI|true|yes -> Trusted_Connection=Yes (a Kerberos login; user and
//                                      password are not sent, as the OLE DB provider does)
//   Application Name / Workstation ID -> APP / WSID
//   TDS_Version                     -> TDS_Version (default 7.4), ClientCharset=UTF-8
// Other OLE DB keys (Persist Security Info, ...) have no meaning here and are dropped.
//
// "Provider=ODBC" hands every other pair over unchanged ("DSN=..", "Driver=..", any key the
// driver knows), so any ODBC data source can be reached.
//
// Values that contain ";", "{", "}" or surrounding blanks are written in braces.
#pragma once

#include <string>
#include <string_view>

#include "database/connection_string.h"

namespace db::odbc {

struct OdbcConnectPlan {
  std::string odbc_string;  // for SQLDriverConnect; holds the password
  bool sql_server = false;  // FreeTDS / SQL Server rules apply
  bool integrated = false;  // a trusted (Kerberos) login was asked for
  std::string target;       // "SQL Server 'host' database 'DEZ_AD'" for messages, no secrets
};

bool IsSqlServerProvider(std::string_view provider);
bool IsOdbcProvider(std::string_view provider);

// `freetds_driver` is the driver's registered name or its library path. Throws db::Error for
// a provider this backend does not serve.
OdbcConnectPlan BuildConnectPlan(const ConnectionString& cs, std::string_view freetds_driver);

// One "key=value" pair in ODBC syntax, the value braced when it needs to be.
std::string OdbcPair(std::string_view key, std::string_view value);

}  // namespace db::odbc
