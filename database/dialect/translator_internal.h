// Inside the T-SQL translator; private to database/dialect/.
//
// A small recursive-descent parser over the lexer's tokens that writes the target's SQL into
// the Ops of a Program. The class is split by statement family:
//
//   translator.cc         entry point, statement dispatch, values, names and types
//   translate_expr.cc     expressions, predicates and function calls
//   translate_select.cc   queries: select lists, FROM, TOP, ORDER BY, unions
//   translate_dml.cc      insert, update, delete, truncate, SET options, exec
//   translate_control.cc  IF/ELSE, BEGIN...END blocks, transactions
//   translate_ddl.cc      create, drop and alter of tables, indexes and views; backup
//   keywords.cc           reserved words, functions and date parts, as data
//
// What belongs to the target (SQLite or PostgreSQL) is data where it can be: each function's
// spellings sit in its FnSpec row, names go through Ident/AliasName (PostgreSQL folds them),
// strings through QuoteString, SQLite's collations come from CollationForType. The rest is a
// branch on Pg() where the two dialects differ (LIKE, "+", convert, DDL types, identity).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/text_util.h"
#include "database/connection.h"
#include "database/dialect/lexer.h"
#include "database/dialect/program.h"
#include "database/dialect/translator.h"

namespace db::tsql::internal {

// ---- shared helpers (translator.cc) ----
std::string Lower(std::string_view s);
std::string QuoteName(std::string_view name);
std::string QuoteString(std::string_view s);
bool IsCharType(const std::string& base);
bool IsDateType(const std::string& base);
// The PostgreSQL column type of a SQL Server type as TypeName() reads it ("varchar(10)" ->
// "bpchar", "datetime" -> "timestamp(3)"), without a collation.
std::string PgColumnType(const std::string& type);

struct Expr {
  std::string sql;
  ExprType type = ExprType::kUnknown;
  // The column's name as written when the expression is a bare column reference ("UpdateRQ"
  // for "t.[UpdateRQ]"); empty otherwise. PostgreSQL names such result columns by it.
  std::string column;
  // PostgreSQL: a number literal's parameter without its type ("$3" for "$3::int8"). Compared
  // with a column it takes the column's type, as T-SQL converts a number to the type of what
  // it meets: a text column compares with the text of the number.
  std::string untyped;
};

struct FnSpec {
  const char* tsql;
  const char* sqlite;
  const char* postgres;
  int min_args;
  int max_args;
  ExprType result;
  bool aggregate;
};

// ---- words as data (keywords.cc) ----
// T-SQL reserved keywords, lower case: never a bare name, so they end expressions and
// statements.
bool IsReservedKeyword(std::string_view lower);
// The function `lower_name` (lower case); null when it is not one the dialect knows.
const FnSpec* FindFunction(const std::string& lower_name);
// Canonical name of a date part of dateadd/datediff/datepart ("yy" -> "year"); null if none.
const char* DatePart(const std::string& w);

class Translator {
 public:
  Translator(const LexedText& text, const TranslateContext& context)
      : text_(text), tokens_(text.tokens), context_(context) {}

  Program Run();

 private:
  // Bounds the recursion of nested expressions, sub-queries and blocks, so that no text can
  // exhaust the stack.
  class DepthGuard {
   public:
    explicit DepthGuard(Translator& t) : t_(t) {
      if (++t_.depth_ > 200) t_.SyntaxError("nesting too deep");
    }
    ~DepthGuard() { --t_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Translator& t_;
  };

  bool Pg() const { return context_.target == Target::kPostgres; }

  // An object name (table, column, index, view) in the target's SQL. PostgreSQL folds every
  // name to ASCII lower case, bracketed or not, so that "T_WTS", "[t_wts]" and "t_wts" meet.
  std::string Ident(std::string_view name) const {
    return QuoteName(Pg() ? Lower(name) : std::string(name));
  }
  // The name of a result column given by an alias or a bare column reference: kept as written
  // in the select list a caller reads; inside sub-queries and views PostgreSQL folds it like
  // any name so that outer references find it.
  std::string AliasName(std::string_view name) const {
    return QuoteName(Pg() && !(output_names_ && query_depth_ == 1) ? Lower(name)
                                                                   : std::string(name));
  }

