#include "common/text_util.h"
#include "database/postgres/postgres_backup.h"
#include "database/postgres/postgres_internal.h"
#include "database/procedures.h"

namespace db::postgres::internal {

namespace {

// A database name CREATE DATABASE accepts here: what PostgreSQL takes as an identifier of at
// most 63 bytes without control characters.
bool IsValidDatabaseName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

bool IsState(const Error& e, std::string_view text) {
  return std::string_view(e.what()).find(text) != std::string_view::npos;
}

}  // namespace

void ConnectionImpl::RunExec(Op& op, RunState& st) {
  const ProcedureDef* def = FindProcedure(op.name);
  if (!def) throw Error("Could not find stored procedure '" + op.name + "'.");
  std::vector<ProcParam> params;
  params.reserve(def->params.size());
  for (const ProcParamSpec& spec : def->params) {
    ProcParam p;
    p.name = spec.name;
    p.direction = spec.direction;
    p.type = spec.type;
    p.size = spec.size;
    params.push_back(std::move(p));
  }
  size_t position = 0;
  bool named_seen = false;
  for (const tsql::ExecArg& arg : op.args) {
    size_t slot;
    if (arg.name.empty()) {
      if (named_seen) {
        throw Error("Must pass parameter number " + std::to_string(position + 1) +
                    " and subsequent parameters as '@name = value'.");
      }
      slot = position++;
      if (slot >= params.size()) {
        throw Error("Procedure or function " + def->name + " has too many arguments specified.");
      }
    } else {
      named_seen = true;
      slot = params.size();
      for (size_t k = 0; k < params.size(); ++k) {
        std::string_view a = arg.name, b = params[k].name;
        if (!a.empty() && a[0] == '@') a.remove_prefix(1);
        if (!b.empty() && b[0] == '@') b.remove_prefix(1);
        if (common::EqualsIgnoreCase(a, b)) slot = k;
      }
      if (slot == params.size()) {
        throw Error(arg.name + " is not a parameter for procedure " + def->name + ".");
      }
    }
    Value v;
    if (arg.word) {
      v = Value(arg.word_text);
    } else {
      switch (arg.value.kind) {
        case Bind::Kind::kLiteral:
          v = LiteralValue(st.lexed->tokens[st.lexed->literals[arg.value.index]], arg.value.negate);
          break;
        case Bind::Kind::kNamed:
        case Bind::Kind::kPositional:
          v = *FindParam(arg.value, st);
          break;
        case Bind::Kind::kNull:
          break;
      }
    }
    params[slot].value = ConvertArgument(std::move(v), params[slot].type);
  }
  def->fn(*this, params);
}

Value ConnectionImpl::LiteralValue(const tsql::Token& t, bool negate) {
  switch (t.kind) {
    case tsql::TokenKind::kString:
      return Value(t.text);
    case tsql::TokenKind::kBinary: {
      Bytes bytes;
      std::string hex = t.text.size() % 2 ? "0" + t.text : t.text;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      return Value(std::move(bytes));
    }
    default: {
      std::string text = (negate ? "-" : "") + t.text;
      if (t.text.find_first_of(".eE") == std::string::npos) {
        long long v;
        if (common::ParseInt(text, v)) return Value(static_cast<int64_t>(v));
      }
      if (t.text.find_first_of("eE") == std::string::npos) return Value(Decimal{text});
      return Value(std::strtod(text.c_str(), nullptr));
    }
  }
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
  return v;
}

void ConnectionImpl::CreateDatabase(const std::string& name) {
  if (!IsValidDatabaseName(name)) throw Error("'" + name + "' is not a valid database name.");
  if (InTransaction()) {
    throw Error("CREATE DATABASE statement not allowed within multi-statement transaction.");
  }
  try {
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
    path = Value(st.lexed->tokens[st.lexed->literals[op.path.index]].text);
  } else {
    path = *FindParam(op.path, st);
  }
  DumpRequest request;
  request.connection = &params_;
  request.database = common::ToLowerAscii(op.name);
  request.path = path.ToText();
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
