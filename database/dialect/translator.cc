#include "database/dialect/translator.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

#include "common/text_util.h"
#include "database/connection.h"

namespace db::tsql {

Program::~Program() {
  std::vector<Op*> stack;
  for (auto& op : ops) stack.push_back(&op);
  while (!stack.empty()) {
    Op* op = stack.back();
    stack.pop_back();
    if (op->stmt) sqlite3_finalize(op->stmt);
    op->stmt = nullptr;
    for (auto& o : op->then_ops) stack.push_back(&o);
    for (auto& o : op->else_ops) stack.push_back(&o);
  }
}

namespace {

// T-SQL reserved keywords: never a bare name, so they end expressions and statements.
const std::unordered_set<std::string>& Reserved() {
  static const std::unordered_set<std::string> words = {"add",
                                                        "all",
                                                        "alter",
                                                        "and",
                                                        "any",
                                                        "as",
                                                        "asc",
                                                        "authorization",
                                                        "backup",
                                                        "begin",
                                                        "between",
                                                        "break",
                                                        "browse",
                                                        "bulk",
                                                        "by",
                                                        "cascade",
                                                        "case",
                                                        "check",
                                                        "checkpoint",
                                                        "close",
                                                        "clustered",
                                                        "coalesce",
                                                        "collate",
                                                        "column",
                                                        "commit",
                                                        "compute",
                                                        "constraint",
                                                        "contains",
                                                        "continue",
                                                        "convert",
                                                        "create",
                                                        "cross",
                                                        "current",
                                                        "current_date",
                                                        "current_time",
                                                        "current_timestamp",
                                                        "current_user",
                                                        "cursor",
                                                        "database",
                                                        "dbcc",
                                                        "deallocate",
                                                        "declare",
                                                        "default",
                                                        "delete",
                                                        "deny",
                                                        "desc",
                                                        "disk",
                                                        "distinct",
                                                        "distributed",
                                                        "double",
                                                        "drop",
                                                        "dump",
                                                        "else",
                                                        "end",
                                                        "errlvl",
                                                        "escape",
                                                        "except",
                                                        "exec",
                                                        "execute",
                                                        "exists",
                                                        "exit",
                                                        "external",
                                                        "fetch",
                                                        "file",
                                                        "fillfactor",
                                                        "for",
                                                        "foreign",
                                                        "freetext",
                                                        "from",
                                                        "full",
                                                        "function",
                                                        "go",
                                                        "goto",
                                                        "grant",
                                                        "group",
                                                        "having",
                                                        "holdlock",
                                                        "identity",
                                                        "identity_insert",
                                                        "identitycol",
                                                        "if",
                                                        "in",
                                                        "index",
                                                        "inner",
                                                        "insert",
                                                        "intersect",
                                                        "into",
                                                        "is",
                                                        "join",
                                                        "key",
                                                        "kill",
                                                        "left",
                                                        "like",
                                                        "lineno",
                                                        "load",
                                                        "merge",
                                                        "national",
                                                        "nocheck",
                                                        "nonclustered",
                                                        "not",
                                                        "null",
                                                        "nullif",
                                                        "of",
                                                        "off",
                                                        "offsets",
                                                        "on",
                                                        "open",
                                                        "opendatasource",
                                                        "openquery",
                                                        "openrowset",
                                                        "openxml",
                                                        "option",
                                                        "or",
                                                        "order",
                                                        "outer",
                                                        "over",
                                                        "percent",
                                                        "pivot",
                                                        "plan",
                                                        "precision",
                                                        "primary",
                                                        "print",
                                                        "proc",
                                                        "procedure",
                                                        "public",
                                                        "raiserror",
                                                        "read",
                                                        "readtext",
                                                        "reconfigure",
                                                        "references",
                                                        "replication",
                                                        "restore",
                                                        "restrict",
                                                        "return",
                                                        "revert",
                                                        "revoke",
                                                        "right",
                                                        "rollback",
                                                        "rowcount",
                                                        "rowguidcol",
                                                        "rule",
                                                        "save",
                                                        "schema",
                                                        "select",
                                                        "session_user",
                                                        "set",
                                                        "setuser",
                                                        "shutdown",
                                                        "some",
                                                        "statistics",
                                                        "system_user",
                                                        "table",
                                                        "tablesample",
                                                        "textsize",
                                                        "then",
                                                        "to",
                                                        "top",
                                                        "tran",
                                                        "transaction",
                                                        "trigger",
                                                        "truncate",
                                                        "try_convert",
                                                        "tsequal",
                                                        "union",
                                                        "unique",
                                                        "unpivot",
                                                        "update",
                                                        "updatetext",
                                                        "use",
                                                        "user",
                                                        "values",
                                                        "varying",
                                                        "view",
                                                        "waitfor",
                                                        "when",
                                                        "where",
                                                        "while",
                                                        "with",
                                                        "writetext",
                                                        "apply"};
  return words;
}

std::string Lower(std::string_view s) {
  return common::ToLowerAscii(s);
}

std::string QuoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string QuoteString(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

bool IsCharType(const std::string& base) {
  return base == "char" || base == "varchar" || base == "nchar" || base == "nvarchar" ||
         base == "text" || base == "ntext" || base == "sysname" || base == "uniqueidentifier";
}

bool IsDateType(const std::string& base) {
  return base == "datetime" || base == "smalldatetime" || base == "date" || base == "datetime2";
}

struct Expr {
  std::string sql;
  ExprType type = ExprType::kUnknown;
};

struct FnSpec {
  const char* tsql;
  const char* sqlite;
  int min_args;
  int max_args;
  ExprType result;
  bool aggregate;
};

const FnSpec kFunctions[] = {
    {"isnull", "ifnull", 2, 2, ExprType::kUnknown, false},
    {"len", "tsql_len", 1, 1, ExprType::kNumber, false},
    {"datalength", "tsql_datalength", 1, 1, ExprType::kNumber, false},
    {"ltrim", "ltrim", 1, 1, ExprType::kText, false},
    {"rtrim", "rtrim", 1, 1, ExprType::kText, false},
    {"substring", "substr", 3, 3, ExprType::kText, false},
    {"upper", "upper", 1, 1, ExprType::kText, false},
    {"lower", "lower", 1, 1, ExprType::kText, false},
    {"left", "tsql_left", 2, 2, ExprType::kText, false},
    {"right", "tsql_right", 2, 2, ExprType::kText, false},
    {"charindex", "tsql_charindex", 2, 3, ExprType::kNumber, false},
    {"replace", "tsql_replace", 3, 3, ExprType::kText, false},
    {"replicate", "tsql_replicate", 2, 2, ExprType::kText, false},
    {"space", "tsql_space", 1, 1, ExprType::kText, false},
    {"abs", "abs", 1, 1, ExprType::kNumber, false},
    {"round", "tsql_round", 2, 3, ExprType::kNumber, false},
    {"floor", "tsql_floor", 1, 1, ExprType::kNumber, false},
    {"ceiling", "tsql_ceiling", 1, 1, ExprType::kNumber, false},
    {"isnumeric", "tsql_isnumeric", 1, 1, ExprType::kNumber, false},
    {"object_id", "tsql_object_id", 1, 1, ExprType::kNumber, false},
    {"getdate", "getdate", 0, 0, ExprType::kDateTime, false},
    {"newid", "tsql_newid", 0, 0, ExprType::kText, false},
    {"coalesce", "coalesce", 2, 64, ExprType::kUnknown, false},
    {"nullif", "nullif", 2, 2, ExprType::kUnknown, false},
    {"char", "char", 1, 1, ExprType::kText, false},
    {"nchar", "char", 1, 1, ExprType::kText, false},
    {"ascii", "unicode", 1, 1, ExprType::kNumber, false},
    {"unicode", "unicode", 1, 1, ExprType::kNumber, false},
    {"count", "count", 1, 1, ExprType::kNumber, true},
    {"sum", "sum", 1, 1, ExprType::kNumber, true},
    {"avg", "avg", 1, 1, ExprType::kNumber, true},
    {"max", "max", 1, 1, ExprType::kUnknown, true},
    {"min", "min", 1, 1, ExprType::kUnknown, true},
    {"row_number", "row_number", 0, 0, ExprType::kNumber, false},
    {"rank", "rank", 0, 0, ExprType::kNumber, false},
    {"dense_rank", "dense_rank", 0, 0, ExprType::kNumber, false},
};

const FnSpec* FindFunction(const std::string& lower_name) {
  for (const FnSpec& f : kFunctions) {
    if (lower_name == f.tsql) return &f;
  }
  return nullptr;
}

// Canonical date part names of dateadd/datediff/datepart.
const char* DatePart(const std::string& w) {
  static const std::pair<const char*, const char*> kParts[] = {{"year", "year"},
                                                               {"yy", "year"},
                                                               {"yyyy", "year"},
                                                               {"quarter", "quarter"},
                                                               {"qq", "quarter"},
                                                               {"q", "quarter"},
                                                               {"month", "month"},
                                                               {"mm", "month"},
                                                               {"m", "month"},
                                                               {"dayofyear", "dayofyear"},
                                                               {"dy", "dayofyear"},
                                                               {"y", "dayofyear"},
                                                               {"day", "day"},
                                                               {"dd", "day"},
                                                               {"d", "day"},
                                                               {"week", "week"},
                                                               {"wk", "week"},
                                                               {"ww", "week"},
                                                               {"weekday", "weekday"},
                                                               {"dw", "weekday"},
                                                               {"hour", "hour"},
                                                               {"hh", "hour"},
                                                               {"minute", "minute"},
                                                               {"mi", "minute"},
                                                               {"n", "minute"},
                                                               {"second", "second"},
                                                               {"ss", "second"},
                                                               {"s", "second"},
                                                               {"millisecond", "millisecond"},
                                                               {"ms", "millisecond"}};
  for (auto& [name, canon] : kParts) {
    if (w == name) return canon;
  }
  return nullptr;
}

class Translator {
 public:
  Translator(const LexedText& text, const TranslateContext& context)
      : text_(text), tokens_(text.tokens), context_(context) {}

  Program Run() {
    while (true) {
      while (AcceptSymbol(";")) {
      }
      if (AtEnd()) break;
      ParseStatement(program_.ops);
    }
    std::sort(program_.pinned.begin(), program_.pinned.end());
    program_.pinned.erase(std::unique(program_.pinned.begin(), program_.pinned.end()),
                          program_.pinned.end());
    for (int index : program_.pinned) {
      program_.pinned_values.push_back(tokens_[text_.literals[index]].text);
    }
    return std::move(program_);
  }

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
    return t.kind == TokenKind::kWord && Reserved().count(Lower(t.text)) > 0;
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
  std::string BindRef(const Bind& b) {
    auto& binds = op_->binds;
    for (size_t i = 0; i < binds.size(); ++i) {
      const Bind& x = binds[i];
      if (x.kind == b.kind && x.index == b.index && x.name == b.name && x.negate == b.negate) {
        return "?" + std::to_string(i + 1);
      }
    }
    binds.push_back(b);
    return "?" + std::to_string(binds.size());
  }

  void Pin(const Token& t) {
    if (t.literal_index >= 0) program_.pinned.push_back(t.literal_index);
  }

  std::string LiteralSql(const Token& t) {
    if (inline_literals_) {
      Pin(t);
      switch (t.kind) {
        case TokenKind::kString:
          return QuoteString(t.text);
        case TokenKind::kBinary:
          return "X'" + (t.text.size() % 2 ? "0" + t.text : t.text) + "'";
        default:
          return t.text;
      }
    }
    Bind b;
    b.kind = Bind::Kind::kLiteral;
    b.index = t.literal_index;
    return BindRef(b);
  }

  std::string ParamSql(const Token& t) {
    if (inline_literals_) Unsupported("parameters inside a definition");
    Bind b;
    if (t.kind == TokenKind::kNamedParam) {
      b.kind = Bind::Kind::kNamed;
      b.name = Lower(t.text);
    } else {
      b.kind = Bind::Kind::kPositional;
      b.index = t.param_index;
    }
    return BindRef(b);
  }

  // A number literal whose value the translation needs (lengths, styles); pinned.
  long long PinnedNumber() {
    const Token& t = Peek();
    long long v = 0;
    if (t.kind != TokenKind::kNumber || !common::ParseInt(t.text, v))
      SyntaxError("expected a number");
    Pin(t);
    Next();
    return v;
  }

  // ---- names ----
  // Parses a dotted name "a", "a.b", "a.b.c", "a..c"; parts may be empty (a..c).
  std::vector<std::string> MultipartName() {
    std::vector<std::string> parts;
    parts.push_back(ExpectName());
    while (PeekSymbol(".")) {
      Next();
      if (PeekSymbol(".")) {
        parts.push_back("");
        continue;
      }
      if (PeekSymbol("*")) {
        parts.push_back("*");
        Next();
        break;
      }
      // After a dot any word is a name, reserved or not (t.key is rare but legal quoted).
      const Token& t = Peek();
      if (t.kind != TokenKind::kWord && t.kind != TokenKind::kQuotedName)
        SyntaxError("expected a name");
      parts.push_back(Next().text);
    }
    return parts;
  }

  // A table reference as SQLite text: drops the schema, maps the catalogue views, attaches
  // sibling databases named by three-part names.
  std::string TableRef(bool for_write) {
    std::vector<std::string> parts = MultipartName();
    if (parts.size() > 3) Unsupported("four-part name (linked server)");
    if (parts.back() == "*" || parts.back().empty()) SyntaxError("expected a table name");
    const std::string& table = parts.back();
    std::string database = parts.size() == 3 ? parts[0] : "";
    std::string schema = parts.size() >= 2 ? Lower(parts[parts.size() - 2]) : "";
    if (!table.empty() && table[0] == '#') Unsupported("temporary table " + table);
    if (schema == "information_schema") Unsupported("INFORMATION_SCHEMA views");
    std::string lower_table = Lower(table);
    bool same_db = database.empty() || common::EqualsIgnoreCase(database, context_.database);
    if (lower_table == "sysobjects" || lower_table == "syscolumns" || lower_table == "systypes" ||
        lower_table == "sysdatabases") {
      if (for_write) Unsupported("changing the catalogue view " + lower_table);
      if (!same_db && !common::EqualsIgnoreCase(database, "master")) {
        Unsupported("the catalogue of another database");
      }
      if (lower_table == "sysdatabases") op_->refresh_databases = true;
      if (lower_table == "sysobjects") op_->refresh_procedures = true;
      last_schema_.clear();
      last_table_.clear();
      return "temp." + lower_table;
    }
    if (lower_table.rfind("sys", 0) == 0 &&
        (lower_table == "sysindexes" || lower_table == "sysusers" ||
         lower_table == "sysprocesses" || lower_table == "syslogins" ||
         lower_table == "syscomments")) {
      Unsupported("catalogue view " + lower_table);
    }
    last_table_ = table;
    last_schema_ = "main";
    if (same_db) return QuoteName(table);
    std::string alias = Lower(database);
    last_schema_ = alias;
    if (std::find(op_->attach.begin(), op_->attach.end(), alias) == op_->attach.end()) {
      op_->attach.push_back(alias);
    }
    return QuoteName(alias) + "." + QuoteName(table);
  }

  // Skips table hints: "with (nolock)" or "(nolock)".
  void SkipTableHints() {
    static const std::unordered_set<std::string> hints = {
        "nolock",   "readpast",        "updlock",       "rowlock",        "holdlock",     "tablock",
        "tablockx", "readuncommitted", "readcommitted", "repeatableread", "serializable", "paglock",
        "xlock",    "nowait",          "index",         "forceseek",      "noexpand"};
    bool with = PeekWord("with") && PeekSymbol("(", 1);
    bool bare =
        PeekSymbol("(") && Peek(1).kind == TokenKind::kWord && hints.count(Lower(Peek(1).text)) > 0;
    if (!with && !bare) return;
    if (with) Next();
    ExpectSymbol("(");
    int depth = 1;
    while (depth > 0) {
      if (AtEnd()) SyntaxError("table hint left open");
      if (PeekSymbol("(")) ++depth;
      if (PeekSymbol(")")) --depth;
      Next();
    }
  }

  // Optional alias after a table source or select item.
  std::string OptionalAlias(bool allow_string) {
    if (AcceptWord("as")) {
      if (allow_string && Peek().kind == TokenKind::kString) {
        Pin(Peek());
        return QuoteName(Next().text);
      }
      return QuoteName(ExpectName());
    }
    if (PeekName()) return QuoteName(Next().text);
    if (allow_string && Peek().kind == TokenKind::kString) {
      Pin(Peek());
      return QuoteName(Next().text);
    }
    return "";
  }

  // ---- types ----
  // Reads a SQL Server type name with its arguments: "varchar(10)", "numeric(12,2)", "int".
  std::string TypeName() {
    const Token& t = Peek();
    if (t.kind != TokenKind::kWord && t.kind != TokenKind::kQuotedName)
      SyntaxError("expected a type name");
    std::string base = Lower(Next().text);
    if (base == "double" && AcceptWord("precision")) base = "float";
    if (base == "national") {
      std::string rest = Lower(ExpectName());
      base = rest == "varchar" || AcceptWord("varying") ? "nvarchar" : "nchar";
    }
    static const std::unordered_set<std::string> known = {
        "char",     "varchar",    "nchar",
        "nvarchar", "text",       "ntext",
        "int",      "integer",    "smallint",
        "tinyint",  "bigint",     "bit",
        "numeric",  "decimal",    "dec",
        "money",    "smallmoney", "float",
        "real",     "datetime",   "smalldatetime",
        "date",     "datetime2",  "image",
        "binary",   "varbinary",  "uniqueidentifier",
        "sysname",  "timestamp"};
    if (!known.count(base)) Unsupported("data type " + base);
    if (base == "dec") base = "decimal";
    if (base == "integer") base = "int";
    std::string out = base;
    if (AcceptSymbol("(")) {
      out += "(";
      if (AcceptWord("max")) {
        out += "max";
      } else {
        out += std::to_string(PinnedNumber());
        if (AcceptSymbol(",")) out += "," + std::to_string(PinnedNumber());
      }
      ExpectSymbol(")");
      out += ")";
    }
    return out;
  }

  // ---- expressions ----
  Expr Expression() { return OrExpr(); }

  Expr OrExpr() {
    Expr left = AndExpr();
    while (AcceptWord("or")) {
      Expr right = AndExpr();
      left.sql = left.sql + " OR " + right.sql;
      left.type = ExprType::kNumber;
    }
    return left;
  }

  Expr AndExpr() {
    Expr left = NotExpr();
    while (AcceptWord("and")) {
      Expr right = NotExpr();
      left.sql = left.sql + " AND " + right.sql;
      left.type = ExprType::kNumber;
    }
    return left;
  }

  Expr NotExpr() {
    DepthGuard guard(*this);
    if (AcceptWord("not")) {
      Expr e = NotExpr();
      return {"NOT " + e.sql, ExprType::kNumber};
    }
    return Predicate();
  }

  Expr Predicate() {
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
        left = {left.sql + " " + op + " " + right.sql, ExprType::kNumber};
        continue;
      }
      bool negated = false;
      if (PeekWord("not") && (PeekWord("like", 1) || PeekWord("in", 1) || PeekWord("between", 1))) {
        Next();
        negated = true;
      }
      std::string nots = negated ? " NOT" : "";
      if (AcceptWord("like")) {
        Expr pattern = Additive();
        std::string sql = left.sql + nots + " LIKE " + pattern.sql;
        if (AcceptWord("escape")) sql += " ESCAPE " + Additive().sql;
        left = {sql, ExprType::kNumber};
        continue;
      }
      if (AcceptWord("in")) {
        ExpectSymbol("(");
        std::string sql = left.sql + nots + " IN (";
        if (PeekWord("select") || PeekWord("with")) {
          sql += Query(nullptr);
        } else {
          sql += Expression().sql;
          while (AcceptSymbol(",")) sql += ", " + Expression().sql;
        }
        ExpectSymbol(")");
        left = {sql + ")", ExprType::kNumber};
        continue;
      }
      if (AcceptWord("between")) {
        Expr low = Additive();
        ExpectWord("and");
        Expr high = Additive();
        left = {left.sql + nots + " BETWEEN " + low.sql + " AND " + high.sql, ExprType::kNumber};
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

  static Expr Combine(const Expr& a, const Expr& b) {
    if (a.type == ExprType::kNumber && b.type == ExprType::kNumber) {
      return {"(" + a.sql + " + " + b.sql + ")", ExprType::kNumber};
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

  Expr Additive() {
    Expr left = Multiplicative();
    while (true) {
      if (AcceptSymbol("+")) {
        left = Combine(left, Multiplicative());
      } else if (AcceptSymbol("-")) {
        Expr right = Multiplicative();
        if (left.type == ExprType::kDateTime || right.type == ExprType::kDateTime) {
          left = {"tsql_subtract(" + left.sql + ", " + right.sql + ")", ExprType::kUnknown};
        } else {
          left = {"(" + left.sql + " - " + right.sql + ")", ExprType::kNumber};
        }
      } else if (PeekSymbol("&") || PeekSymbol("|")) {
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

  Expr Multiplicative() {
    Expr left = Unary();
    while (PeekSymbol("*") || PeekSymbol("/") || PeekSymbol("%")) {
      std::string op = Next().text;
      Expr right = Unary();
      left = {"(" + left.sql + " " + op + " " + right.sql + ")", ExprType::kNumber};
    }
    return left;
  }

  Expr Unary() {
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
    if (AcceptWord("collate")) {
      std::string name = Lower(ExpectName());
      bool case_sensitive =
          name.find("_cs") != std::string::npos || name.find("_bin") != std::string::npos;
      e.sql = "(" + e.sql + (case_sensitive ? " COLLATE BINARY)" : " COLLATE TSQL)");
    }
    return e;
  }

  std::vector<Expr> Arguments() {
    std::vector<Expr> args;
    ExpectSymbol("(");
    if (AcceptSymbol(")")) return args;
    args.push_back(Expression());
    while (AcceptSymbol(",")) args.push_back(Expression());
    ExpectSymbol(")");
    return args;
  }

  std::string OverClause() {
    if (!AcceptWord("over")) return "";
    ExpectSymbol("(");
    std::string sql = " OVER (";
    if (AcceptWord("partition")) {
      ExpectWord("by");
      sql += "PARTITION BY " + Expression().sql;
      while (AcceptSymbol(",")) sql += ", " + Expression().sql;
    }
    if (PeekWord("order")) sql += OrderBy();
    ExpectSymbol(")");
    return sql + ")";
  }

  std::string DatePartArg() {
    const Token& t = Peek();
    std::string w = t.kind == TokenKind::kString ? Lower(t.text) : Lower(t.text);
    const char* part = DatePart(w);
    if (!part) SyntaxError("expected a date part (year, month, day, hour, minute, second ...)");
    if (t.kind == TokenKind::kString) Pin(t);
    Next();
    return std::string("'") + part + "'";
  }

  Expr FunctionCall(const std::string& name) {
    std::string lower = Lower(name);
    if (lower == "convert" || lower == "try_convert") {
      if (lower == "try_convert") Unsupported("TRY_CONVERT");
      ExpectSymbol("(");
      std::string type = TypeName();
      ExpectSymbol(",");
      Expr value = Expression();
      std::string style = "NULL";
      if (AcceptSymbol(",")) style = std::to_string(PinnedNumber());
      ExpectSymbol(")");
      return {"tsql_convert('" + type + "', " + value.sql + ", " + style + ")", TypeOf(type)};
    }
    if (lower == "cast") {
      ExpectSymbol("(");
      Expr value = Expression();
      ExpectWord("as");
      std::string type = TypeName();
      ExpectSymbol(")");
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
      return {"tsql_datepart(" + part + ", " + a.sql + ")", ExprType::kNumber};
    }
    if (lower == "year" || lower == "month" || lower == "day") {
      std::vector<Expr> args = Arguments();
      if (args.size() != 1) SyntaxError(lower + " takes one argument");
      return {"tsql_datepart('" + lower + "', " + args[0].sql + ")", ExprType::kNumber};
    }
    if (lower == "db_name") {
      std::vector<Expr> args = Arguments();
      if (!args.empty()) Unsupported("DB_NAME with an argument");
      return {QuoteString(context_.database), ExprType::kText};
    }
    const FnSpec* fn = FindFunction(lower);
    if (!fn) Unsupported("function " + lower);
    std::string sql = std::string(fn->sqlite) + "(";
    ExpectSymbol("(");
    int count = 0;
    if (fn->aggregate) {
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
      while (AcceptSymbol(",")) {
        sql += ", " + Expression().sql;
        ++count;
      }
      ExprType result = fn->result;
      if (result == ExprType::kUnknown && (lower == "max" || lower == "min" || lower == "isnull")) {
        result = first.type;
      }
      ExpectSymbol(")");
      if (count < fn->min_args || count > fn->max_args)
        SyntaxError("wrong number of arguments to " + lower);
      sql += ")";
      sql += OverClause();
      return {sql, result};
    }
    ExpectSymbol(")");
    if (count < fn->min_args || count > fn->max_args)
      SyntaxError("wrong number of arguments to " + lower);
    sql += ")";
    sql += OverClause();
    return {sql, fn->result};
  }

  static ExprType TypeOf(const std::string& type) {
    std::string base = type.substr(0, type.find('('));
    if (IsCharType(base)) return ExprType::kText;
    if (IsDateType(base)) return ExprType::kDateTime;
    if (base == "image" || base == "binary" || base == "varbinary") return ExprType::kUnknown;
    return ExprType::kNumber;
  }

  Expr Primary() {
    DepthGuard guard(*this);
    const Token& t = Peek();
    switch (t.kind) {
      case TokenKind::kString:
        Next();
        return {LiteralSql(t), ExprType::kText};
      case TokenKind::kNumber:
        Next();
        return {LiteralSql(t), ExprType::kNumber};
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
        if (v == "@@rowcount") return {"changes()", ExprType::kNumber};
        if (v == "@@identity") return {"last_insert_rowid()", ExprType::kNumber};
        if (v == "@@error") return {"0", ExprType::kNumber};
        if (v == "@@trancount") return {"tsql_trancount()", ExprType::kNumber};
        if (v == "@@version")
          return {"'embedded T-SQL database on SQLite " SQLITE_VERSION "'", ExprType::kText};
        --pos_;
        Unsupported("variable " + t.text);
      }
      case TokenKind::kSymbol:
        if (t.text == "(") {
          Next();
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
      return {"getdate()", ExprType::kDateTime};
    }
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

  Expr ColumnRef() {
    std::vector<std::string> parts = MultipartName();
    if (parts.back() == "*") SyntaxError("'*' is allowed only in the select list and count(*)");
    if (PeekSymbol("(")) {
      // dbo.fn(...): user functions are not part of the subset.
      Unsupported("user function " + parts.back());
    }
    std::string sql;
    if (parts.size() == 1) {
      sql = QuoteName(parts[0]);
    } else if (parts.size() == 2) {
      sql = QuoteName(parts[0]) + "." + QuoteName(parts[1]);
    } else {
      // schema.table.column or db.schema.table.column: the table name qualifies.
      sql = QuoteName(parts[parts.size() - 2]) + "." + QuoteName(parts.back());
    }
    return {sql, ExprType::kUnknown};
  }

  Expr CaseExpr() {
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

  // ---- queries ----
  std::string OrderBy() {
    ExpectWord("order");
    ExpectWord("by");
    std::string sql = " ORDER BY ";
    bool first = true;
    do {
      if (!first) sql += ", ";
      first = false;
      const Token& t = Peek();
      const Token& after = Peek(1);
      bool position =
          t.kind == TokenKind::kNumber &&
          (after.kind == TokenKind::kEnd || IsWord(after, "asc") || IsWord(after, "desc") ||
           (after.kind == TokenKind::kSymbol &&
            (after.text == "," || after.text == ")" || after.text == ";")) ||
           IsReservedWord(after) || after.kind == TokenKind::kWord);
      if (position) {
        Pin(t);
        Next();
        sql += t.text;
      } else {
        sql += Expression().sql;
      }
      if (AcceptWord("asc"))
        sql += " ASC";
      else if (AcceptWord("desc"))
        sql += " DESC";
    } while (AcceptSymbol(","));
    return sql;
  }

  std::string TopClause() {
    if (!AcceptWord("top")) return "";
    std::string n;
    if (AcceptSymbol("(")) {
      n = Expression().sql;
      ExpectSymbol(")");
    } else {
      const Token& t = Peek();
      if (t.kind == TokenKind::kNumber) {
        Next();
        n = LiteralSql(t);
      } else if (t.kind == TokenKind::kNamedParam || t.kind == TokenKind::kPositionalParam) {
        Next();
        n = ParamSql(t);
      } else {
        SyntaxError("expected the number of rows after TOP");
      }
    }
    if (PeekWord("percent")) Unsupported("TOP n PERCENT");
    if (PeekWord("with") && PeekWord("ties", 1)) Unsupported("TOP n WITH TIES");
    return n;
  }

  // One SELECT without ORDER BY; `top` receives the TOP expression (empty when none).
  std::string SelectCore(std::vector<ExprType>* types, std::string* top) {
    ExpectWord("select");
    std::string sql = "SELECT ";
    if (AcceptWord("distinct"))
      sql += "DISTINCT ";
    else
      AcceptWord("all");
    *top = TopClause();
    bool first = true;
    bool types_valid = types != nullptr;
    do {
      if (!first) sql += ", ";
      first = false;
      if (AcceptSymbol("*")) {
        sql += "*";
        types_valid = false;
        continue;
      }
      // t.* and db.dbo.t.*
      if (PeekName() && PeekSymbol(".", 1)) {
        size_t save = pos_;
        std::vector<std::string> parts = MultipartName();
        if (parts.back() == "*") {
          sql += QuoteName(parts[parts.size() - 2]) + ".*";
          types_valid = false;
          continue;
        }
        pos_ = save;
      }
      if (Peek().kind == TokenKind::kVariable && PeekSymbol("=", 1))
        Unsupported("assigning a variable in SELECT");
      std::string alias;
      if ((PeekName() || Peek().kind == TokenKind::kString) && PeekSymbol("=", 1)) {
        if (Peek().kind == TokenKind::kString) Pin(Peek());
        alias = QuoteName(Next().text);
        Next();
      }
      Expr e = Expression();
      if (alias.empty()) alias = OptionalAlias(true);
      sql += e.sql;
      if (!alias.empty()) sql += " AS " + alias;
      if (types_valid) types->push_back(e.type);
    } while (AcceptSymbol(","));
    if (!types_valid && types) types->clear();
    if (PeekWord("into")) Unsupported("SELECT ... INTO");
    if (AcceptWord("from")) sql += " FROM " + FromList();
    if (AcceptWord("where")) sql += " WHERE " + Expression().sql;
    if (AcceptWord("group")) {
      ExpectWord("by");
      sql += " GROUP BY " + Expression().sql;
      while (AcceptSymbol(",")) sql += ", " + Expression().sql;
      if (PeekWord("with")) Unsupported("GROUP BY ... WITH ROLLUP/CUBE");
    }
    if (AcceptWord("having")) sql += " HAVING " + Expression().sql;
    return sql;
  }

  // A whole query: optional WITH, compound selects, ORDER BY; TOP becomes LIMIT.
  std::string Query(std::vector<ExprType>* types) {
    DepthGuard guard(*this);
    std::string sql;
    if (AcceptWord("with")) {
      sql = "WITH RECURSIVE ";
      bool first = true;
      do {
        if (!first) sql += ", ";
        first = false;
        sql += QuoteName(ExpectName());
        if (AcceptSymbol("(")) {
          sql += "(" + QuoteName(ExpectName());
          while (AcceptSymbol(",")) sql += ", " + QuoteName(ExpectName());
          ExpectSymbol(")");
          sql += ")";
        }
        ExpectWord("as");
        ExpectSymbol("(");
        sql += " AS (" + Query(nullptr) + ")";
        ExpectSymbol(")");
      } while (AcceptSymbol(","));
      sql += " ";
    }
    std::vector<std::pair<std::string, std::string>> cores;  // sql, top
    std::vector<std::string> joins;
    std::string top;
    cores.emplace_back(SelectCore(types, &top), top);
    while (PeekWord("union") || PeekWord("except") || PeekWord("intersect")) {
      std::string op = common::ToUpperAscii(Next().text);
      if (op == "UNION" && AcceptWord("all")) op += " ALL";
      joins.push_back(op);
      std::string t;
      std::string core = SelectCore(nullptr, &t);
      cores.emplace_back(std::move(core), std::move(t));
    }
    std::string order;
    if (PeekWord("order")) order = OrderBy();
    if (PeekWord("for")) Unsupported("FOR XML / FOR BROWSE");
    if (PeekWord("option")) Unsupported("query OPTION hints");
    if (cores.size() == 1) {
      sql += cores[0].first + order;
      if (!cores[0].second.empty()) sql += " LIMIT " + cores[0].second;
      return sql;
    }
    for (size_t i = 0; i < cores.size(); ++i) {
      if (i > 0) sql += " " + joins[i - 1] + " ";
      if (cores[i].second.empty()) {
        sql += cores[i].first;
      } else {
        sql += "SELECT * FROM (" + cores[i].first + " LIMIT " + cores[i].second + ")";
      }
    }
    return sql + order;
  }

  std::string TableSource() {
    DepthGuard guard(*this);
    if (AcceptSymbol("(")) {
      if (PeekWord("select") || PeekWord("with")) {
        std::string q = Query(nullptr);
        ExpectSymbol(")");
        std::string alias = OptionalAlias(false);
        if (AcceptSymbol("(")) Unsupported("column aliases of a derived table");
        return "(" + q + ")" + (alias.empty() ? "" : " AS " + alias);
      }
      std::string inner = FromList();
      ExpectSymbol(")");
      return "(" + inner + ")";
    }
    if (Peek().kind == TokenKind::kVariable) Unsupported("table variable " + Peek().text);
    if (PeekName() && PeekSymbol("(", 1) && !PeekWord("with")) {
      Unsupported("table-valued function " + Peek().text);
    }
    std::string sql = TableRef(false);
    SkipTableHints();
    std::string alias = OptionalAlias(false);
    SkipTableHints();
    if (!alias.empty()) sql += " AS " + alias;
    return sql;
  }

  std::string FromList() {
    std::string sql = TableSource();
    while (true) {
      if (AcceptSymbol(",")) {
        sql += ", " + TableSource();
        continue;
      }
      std::string join;
      if (PeekWord("join")) {
        Next();
        join = " JOIN ";
      } else if (PeekWord("inner")) {
        Next();
        ExpectWord("join");
        join = " JOIN ";
      } else if (PeekWord("left") || PeekWord("right") || PeekWord("full")) {
        std::string kind = common::ToUpperAscii(Next().text);
        AcceptWord("outer");
        ExpectWord("join");
        join = " " + kind + " JOIN ";
      } else if (PeekWord("cross")) {
        Next();
        if (PeekWord("apply")) Unsupported("CROSS APPLY");
        ExpectWord("join");
        sql += " CROSS JOIN " + TableSource();
        continue;
      } else if (PeekWord("outer") && PeekWord("apply", 1)) {
        Unsupported("OUTER APPLY");
      } else {
        return sql;
      }
      sql += join + TableSource();
      ExpectWord("on");
      sql += " ON " + Expression().sql;
    }
  }

  // ---- statements ----
  void ParseStatement(std::vector<Op>& out) {
    DepthGuard guard(*this);
    while (AcceptSymbol(";")) {
    }
    if (AtEnd()) return;
    const Token& t = Peek();
    if (t.kind != TokenKind::kWord) {
      if (t.kind == TokenKind::kVariable) Unsupported("variable " + t.text);
      SyntaxError("expected a statement");
    }
    std::string w = Lower(t.text);
    if (w == "select" || w == "with") return QueryStatement(out);
    if (w == "insert") return InsertStatement(out);
    if (w == "update") return UpdateStatement(out);
    if (w == "delete") return DeleteStatement(out);
    if (w == "if") return IfStatement(out);
    if (w == "begin") return BeginStatement(out);
    if (w == "commit" || w == "rollback") return EndTransaction(out, w);
    if (w == "exec" || w == "execute") return ExecStatement(out);
    if (w == "create") return CreateStatement(out);
    if (w == "drop") return DropStatement(out);
    if (w == "alter") return AlterStatement(out);
    if (w == "truncate") return TruncateStatement(out);
    if (w == "backup") return BackupStatement(out);
    if (w == "set") return SetStatement(out);
    if (w == "go") {
      Next();
      return;
    }
    static const std::pair<const char*, const char*> kNamed[] = {
        {"declare", "variables (DECLARE)"},
        {"while", "WHILE loops"},
        {"print", "PRINT"},
        {"return", "RETURN"},
        {"raiserror", "RAISERROR"},
        {"throw", "THROW"},
        {"open", "cursor"},
        {"fetch", "cursor"},
        {"close", "cursor"},
        {"deallocate", "cursor"},
        {"goto", "GOTO"},
        {"waitfor", "WAITFOR"},
        {"grant", "permissions (GRANT)"},
        {"revoke", "permissions (REVOKE)"},
        {"deny", "permissions (DENY)"},
        {"merge", "MERGE"},
        {"bulk", "BULK INSERT"},
        {"dbcc", "DBCC"},
        {"kill", "KILL"},
        {"use", "USE (a connection stays in the database it opened)"},
        {"save", "SAVE TRANSACTION"},
        {"restore", "RESTORE"},
        {"checkpoint", "CHECKPOINT"},
        {"reconfigure", "RECONFIGURE"},
        {"shutdown", "SHUTDOWN"},
        {"break", "BREAK"},
        {"continue", "CONTINUE"},
        {"dump", "DUMP"},
        {"load", "LOAD"},
        {"readtext", "READTEXT"},
        {"writetext", "WRITETEXT"},
        {"updatetext", "UPDATETEXT"},
        {"enable", "triggers"},
        {"disable", "triggers"},
        {"revert", "REVERT"},
        {"setuser", "SETUSER"}};
    for (auto& [word, what] : kNamed) {
      if (w == word) Unsupported(what);
    }
    SyntaxError("expected a statement");
  }

  Op& Begin(Op& op, Op::Kind kind) {
    op.kind = kind;
    op_ = &op;
    return op;
  }

  void QueryStatement(std::vector<Op>& out) {
    Op op;
    Begin(op, Op::Kind::kSql);
    op.sql = Query(&op.result_types);
    out.push_back(std::move(op));
  }

  void InsertStatement(std::vector<Op>& out) {
    Op op;
    Begin(op, Op::Kind::kSql);
    ExpectWord("insert");
    if (PeekWord("top")) Unsupported("INSERT TOP");
    AcceptWord("into");
    std::string sql = "INSERT INTO " + TableRef(true);
    SkipTableHints();
    auto table_columns = TargetColumns();
    std::vector<std::string> target_types;
    if (PeekSymbol("(") && !(PeekWord("select", 1) || PeekWord("with", 1))) {
      Next();
      std::string name = ColumnName();
      sql += " (" + QuoteName(name);
      target_types.push_back(TypeOfColumn(table_columns, name));
      while (AcceptSymbol(",")) {
        name = ColumnName();
        sql += ", " + QuoteName(name);
        target_types.push_back(TypeOfColumn(table_columns, name));
      }
      ExpectSymbol(")");
      sql += ")";
    } else {
      for (const auto& c : table_columns) target_types.push_back(c.second);
    }
    auto value_sql = [&](size_t k, const Expr& e) {
      return k < target_types.size() ? StoredValue(target_types[k], e) : e.sql;
    };
    if (PeekWord("output")) Unsupported("OUTPUT clause");
    if (AcceptWord("values")) {
      sql += " VALUES ";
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
      } while (AcceptSymbol(","));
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

  // A column name in an insert list or set clause: "c", "t.c", "[c]".
  std::string ColumnName() {
    std::vector<std::string> parts = MultipartName();
    if (parts.back() == "*" || parts.back().empty()) SyntaxError("expected a column name");
    return parts.back();
  }

  void UpdateStatement(std::vector<Op>& out) {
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
      std::string column = QuoteName(column_name);
      std::string declared = TypeOfColumn(table_columns, column_name);
      const Token& op_token = Peek();
      if (op_token.kind != TokenKind::kSymbol) SyntaxError("expected '='");
      std::string assign = op_token.text;
      Next();
      Expr value = Expression();
      if (assign == "=") {
        sql += column + " = " + StoredValue(declared, value);
      } else if (assign == "+=") {
        sql += column + " = " + Combine({column, ExprType::kUnknown}, value).sql;
      } else if (assign == "-=" || assign == "*=" || assign == "/=" || assign == "%=") {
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

  // The end of UPDATE and DELETE: no OUTPUT clause, an optional WHERE, no positioned cursor.
  void WhereTail(std::string& sql) {
    if (PeekWord("output")) Unsupported("OUTPUT clause");
    if (AcceptWord("where")) {
      if (PeekWord("current")) Unsupported("cursor");
      sql += " WHERE " + Expression().sql;
    }
  }

  void DeleteStatement(std::vector<Op>& out) {
    Op op;
    Begin(op, Op::Kind::kSql);
    ExpectWord("delete");
    if (PeekWord("top")) Unsupported("DELETE TOP");
    AcceptWord("from");
    std::string sql = "DELETE FROM " + TableRef(true);
    SkipTableHints();
    if (PeekWord("from")) Unsupported("DELETE ... FROM (joined delete)");
    WhereTail(sql);
    op.sql = std::move(sql);
    out.push_back(std::move(op));
  }

  void TruncateStatement(std::vector<Op>& out) {
    Op op;
    Begin(op, Op::Kind::kSql);
    ExpectWord("truncate");
    ExpectWord("table");
    op.sql = "DELETE FROM " + TableRef(true);
    out.push_back(std::move(op));
  }

  // One statement, or a BEGIN ... END block, as the branch of IF.
  void Branch(std::vector<Op>& out) {
    while (AcceptSymbol(";")) {
    }
    if (AtEnd()) SyntaxError("expected a statement after IF");
    ParseStatement(out);
    while (AcceptSymbol(";")) {
    }
  }

  void IfStatement(std::vector<Op>& out) {
    Op op;
    Begin(op, Op::Kind::kIf);
    ExpectWord("if");
    Expr condition = Expression();
    op.sql = "SELECT CASE WHEN " + condition.sql + " THEN 1 ELSE 0 END";
    Op* saved = op_;
    std::vector<Op> then_ops;
    Branch(then_ops);
    std::vector<Op> else_ops;
    if (AcceptWord("else")) Branch(else_ops);
    op_ = saved;
    op.then_ops = std::move(then_ops);
    op.else_ops = std::move(else_ops);
    out.push_back(std::move(op));
  }

  void BeginStatement(std::vector<Op>& out) {
    ExpectWord("begin");
    if (AcceptWord("tran") || AcceptWord("transaction")) {
      if (PeekName() && !PeekWord("go")) Next();  // transaction name
      Op op;
      Begin(op, Op::Kind::kBegin);
      out.push_back(std::move(op));
      return;
    }
    if (PeekWord("try") || PeekWord("catch")) Unsupported("TRY ... CATCH");
    if (PeekWord("distributed")) Unsupported("distributed transactions");
    while (true) {
      while (AcceptSymbol(";")) {
      }
      if (AcceptWord("end")) return;
      if (AtEnd()) SyntaxError("BEGIN without END");
      ParseStatement(out);
    }
  }

  void EndTransaction(std::vector<Op>& out, const std::string& w) {
    Next();
    if (!AcceptWord("tran") && !AcceptWord("transaction")) AcceptWord("work");
    if (PeekName() && !PeekWord("go")) Next();  // transaction name
    Op op;
    Begin(op, w == "commit" ? Op::Kind::kCommit : Op::Kind::kRollback);
    out.push_back(std::move(op));
  }

  void ExecStatement(std::vector<Op>& out) {
    Op op;
    Begin(op, Op::Kind::kExec);
    Next();
    if (PeekSymbol("(")) Unsupported("dynamic SQL in EXEC");
    if (Peek().kind == TokenKind::kVariable) Unsupported("return status variable in EXEC");
    std::vector<std::string> parts = MultipartName();
    op.name = parts.back();
    if (op.name.empty() || op.name == "*") SyntaxError("expected a procedure name");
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
        if (Peek().kind == TokenKind::kVariable) {
          if (!PeekSymbol("=", 1)) Unsupported("variable " + Peek().text);
          arg.name = Next().text;
          Next();
        }
        const Token& v = Peek();
        if (IsWord(v, "default")) Unsupported("DEFAULT as a procedure argument");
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
          arg.word = true;
          arg.word_text = v.text;
          Next();
        } else if (v.kind == TokenKind::kVariable) {
          Unsupported("variable " + v.text);
        } else {
          SyntaxError("expected a procedure argument");
        }
        if (!AcceptWord("output")) AcceptWord("out");
        op.args.push_back(std::move(arg));
      } while (AcceptSymbol(","));
    }
    out.push_back(std::move(op));
  }

  void BackupStatement(std::vector<Op>& out) {
    Op op;
    Begin(op, Op::Kind::kBackup);
    ExpectWord("backup");
    if (PeekWord("log")) Unsupported("BACKUP LOG");
    ExpectWord("database");
    op.name = ExpectName();
    ExpectWord("to");
    if (!AcceptWord("disk")) Unsupported("backup devices other than DISK");
    ExpectSymbol("=");
    const Token& p = Peek();
    if (p.kind == TokenKind::kString) {
      op.path.kind = Bind::Kind::kLiteral;
      op.path.index = p.literal_index;
    } else if (p.kind == TokenKind::kNamedParam) {
      op.path.kind = Bind::Kind::kNamed;
      op.path.name = Lower(p.text);
    } else if (p.kind == TokenKind::kPositionalParam) {
      op.path.kind = Bind::Kind::kPositional;
      op.path.index = p.param_index;
    } else {
      SyntaxError("expected the backup file name");
    }
    Next();
    if (AcceptWord("with")) {
      // Options such as INIT, FORMAT, NAME = '..', STATS = 10 do not change what is written.
      do {
        if (!PeekName()) SyntaxError("expected a backup option");
        Next();
        if (AcceptSymbol("=")) Next();
      } while (AcceptSymbol(","));
    }
    out.push_back(std::move(op));
  }

  void SetStatement(std::vector<Op>& out) {
    ExpectWord("set");
    if (Peek().kind == TokenKind::kVariable)
      Unsupported("variables (SET @" + Peek().text.substr(1) + ")");
    std::string option = Lower(ExpectAnyWord());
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
      ExpectAnyWord();  // isolation
      ExpectAnyWord();  // level
      ExpectAnyWord();
      if (PeekWord("committed") || PeekWord("uncommitted") || PeekWord("read")) Next();
    } else if (option == "lock_timeout" || option == "textsize" || option == "deadlock_priority") {
      if (AcceptSymbol("-")) {
      }
      if (Peek().kind == TokenKind::kNumber) {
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

  std::string ExpectAnyWord() {
    const Token& t = Peek();
    if (t.kind != TokenKind::kWord) SyntaxError("expected a word");
    return Next().text;
  }

  // Declared types of the target table's columns, by lower-case name, in order.
  std::vector<std::pair<std::string, std::string>> TargetColumns() {
    if (!context_.table_columns || last_table_.empty()) return {};
    auto cols = context_.table_columns(last_schema_, last_table_);
    for (auto& c : cols) c.first = Lower(c.first);
    return cols;
  }

  // A value stored into a column of `declared` type: bit and date-time values take SQL
  // Server's stored form; others go in as written.
  static std::string StoredValue(const std::string& declared, const Expr& value) {
    if (value.type == ExprType::kNull) return value.sql;
    std::string base = Lower(declared.substr(0, declared.find_first_of("( ")));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "bit") return "tsql_bit(" + value.sql + ")";
    if (IsDateType(base)) return "tsql_datetime(" + value.sql + ", '" + base + "')";
    return value.sql;
  }

  static std::string TypeOfColumn(const std::vector<std::pair<std::string, std::string>>& cols,
                                  const std::string& name) {
    std::string lower = Lower(name);
    for (const auto& c : cols) {
      if (c.first == lower) return c.second;
    }
    return "";
  }

  // ---- definitions ----
  void CreateStatement(std::vector<Op>& out) {
    ExpectWord("create");
    if (AcceptWord("table")) return CreateTable(out);
    if (AcceptWord("view")) return CreateView(out);
    if (AcceptWord("database")) {
      Op op;
      Begin(op, Op::Kind::kCreateDatabase);
      op.name = ExpectName();
      out.push_back(std::move(op));
      return;
    }
    bool unique = AcceptWord("unique");
    if (!AcceptWord("clustered")) AcceptWord("nonclustered");
    if (AcceptWord("index")) return CreateIndex(out, unique);
    if (PeekWord("procedure") || PeekWord("proc")) {
      Unsupported(
          "CREATE PROCEDURE (the embedded backend's procedures are registered in the program)");
    }
    if (PeekWord("trigger")) Unsupported("CREATE TRIGGER (use native SQL for triggers)");
    if (PeekWord("function")) Unsupported("CREATE FUNCTION");
    Unsupported("CREATE " + common::ToUpperAscii(Peek().text));
  }

  struct ColumnDef {
    std::string name;
    std::string type;
    bool identity = false;
    long long seed = 1, increment = 1;
    bool primary_key = false;
  };

  // Column definition; returns its SQLite text.
  std::string ColumnDefinition(ColumnDef& col) {
    col.name = ExpectName();
    col.type = TypeName();
    std::string base = col.type.substr(0, col.type.find('('));
    // Date-time columns are declared "datetime text": the SQL Server name first, and text
    // affinity so that a date written as digits ('20260506') is never turned into a number.
    std::string sql = QuoteName(col.name) + " " + col.type + (IsDateType(base) ? " text" : "");
    std::string collation = IsCharType(base)   ? " COLLATE TSQL"
                            : IsDateType(base) ? " COLLATE TSQLDATE"
                                               : "";
    std::string constraints;
    while (true) {
      if (AcceptWord("identity")) {
        col.identity = true;
        if (AcceptSymbol("(")) {
          col.seed = PinnedNumber();
          ExpectSymbol(",");
          col.increment = PinnedNumber();
          ExpectSymbol(")");
        }
      } else if (PeekWord("not") && PeekWord("null", 1)) {
        Next();
        Next();
        constraints += " NOT NULL";
      } else if (AcceptWord("null")) {
      } else if (AcceptWord("default")) {
        Expr e = Unary();
        constraints += " DEFAULT (" + e.sql + ")";
      } else if (AcceptWord("primary")) {
        ExpectWord("key");
        if (!AcceptWord("clustered")) AcceptWord("nonclustered");
        col.primary_key = true;
        constraints += " PRIMARY KEY";
      } else if (AcceptWord("unique")) {
        if (!AcceptWord("clustered")) AcceptWord("nonclustered");
        constraints += " UNIQUE";
      } else if (AcceptWord("constraint")) {
        constraints += " CONSTRAINT " + QuoteName(ExpectName());
      } else if (AcceptWord("collate")) {
        std::string name = Lower(ExpectName());
        if (IsCharType(base) &&
            (name.find("_cs") != std::string::npos || name.find("_bin") != std::string::npos)) {
          collation = " COLLATE BINARY";
        }
      } else if (AcceptWord("check")) {
        ExpectSymbol("(");
        constraints += " CHECK (" + Expression().sql + ")";
        ExpectSymbol(")");
      } else if (AcceptWord("rowguidcol")) {
      } else if (PeekWord("references") || PeekWord("foreign")) {
        Unsupported("foreign keys");
      } else {
        break;
      }
    }
    return sql + collation + constraints;
  }

  std::string KeyColumns() {
    ExpectSymbol("(");
    std::string sql = "(" + QuoteName(ExpectName());
    if (AcceptWord("asc"))
      sql += " ASC";
    else if (AcceptWord("desc"))
      sql += " DESC";
    while (AcceptSymbol(",")) {
      sql += ", " + QuoteName(ExpectName());
      if (AcceptWord("asc"))
        sql += " ASC";
      else if (AcceptWord("desc"))
        sql += " DESC";
    }
    ExpectSymbol(")");
    return sql + ")";
  }

  void SkipStorageClauses() {
    while (true) {
      if ((PeekWord("on") || PeekWord("textimage_on")) && PeekName(1)) {
        Next();
        Next();
      } else if (PeekWord("on") && PeekWord("primary", 1)) {
        Next();
        Next();
      } else if (PeekWord("textimage_on") && PeekWord("primary", 1)) {
        Next();
        Next();
      } else if (PeekWord("with") && PeekSymbol("(", 1)) {
        Next();
        Next();
        int depth = 1;
        while (depth > 0) {
          if (AtEnd()) SyntaxError("WITH options left open");
          if (PeekSymbol("(")) ++depth;
          if (PeekSymbol(")")) --depth;
          Next();
        }
      } else {
        return;
      }
    }
  }

  void CreateTable(std::vector<Op>& out) {
    inline_literals_ = true;
    Op op;
    Begin(op, Op::Kind::kSql);
    std::string table_sql = TableRef(true);
    std::vector<std::string> parts;
    std::string table_name = table_sql;
    ExpectSymbol("(");
    std::vector<ColumnDef> columns;
    std::vector<std::string> table_constraints;
    std::vector<std::string> pk_columns;
    bool first = true;
    do {
      if (PeekSymbol(")")) break;  // trailing comma, accepted by SQL Server
      std::string constraint_name;
      if (AcceptWord("constraint")) constraint_name = " CONSTRAINT " + QuoteName(ExpectName());
      if (AcceptWord("primary")) {
        ExpectWord("key");
        if (!AcceptWord("clustered")) AcceptWord("nonclustered");
        size_t save = pos_;
        ExpectSymbol("(");
        do {
          pk_columns.push_back(ExpectName());
          if (!AcceptWord("asc")) AcceptWord("desc");
        } while (AcceptSymbol(","));
        pos_ = save;
        table_constraints.push_back(constraint_name + " PRIMARY KEY " + KeyColumns());
        SkipStorageClauses();
      } else if (AcceptWord("unique")) {
        if (!AcceptWord("clustered")) AcceptWord("nonclustered");
        table_constraints.push_back(constraint_name + " UNIQUE " + KeyColumns());
        SkipStorageClauses();
      } else if (AcceptWord("check")) {
        ExpectSymbol("(");
        table_constraints.push_back(constraint_name + " CHECK (" + Expression().sql + ")");
        ExpectSymbol(")");
      } else if (PeekWord("foreign")) {
        Unsupported("foreign keys");
      } else {
        if (!constraint_name.empty()) SyntaxError("expected PRIMARY KEY, UNIQUE or CHECK");
        ColumnDef col;
        std::string def = ColumnDefinition(col);
        columns.push_back(col);
        (void)first;
        table_constraints.insert(table_constraints.begin() + static_cast<long>(columns.size() - 1),
                                 def);
      }
      first = false;
    } while (AcceptSymbol(","));
    ExpectSymbol(")");
    SkipStorageClauses();
    // Column definitions come first in the order written, then the table constraints.
    std::vector<std::string> column_defs(
        table_constraints.begin(), table_constraints.begin() + static_cast<long>(columns.size()));
    std::vector<std::string> constraint_defs(
        table_constraints.begin() + static_cast<long>(columns.size()), table_constraints.end());
    std::vector<std::string> triggers;
    for (size_t i = 0; i < columns.size(); ++i) {
      ColumnDef& c = columns[i];
      if (!c.identity) continue;
      bool sole_key = (c.primary_key && pk_columns.empty()) ||
                      (pk_columns.size() == 1 && common::EqualsIgnoreCase(pk_columns[0], c.name));
      if (sole_key && c.seed == 1 && c.increment == 1) {
        column_defs[i] = QuoteName(c.name) + " integer PRIMARY KEY AUTOINCREMENT";
        if (!c.primary_key) {
          // The table-level key names the column: drop it, the column carries it now.
          for (auto it = constraint_defs.begin(); it != constraint_defs.end(); ++it) {
            if (it->find("PRIMARY KEY") != std::string::npos) {
              constraint_defs.erase(it);
              break;
            }
          }
        }
        continue;
      }
      // Any other identity column gets the next number from a trigger.
      std::string tname = table_name;
      std::string trigger_name = QuoteName("tsql_identity_" + Unquote(tname) + "_" + c.name);
      triggers.push_back("CREATE TRIGGER " + trigger_name + " AFTER INSERT ON " + tname +
                         " FOR EACH ROW WHEN NEW." + QuoteName(c.name) + " IS NULL BEGIN UPDATE " +
                         tname + " SET " + QuoteName(c.name) + " = (SELECT ifnull(max(" +
                         QuoteName(c.name) + "), " + std::to_string(c.seed - c.increment) + ") + " +
                         std::to_string(c.increment) + " FROM " + tname +
                         ") WHERE rowid = NEW.rowid; END");
    }
    std::string sql = "CREATE TABLE " + table_sql + " (";
    bool comma = false;
    for (auto& d : column_defs) {
      sql += (comma ? ", " : "") + d;
      comma = true;
    }
    for (auto& d : constraint_defs) {
      sql += (comma ? ", " : "") + d;
      comma = true;
    }
    op.sql = sql + ")";
    out.push_back(std::move(op));
    for (auto& t : triggers) {
      Op trig;
      Begin(trig, Op::Kind::kSql);
      trig.sql = t;
      out.push_back(std::move(trig));
    }
    inline_literals_ = false;
  }

  static std::string Unquote(const std::string& quoted) {
    std::string name = quoted;
    size_t dot = name.rfind("\".\"");
    if (dot != std::string::npos) name = name.substr(dot + 2);
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
    return name;
  }

  void CreateIndex(std::vector<Op>& out, bool unique) {
    inline_literals_ = true;
    Op op;
    Begin(op, Op::Kind::kSql);
    std::string name = ExpectName();
    ExpectWord("on");
    std::string table = TableRef(true);
    std::string cols = KeyColumns();
    if (PeekWord("include")) Unsupported("INCLUDE columns");
    SkipStorageClauses();
    op.sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + QuoteName(name) +
             " ON " + table + " " + cols;
    out.push_back(std::move(op));
    inline_literals_ = false;
  }

  void CreateView(std::vector<Op>& out) {
    inline_literals_ = true;
    Op op;
    Begin(op, Op::Kind::kSql);
    std::string name = TableRef(true);
    std::string cols;
    if (AcceptSymbol("(")) {
      cols = " (" + QuoteName(ExpectName());
      while (AcceptSymbol(",")) cols += ", " + QuoteName(ExpectName());
      ExpectSymbol(")");
      cols += ")";
    }
    if (PeekWord("with")) Unsupported("view options");
    ExpectWord("as");
    std::string q = Query(nullptr);
    if (PeekWord("with")) Unsupported("WITH CHECK OPTION");
    op.sql = "CREATE VIEW " + name + cols + " AS " + q;
    op.result_types.clear();
    out.push_back(std::move(op));
    inline_literals_ = false;
  }

  void DropStatement(std::vector<Op>& out) {
    ExpectWord("drop");
    std::string kind;
    if (AcceptWord("table"))
      kind = "TABLE";
    else if (AcceptWord("view"))
      kind = "VIEW";
    else if (AcceptWord("index"))
      kind = "INDEX";
    else if (AcceptWord("database")) {
      Op op;
      Begin(op, Op::Kind::kDropDatabase);
      op.name = ExpectName();
      out.push_back(std::move(op));
      return;
    } else if (PeekWord("procedure") || PeekWord("proc")) {
      Unsupported("DROP PROCEDURE");
    } else if (PeekWord("trigger")) {
      Unsupported("DROP TRIGGER (use native SQL for triggers)");
    } else {
      Unsupported("DROP " + common::ToUpperAscii(Peek().text));
    }
    bool if_exists = false;
    if (PeekWord("if") && PeekWord("exists", 1)) {
      Next();
      Next();
      if_exists = true;
    }
    do {
      Op op;
      Begin(op, Op::Kind::kSql);
      std::string name;
      if (kind == "INDEX") {
        std::vector<std::string> parts = MultipartName();
        name = QuoteName(parts.back());
        if (AcceptWord("on")) TableRef(true);
      } else {
        name = TableRef(true);
      }
      op.sql = "DROP " + kind + (if_exists ? " IF EXISTS " : " ") + name;
      out.push_back(std::move(op));
    } while (AcceptSymbol(","));
  }

  void AlterStatement(std::vector<Op>& out) {
    inline_literals_ = true;
    ExpectWord("alter");
    if (!AcceptWord("table")) Unsupported("ALTER " + common::ToUpperAscii(Peek().text));
    Op op;
    Begin(op, Op::Kind::kSql);
    std::string table = TableRef(true);
    if (AcceptWord("add")) {
      if (PeekWord("constraint") || PeekWord("primary") || PeekWord("unique") ||
          PeekWord("foreign")) {
        Unsupported("ALTER TABLE ... ADD CONSTRAINT");
      }
      ColumnDef col;
      std::string def = ColumnDefinition(col);
      if (col.identity) Unsupported("adding an identity column");
      op.sql = "ALTER TABLE " + table + " ADD COLUMN " + def;
      out.push_back(std::move(op));
      while (AcceptSymbol(",")) {
        Op more;
        Begin(more, Op::Kind::kSql);
        ColumnDef c2;
        std::string d2 = ColumnDefinition(c2);
        if (c2.identity) Unsupported("adding an identity column");
        more.sql = "ALTER TABLE " + table + " ADD COLUMN " + d2;
        out.push_back(std::move(more));
      }
    } else if (AcceptWord("drop")) {
      if (!AcceptWord("column")) Unsupported("ALTER TABLE ... DROP CONSTRAINT");
      op.sql = "ALTER TABLE " + table + " DROP COLUMN " + QuoteName(ExpectName());
      out.push_back(std::move(op));
    } else {
      Unsupported("ALTER TABLE ... " + common::ToUpperAscii(Peek().text));
    }
    inline_literals_ = false;
  }

  const LexedText& text_;
  const std::vector<Token>& tokens_;
  const TranslateContext& context_;
  size_t pos_ = 0;
  Program program_;
  Op* op_ = nullptr;
  bool inline_literals_ = false;
  int depth_ = 0;
  std::string last_schema_;  // of the last table TableRef resolved ("main" or a sibling)
  std::string last_table_;
};

}  // namespace

Program Translate(const LexedText& text, const TranslateContext& context) {
  return Translator(text, context).Run();
}

std::string CollationForType(std::string_view type_name) {
  std::string base = Lower(type_name.substr(0, type_name.find_first_of("( ")));
  if (IsCharType(base)) return "TSQL";
  if (IsDateType(base)) return "TSQLDATE";
  return "";
}

}  // namespace db::tsql
