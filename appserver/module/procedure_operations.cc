/*
 * Maps remote operation names to stored-procedure calls and runs them on the module's database
 * connection. FindProcOperation picks an entry from a fixed table by name. RunProcOperation turns
 * the client's arguments into typed input parameters, appends the single output parameter last and
 * converts whatever the procedure leaves there into a variant. Each output value is remembered per
 * operation in the module state and sent back as the next call's input value. Any exception along
 * the way is swallowed and replaced by the entry's fallback value.
 */
#include "appserver/module/procedure_operations.h"

#include <exception>

#include "common/text_util.h"

namespace appserver {

namespace {

using db::Direction;

// The same parameter name appears with two declared lengths; each entry uses the length that suits
// its procedure, and that length becomes the parameter's size.
constexpr ProcInputDef kFwzh20{"@as_fwzh", "varchar", 20};
constexpr ProcInputDef kFwzh10{"@as_fwzh", "varchar", 10};
constexpr ProcInputDef kFc{"@as_fc", "varchar", 2};
constexpr ProcInputDef kBm{"@as_bm", "varchar", 50};
constexpr ProcInputDef kCzy{"@as_czy", "varchar", 20};

// Text output passed in and out with no preset, so its input value is the result remembered from
// the previous call.
ProcOutputDef TextOut(std::string_view name, int size) {
  return {name, "varchar", size, Direction::kInOut, std::nullopt};
}
// Integer output; its size is 0 because int parameters carry no length.
ProcOutputDef IntOut(std::string_view name) {
  return {name, "int", 0, Direction::kInOut, std::nullopt};
}

// Built once on the first call as a function-local static and never changed afterwards, so the
// pointers and spans that FindProcOperation and ProcOperations hand out stay valid for the life of
// the program.
const std::vector<ProcOperationDef>& Table() {
  static const std::vector<ProcOperationDef> table = {
      // Document numbers.
      {"GetZyh",
       "psGetZDZYH",
       {kFwzh20, kFc, kBm, {"@as_wtsh", "varchar", 10}},
       TextOut("@ret_Zdzyh", 24),
       Fallback::kEmptyText},
      {"GetXsdh", "psGetXSDH", {kFwzh20, kFc, kBm}, TextOut("@ret_xsdh", 10), Fallback::kEmptyText},
      {"GetZkdh", "psGetZkdh", {kFwzh20, kFc, kBm}, TextOut("@ret_zkdh", 10), Fallback::kEmptyText},
      {"GetPddh", "psGetPDDH", {kFwzh20, kFc, kBm}, TextOut("@ret_pddh", 10), Fallback::kEmptyText},
      {"GetTjh", "psGetTjh", {kFwzh20, kFc, kBm}, IntOut("@ret_tjh"), Fallback::kEmptyText},
      {"GetDdh", "psGetZDDDH", {kFwzh20, kFc}, TextOut("@ret_Zdddh", 10), Fallback::kEmptyText},
      {"GetJjjcdh",
       "psGetJjjcdh",
       {kFwzh20, kFc, kBm},
       TextOut("@ret_Jjjcdh", 10),
       Fallback::kEmptyText},
      {"GetBsdh", "psGetBsdh", {kFwzh20, kFc, kBm}, TextOut("@ret_bsdh", 10), Fallback::kEmptyText},
      {"GetDbdh", "psGetDbdh", {kFwzh20, kFc, kBm}, TextOut("@ret_dbdh", 10), Fallback::kEmptyText},
      // Inventory.
      {"Xtqy",
       "psXtqy",
       {kFwzh20, kFc, {"@as_delkc", "varchar", 1}},
       IntOut("@ret_val"),
       Fallback::kInt2},
      {"Zkc",
       "psZkc",
       {kFwzh20, kFc, {"@as_cldl", "varchar", 20}},
       ProcOutputDef{"@ret_val", "int", 0, Direction::kIn, std::nullopt},
       Fallback::kInt2},
      {"Pdcxzt",
       "psPdcxzt",
       {kFwzh20, kFc, {"@as_pddh", "varchar", 10}, {"@as_pdzt", "varchar", 1}, kCzy},
       ProcOutputDef{"@ret_val", "int", 0, Direction::kInOut, 99},
       Fallback::kInt2},
      {"Pdsh",
       "psPdsh",
       {kFwzh20, kFc, {"@as_pddh", "varchar", 10}, {"@as_pdr", "varchar", 20}, kCzy},
       IntOut("@ret_val"),
       Fallback::kInt2},
      {"Bssh",
       "psBssh",
       {kFwzh20, kFc, {"@as_Bsdh", "varchar", 10}, {"@as_bsr", "varchar", 20}, kCzy},
       IntOut("@ret_val"),
       Fallback::kInt2},
      {"Bscxzt",
       "psBscxzt",
       {kFwzh20, kFc, {"@as_bsdh", "varchar", 10}, kCzy},
       IntOut("@ret_val"),
       Fallback::kInt2},
      {"Ycsh",
       "psMycsh",
       {kFwzh10,
        kFc,
        {"@stableName", "varchar", 7},
        {"@nextTableName", "varchar", 7},
        {"@cshEndDay", "varchar", 8}},
       TextOut("@ret_val", 1),
       Fallback::kInt2},
      {"Jgtz",
       "psJgtz",
       {kFwzh20,
        kFc,
        {"@as_pps", "varchar", 1},
        {"@as_cldl", "varchar", 20},
        {"@as_ckjjz", "varchar", 20},
        {"@as_ckjbl", "varchar", 40},
        {"@as_xsjjz", "varchar", 20},
        {"@as_xsjbl", "varchar", 40},
        {"@as_ckjstart", "varchar", 40},
        {"@as_ckjend", "varchar", 40},
        kCzy},
       IntOut("@ret_val"),
       Fallback::kInt2},
      {"SetKzs",
       "psSetKzs",
       {kFwzh20, kFc, {"@as_qjh", "varchar", 10}},
       TextOut("@ret_val", 10),
       Fallback::kInt0},
      // Sales, reminders, bookings, branches.
      {"pjxs2jzxs",
       "ps2jzxs",
       {kFwzh20,
        {"@as_zc", "varchar", 2},
        kFc,
        {"@as_ddh", "varchar", 10},
        {"@as_xsdh", "varchar", 10},
        kCzy,
        {"@as_yxhb", "varchar", 1}},
       IntOut("@ret_val"),
       Fallback::kInt2},
      {"TX",
       "psGetNewTX",
       {{"@fwzh", "varchar", 10}, {"@fc", "varchar", 2}},
       TextOut("@ret_val", 10),
       Fallback::kInt0},
      {"tstx",
       "psGetSrTX",
       {{"@fwzh", "varchar", 10},
        {"@fc", "varchar", 2},
        {"@srrq", "varchar", 8},
        {"@khzy", "varchar", 20}},
       TextOut("@ret_val", 10),
       Fallback::kInt0},
      {"Yyjxs",
       "psYyjxs",
       {kFwzh10, kFc, {"@as_xsdh", "varchar", 10}, {"@as_qjh", "varchar", 10}, kCzy},
       TextOut("@ret_val", 10),
       Fallback::kInt0},
      {"Yykzqx",
       "psYykzqx",
       {kFwzh10, kFc, {"@as_wtsh", "varchar", 10}, {"@as_yydh", "varchar", 10}},
       TextOut("@ret_val", 10),
       Fallback::kInt0},
      {"SetYhk", "psSetYhk", {kFwzh20, kFc}, TextOut("@ret_val", 1), Fallback::kInt0},
      {"CreateFC",
       "psCreateFc",
       {kFwzh20,
        kFc,
        {"@an_dlbz", "int", 0},
        {"@as_czydm", "varchar", 6},
        {"@as_czymc", "varchar", 20},
        {"@as_czymm", "varchar", 50},
        {"@an_pjmsbz", "int", 0}},
       std::nullopt,
       Fallback::kFalseText},
  };
  return table;
}

// An argument as the parameter's value: text as received, or a 32-bit integer.
db::Value ArgumentValue(const ProcInputDef& in, const remote::Variant& arg) {
  // Integer parameters accept several variant kinds and always end up as a 32-bit int.
  if (in.type == "int") {
    if (arg.kind() == remote::VariantKind::kInt32) return db::Value(static_cast<int>(arg.as_int()));
    // A boolean true becomes -1 and false becomes 0.
    if (arg.kind() == remote::VariantKind::kBool) return db::Value(arg.as_bool() ? -1 : 0);
    long long n = 0;
    // A double is truncated toward zero by the cast, so 3.9 gives 3.
    if (arg.kind() == remote::VariantKind::kDouble)
      return db::Value(static_cast<int>(arg.as_double()));
    // Any other kind goes through its text form: "42" gives 42, while "3000000000" fails the range
    // check and throws, which RunProcOperation turns into the fallback.
    if (!common::ParseInt(arg.ToText(), n) || n < INT32_MIN || n > INT32_MAX) {
      throw db::Error("argument for " + std::string(in.param) + " is not a 32-bit integer");
    }
    return db::Value(static_cast<int>(n));
  }
  // A text parameter keeps a null argument as a database NULL; any other kind is sent as its text
  // form.
  if (arg.is_null()) return db::Value();
  return db::Value(arg.ToText());
}

}  // namespace

std::span<const ProcOperationDef> ProcOperations() {
  return Table();
}

// Linear scan with ASCII case ignored; returns the first matching entry, or null when none
// matches.
const ProcOperationDef* FindProcOperation(std::string_view operation) {
  for (const auto& def : Table()) {
    if (common::EqualsIgnoreCase(def.operation, operation)) return &def;
  }
  return nullptr;
}

// kFalseText leaves the switch for the shared final return, which also covers any value outside
// the enumerators.
remote::Variant FallbackValue(Fallback f) {
  switch (f) {
    case Fallback::kEmptyText:
      return remote::Variant("");
    case Fallback::kInt0:
      return remote::Variant(int32_t{0});
    case Fallback::kInt2:
      return remote::Variant(int32_t{2});
    case Fallback::kFalseText:
      break;
  }
  return remote::Variant("FALSE");
}

// Decimal values reach the final return as their text form; integers are narrowed to 32 bits by
// the cast.
remote::Variant ToVariant(const db::Value& v) {
  switch (v.kind()) {
    case db::ValueKind::kNull:
      return remote::Variant::MakeNull();
    case db::ValueKind::kBool:
      return remote::Variant(v.as_bool());
    case db::ValueKind::kInt:
      return remote::Variant(static_cast<int32_t>(v.as_int()));
    case db::ValueKind::kReal:
      return remote::Variant(v.as_real());
    case db::ValueKind::kDateTime:
      return remote::Variant(v.as_datetime());
    case db::ValueKind::kBytes:
      return remote::Variant(v.as_bytes());
    case db::ValueKind::kText:
      return remote::Variant(v.as_text());
    case db::ValueKind::kDecimal:
      break;
  }
  return remote::Variant(v.ToText());
}

remote::Variant RunProcOperation(ModuleState& state, const ProcOperationDef& def,
                                 const std::vector<remote::Variant>& args) {
  try {
    std::vector<db::ProcParam> params;
    params.reserve(def.inputs.size() + 1);
    // Inputs are filled by position. Arguments beyond the declared inputs are ignored, and a
    // missing one is replaced by a default-constructed variant.
    for (size_t i = 0; i < def.inputs.size(); ++i) {
      const ProcInputDef& in = def.inputs[i];
      const remote::Variant& arg = i < args.size() ? args[i] : remote::Variant();
      params.push_back(db::ProcParam{std::string(in.param), db::Direction::kIn,
                                     std::string(in.type), in.size, ArgumentValue(in, arg)});
    }
    if (def.output) {
      const ProcOutputDef& out = *def.output;
      db::Value input;  // input-only outputs (Zkc) are never set
      // A preset takes priority over the remembered result, so Pdcxzt sends 99 on every call.
      if (out.preset) {
        input = db::Value(*out.preset);
      } else if (out.direction != db::Direction::kIn) {
        auto it = state.last_outputs.find(def.operation);
        if (it != state.last_outputs.end()) input = it->second;
      }
      // The output goes last so that params.back() refers to it after the call.
      params.push_back(db::ProcParam{std::string(out.param), out.direction, std::string(out.type),
                                     out.size, std::move(input)});
    }
    // The output value is read back from params afterwards; the returned integer is the
    // procedure's status.
    const int status = state.Con().CallProcedure(def.procedure, params);
    // CreateFC has no output, so its answer comes from the status alone: 0 gives "TRUE", anything
    // else "FALSE".
    if (!def.output) return remote::Variant(status == 0 ? "TRUE" : "FALSE");
    const db::Value& result = params.back().value;
    // The result is stored before conversion, so even a result that then fails to parse is
    // replayed on the next call.
    state.last_outputs[std::string(def.operation)] = result;
    // An int output that comes back as text, such as "7", is parsed and returned as the integer 7;
    // unparsable text throws and leads to the fallback.
    if (def.output->type == "int" && result.kind() == db::ValueKind::kText) {
      long long n = 0;
      if (!common::ParseInt(result.as_text(), n)) throw db::Error("output is not an integer");
      return remote::Variant(static_cast<int32_t>(n));
    }
    return ToVariant(result);
  } catch (const std::exception&) {
    return FallbackValue(def.fallback);
  }
}

}  // namespace appserver
