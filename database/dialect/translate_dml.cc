/*
 * Turns data-changing statements, EXEC and SET into Ops. INSERT and UPDATE look up the target
 * table's declared column types through TargetColumns. They pass each assigned value through
 * StoredValue, which wraps bit and date values in conversion functions for the active backend.
 * DELETE and TRUNCATE both become DELETE FROM. EXEC arguments become Binds to literals, parameters
 * or NULL instead of SQL text. SET options are checked and then give a kNoop op. Clauses outside
 * the subset, such as TOP, OUTPUT, joined FROM or variables, end in Unsupported.
 */
#include "database/dialect/translator_internal.h"

#include <unordered_set>

namespace db::tsql::internal {

void Translator::InsertStatement(std::vector<Op>& out) {
  Op op;
  Begin(op, Op::Kind::kSql);
  ExpectWord("insert");
  if (PeekWord("top")) Unsupported("INSERT TOP");
  AcceptWord("into");
  std::string sql = "INSERT INTO " + TableRef(true);
  SkipTableHints();
  // Called right after TableRef; it reads last_schema_ and last_table_. An empty result leaves
  // every value unconverted, because TypeOfColumn then returns "" and StoredValue passes such
  // values through.
  auto table_columns = TargetColumns();
  std::vector<std::string> target_types;
  // A '(' that opens SELECT or WITH starts a sub-query source, not a column list.
  if (PeekSymbol("(") && !(PeekWord("select", 1) || PeekWord("with", 1))) {
    Next();
    std::string name = ColumnName();
    sql += " (" + Ident(name);
    target_types.push_back(TypeOfColumn(table_columns, name));
    while (AcceptSymbol(",")) {
      name = ColumnName();
      sql += ", " + Ident(name);
      target_types.push_back(TypeOfColumn(table_columns, name));
    }
    ExpectSymbol(")");
    sql += ")";
  } else {
    // Without a column list, the values map to the table's columns in their declared order.
    for (const auto& c : table_columns) target_types.push_back(c.second);
  }
  // A value past the known types, such as a fourth value for a three-column table, is left as
  // written.
  auto value_sql = [&](size_t k, const Expr& e) {
    return k < target_types.size() ? StoredValue(target_types[k], e) : e.sql;
  };
  if (PeekWord("output")) Unsupported("OUTPUT clause");
  if (AcceptWord("values")) {
    sql += " VALUES ";
    const size_t first_row_at = sql.size();
    size_t rows = 0;
    bool first = true;
    do {
      if (!first) sql += ", ";
      first = false;
      ExpectSymbol("(");
      size_t k = 0;
      sql += "(" + value_sql(k++, Expression());
      while (AcceptSymbol(",")) sql += ", " + value_sql(k++, Expression());
      ExpectSymbol(")");
      sql += ")";
      ++rows;
    } while (AcceptSymbol(","));
    // values_at is the offset in sql where the first row's '(' begins, just after "VALUES ". It is
    // set only when VALUES has exactly one row.
    if (rows == 1) op.values_at = first_row_at;
  } else if (PeekWord("select") || PeekWord("with")) {
    sql += " " + Query(nullptr);
  } else if (PeekSymbol("(") && (PeekWord("select", 1) || PeekWord("with", 1))) {
    Next();
    sql += " " + Query(nullptr);
    ExpectSymbol(")");
  } else if (AcceptWord("default")) {
    ExpectWord("values");
    sql += " DEFAULT VALUES";
  } else if (PeekWord("exec") || PeekWord("execute")) {
    Unsupported("INSERT ... EXEC");
  } else {
    SyntaxError("expected VALUES or SELECT");
  }
  op.sql = std::move(sql);
  out.push_back(std::move(op));
}

void Translator::UpdateStatement(std::vector<Op>& out) {
  Op op;
  Begin(op, Op::Kind::kSql);
  ExpectWord("update");
  if (PeekWord("top")) Unsupported("UPDATE TOP");
  std::string sql = "UPDATE " + TableRef(true);
  SkipTableHints();
  auto table_columns = TargetColumns();
  ExpectWord("set");
  sql += " SET ";
  bool first = true;
  do {
    if (!first) sql += ", ";
    first = false;
    if (Peek().kind == TokenKind::kVariable) Unsupported("assigning a variable in UPDATE");
    std::string column_name = ColumnName();
    std::string column = Ident(column_name);
    std::string declared = TypeOfColumn(table_columns, column_name);
    const Token& op_token = Peek();
    if (op_token.kind != TokenKind::kSymbol) SyntaxError("expected '='");
    // The assignment comes as a single symbol token: =, +=, -=, *=, /= or %=. Any other symbol is
    // a syntax error.
    std::string assign = op_token.text;
    Next();
    Expr value = Expression();
    if (assign == "=") {
      sql += column + " = " + StoredValue(declared, value);
    } else if (assign == "+=") {
      // += goes through Combine with the column typed unknown, so texts join and numbers add at
      // run time. None of the compound forms pass through StoredValue.
      sql += column + " = " + Combine({column, ExprType::kUnknown}, value).sql;
    } else if (assign == "-=" || assign == "*=" || assign == "/=" || assign == "%=") {
      // The first character of the operator becomes the arithmetic, so qty *= 2 turns into qty =
      // (qty * 2).
      sql += column + " = (" + column + " " + assign.substr(0, 1) + " " + value.sql + ")";
    } else {
      SyntaxError("expected '='");
    }
  } while (AcceptSymbol(","));
  if (PeekWord("from")) Unsupported("UPDATE ... FROM");
  WhereTail(sql);
  op.sql = std::move(sql);
  out.push_back(std::move(op));
}

// Shared by UPDATE and DELETE: an optional WHERE holding one expression. WHERE CURRENT OF is
// refused.
void Translator::WhereTail(std::string& sql) {
  if (PeekWord("output")) Unsupported("OUTPUT clause");
  if (AcceptWord("where")) {
    if (PeekWord("current")) Unsupported("cursor");
    sql += " WHERE " + Expression().sql;
  }
}

void Translator::DeleteStatement(std::vector<Op>& out) {
  Op op;
  Begin(op, Op::Kind::kSql);
  ExpectWord("delete");
  if (PeekWord("top")) Unsupported("DELETE TOP");
  // The FROM after DELETE is optional; a second FROM would start a joined delete.
  AcceptWord("from");
  std::string sql = "DELETE FROM " + TableRef(true);
  SkipTableHints();
  if (PeekWord("from")) Unsupported("DELETE ... FROM (joined delete)");
  WhereTail(sql);
  op.sql = std::move(sql);
  out.push_back(std::move(op));
}

void Translator::TruncateStatement(std::vector<Op>& out) {
  Op op;
  Begin(op, Op::Kind::kSql);
  ExpectWord("truncate");
  ExpectWord("table");
  // TRUNCATE TABLE becomes a DELETE FROM with no WHERE, so every row is removed.
  op.sql = "DELETE FROM " + TableRef(true);
  out.push_back(std::move(op));
}

void Translator::ExecStatement(std::vector<Op>& out) {
  Op op;
  Begin(op, Op::Kind::kExec);
  // Consumes EXEC or EXECUTE. The procedure is named by the last part of its multipart name.
  Next();
  if (PeekSymbol("(")) Unsupported("dynamic SQL in EXEC");
  if (Peek().kind == TokenKind::kVariable) Unsupported("return status variable in EXEC");
  std::vector<std::string> parts = MultipartName();
  op.name = parts.back();
  if (op.name.empty() || op.name == "*") SyntaxError("expected a procedure name");
  // Decides whether any arguments follow the name. A literal, a parameter, a variable, a leading
  // minus, NULL, DEFAULT or any unreserved word starts one; any other token means there are none.
  auto starts_arg = [&]() {
    const Token& a = Peek();
    switch (a.kind) {
      case TokenKind::kString:
      case TokenKind::kNumber:
      case TokenKind::kBinary:
      case TokenKind::kNamedParam:
      case TokenKind::kPositionalParam:
      case TokenKind::kVariable:
        return true;
      case TokenKind::kSymbol:
        return a.text == "-";
      case TokenKind::kWord:
        return IsWord(a, "null") || IsWord(a, "default") || !IsReservedWord(a);
      default:
        return false;
    }
  };
  if (starts_arg()) {
    do {
      ExecArg arg;
      // "@name = value" gives the argument its name; a variable without '=' after it is refused.
      if (Peek().kind == TokenKind::kVariable) {
        if (!PeekSymbol("=", 1)) Unsupported("variable " + Peek().text);
        arg.name = Next().text;
        Next();
      }
      const Token& v = Peek();
      if (IsWord(v, "default")) Unsupported("DEFAULT as a procedure argument");
      // -5 binds the literal 5 with negate set, so the value stays a literal index and not SQL
      // text.
      if (v.kind == TokenKind::kSymbol && v.text == "-") {
        Next();
        if (Peek().kind != TokenKind::kNumber) SyntaxError("expected a number");
        arg.value.kind = Bind::Kind::kLiteral;
        arg.value.index = Peek().literal_index;
        arg.value.negate = true;
        Next();
      } else if (v.kind == TokenKind::kString || v.kind == TokenKind::kNumber ||
                 v.kind == TokenKind::kBinary) {
        arg.value.kind = Bind::Kind::kLiteral;
        arg.value.index = v.literal_index;
        Next();
      } else if (v.kind == TokenKind::kNamedParam) {
        arg.value.kind = Bind::Kind::kNamed;
        arg.value.name = Lower(v.text);
        Next();
      } else if (v.kind == TokenKind::kPositionalParam) {
        arg.value.kind = Bind::Kind::kPositional;
        arg.value.index = v.param_index;
        Next();
      } else if (IsWord(v, "null")) {
        arg.value.kind = Bind::Kind::kNull;
        Next();
      } else if (v.kind == TokenKind::kWord && !IsReservedWord(v)) {
        // An unreserved bare word is kept as text in word_text instead of being bound.
        arg.word = true;
        arg.word_text = v.text;
        Next();
      } else if (v.kind == TokenKind::kVariable) {
        Unsupported("variable " + v.text);
      } else {
        SyntaxError("expected a procedure argument");
      }
      // OUTPUT or OUT after an argument is accepted and dropped.
      if (!AcceptWord("output")) AcceptWord("out");
      op.args.push_back(std::move(arg));
    } while (AcceptSymbol(","));
  }
  out.push_back(std::move(op));
}

void Translator::SetStatement(std::vector<Op>& out) {
  ExpectWord("set");
  if (Peek().kind == TokenKind::kVariable)
    Unsupported("variables (SET @" + Peek().text.substr(1) + ")");
  std::string option = Lower(ExpectAnyWord());
  // These options take ON or OFF and change nothing for the backend. STATISTICS takes one more
  // word first, as in STATISTICS IO ON.
  static const std::unordered_set<std::string> on_off = {"nocount",
                                                         "ansi_nulls",
                                                         "ansi_padding",
                                                         "ansi_warnings",
                                                         "quoted_identifier",
                                                         "arithabort",
                                                         "concat_null_yields_null",
                                                         "xact_abort",
                                                         "implicit_transactions",
                                                         "ansi_null_dflt_on",
                                                         "numeric_roundabort",
                                                         "cursor_close_on_commit",
                                                         "fmtonly",
                                                         "noexec",
                                                         "showplan_text",
                                                         "statistics"};
  Op op;
  Begin(op, Op::Kind::kNoop);
  if (on_off.count(option)) {
    if (option == "implicit_transactions" && PeekWord("on"))
      Unsupported("SET IMPLICIT_TRANSACTIONS ON");
    if (option == "statistics") ExpectAnyWord();
    if (!AcceptWord("on") && !AcceptWord("off")) SyntaxError("expected ON or OFF");
  } else if (option == "identity_insert") {
    TableRef(true);
    if (!AcceptWord("on") && !AcceptWord("off")) SyntaxError("expected ON or OFF");
  } else if (option == "transaction") {
    // TRANSACTION ISOLATION LEVEL is followed by one or two words: READ COMMITTED, READ
    // UNCOMMITTED, REPEATABLE READ, or a single word such as SERIALIZABLE.
    ExpectAnyWord();  // isolation
    ExpectAnyWord();  // level
    ExpectAnyWord();
    if (PeekWord("committed") || PeekWord("uncommitted") || PeekWord("read")) Next();
  } else if (option == "lock_timeout" || option == "textsize" || option == "deadlock_priority") {
    if (AcceptSymbol("-")) {
    }
    if (Peek().kind == TokenKind::kNumber) {
      // The number is pinned, so a text matched through a template shares this translation only
      // when it has the same value.
      Pin(Peek());
      Next();
    } else {
      ExpectAnyWord();
    }
  } else if (option == "dateformat") {
    if (!PeekWord("ymd")) Unsupported("SET DATEFORMAT other than ymd");
    Next();
  } else {
    Unsupported("SET " + common::ToUpperAscii(option));
  }
  out.push_back(std::move(op));
}

std::vector<std::pair<std::string, std::string>> Translator::TargetColumns() {
  if (!context_.table_columns || last_table_.empty()) return {};
  auto cols = context_.table_columns(last_schema_, last_table_);
  for (auto& c : cols) c.first = Lower(c.first);
  return cols;
}

// The base type is the declared type up to its first '(' or space, lowercased, so "datetime text"
// gives datetime. NULL values and types other than bit and date pass through unchanged.
std::string Translator::StoredValue(const std::string& declared, const Expr& value) const {
  if (value.type == ExprType::kNull) return value.sql;
  std::string base = Lower(declared.substr(0, declared.find_first_of("( ")));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // PostgreSQL calls the tsql schema's functions and SQLite the tsql_ ones. For dates, the base
  // type name goes in as the second argument.
  if (Pg()) {
    if (base == "bit") return "tsql.bit(" + value.sql + ")";
    if (IsDateType(base)) return "tsql.stored_datetime(" + value.sql + ", '" + base + "')";
    return value.sql;
  }
  if (base == "bit") return "tsql_bit(" + value.sql + ")";
  if (IsDateType(base)) return "tsql_datetime(" + value.sql + ", '" + base + "')";
  return value.sql;
}

// Finds a column's declared type by its lowercased name and returns "" when the column is unknown.
// This lines up with TargetColumns, which lowercases the names it returns.
std::string Translator::TypeOfColumn(const std::vector<std::pair<std::string, std::string>>& cols,
                                     const std::string& name) {
  std::string lower = Lower(name);
  for (const auto& c : cols) {
    if (c.first == lower) return c.second;
  }
  return "";
}

}  // namespace db::tsql::internal
