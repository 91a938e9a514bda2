// Creating the reference databases from the schema data.
#include <algorithm>
#include <cctype>
#include <string>

#include "common/text_util.h"
#include "database/connection_string.h"
#include "database/reference/procedure_call.h"
#include "database/reference/reference.h"
#include "database/reference/schema_objects.h"
#include "database/reference/update_stamp.h"

namespace db::reference {
namespace {

unsigned MaskOf(DatabaseKind kind) {
  switch (kind) {
    case DatabaseKind::kStation:
      return internal::kStationMask;
    case DatabaseKind::kCentral:
      return internal::kCentralMask;
    case DatabaseKind::kAfterSales:
      return internal::kAfterSalesMask;
  }
  return 0;
}

std::span<const internal::SchemaObject> ObjectsOf(DatabaseKind kind) {
  return kind == DatabaseKind::kAfterSales ? internal::AfterSalesSchemaObjects()
                                           : internal::RepairSchemaObjects();
}

std::string Lower(std::string_view s) {
  return common::ToLowerAscii(s);
}

bool IsValidDatabaseName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  // The name becomes part of a "create database" statement: letters (also non-ASCII ones),
  // digits and "_" only.
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; });
}

}  // namespace

std::string_view DatabaseKindName(DatabaseKind kind) {
  switch (kind) {
    case DatabaseKind::kStation:
      return "station";
    case DatabaseKind::kCentral:
      return "central";
    case DatabaseKind::kAfterSales:
      return "aftersales";
  }
  return "";
}

std::optional<DatabaseKind> ParseDatabaseKind(std::string_view text) {
  std::string t = Lower(text);
  if (t == "station") return DatabaseKind::kStation;
  if (t == "central") return DatabaseKind::kCentral;
  if (t == "aftersales" || t == "after-sales") return DatabaseKind::kAfterSales;
  return std::nullopt;
}

std::vector<std::string> SchemaTableNames(DatabaseKind kind) {
  std::vector<std::string> names;
  for (const auto& obj : ObjectsOf(kind)) {
    if ((obj.kinds & MaskOf(kind)) && !obj.view) names.emplace_back(obj.name);
  }
  return names;
}

std::vector<std::string> SchemaViewNames(DatabaseKind kind) {
  std::vector<std::string> names;
  for (const auto& obj : ObjectsOf(kind)) {
    if ((obj.kinds & MaskOf(kind)) && obj.view) names.emplace_back(obj.name);
  }
  return names;
}

void CreateSchema(Connection& con, DatabaseKind kind) {
  // One transaction: all of the schema or nothing, and one sync instead of one per statement.
  internal::WriteScope scope(con);
  internal::PrepareUpdateStamps(con);
  for (const auto& obj : ObjectsOf(kind)) {
    if (!(obj.kinds & MaskOf(kind))) continue;
    try {
      con.Execute(obj.sql);
      if (!obj.view && std::string_view(obj.sql).find("UpdateRQ") != std::string_view::npos) {
        internal::InstallUpdateStamp(con, obj.name, obj.sql);
      }
    } catch (const Error& e) {
      throw Error(std::string("creating ") + (obj.view ? "view " : "table ") + obj.name +
                  " failed: " + e.what());
    }
  }
  if (kind != DatabaseKind::kAfterSales) {
    for (const auto& index : internal::RepairSchemaIndexes()) {
      if (!(index.kinds & MaskOf(kind))) continue;
      try {
        con.Execute(index.sql);
      } catch (const Error& e) {
        throw Error(std::string("creating an index of table ") + index.table +
                    " failed: " + e.what());
      }
    }
  }
  scope.Commit();
}

void CreateReferenceDatabase(const std::string& server_connection_string, const std::string& name,
                             DatabaseKind kind) {
  if (!IsValidDatabaseName(name)) {
    throw Error("invalid database name \"" + name + "\": use letters, digits and \"_\" only");
  }
  // The server connection must not point at the database that is about to exist.
  ConnectionString cs = ConnectionString::Parse(server_connection_string);
  std::string server;
  for (const auto& [key, value] : cs.pairs()) {
    if (Lower(key) == "initial catalog" || Lower(key) == "database") continue;
    server += key + "=" + value + ";";
  }
  // A PostgreSQL session always runs inside some database: the server's maintenance
  // database "postgres" stands for the server (libpq would pick the user's name instead).
  const bool postgres = Lower(common::Trim(cs.GetOr("Provider", ""))) == "postgresql";
  const std::string server_session = postgres ? server + "Initial Catalog=postgres;" : server;
  {
    auto con = Connection::Open(server_session);
    con->Execute("create database " + name);
  }
  try {
    auto con = Connection::Open(server + "Initial Catalog=" + name + ";");
    CreateSchema(*con, kind);
  } catch (const Error&) {
    // Leave no empty database behind that a later attempt would trip over. The connection
    // to it is closed by now (PostgreSQL refuses to drop a database in use).
    try {
      Connection::Open(server_session)->Execute("drop database " + name);
    } catch (const Error&) {
    }
    throw;
  }
}

}  // namespace db::reference