  // ---- token access ----
  const Token& Peek(size_t k = 0) const {
    size_t i = std::min(pos_ + k, tokens_.size() - 1);
    return tokens_[i];
  }
  bool AtEnd() const { return Peek().kind == TokenKind::kEnd; }
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  bool PeekWord(std::string_view kw, size_t k = 0) const { return IsWord(Peek(k), kw); }
  bool AcceptWord(std::string_view kw) {
    if (!PeekWord(kw)) return false;
    Next();
    return true;
  }
  void ExpectWord(std::string_view kw) {
    if (!AcceptWord(kw)) SyntaxError("expected " + common::ToUpperAscii(kw));
  }
  bool PeekSymbol(std::string_view s, size_t k = 0) const {
    const Token& t = Peek(k);
    return t.kind == TokenKind::kSymbol && t.text == s;
  }
  bool AcceptSymbol(std::string_view s) {
    if (!PeekSymbol(s)) return false;
    Next();
    return true;
  }
  void ExpectSymbol(std::string_view s) {
    if (!AcceptSymbol(s)) SyntaxError("expected '" + std::string(s) + "'");
  }
  bool IsReservedWord(const Token& t) const {
    return t.kind == TokenKind::kWord && IsReservedKeyword(Lower(t.text));
  }
  // A name: a bare word that is not reserved, or a quoted name.
  bool PeekName(size_t k = 0) const {
    const Token& t = Peek(k);
    return t.kind == TokenKind::kQuotedName || (t.kind == TokenKind::kWord && !IsReservedWord(t));
  }
  std::string ExpectName() {
    if (!PeekName()) SyntaxError("expected a name");
    return Next().text;
  }

  [[noreturn]] void SyntaxError(const std::string& what) const {
    throw Error("T-SQL syntax error " + DescribePosition(text_, pos_) + ": " + what);
  }
  [[noreturn]] void Unsupported(const std::string& what) const {
    throw Error("unsupported T-SQL: " + what + " (" + DescribePosition(text_, pos_) + ")");
  }

  // ---- values ----
  std::string BindRef(const Bind& b);
  void Pin(const Token& t);
  std::string LiteralSql(const Token& t);
  std::string ParamSql(const Token& t);

  // A number literal whose value the translation needs (lengths, styles); pinned.
  long long PinnedNumber();

  // ---- names ----
  // Parses a dotted name "a", "a.b", "a.b.c", "a..c"; parts may be empty (a..c).
  std::vector<std::string> MultipartName();

  // A table reference as SQLite text: drops the schema, maps the catalogue views, attaches
  // sibling databases named by three-part names.
  std::string TableRef(bool for_write);

  // Skips table hints: "with (nolock)" or "(nolock)".
  void SkipTableHints();

  // Optional alias after a table source or select item.
  std::string OptionalAlias(bool allow_string);

  // ---- types ----
  // Reads a SQL Server type name with its arguments: "varchar(10)", "numeric(12,2)", "int".
  std::string TypeName();

  // ---- expressions ----
  Expr Expression() { return OrExpr(); }

  Expr OrExpr();
  Expr AndExpr();
  Expr NotExpr();
  Expr Predicate();
  Expr Combine(const Expr& a, const Expr& b) const;
  // `e` as an operand of a comparison with `other`: a number literal compared with something
  // that is not a number goes untyped (PostgreSQL; see Expr::untyped).
  std::string Operand(const Expr& e, const Expr& other) const;
  Expr Additive();
  Expr Multiplicative();
  Expr Unary();
  std::vector<Expr> Arguments();
  std::string OverClause();
  std::string DatePartArg();
  Expr FunctionCall(const std::string& name);
  // convert/cast for PostgreSQL: `type` as TypeName() reads it, `style` a number or "NULL".
  Expr PgConvert(const std::string& type, const Expr& value, const std::string& style) const;
  // A date-time argument for PostgreSQL: texts and numbers read as SQL Server reads them.
  static std::string PgDateArg(const Expr& e);
  static ExprType TypeOf(const std::string& type);
  Expr Primary();
  Expr ColumnRef();
  Expr CaseExpr();

