/*
 * Wraps ODBC handles so that each is freed by its owner, and turns a handle's diagnostic records
 * into exception text. When Handle cannot allocate, it reports through the parent's records.
 * ReadDiagnostics collects and cleans the records, FormatDiagnostics joins them, and
 * ThrowDiagnostics chooses between TimeoutError and Error. Check is what callers run after each
 * ODBC call, passing the handle whose records describe the failure.
 */
#include "database/odbc/odbc_handles.h"

#include <algorithm>
#include <utility>

#include "database/odbc/odbc_text.h"

namespace db::odbc {
namespace {

// Drops the leading "[vendor]" tags and folds line breaks into blanks.
std::string CleanMessage(std::string text) {
  // Example: "[unixODBC][FreeTDS][SQL Server]Login failed\r\n" starts at "Login" and ends as
  // "Login failed". A '[' with no matching ']' stops the stripping and keeps the rest as it is.
  size_t start = 0;
  while (start < text.size() && text[start] == '[') {
    size_t close = text.find(']', start);
    if (close == std::string::npos) break;
    start = close + 1;
  }
  std::string out;
  out.reserve(text.size() - start);
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    // Runs of blanks collapse to one, and blanks at the start are dropped, so the message never
    // begins with a space.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
  if (!SQL_SUCCEEDED(rc)) {
    handle_ = SQL_NULL_HANDLE;
    // A failed statement or connection allocation leaves its records on the parent, so the
    // parent's diagnostics are read, and ThrowDiagnostics does not return. With no parent there is
    // nothing to read, which is the environment case.
    if (parent != SQL_NULL_HANDLE) {
      ThrowDiagnostics(type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, parent,
                       "allocating an ODBC handle");
    }
    throw Error("the ODBC driver manager could not allocate an environment");
  }
}

Handle::Handle(Handle&& other) noexcept
    : type_(other.type_), handle_(std::exchange(other.handle_, SQLHANDLE{})) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Reset();
    type_ = other.type_;
    handle_ = std::exchange(other.handle_, SQLHANDLE{});
  }
  return *this;
}

void Handle::Reset() {
  if (handle_ != SQL_NULL_HANDLE) {
    SQLFreeHandle(type_, handle_);
    handle_ = SQL_NULL_HANDLE;
  }
}

std::vector<DiagRecord> ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> records;
  if (handle == SQL_NULL_HANDLE) return records;
  for (SQLSMALLINT i = 1; i <= 32; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[2048];
    SQLSMALLINT length = 0;
    SQLRETURN rc =
        SQLGetDiagRecW(type, handle, i, state, &native, message,
                       static_cast<SQLSMALLINT>(sizeof message / sizeof *message), &length);
    if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
    // A message longer than the buffer comes back truncated, with its full length in `length`, so
    // the count is clamped to the buffer size minus its terminator.
    size_t units = length < 0 ? 0 : static_cast<size_t>(length);
    units = std::min(units, sizeof message / sizeof *message - 1);
    DiagRecord rec{FromWide(state, 5), native, CleanMessage(FromWide(message, units))};
    bool duplicate = false;
    for (const auto& r : records) {
      if (r.state == rec.state && r.message == rec.message) duplicate = true;
    }
    if (!duplicate) records.push_back(std::move(rec));
  }
  return records;
}

std::string FormatDiagnostics(const std::vector<DiagRecord>& records, std::string_view fallback) {
  std::string text;
  for (const auto& r : records) {
    if (!text.empty()) text += "; ";
    text += r.message.empty() ? std::string(fallback) : r.message;
    text += " (SQLSTATE " + r.state + ")";
  }
  return text.empty() ? std::string(fallback) : text;
}

bool IsTimeoutState(std::string_view state) {
  return state == "HYT00" || state == "HYT01";
}

void ThrowDiagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  auto records = ReadDiagnostics(type, handle);
  std::string text = FormatDiagnostics(records, std::string(what) + " failed");
  // A time-out state in any record, not only the first, turns the whole text into a TimeoutError.
  for (const auto& r : records) {
    if (IsTimeoutState(r.state)) throw TimeoutError(text);
  }
  throw Error(text);
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  // SQL_SUCCEEDED accepts only SUCCESS and SUCCESS_WITH_INFO. SQL_NO_DATA also reaches the throw,
  // so callers that expect it must test for it first.
  if (SQL_SUCCEEDED(rc)) return;
  if (rc == SQL_INVALID_HANDLE) throw Error(std::string(what) + " failed: invalid ODBC handle");
  ThrowDiagnostics(type, handle, what);
}

}  // namespace db::odbc
