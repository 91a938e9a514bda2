// Values in and out of ODBC buffers.
//
// ParamBindings owns the buffers of a statement's bound parameters; they must stay where they
// are until the statement has run and its output parameters are read, so the object lives as
// long as the execution. Input parameters take their ODBC type from the value (text as wide
// characters, so every character reaches the server); procedure parameters take it from their
// declared SQL Server type and direction.
//
// FetchValue reads one column of the current row, NULL-aware, in pieces for long data.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <deque>
#include <vector>

#include "database/connection.h"
#include "database/odbc/odbc_types.h"

namespace db::odbc {

class ParamBindings {
 public:
  // Binds `value` as input parameter `number` (1-based). Throws db::Error with the driver's
  // diagnostics when the driver refuses the binding.
  void BindInput(SQLHSTMT stmt, SQLUSMALLINT number, const Value& value);
  // Binds a procedure parameter by its declared type and direction; returns the slot to read
  // the output value from.
  size_t BindProcedureParam(SQLHSTMT stmt, SQLUSMALLINT number, const ProcParam& param);
  // Binds the integer return status as an output parameter.
  size_t BindReturnStatus(SQLHSTMT stmt, SQLUSMALLINT number);
  // The value an output parameter received (NULL when the driver reported NULL).
  Value ReadOutput(size_t slot) const;

 private:
  struct Slot {
    std::vector<unsigned char> buffer;
    SQLLEN indicator = 0;
    SQLSMALLINT c_type = SQL_C_CHAR;
    FetchKind kind = FetchKind::kText;
  };
  Slot& NewSlot() { return slots_.emplace_back(); }
  // A slot holding `value` in its own C type; reports the SQL type, size and digits that
  // describe the value itself.
  Slot& AddInputSlot(const Value& value, SQLSMALLINT& sql_type, SQLULEN& column_size,
                     SQLSMALLINT& digits);
  std::deque<Slot> slots_;  // a deque: slots never move once bound
};

// Reads column `column` (1-based) of the current row as a value of `kind`.
Value FetchValue(SQLHSTMT stmt, SQLUSMALLINT column, FetchKind kind);

// "12.50", ".5" -> "0.5", "-.5" -> "-0.5", "+3" -> "3", blanks trimmed: the decimal text the
// API carries.
std::string NormalizeDecimalText(std::string_view text);

}  // namespace db::odbc
