// The procedure catalogue: names and parameter lists exactly as the application server and
// the upload service call them, each bound to its implementation.
#include <vector>

#include "database/procedures.h"
#include "database/reference/procedures_impl.h"
#include "database/reference/reference.h"

namespace db::reference {
namespace {

using internal::ProcedureCall;
using Impl = int (*)(ProcedureCall&);

// Builds an input parameter spec whose size is the declared length, such as 20 for "@as_fwzh"; the
// type defaults to "varchar".
ProcParamSpec In(const char* name, int size, const char* type = "varchar") {
  return {name, Direction::kIn, type, size};
}
ProcParamSpec InOut(const char* name, int size, const char* type = "varchar") {
  return {name, Direction::kInOut, type, size};
}
// Int parameters carry size 0 because only the type names them, as with "@an_dlbz" in psCreateFc.
ProcParamSpec IntIn(const char* name) {
  return {name, Direction::kIn, "int", 0};
}
ProcParamSpec IntInOut(const char* name) {
  return {name, Direction::kInOut, "int", 0};
}

// Pairs a procedure's name and parameter list with the function that implements it; def.fn stays
// null here and is filled in only by RegisterRepairProcedures.
struct Entry {
  ProcedureDef def;  // fn empty; bound at registration
  Impl impl;
};

// Built once on first use by the static local and never changed after that, so
// RegisterRepairProcedures and RepairProcedureNames see the same entries in the same order, and
// pointers into the vector stay valid for the rest of the program.
const std::vector<Entry>& Catalogue() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> e;
    auto add = [&e](const char* name, std::vector<ProcParamSpec> params, Impl impl) {
      e.push_back({ProcedureDef{name, std::move(params), nullptr}, impl});
    };
    // Shared specs reused across entries; most procedures declare the station number as 20
    // characters, while psMycsh, psYyjxs and psYykzqx take the 10-character form.
    const auto fwzh20 = In("@as_fwzh", 20);
    const auto fwzh10 = In("@as_fwzh", 10);
    const auto fc = In("@as_fc", 2);
    const auto bm = In("@as_bm", 50);

    // Login records.
    add("psAddCzrz",
        {fwzh20, In("@as_czydm", 10), In("@as_czymc", 20), In("@as_dlsj", 14), In("@as_pcname", 50),
         In("@as_bbh", 20), fc},
        internal::psAddCzrz);

    // Document numbers.
    add("psGetZDZYH", {fwzh20, fc, bm, In("@as_wtsh", 10), InOut("@ret_Zdzyh", 24)},
        internal::psGetZDZYH);
    add("psGetXSDH", {fwzh20, fc, bm, InOut("@ret_xsdh", 10)}, internal::psGetXSDH);
    add("psGetZkdh", {fwzh20, fc, bm, InOut("@ret_zkdh", 10)}, internal::psGetZkdh);
    add("psGetPDDH", {fwzh20, fc, bm, InOut("@ret_pddh", 10)}, internal::psGetPDDH);
    // Unlike the other number generators, psGetTjh hands its number back through an int
    // out-parameter rather than a 10-character string.
    add("psGetTjh", {fwzh20, fc, bm, IntInOut("@ret_tjh")}, internal::psGetTjh);
    add("psGetZDDDH", {fwzh20, fc, InOut("@ret_Zdddh", 10)}, internal::psGetZDDDH);
    add("psGetJjjcdh", {fwzh20, fc, bm, InOut("@ret_Jjjcdh", 10)}, internal::psGetJjjcdh);
    add("psGetBsdh", {fwzh20, fc, bm, InOut("@ret_bsdh", 10)}, internal::psGetBsdh);
    add("psGetDbdh", {fwzh20, fc, bm, InOut("@ret_dbdh", 10)}, internal::psGetDbdh);

