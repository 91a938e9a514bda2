// The stored procedures of the repair database, implemented in C++. Internal: each function
// receives the call by position and returns the procedure's return status.
//
// Result codes of the stock and station steps that report through @ret_val (0 = done):
//   1  the document, record or branch named does not exist
//   3  the document is in a state that does not allow the step (already audited, sold ...)
//   4  not enough stock / invalid argument as stated per procedure
//   5  nothing to do (a document without lines) or the target number is taken
// 2 is never returned by a procedure, because the application server uses it as its own
// failure value.
#pragma once

#include <functional>
#include <string>

#include "common/clock.h"
#include "database/connection.h"
#include "database/reference/procedure_call.h"

namespace db::reference::internal {

// Document-number series: the next number of `kind` (two letters, "XS") for a station, branch
// and period ("yyMM"); one counter row per series in T_DJBH, advanced atomically.
// `highest_used`, when given, tells where a series without a counter row starts (after it).
int NextCounter(Connection& con, const std::string& fwzh, const std::string& fc,
                const std::string& kind, const std::string& series,
                const std::function<int()>& highest_used = nullptr);
// The next price adjustment number (DM_TJ.tjh) of a station and branch.
int NextPriceAdjustment(Connection& con, const std::string& fwzh, const std::string& fc);
// "XS" + yyMM + 4 digits, e.g. "XS26120001". Throws db::Error when the month's 9999 numbers
// are used up.
std::string NextDocumentNumber(Connection& con, const std::string& fwzh, const std::string& fc,
                               const std::string& kind, const common::LocalTime& when);

// Stock helpers shared by the stock and sales procedures.
bool BranchExists(Connection& con, const std::string& fwzh, const std::string& fc);
double StockOf(Connection& con, const std::string& fwzh, const std::string& fc,
               const std::string& cldl, const std::string& clh);
// Adds `delta` (negative: takes out) to a part's stock, creating the row when missing.
void AddStock(Connection& con, const std::string& fwzh, const std::string& fc,
              const std::string& cldl, const std::string& clh, const Value& clmc, double delta,
              const Value& ckj);
// Next line number of document `wtsh` in T_WTS_CL.
int NextLine(Connection& con, const std::string& fwzh, const std::string& fc,
             const std::string& wtsh);
// Appends one movement row to T_WTS_CL under document `wtsh`.
void AddMovement(Connection& con, const std::string& fwzh, const std::string& fc,
                 const std::string& wtsh, const Value& cldl, const Value& clh, const Value& clmc,
                 double sl, double dj, double ckj, const std::string& crlx);

int psGetZDZYH(ProcedureCall& c);
int psGetXSDH(ProcedureCall& c);
int psGetZkdh(ProcedureCall& c);
int psGetPDDH(ProcedureCall& c);
int psGetTjh(ProcedureCall& c);
int psGetZDDDH(ProcedureCall& c);
int psGetJjjcdh(ProcedureCall& c);
int psGetBsdh(ProcedureCall& c);
int psGetDbdh(ProcedureCall& c);

int psXtqy(ProcedureCall& c);
int psZkc(ProcedureCall& c);
int psPdcxzt(ProcedureCall& c);
int psPdsh(ProcedureCall& c);
int psBssh(ProcedureCall& c);
int psBscxzt(ProcedureCall& c);
int psMycsh(ProcedureCall& c);
int psJgtz(ProcedureCall& c);
int psSetKzs(ProcedureCall& c);

int psAddCzrz(ProcedureCall& c);
int ps2jzxs(ProcedureCall& c);
int psGetNewTX(ProcedureCall& c);
int psGetSrTX(ProcedureCall& c);
int psYyjxs(ProcedureCall& c);
int psYykzqx(ProcedureCall& c);
int psSetYhk(ProcedureCall& c);
int psCreateFc(ProcedureCall& c);
int psExcSql(ProcedureCall& c);
int psUpdateWtsHF(ProcedureCall& c);

}  // namespace db::reference::internal
