/*
 * Runs the T-SQL operations that need more than one translated statement: a procedure call is
 * bound to its registered C++ definition and run on this connection, create and drop database go
 * to the server under the ASCII-lower-case name with its errors reworded, and a backup hands the
 * dump a stop callback. Each of create database, drop database and backup refuses to run inside a
 * transaction.
 */
#include "common/text_util.h"
#include "database/dialect/bound_values.h"
#include "database/postgres/postgres_backup.h"
#include "database/postgres/postgres_internal.h"
#include "database/procedures.h"

namespace db::postgres::internal {

namespace {

// A database name CREATE DATABASE accepts here: what PostgreSQL takes as an identifier of at
// most 63 bytes without control characters.
bool IsValidDatabaseName(std::string_view name) {
  // 63 bytes is PostgreSQL's identifier length; a control character (byte below 0x20) rejects the
  // whole name.
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Each embedded double quote is doubled, so a"b becomes "a""b" and the name cannot end the quoted
// identifier early.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// Matches by a substring of the error's message text, not by SQLSTATE, since only the db::Error is
// at hand here.
bool IsState(const Error& e, std::string_view text) {
  return std::string_view(e.what()).find(text) != std::string_view::npos;
}

}  // namespace

void ConnectionImpl::RunExec(Op& op, RunState& st) {
  const ProcedureDef* def = FindProcedure(op.name);
  if (!def) throw Error("Could not find stored procedure '" + op.name + "'.");
  // ExecParameters matches the call's arguments to the definition's parameters, passing literal
  // ones through ConvertArgument.
  std::vector<ProcParam> params =
      tsql::ExecParameters(*def, op.args, *st.lexed, *st.params, ConvertArgument);
  def->fn(*this, params);
}

Value ConnectionImpl::ConvertArgument(Value v, const std::string& type) {
  // Literal arguments take the declared type of their parameter, as the server converts them.
  Column described;
  ReadKind kind = DescribeDeclared(type, described).kind;
  if (kind == ReadKind::kInt && v.kind() == ValueKind::kText) {
    long long n;
    if (common::ParseInt(v.as_text(), n)) return Value(static_cast<int64_t>(n));
    throw Error("Error converting data type varchar to " + described.type + ".");
  }
  if (kind == ReadKind::kInt && v.kind() == ValueKind::kDecimal) {
    // strtod then the cast truncate toward zero, so "12.7" becomes 12 and "-3.9" becomes -3.
    return Value(static_cast<int64_t>(std::strtod(v.as_decimal().text.c_str(), nullptr)));
  }
  if (kind == ReadKind::kText && (v.kind() == ValueKind::kInt || v.kind() == ValueKind::kDecimal ||
                                  v.kind() == ValueKind::kReal)) {
    return Value(v.ToText());
  }
  if (kind == ReadKind::kDecimal && v.kind() == ValueKind::kInt) return Value(Decimal{v.ToText()});
  if (kind == ReadKind::kDateTime && v.kind() == ValueKind::kText) {
    DateTime t;
    if (ParseTimestamp(common::Trim(v.as_text()), t)) return Value(t);
  }
  // Any other pairing, and a datetime text that does not parse, is returned unchanged.
  return v;
}

void ConnectionImpl::CreateDatabase(const std::string& name) {
  if (!IsValidDatabaseName(name)) throw Error("'" + name + "' is not a valid database name.");
  if (InTransaction()) {
    throw Error("CREATE DATABASE statement not allowed within multi-statement transaction.");
  }
  try {
    // The name is lowered as the connection string's catalog is, so "DEZ_AD" creates "dez_ad".
    ExecSimple("create database " + QuoteIdentifier(common::ToLowerAscii(name)));
  } catch (const TimeoutError&) {
    throw;
  } catch (const Error& e) {
    if (IsState(e, "already exists")) {
      throw Error("Database '" + name + "' already exists. Choose a different database name.");
    }
    throw Error("CREATE DATABASE failed for '" + name + "': " + e.what());
  }
}

void ConnectionImpl::DropDatabase(const std::string& name) {
  const std::string lower = common::ToLowerAscii(name);
  // params_.database holds the lowered name this connection opened, so dropping it in any letter
  // case is refused before the server is asked.
  if (lower == params_.database) {
    throw Error("Cannot drop database \"" + name + "\" because it is currently in use.");
  }
  if (InTransaction()) {
    throw Error("DROP DATABASE statement not allowed within multi-statement transaction.");
  }
  try {
    ExecSimple("drop database " + QuoteIdentifier(lower));
  } catch (const TimeoutError&) {
    throw;
  } catch (const Error& e) {
    if (IsState(e, "does not exist")) {
      throw Error("Cannot drop the database '" + name +
                  "', because it does not exist or you do not have permission.");
    }
    // The server refuses while other sessions are connected; that failure gets the same message as
    // dropping the current database.
    if (IsState(e, "being accessed by other users")) {
      throw Error("Cannot drop database \"" + name + "\" because it is currently in use.");
    }
    throw Error("DROP DATABASE failed for '" + name + "': " + e.what());
  }
}

void ConnectionImpl::Backup(const Op& op, const RunState& st) {
  if (InTransaction()) {
    throw Error(
        "Cannot perform a backup or restore operation within a transaction. BACKUP DATABASE is "
        "terminating abnormally.");
  }
  Value path;
  if (op.path.kind == Bind::Kind::kLiteral) {
    // A literal path is taken from the lexed token's text; any other bind is looked up among the
    // caller's parameters.
    path = Value(st.lexed->tokens[st.lexed->literals[op.path.index]].text);
  } else {
    path = *FindParam(op.path, st);
  }
  DumpRequest request;
  request.connection = &params_;
  request.database = common::ToLowerAscii(op.name);
  request.path = path.ToText();
  // Reports "interrupted" after Interrupt() and otherwise "timeout" once an active command
  // deadline has passed, checked in that order.
  request.should_stop = [this](std::string& why) {
    if (interrupted_.load(std::memory_order_acquire)) {
      why = "interrupted";
      return true;
    }
    if (deadline_active_ && Clock::now() >= deadline_) {
      why = "timeout";
      return true;
    }
    return false;
  };
  DumpDatabase(request);
}

}  // namespace db::postgres::internal
