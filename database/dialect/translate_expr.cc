/*
 * Parses T-SQL expressions by recursive descent and writes them as SQL for SQLite or, when Pg()
 * holds, PostgreSQL. The precedence levels run OrExpr, AndExpr, NotExpr, Predicate, Additive,
 * Multiplicative, Unary, Primary, and each level calls the next one for its operands. Every level
 * returns an Expr holding the SQL text and an ExprType. The types decide what + means in Combine,
 * which form of a number Operand writes, and how date functions wrap their arguments. DepthGuard
 * is held on the recursive entry points.
 */
#include "database/dialect/translator_internal.h"

#include <sqlite3.h>

namespace db::tsql::internal {

Expr Translator::OrExpr() {
  Expr left = AndExpr();
  while (AcceptWord("or")) {
    Expr right = AndExpr();
    left.sql = left.sql + " OR " + right.sql;
    left.type = ExprType::kNumber;
  }
  return left;
}

Expr Translator::AndExpr() {
  Expr left = NotExpr();
  while (AcceptWord("and")) {
    Expr right = NotExpr();
    left.sql = left.sql + " AND " + right.sql;
    left.type = ExprType::kNumber;
  }
  return left;
}

Expr Translator::NotExpr() {
  DepthGuard guard(*this);
  if (AcceptWord("not")) {
    Expr e = NotExpr();
    return {"NOT " + e.sql, ExprType::kNumber};
  }
  return Predicate();
}

// Handles EXISTS, comparisons, [NOT] LIKE, IN and BETWEEN, and IS [NOT] NULL. The loop chains each
// predicate onto the result so far and stops at a token that starts none of them.
Expr Translator::Predicate() {
  if (PeekWord("exists")) {
    Next();
    ExpectSymbol("(");
    std::string q = Query(nullptr);
    ExpectSymbol(")");
    return {"EXISTS (" + q + ")", ExprType::kNumber};
  }
  Expr left = Additive();
  while (true) {
    const Token& t = Peek();
    if (t.kind == TokenKind::kSymbol) {
      std::string op;
      // != becomes <>, !< becomes >= and !> becomes <=. Any other symbol ends the predicate.
      if (t.text == "=")
        op = "=";
      else if (t.text == "<>" || t.text == "!=")
        op = "<>";
      else if (t.text == "<" || t.text == ">" || t.text == "<=" || t.text == ">=")
        op = t.text;
      else if (t.text == "!<")
        op = ">=";
      else if (t.text == "!>")
        op = "<=";
      if (op.empty()) return left;
      Next();
      if (PeekWord("all") || PeekWord("any") || PeekWord("some"))
        Unsupported("ALL/ANY/SOME comparison");
      Expr right = Additive();
      // Each side goes through Operand against the other.
      left = {Operand(left, right) + " " + op + " " + Operand(right, left), ExprType::kNumber};
      continue;
    }
    bool negated = false;
    // NOT is taken here only when LIKE, IN or BETWEEN follows it; otherwise it is left unconsumed.
    if (PeekWord("not") && (PeekWord("like", 1) || PeekWord("in", 1) || PeekWord("between", 1))) {
      Next();
      negated = true;
    }
    std::string nots = negated ? " NOT" : "";
    if (AcceptWord("like")) {
      Expr pattern = Additive();
      std::string sql;
      if (Pg()) {
        // PostgreSQL refuses LIKE under the case-insensitive collation; tsql.like matches the
        // T-SQL pattern language without regard to case, ignoring the value's trailing blanks.
        sql = (negated ? "NOT " : "") + std::string("tsql.like(CAST(") + left.sql +
              " AS text), CAST(" + pattern.sql + " AS text)";
        // On PostgreSQL, ESCAPE becomes the third argument of tsql.like.
        if (AcceptWord("escape")) sql += ", CAST(" + Additive().sql + " AS text)";
        sql += ")";
      } else {
        sql = left.sql + nots + " LIKE " + pattern.sql;
        if (AcceptWord("escape")) sql += " ESCAPE " + Additive().sql;
      }
      left = {sql, ExprType::kNumber};
      continue;
    }
    if (AcceptWord("in")) {
      ExpectSymbol("(");
      std::string sql = left.sql + nots + " IN (";
      if (PeekWord("select") || PeekWord("with")) {
        sql += Query(nullptr);
      } else {
        // Each list item goes through Operand against the left side, as in a comparison.
        sql += Operand(Expression(), left);
        while (AcceptSymbol(",")) sql += ", " + Operand(Expression(), left);
      }
      ExpectSymbol(")");
      left = {sql + ")", ExprType::kNumber};
      continue;
    }
    if (AcceptWord("between")) {
      Expr low = Additive();
      ExpectWord("and");
      Expr high = Additive();
      left = {left.sql + nots + " BETWEEN " + Operand(low, left) + " AND " + Operand(high, left),
              ExprType::kNumber};
      continue;
    }
    if (negated) SyntaxError("expected LIKE, IN or BETWEEN");
    if (AcceptWord("is")) {
      bool is_not = AcceptWord("not");
      ExpectWord("null");
      left = {left.sql + (is_not ? " IS NOT NULL" : " IS NULL"), ExprType::kNumber};
      continue;
    }
    return left;
  }
}

// On PostgreSQL a number literal also carries an untyped form, made by Primary cutting off the
// ::type. That form is used only when the other operand has none and is not a number. For example,
// in col = 5 the bare 5 takes the column's type. Next to a number or another literal, the typed
// form stays.
std::string Translator::Operand(const Expr& e, const Expr& other) const {
  if (e.untyped.empty() || !other.untyped.empty() || other.type == ExprType::kNumber) return e.sql;
  return e.untyped;
}

// Chooses what + means from the operand types: two numbers add, two texts join under the
// case-insensitive collation, and anything else goes to an add function. The result is text when
// one side is text and neither side is a number, otherwise unknown. For example, 'a' + col gives
// text and 1 + col gives unknown.
Expr Translator::Combine(const Expr& a, const Expr& b) const {
  if (a.type == ExprType::kNumber && b.type == ExprType::kNumber) {
    return {"(" + a.sql + " + " + b.sql + ")", ExprType::kNumber};
  }
  if (Pg()) {
    // tsql.concat joins texts keeping trailing blanks (a bpchar cast to text would drop them);
    // tsql.add picks texts, numbers or date + days by the arguments' types.
    if (a.type == ExprType::kText && b.type == ExprType::kText) {
      return {"(tsql.concat(" + a.sql + ", " + b.sql + ") COLLATE tsql.ci)", ExprType::kText};
    }
    ExprType t = (a.type == ExprType::kText || b.type == ExprType::kText) &&
                         a.type != ExprType::kNumber && b.type != ExprType::kNumber
                     ? ExprType::kText
                     : ExprType::kUnknown;
    return {"tsql.add(" + a.sql + ", " + b.sql + ")", t};
  }
  if (a.type == ExprType::kText && b.type == ExprType::kText) {
    return {"((" + a.sql + " || " + b.sql + ") COLLATE TSQL)", ExprType::kText};
  }
  // Decided per value at run time: texts join, numbers add (as SQL Server does by type).
  ExprType t = (a.type == ExprType::kText || b.type == ExprType::kText) &&
                       a.type != ExprType::kNumber && b.type != ExprType::kNumber
                   ? ExprType::kText
                   : ExprType::kUnknown;
  return {"(tsql_add(" + a.sql + ", " + b.sql + ") COLLATE TSQL)", t};
}

Expr Translator::Additive() {
  Expr left = Multiplicative();
  while (true) {
    if (AcceptSymbol("+")) {
      left = Combine(left, Multiplicative());
    } else if (AcceptSymbol("-")) {
      Expr right = Multiplicative();
      // A date on either side makes subtraction a date function. Its result is typed unknown on
      // SQLite and date on PostgreSQL.
      if (left.type == ExprType::kDateTime || right.type == ExprType::kDateTime) {
        left = {(Pg() ? "tsql.subtract(" : "tsql_subtract(") + left.sql + ", " + right.sql + ")",
                Pg() ? ExprType::kDateTime : ExprType::kUnknown};
      } else {
        left = {"(" + left.sql + " - " + right.sql + ")", ExprType::kNumber};
      }
    } else if (PeekSymbol("&") || PeekSymbol("|")) {
      // & and | are bitwise operators here, at the same level as + and -.
      std::string op = Next().text;
      Expr right = Multiplicative();
      left = {"(" + left.sql + " " + op + " " + right.sql + ")", ExprType::kNumber};
    } else if (PeekSymbol("^")) {
      Unsupported("operator ^");
    } else {
      return left;
    }
  }
}

Expr Translator::Multiplicative() {
  Expr left = Unary();
  while (PeekSymbol("*") || PeekSymbol("/") || PeekSymbol("%")) {
    std::string op = Next().text;
    Expr right = Unary();
    left = {"(" + left.sql + " " + op + " " + right.sql + ")", ExprType::kNumber};
  }
  return left;
}

Expr Translator::Unary() {
  DepthGuard guard(*this);
  if (AcceptSymbol("-")) {
    Expr e = Unary();
    return {"(-" + e.sql + ")", ExprType::kNumber};
  }
  if (AcceptSymbol("+")) return Unary();
  if (AcceptSymbol("~")) {
    Expr e = Unary();
    return {"(~" + e.sql + ")", ExprType::kNumber};
  }
  Expr e = Primary();
  // COLLATE after an operand: a name with _cs or _bin selects a case-sensitive collation, and any
  // other name the case-insensitive one. column is cleared because the result is no longer a bare
  // column.
  if (AcceptWord("collate")) {
    std::string name = Lower(ExpectName());
    bool case_sensitive =
        name.find("_cs") != std::string::npos || name.find("_bin") != std::string::npos;
    if (Pg()) {
      e.sql = "(" + e.sql + (case_sensitive ? " COLLATE \"C\")" : " COLLATE tsql.ci)");
    } else {
      e.sql = "(" + e.sql + (case_sensitive ? " COLLATE BINARY)" : " COLLATE TSQL)");
    }
    e.column.clear();
  }
  return e;
}

// Parses ( [expr {, expr}] ), where () gives an empty list.
std::vector<Expr> Translator::Arguments() {
  std::vector<Expr> args;
  ExpectSymbol("(");
  if (AcceptSymbol(")")) return args;
  args.push_back(Expression());
  while (AcceptSymbol(",")) args.push_back(Expression());
  ExpectSymbol(")");
  return args;
}

std::string Translator::OverClause() {
  if (!AcceptWord("over")) return "";
  ExpectSymbol("(");
  std::string sql = " OVER (";
  if (AcceptWord("partition")) {
    ExpectWord("by");
    sql += "PARTITION BY " + Expression().sql;
    while (AcceptSymbol(",")) sql += ", " + Expression().sql;
  }
  if (PeekWord("order")) {
    // A window's ORDER BY names the rows' columns, never the select list's aliases.
    std::vector<std::string> aliases;
    // output_aliases_ is empty while OrderBy runs and is swapped back afterwards, so the select
    // list's aliases are restored.
    aliases.swap(output_aliases_);
    sql += OrderBy();
    aliases.swap(output_aliases_);
  }
  ExpectSymbol(")");
  return sql + ")";
}

// Reads a date part written as a word (year) or a string ('year') and returns the name DatePart
// gives, in quotes. A string part is pinned, so the translation is shared only for the same part.
std::string Translator::DatePartArg() {
  const Token& t = Peek();
  std::string w = t.kind == TokenKind::kString ? Lower(t.text) : Lower(t.text);
  const char* part = DatePart(w);
  if (!part) SyntaxError("expected a date part (year, month, day, hour, minute, second ...)");
  if (t.kind == TokenKind::kString) Pin(t);
  Next();
  return std::string("'") + part + "'";
}

Expr Translator::FunctionCall(const std::string& name) {
  std::string lower = Lower(name);
  if (lower == "convert" || lower == "try_convert") {
    if (lower == "try_convert") Unsupported("TRY_CONVERT");
    ExpectSymbol("(");
    std::string type = TypeName();
    ExpectSymbol(",");
    Expr value = Expression();
    std::string style = "NULL";
    // The style must be a number and is pinned. CONVERT without a style, and CAST, pass NULL
    // instead.
    if (AcceptSymbol(",")) style = std::to_string(PinnedNumber());
    ExpectSymbol(")");
    if (Pg()) return PgConvert(type, value, style);
    return {"tsql_convert('" + type + "', " + value.sql + ", " + style + ")", TypeOf(type)};
  }
  if (lower == "cast") {
    ExpectSymbol("(");
    Expr value = Expression();
    ExpectWord("as");
    std::string type = TypeName();
    ExpectSymbol(")");
    if (Pg()) return PgConvert(type, value, "NULL");
    return {"tsql_convert('" + type + "', " + value.sql + ", NULL)", TypeOf(type)};
  }
  if (lower == "dateadd" || lower == "datediff") {
    ExpectSymbol("(");
    std::string part = DatePartArg();
    ExpectSymbol(",");
    Expr a = Expression();
    ExpectSymbol(",");
    Expr b = Expression();
    ExpectSymbol(")");
    if (Pg()) {
      if (lower == "dateadd") {
        return {"tsql.dateadd(" + part + ", " + a.sql + ", " + PgDateArg(b) + ")",
                ExprType::kDateTime};
      }
      return {"tsql.datediff(" + part + ", " + PgDateArg(a) + ", " + PgDateArg(b) + ")",
              ExprType::kNumber};
    }
    if (lower == "dateadd") {
      return {"tsql_dateadd(" + part + ", " + a.sql + ", " + b.sql + ")", ExprType::kDateTime};
    }
    return {"tsql_datediff(" + part + ", " + a.sql + ", " + b.sql + ")", ExprType::kNumber};
  }
  if (lower == "datepart") {
    ExpectSymbol("(");
    std::string part = DatePartArg();
    ExpectSymbol(",");
    Expr a = Expression();
    ExpectSymbol(")");
    if (Pg()) return {"tsql.datepart(" + part + ", " + PgDateArg(a) + ")", ExprType::kNumber};
    return {"tsql_datepart(" + part + ", " + a.sql + ")", ExprType::kNumber};
  }
  if (lower == "year" || lower == "month" || lower == "day") {
    std::vector<Expr> args = Arguments();
    if (args.size() != 1) SyntaxError(lower + " takes one argument");
    if (Pg()) {
      return {"tsql.datepart('" + lower + "', " + PgDateArg(args[0]) + ")", ExprType::kNumber};
    }
    return {"tsql_datepart('" + lower + "', " + args[0].sql + ")", ExprType::kNumber};
  }
  // DB_NAME() becomes a constant string holding the context's database name.
  if (lower == "db_name") {
    std::vector<Expr> args = Arguments();
    if (!args.empty()) Unsupported("DB_NAME with an argument");
    return {QuoteString(context_.database), ExprType::kText};
  }
  const FnSpec* fn = FindFunction(lower);
  if (!fn) Unsupported("function " + lower);
  std::string sql = std::string(Pg() ? fn->postgres : fn->sqlite) + "(";
  ExpectSymbol("(");
  int count = 0;
  if (fn->aggregate) {
    // count(*) counts as one argument. DISTINCT and ALL are taken only by aggregates.
    if (lower == "count" && AcceptSymbol("*")) {
      sql += "*";
      count = 1;
    } else if (AcceptWord("distinct")) {
      sql += "DISTINCT ";
    } else {
      AcceptWord("all");
    }
  }
  if (count == 0 && !PeekSymbol(")")) {
    Expr first = Expression();
    sql += first.sql;
    count = 1;
    // isnull(text_column, 0) is a text: a number there takes the first argument's type.
    bool like_first = lower == "isnull" || lower == "coalesce" || lower == "nullif";
    while (AcceptSymbol(",")) {
      Expr next = Expression();
      sql += ", " + (like_first ? Operand(next, first) : next.sql);
      ++count;
    }
    ExprType result = fn->result;
    // Where the function's own type is unknown, MAX, MIN and ISNULL take their first argument's
    // type, so max(convert(datetime, d)) is a date.
    if (result == ExprType::kUnknown && (lower == "max" || lower == "min" || lower == "isnull")) {
      result = first.type;
    }
    ExpectSymbol(")");
    // Arity is checked only after parsing, against the spec's min_args and max_args.
    if (count < fn->min_args || count > fn->max_args)
      SyntaxError("wrong number of arguments to " + lower);
    sql += ")";
    // An aggregate with OVER is a window function: the query still gives every row.
    if (fn->aggregate && !PeekWord("over")) core_aggregate_ = true;
    sql += OverClause();
    return {sql, result};
  }
  // Reached for f() with count 0, and for count(*), whose '*' has already set count to 1.
  ExpectSymbol(")");
  if (count < fn->min_args || count > fn->max_args)
    SyntaxError("wrong number of arguments to " + lower);
  sql += ")";
  if (fn->aggregate && !PeekWord("over")) core_aggregate_ = true;
  sql += OverClause();
  return {sql, fn->result};
}

// Maps a declared type to an ExprType by its base name. Every type that is not text, date or
// binary counts as a number, bit and money included.
ExprType Translator::TypeOf(const std::string& type) {
  std::string base = type.substr(0, type.find('('));
  if (IsCharType(base)) return ExprType::kText;
  if (IsDateType(base)) return ExprType::kDateTime;
  if (base == "image" || base == "binary" || base == "varbinary") return ExprType::kUnknown;
  return ExprType::kNumber;
}

Expr Translator::Primary() {
  DepthGuard guard(*this);
  const Token& t = Peek();
  switch (t.kind) {
    case TokenKind::kString:
      Next();
      return {LiteralSql(t), ExprType::kText};
    case TokenKind::kNumber: {
      Next();
      Expr e{LiteralSql(t), ExprType::kNumber};
      // Inline literals, as in DDL, get no untyped form.
      if (Pg() && !inline_literals_) e.untyped = e.sql.substr(0, e.sql.find("::"));
      return e;
    }
    case TokenKind::kBinary:
      Next();
      return {LiteralSql(t), ExprType::kUnknown};
    case TokenKind::kNamedParam:
    case TokenKind::kPositionalParam:
      Next();
      return {ParamSql(t), ExprType::kUnknown};
    case TokenKind::kVariable: {
      std::string v = Lower(t.text);
      Next();
      if (Pg()) {
        // System variables map to backend functions or constants; @@error is always 0.
        if (v == "@@identity") return {"lastval()", ExprType::kNumber};
        if (v == "@@error") return {"0", ExprType::kNumber};
        if (v == "@@version") return {"('T-SQL on ' || version())", ExprType::kText};
        // The count of the previous statement and the transaction depth live in the
        // client, out of reach of the SQL.
        --pos_;
        if (v == "@@rowcount" || v == "@@trancount")
          Unsupported(common::ToUpperAscii(v) + " on PostgreSQL");
        Unsupported("variable " + t.text);
      }
      if (v == "@@rowcount") return {"changes()", ExprType::kNumber};
      if (v == "@@identity") return {"last_insert_rowid()", ExprType::kNumber};
      if (v == "@@error") return {"0", ExprType::kNumber};
      if (v == "@@trancount") return {"tsql_trancount()", ExprType::kNumber};
      if (v == "@@version")
        return {"'embedded T-SQL database on SQLite " SQLITE_VERSION "'", ExprType::kText};
      // Steps back onto the variable token before refusing it.
      --pos_;
      Unsupported("variable " + t.text);
    }
    case TokenKind::kSymbol:
      if (t.text == "(") {
        Next();
        // A parenthesized SELECT is a scalar sub-query. It takes the type of its column when there
        // is exactly one, otherwise unknown.
        if (PeekWord("select") || PeekWord("with")) {
          std::vector<ExprType> types;
          std::string q = Query(&types);
          ExpectSymbol(")");
          return {"(" + q + ")", types.size() == 1 ? types[0] : ExprType::kUnknown};
        }
        Expr e = Expression();
        ExpectSymbol(")");
        return {"(" + e.sql + ")", e.type};
      }
      SyntaxError("expected an expression");
    case TokenKind::kQuotedName:
      return ColumnRef();
    case TokenKind::kWord:
      break;
    case TokenKind::kEnd:
      SyntaxError("expected an expression");
  }
  std::string w = Lower(t.text);
  if (w == "null") {
    Next();
    return {"NULL", ExprType::kNull};
  }
  if (w == "case") return CaseExpr();
  if (w == "current_timestamp") {
    Next();
    return {Pg() ? "tsql.getdate()" : "getdate()", ExprType::kDateTime};
  }
  // A word before '(' is a function call. Reserved words cannot name one, except LEFT, RIGHT,
  // CONVERT, COALESCE, NULLIF and TRY_CONVERT.
  if (PeekSymbol("(", 1) && !PeekSymbol(".", 1)) {
    if (IsReservedWord(t) && w != "left" && w != "right" && w != "convert" && w != "coalesce" &&
        w != "nullif" && w != "try_convert") {
      SyntaxError("expected an expression");
    }
    Next();
    return FunctionCall(w);
  }
  if (IsReservedWord(t)) {
    if (w == "select") SyntaxError("a sub-query must be written in parentheses");
    SyntaxError("expected an expression");
  }
  return ColumnRef();
}

// A multipart name keeps at most its last two parts: c, t.c, and for dbo.t.c or db.dbo.t.c the
// table and column. The returned Expr also carries the bare column name.
Expr Translator::ColumnRef() {
  std::vector<std::string> parts = MultipartName();
  if (parts.back() == "*") SyntaxError("'*' is allowed only in the select list and count(*)");
  if (PeekSymbol("(")) {
    // dbo.fn(...): user functions are not part of the subset.
    Unsupported("user function " + parts.back());
  }
  std::string sql;
  if (parts.size() == 1) {
    sql = Ident(parts[0]);
  } else if (parts.size() == 2) {
    sql = Ident(parts[0]) + "." + Ident(parts[1]);
  } else {
    // schema.table.column or db.schema.table.column: the table name qualifies.
    sql = Ident(parts[parts.size() - 2]) + "." + Ident(parts.back());
  }
  return {sql, ExprType::kUnknown, parts.back()};
}

// The type is that of the first THEN or ELSE value whose type is not unknown or NULL, so CASE WHEN
// x THEN NULL ELSE 'a' END is text.
Expr Translator::CaseExpr() {
  DepthGuard guard(*this);
  ExpectWord("case");
  std::string sql = "CASE";
  if (!PeekWord("when")) sql += " " + Expression().sql;
  ExprType type = ExprType::kUnknown;
  if (!PeekWord("when")) SyntaxError("expected WHEN");
  while (AcceptWord("when")) {
    sql += " WHEN " + Expression().sql;
    ExpectWord("then");
    Expr v = Expression();
    if (type == ExprType::kUnknown || type == ExprType::kNull) type = v.type;
    sql += " THEN " + v.sql;
  }
  if (AcceptWord("else")) {
    Expr v = Expression();
    if (type == ExprType::kUnknown || type == ExprType::kNull) type = v.type;
    sql += " ELSE " + v.sql;
  }
  ExpectWord("end");
  return {sql + " END", type};
}

// Date functions on PostgreSQL take a timestamp. Date-typed values pass as they are, NULL becomes
// a typed NULL, and anything else goes through tsql.dt.
std::string Translator::PgDateArg(const Expr& e) {
  if (e.type == ExprType::kDateTime) return e.sql;
  if (e.type == ExprType::kNull) return "CAST(NULL AS timestamp)";
  return "tsql.dt(" + e.sql + ")";
}

Expr Translator::PgConvert(const std::string& type, const Expr& value,
                           const std::string& style) const {
  size_t paren = type.find('(');
  std::string base = type.substr(0, paren);
  std::string args = paren == std::string::npos ? "" : type.substr(paren);
  ExprType result = TypeOf(type);
  // A NULL is cast straight to the PostgreSQL column type of the target.
  if (value.type == ExprType::kNull) return {"CAST(NULL AS " + PgColumnType(type) + ")", result};
  if (IsCharType(base)) {
    // The length a text is cut to: as declared; 30 for char types declared without one; none
    // for text types and (max). char(n) pads to n.
    bool sized = !args.empty() && args != "(max)";
    bool fixed = base == "char" || base == "nchar";
    // For example, char(5) gives length 5 with padding, char gives 30 without padding, and
    // nvarchar(max) gives -1.
    std::string length = sized ? args.substr(1, args.size() - 2)
                         : (fixed || base == "varchar" || base == "nvarchar") && args.empty()
                             ? "30"
                             : "-1";
    return {"tsql.to_varchar(" + value.sql + ", " + style + ", " + length + ", " +
                (fixed && sized ? "true" : "false") + ")",
            result};
  }
  if (IsDateType(base)) {
    return {"tsql.to_datetime(" + PgDateArg(value) + ", '" + base + "')", result};
  }
  if (base == "int" || base == "smallint" || base == "tinyint" || base == "bigint") {
    return {"tsql.to_int(" + value.sql + ")", result};
  }
  if (base == "bit") return {"tsql.bit(" + value.sql + ")", result};
  if (base == "numeric" || base == "decimal" || base == "money" || base == "smallmoney") {
    return {"CAST(tsql.to_numeric(" + value.sql + ") AS " + PgColumnType(type) + ")", result};
  }
  if (base == "float" || base == "real") {
    return {"CAST(tsql.to_float(" + value.sql + ") AS " + PgColumnType(type) + ")", result};
  }
  if (base == "image" || base == "binary" || base == "varbinary" || base == "timestamp") {
    return {"CAST(" + value.sql + " AS bytea)", result};
  }
  // Any other type leaves the value and its type unchanged.
  return {value.sql, value.type};
}

}  // namespace db::tsql::internal