    // Stock steps.
    add("psXtqy", {fwzh20, fc, In("@as_delkc", 1), IntInOut("@ret_val")}, internal::psXtqy);
    add("psZkc", {fwzh20, fc, In("@as_cldl", 20), IntIn("@ret_val")}, internal::psZkc);
    add("psPdcxzt",
        {fwzh20, fc, In("@as_pddh", 10), In("@as_pdzt", 1), In("@as_czy", 20),
         IntInOut("@ret_val")},
        internal::psPdcxzt);
    add("psPdsh",
        {fwzh20, fc, In("@as_pddh", 10), In("@as_pdr", 20), In("@as_czy", 20),
         IntInOut("@ret_val")},
        internal::psPdsh);
    add("psBssh",
        {fwzh20, fc, In("@as_Bsdh", 10), In("@as_bsr", 20), In("@as_czy", 20),
         IntInOut("@ret_val")},
        internal::psBssh);
    add("psBscxzt", {fwzh20, fc, In("@as_bsdh", 10), In("@as_czy", 20), IntInOut("@ret_val")},
        internal::psBscxzt);
    add("psMycsh",
        {fwzh10, fc, In("@stableName", 7), In("@nextTableName", 7), In("@cshEndDay", 8),
         InOut("@ret_val", 1)},
        internal::psMycsh);
    add("psJgtz",
        {fwzh20, fc, In("@as_pps", 1), In("@as_cldl", 20), In("@as_ckjjz", 20), In("@as_ckjbl", 40),
         In("@as_xsjjz", 20), In("@as_xsjbl", 40), In("@as_ckjstart", 40), In("@as_ckjend", 40),
         In("@as_czy", 20), IntInOut("@ret_val")},
        internal::psJgtz);
    add("psSetKzs", {fwzh20, fc, In("@as_qjh", 10), InOut("@ret_val", 10)}, internal::psSetKzs);

    // Sales, reminders, bookings, branches.
    add("ps2jzxs",
        {fwzh20, In("@as_zc", 2), fc, In("@as_ddh", 10), In("@as_xsdh", 10), In("@as_czy", 20),
         In("@as_yxhb", 1), IntInOut("@ret_val")},
        internal::ps2jzxs);
    // These two reminder procedures name their parameters "@fwzh" and "@fc" without the "@as_"
    // prefix, and the specs keep those names as they are.
    add("psGetNewTX", {In("@fwzh", 10), In("@fc", 2), InOut("@ret_val", 10)}, internal::psGetNewTX);
    add("psGetSrTX",
        {In("@fwzh", 10), In("@fc", 2), In("@srrq", 8), In("@khzy", 20), InOut("@ret_val", 10)},
        internal::psGetSrTX);
    add("psYyjxs",
        {fwzh10, fc, In("@as_xsdh", 10), In("@as_qjh", 10), In("@as_czy", 20),
         InOut("@ret_val", 10)},
        internal::psYyjxs);
    add("psYykzqx", {fwzh10, fc, In("@as_wtsh", 10), In("@as_yydh", 10), InOut("@ret_val", 10)},
        internal::psYykzqx);
    add("psSetYhk", {fwzh20, fc, InOut("@ret_val", 1)}, internal::psSetYhk);
    add("psCreateFc",
        {fwzh20, fc, IntIn("@an_dlbz"), In("@as_czydm", 6), In("@as_czymc", 20),
         In("@as_czymm", 50), IntIn("@an_pjmsbz")},
        internal::psCreateFc);

    // Statements and the upload service's local step.
    add("psExcSql", {In("@as_sql", 6000), InOut("@ret_val", 1)}, internal::psExcSql);
    // Takes only the station number and a 19-character date; it has no branch parameter and no
    // output parameter.
    add("psUpdateWtsHF", {fwzh20, In("@as_rq", 19)}, internal::psUpdateWtsHF);
    return e;
  }();
  return entries;
}

}  // namespace

// Registers each catalogue entry as a copy of its definition, with fn set to a wrapper that builds
// a ProcedureCall from the spec, the connection and the caller's parameters, then returns the
// implementation's int result.
void RegisterRepairProcedures() {
  for (const Entry& entry : Catalogue()) {
    ProcedureDef def = entry.def;
    // The wrapper captures a pointer to the catalogue's own definition, not to the local copy,
    // because the copy is moved into RegisterProcedure and would not outlive this loop iteration.
    const ProcedureDef* spec = &entry.def;
    Impl impl = entry.impl;
    def.fn = [spec, impl](Connection& con, std::vector<ProcParam>& params) {
      ProcedureCall call(*spec, con, params);
      return impl(call);
    };
    RegisterProcedure(std::move(def));
  }
}

// Returns the names in catalogue order, which is the same order in which RegisterRepairProcedures
// registers them.
std::vector<std::string> RepairProcedureNames() {
  std::vector<std::string> names;
  for (const Entry& entry : Catalogue()) names.push_back(entry.def.name);
  return names;
}

}  // namespace db::reference