  // ---- queries ----
  std::string OrderBy();
  std::string TopClause();

  // One SELECT without ORDER BY; `top` receives the TOP expression (empty when none).
  std::string SelectCore(std::vector<ExprType>* types, std::string* top);

  // A whole query: optional WITH, compound selects, ORDER BY; TOP becomes LIMIT.
  std::string Query(std::vector<ExprType>* types);
  std::string TableSource();
  std::string FromList();

  // ---- statements ----
  void ParseStatement(std::vector<Op>& out);
  Op& Begin(Op& op, Op::Kind kind);
  void QueryStatement(std::vector<Op>& out);
  void InsertStatement(std::vector<Op>& out);

  // A column name in an insert list or set clause: "c", "t.c", "[c]".
  std::string ColumnName();
  void UpdateStatement(std::vector<Op>& out);

  // The end of UPDATE and DELETE: no OUTPUT clause, an optional WHERE, no positioned cursor.
  void WhereTail(std::string& sql);
  void DeleteStatement(std::vector<Op>& out);
  void TruncateStatement(std::vector<Op>& out);

  // One statement, or a BEGIN ... END block, as the branch of IF.
  void Branch(std::vector<Op>& out);
  void IfStatement(std::vector<Op>& out);
  void BeginStatement(std::vector<Op>& out);
  void EndTransaction(std::vector<Op>& out, const std::string& w);
  void ExecStatement(std::vector<Op>& out);
  void BackupStatement(std::vector<Op>& out);
  void SetStatement(std::vector<Op>& out);
  std::string ExpectAnyWord();

  // Declared types of the target table's columns, by lower-case name, in order.
  std::vector<std::pair<std::string, std::string>> TargetColumns();

  // A value stored into a column of `declared` type: bit and date-time values take SQL
  // Server's stored form; others go in as written.
  std::string StoredValue(const std::string& declared, const Expr& value) const;
  static std::string TypeOfColumn(const std::vector<std::pair<std::string, std::string>>& cols,
                                  const std::string& name);

  // ---- definitions ----
  void CreateStatement(std::vector<Op>& out);
  struct ColumnDef {
    std::string name;
    std::string type;
    bool identity = false;
    long long seed = 1, increment = 1;
    bool primary_key = false;
  };

  // Column definition of a column of `table` (as declared); returns its SQLite text.
  std::string ColumnDefinition(ColumnDef& col, const std::string& table);
  // The check that refuses texts longer than the column's declared length ("" for none).
  std::string LengthCheck(const ColumnDef& col, const std::string& table) const;
  std::string KeyColumns();
  void SkipStorageClauses();
  void CreateTable(std::vector<Op>& out);
  static std::string Unquote(const std::string& quoted);
  void CreateIndex(std::vector<Op>& out, bool unique);
  void CreateView(std::vector<Op>& out);
  void DropStatement(std::vector<Op>& out);
  void AlterStatement(std::vector<Op>& out);
  const LexedText& text_;
  const std::vector<Token>& tokens_;
  const TranslateContext& context_;
  size_t pos_ = 0;
  Program program_;
  Op* op_ = nullptr;
  bool inline_literals_ = false;
  int depth_ = 0;
  int query_depth_ = 0;                      // nesting of Query(): 1 = the statement's own query
  bool output_names_ = false;                // the statement's query gives the caller its rows
  std::vector<std::string> output_aliases_;  // aliases of the outer select list, as written
  bool core_aggregate_ = false;  // the select list being read has an aggregate of its own
  bool single_row_ = false;      // the last SelectCore aggregates without GROUP BY: one row
  std::string last_schema_;      // of the last table TableRef resolved ("main" or a sibling)
  std::string last_table_;
};

}  // namespace db::tsql::internal
