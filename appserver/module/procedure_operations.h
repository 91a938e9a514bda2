// The stored-procedure operations of DMSRemoteServer: document numbers, stock steps, sales,
// reminders, bookings and branch set-up.
//
// Each operation calls one database procedure with its return status first, then its input
// parameters by position (the operation's arguments as received, as nullable text of the
// declared length, or integers where declared), then one output parameter. The output's
// input value is the previous call's result on the same module (NULL on the first call),
// except Pdcxzt, which presets it to 99, and Zkc, whose @ret_val is input-only and never set.
// The result is the output's value (text, integer or null variant); any failure returns the
// operation's fallback, logs nothing and raises nothing. CreateFC instead answers "TRUE"
// when psCreateFc's return status is 0 and "FALSE" otherwise or on any error.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "appserver/module/module_state.h"
#include "remote/variant.h"

namespace appserver {

struct ProcInputDef {
  std::string_view param;  // "@as_fwzh"
  std::string_view type;   // "varchar" or "int"
  int size;
};

struct ProcOutputDef {
  std::string_view param;  // "@ret_val"
  std::string_view type;   // "varchar" or "int"
  int size;
  db::Direction direction;
  std::optional<int> preset;  // value set before every call (Pdcxzt: 99)
};

enum class Fallback { kEmptyText, kInt0, kInt2, kFalseText };

struct ProcOperationDef {
  std::string_view operation;  // IDMSRemoteServer name
  std::string_view procedure;
  std::vector<ProcInputDef> inputs;     // one per argument, in argument order
  std::optional<ProcOutputDef> output;  // none: CreateFC (result from the return status)
  Fallback fallback;
};

// Every stored-procedure operation, including CreateFC.
std::span<const ProcOperationDef> ProcOperations();
const ProcOperationDef* FindProcOperation(std::string_view operation);

remote::Variant FallbackValue(Fallback f);

// Runs `def` with the arguments (one per input) on the module.
remote::Variant RunProcOperation(ModuleState& state, const ProcOperationDef& def,
                                 const std::vector<remote::Variant>& args);

// db::Value to the variant a client receives (NULL -> null, integers -> 32-bit integer).
remote::Variant ToVariant(const db::Value& v);

}  // namespace appserver
