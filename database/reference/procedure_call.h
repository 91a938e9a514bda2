// Helpers shared by the stored procedures of the reference databases. Internal.
//
// A procedure receives its parameters by position, as the caller declared them. ProcedureCall
// checks the count against the procedure's definition, reads inputs as SQL Server would hand
// them to the procedure body (text cut to the declared length, NULL kept apart) and writes
// outputs back. Procedures make their changes atomic with db::WriteScope (database/connection.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"
#include "database/procedures.h"

namespace db::reference::internal {

class ProcedureCall {
 public:
  // Throws db::Error when `params` has fewer or more parameters than `def` declares.
  ProcedureCall(const ProcedureDef& def, Connection& con, std::vector<ProcParam>& params);

  Connection& con() { return con_; }
  // Input i as text: NULL gives "", other values their text form, cut to the declared length
  // (counted in GBK bytes, never splitting a character). Not trimmed.
  std::string Text(size_t i) const;
  // Text(i) trimmed of blanks.
  std::string Trimmed(size_t i) const;
  bool IsNull(size_t i) const;
  // Input i as an integer; NULL or a non-number gives `fallback`.
  long long Int(size_t i, long long fallback = 0) const;
  // Sets output i.
  void Set(size_t i, Value v);

 private:
  const ProcedureDef& def_;
  Connection& con_;
  std::vector<ProcParam>& params_;
};

// A procedure's changes are atomic: it joins the caller's transaction or opens its own.
using db::WriteScope;

// The transaction of a procedure that changes a station's documents, stock or records: a
// WriteScope that then takes the lock of the station the call names in its first parameter
// (Connection::LockResource), held until the transaction ends. The steps read a state or a
// quantity and write what follows from it (audit a document that is not audited yet, stock :=
// stock - quantity); on a server database two callers at once would both read the old value
// and both act on it, so the steps of one station run one after the other, as the embedded
// backend's write transactions do by themselves.
class StationWriteScope {
 public:
  explicit StationWriteScope(ProcedureCall& c);
  void Commit() { scope_.Commit(); }

 private:
  WriteScope scope_;
};

// Runs `sql` and tells whether it ran; its error is swallowed. An open transaction of the
// caller stays usable either way: PostgreSQL would abort the whole transaction at a failed
// statement, so there the statement runs under a savepoint that a failure rolls back, which
// is what the other backends do for a failed statement by themselves.
bool TryExecute(Connection& con, const std::string& sql);

// Numeric helpers for values read from numeric columns.
double ToDouble(const Value& v);
// Fixed-point text with `scale` decimals ("12.50"); -0 written as 0.
std::string FormatDecimal(double v, int scale = 2);
Value DecimalValue(double v, int scale = 2);

// Text of a single value of the first row of `rs`; nullopt without rows.
std::optional<Value> FirstValue(const ResultSet& rs);

// Cuts `text` to at most `max_bytes` GBK bytes without splitting a character.
std::string CutToGbkBytes(std::string_view text, size_t max_bytes);

}  // namespace db::reference::internal
