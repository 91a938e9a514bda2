// RAII ownership of ODBC handles and the driver's diagnostic records.
//
// Handle frees its environment, connection or statement handle on every path. Diagnostics
// turns the records the driver manager and driver attach to a handle (SQLGetDiagRec: state,
// native code, message) into the text of a db::Error; a statement that ran out of time
// (states HYT00, HYT01) becomes a db::TimeoutError.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"

namespace db::odbc {

class Handle {
 public:
  Handle() = default;
  // Allocates a handle of `type` under `parent` (SQL_NULL_HANDLE for an environment).
  Handle(SQLSMALLINT type, SQLHANDLE parent);
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }
  void Reset();

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

struct DiagRecord {
  std::string state;  // five-character SQLSTATE, "HY000"
  long native = 0;    // the driver's or server's own error number
  std::string message;
};

// Every record attached to the handle (at most a few dozen), vendor tags such as
// "[unixODBC][FreeTDS][SQL Server]" removed from the messages.
std::vector<DiagRecord> ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle);

// "message (SQLSTATE xxxxx)" for each record, joined by "; "; `fallback` when there are none.
std::string FormatDiagnostics(const std::vector<DiagRecord>& records, std::string_view fallback);

// True for the states a driver reports when a time-out expired.
bool IsTimeoutState(std::string_view state);

// Throws db::Error (db::TimeoutError for a time-out state) with the handle's diagnostics when
// `rc` is neither SQL_SUCCESS nor SQL_SUCCESS_WITH_INFO. `what` names the failed step for the
// case that the driver left no record.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what);
inline void Check(SQLRETURN rc, const Handle& h, std::string_view what) {
  Check(rc, h.type(), h.get(), what);
}

// Throws the error described by the handle's diagnostics (see Check).
[[noreturn]] void ThrowDiagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view what);

}  // namespace db::odbc
