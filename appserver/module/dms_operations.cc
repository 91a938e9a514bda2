/*
 * Binds each slot of the operation table to a handler. RegisterDmsOperations walks OperationSlots
 * and asks OperationFor for a lambda that converts the in values and calls the matching login,
 * claim, SQL, time or stored-procedure function. Handlers keep a raw pointer to the module state.
 */
#include "appserver/module/dms_operations.h"

#include <stdexcept>

#include "appserver/module/claim_lookup.h"
#include "appserver/module/dms_identity.h"
#include "appserver/module/login_operations.h"
#include "appserver/module/procedure_operations.h"
#include "appserver/module/remote_sql.h"
#include "appserver/module/server_time.h"

namespace appserver {

namespace {

using remote::Variant;
using Args = std::vector<Variant>;

// in.at throws std::out_of_range when the client sent fewer values than the handler reads.
std::string Text(const Args& in, size_t i) {
  return in.at(i).ToText();
}

remote::Operation OperationFor(std::string_view name, ModuleState& state) {
  ModuleState* s = &state;
  if (name == "LoginSystem") {
    return [s](const Args& in, Args& out) {
      out[0] = LoginSystem(*s, Text(in, 0), Text(in, 1), Text(in, 2));
    };
  }
  if (name == "NewLoginSystem") {
    return [s](const Args& in, Args& out) {
      out[0] = NewLoginSystem(*s, Text(in, 0), Text(in, 1), Text(in, 2), Text(in, 3));
    };
  }
  if (name == "GetCzyGn") {
    // Answers an empty Variant without touching the database.
    return [](const Args&, Args& out) { out[0] = Variant(); };
  }
  if (name == "GetServerDatetime") {
    return [s](const Args&, Args& out) { out[0] = GetServerDatetime(*s); };
  }
  if (name == "AddCzrz") {
    return [s](const Args& in, Args&) {
      AddCzrz(*s, Text(in, 0), Text(in, 1), Text(in, 2), Text(in, 3), Text(in, 4), Text(in, 5));
    };
  }
  if (name == "ChangeCzymm") {
    return [s](const Args& in, Args& out) {
      out[0] = ChangeCzymm(*s, Text(in, 0), Text(in, 1), Text(in, 2), Text(in, 3));
    };
  }
  if (name == "GetGzdResult" || name == "GetSbdResult") {
    const ClaimKind kind = name == "GetGzdResult" ? ClaimKind::kGzd : ClaimKind::kSbd;
    return [s, kind](const Args& in, Args& out) {
      // Replaces the whole out vector with ClaimLookup's column values plus retVal.
      out = ClaimLookup(*s, kind, Text(in, 0), Text(in, 1), Text(in, 2));
    };
  }
  if (name == "ExcSql") {
    return [s](const Args& in, Args& out) { out[0] = ExcSql(*s, Text(in, 0)); };
  }
  if (name == "ExeSql") {
    // ExeSql gets its argument as the Variant itself, because it carries a batch packet rather
    // than text.
    return [s](const Args& in, Args& out) { out[0] = ExeSql(*s, in.at(0)); };
  }
  // Names not handled above fall to the procedure table, so an explicit name wins over a procedure
  // entry of the same name.
  if (const ProcOperationDef* def = FindProcOperation(name)) {
    return [s, def](const Args& in, Args& out) { out[0] = RunProcOperation(*s, *def, in); };
  }
  // Thrown during registration, so every name in the slot table must resolve here or the module
  // cannot be set up.
  throw std::logic_error("no implementation for operation " + std::string(name));
}

}  // namespace

void RegisterDmsOperations(remote::Module& module, ModuleState& state) {
  for (const OperationSlot& slot : OperationSlots()) {
    module.RegisterOperation(
        remote::OperationInfo{std::string(slot.name), slot.dispid, slot.in_count, slot.out_count},
        OperationFor(slot.name, state));
  }
}

}  // namespace appserver
