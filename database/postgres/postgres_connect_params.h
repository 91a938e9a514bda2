// Turns a connection string of the OLE DB form into the keywords libpq connects with.
//
//   Provider=PostgreSQL;Data Source=db.example:5433;Initial Catalog=DEZ_AD;User ID=u;Password=p
//
//   Data Source (Server, Address)  -> host and port: "host", "host:port", "host,port",
//                                     "[v6 address]:port"; a value starting with "/" is the
//                                     folder of the server's socket; "(local)", "." and empty
//                                     leave the host to libpq (the local socket)
//   Initial Catalog (Database)     -> dbname, in ASCII lower case ("DEZ_AD" -> "dez_ad");
//                                     empty or "master" -> the server's "postgres" database
//   User ID (UID)                  -> user
//   Password (PWD)                 -> password, handed to libpq as a parameter only
//   Integrated Security=SSPI|true|yes -> no password from the string: libpq's own methods
//                                     (socket peer, ~/.pgpass, PGPASSWORD) authenticate
//   the connect time-out           -> connect_timeout (15 s when not given)
//   Mode=Read                      -> default_transaction_read_only=on: every write refused
//   Synchronous Commit=on|off|local|remote_write|remote_apply
//                                  -> the session's synchronous_commit (off: a commit returns
//                                     before its WAL is on disk; a server crash may lose the
//                                     last commits, never half of one); absent: the server's
//                                     setting. Another value throws db::Error.
// Every connection speaks UTF-8 with ISO dates, and finds tables in schema "public" only. Other OLE
// DB keys have no meaning here and are dropped. Throws db::Error for a port that is not a number
// from 1 to 65535.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "database/connection_string.h"

namespace db::postgres {

struct ConnectParams {
  // libpq keyword/value pairs (PQconnectdbParams); holds the password.
  std::vector<std::pair<std::string, std::string>> keywords;
  std::string catalog;   // the database as the string names it ("DEZ_AD")
  std::string database;  // its PostgreSQL name ("dez_ad")
  std::string server;    // "host:port" for messages, no secrets
  std::string password;  // empty when none is sent (to mask it in messages)
};

ConnectParams MapConnectionString(const ConnectionString& cs, int connect_timeout_s);

}  // namespace db::postgres
