// Stored procedures of the embedded backend.
//
// On SQL Server the procedures live in the database. The embedded backend has none of its
// own: the reference databases (database/reference/) register C++ implementations here, and
// both Connection::CallProcedure and the T-SQL "exec name 'a','b'" dispatch to them by name
// (ASCII case ignored). The implementation receives the calling connection (it runs inside
// the caller's transaction, if any) and the parameters by position; it sets out and in-out
// values and returns the integer return status. Errors are thrown as db::Error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"

namespace db {

using ProcedureFn = std::function<int(Connection& con, std::vector<ProcParam>& params)>;

// Describes a parameter the procedure expects, for "exec" with positional literals.
struct ProcParamSpec {
  std::string name;  // "@fwzh"
  Direction direction = Direction::kIn;
  std::string type = "varchar";
  int size = 0;
};

struct ProcedureDef {
  std::string name;
  std::vector<ProcParamSpec> params;
  ProcedureFn fn;
};

// Process-wide registry. Registering a name again replaces the earlier definition.
void RegisterProcedure(ProcedureDef def);
// Null when no procedure of that name is registered.
const ProcedureDef* FindProcedure(std::string_view name);
// The procedure's own name in a call's name: "dbo.[psGetXSDH]" gives "psGetXSDH".
std::string_view BareProcedureName(std::string_view name);
// Removes every registration (tests of "database without the procedures").
void ClearProcedures();
// The names of the registered procedures, as registered (the catalogue lists them).
std::vector<std::string> RegisteredProcedureNames();

}  // namespace db
