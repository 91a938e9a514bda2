/*
 * Drives translation of lexed T-SQL into a `Program` of ops and holds the shared helpers.
 * `Translate` builds a `Translator` and calls `Run`, which repeatedly calls `ParseStatement`.
 * `ParseStatement` dispatches on the first word to per-statement methods that append ops. `Begin`
 * points `op_` at the current op, and `BindRef` and `TableRef` record binds, databases to attach
 * and catalogue refresh flags there. Literals written into the SQL rather than bound are pinned
 * through `Pin`, and `Run` collects their texts at the end. Quoting, type mapping and collation
 * choice are free functions used across the translator.
 */
#include "database/dialect/translator.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

#include "database/dialect/translator_internal.h"

namespace db::tsql {

// Walks the ops and their nested then/else ops with an explicit stack instead of recursion. It
// finalizes every prepared statement at any depth through `sqlite3_finalize`.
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

namespace internal {

std::string Lower(std::string_view s) {
  return common::ToLowerAscii(s);
}

// Doubles embedded double quotes, so `a"b` becomes `"a""b"`.
std::string QuoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Doubles embedded single quotes, so `it's` becomes `'it''s'`.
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

// Splits the type at `(` into a base name and its argument text. Character types lose their
// length, so `varchar(20)` gives `bpchar`. Numeric types keep their arguments or default to
// `(18,0)`: `decimal(10,2)` gives `numeric(10,2)` and `decimal` gives `numeric(18,0)`. Any base
// not matched maps to `bytea`.
std::string PgColumnType(const std::string& type) {
  size_t paren = type.find('(');
  std::string base = type.substr(0, paren);
  std::string args = paren == std::string::npos ? "" : type.substr(paren);
  if (IsCharType(base)) return "bpchar";
  if (base == "int") return "integer";
  if (base == "smallint" || base == "tinyint" || base == "bit") return "smallint";
  if (base == "bigint") return "bigint";
  if (base == "numeric" || base == "decimal") return "numeric" + (args.empty() ? "(18,0)" : args);
  if (base == "money") return "numeric(19,4)";
  if (base == "smallmoney") return "numeric(10,4)";
  if (base == "float") return "double precision";
  if (base == "real") return "real";
  if (base == "datetime") return "timestamp(3)";
  if (base == "smalldatetime") return "timestamp(0)";
  if (base == "datetime2") return "timestamp(6)";
  if (base == "date") return "date";
  return "bytea";  // image, binary, varbinary, timestamp
}

// Empty statements made of bare semicolons are skipped between statements. After parsing, the
// pinned literal indices are sorted and de-duplicated, then looked up through `text_.literals` to
// record each token's text. The program is moved out, so the `Translator` no longer holds it
// afterwards.
Program Translator::Run() {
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

// Reuses the placeholder of an equal bind already in the current op; kind, index, name and negate
// must all match. Numbers are 1-based, written `$n` for PostgreSQL and `?n` for SQLite. For
// example, literal A gives `?1`, parameter `@x` gives `?2`, and A again gives `?1`.
std::string Translator::BindRef(const Bind& b) {
  auto& binds = op_->binds;
  for (size_t i = 0; i < binds.size(); ++i) {
    const Bind& x = binds[i];
    if (x.kind == b.kind && x.index == b.index && x.name == b.name && x.negate == b.negate) {
      return (Pg() ? "$" : "?") + std::to_string(i + 1);
    }
  }
  binds.push_back(b);
  return (Pg() ? "$" : "?") + std::to_string(binds.size());
}

void Translator::Pin(const Token& t) {
  // A negative `literal_index` means the token does not come from the literal table, so nothing is
  // pinned.
  if (t.literal_index >= 0) program_.pinned.push_back(t.literal_index);
}

// In inline mode the literal is written into the SQL and pinned. Otherwise it is bound by its
// literal index through `BindRef`.
std::string Translator::LiteralSql(const Token& t) {
  if (inline_literals_) {
    Pin(t);
    switch (t.kind) {
      case TokenKind::kString:
        return QuoteString(t.text);
      case TokenKind::kBinary:
        // An odd number of hex digits gets a leading zero so that it forms whole bytes: `ABC`
        // becomes `0ABC`.
        if (Pg()) return "'\\x" + (t.text.size() % 2 ? "0" + t.text : t.text) + "'::bytea";
        return "X'" + (t.text.size() % 2 ? "0" + t.text : t.text) + "'";
      default:
        return t.text;
    }
  }
  Bind b;
  b.kind = Bind::Kind::kLiteral;
  b.index = t.literal_index;
  std::string ref = BindRef(b);
  if (Pg()) {
    // Numbers and bytes carry their type; texts stay untyped and take the type of what they
    // meet (a bpchar column, a timestamp), as T-SQL converts a string to its partner's type.
    if (t.kind == TokenKind::kBinary) return ref + "::bytea";
    if (t.kind == TokenKind::kNumber) {
      // The cast is chosen from the text: `1e3` gets `::float8`, `1.5` gets `::numeric`, and `42`
      // gets `::int8`.
      if (t.text.find_first_of("eE") != std::string::npos) return ref + "::float8";
      if (t.text.find('.') != std::string::npos) return ref + "::numeric";
      return ref + "::int8";
    }
  }
  return ref;
}

// Named parameters are lower-cased, so `@Id` and `@id` share one bind in `BindRef`. Positional
// ones are told apart by `param_index`. Parameters are refused in inline mode.
std::string Translator::ParamSql(const Token& t) {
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

// Reads an integer literal and pins it, because callers such as `TypeName` write its value into
// the SQL text.
long long Translator::PinnedNumber() {
  const Token& t = Peek();
  long long v = 0;
  if (t.kind != TokenKind::kNumber || !common::ParseInt(t.text, v))
    SyntaxError("expected a number");
  Pin(t);
  Next();
  return v;
}

// Collects the dotted parts of a name. `db..t` gives `[db, "", t]`, where the empty part stands
// for the omitted schema. A star ends the name, so `t.*` gives `[t, *]`.
std::vector<std::string> Translator::MultipartName() {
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

// Takes up to three parts: database, schema and table. The schema is lower-cased. When the
// database part is empty or equals the connection's database, the name stays local.
std::string Translator::TableRef(bool for_write) {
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
  // Supported catalogue views are read from the `tsql` schema on PostgreSQL and the `temp` schema
  // on SQLite, and set the op's refresh flags. `last_table_` and `last_schema_` are cleared for
  // them.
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
    return (Pg() ? "tsql." : "temp.") + lower_table;
  }
  // Other catalogue views are refused by name.
  if (lower_table.rfind("sys", 0) == 0 &&
      (lower_table == "sysindexes" || lower_table == "sysusers" || lower_table == "sysprocesses" ||
       lower_table == "syslogins" || lower_table == "syscomments")) {
    Unsupported("catalogue view " + lower_table);
  }
  last_table_ = table;
  last_schema_ = "main";
  if (same_db) return Ident(table);
  // Each database is a database of the server, out of reach of one connection's statements.
  if (Pg()) Unsupported("cross-database reference to " + database + " on PostgreSQL");
  std::string alias = Lower(database);
  last_schema_ = alias;
  // On SQLite another database is reached through its lower-cased name as an attached schema.
  // `Other.dbo.t` gives `"other"."t"`, and `other` is added to the op's attach list once.
  if (std::find(op_->attach.begin(), op_->attach.end(), alias) == op_->attach.end()) {
    op_->attach.push_back(alias);
  }
  return QuoteName(alias) + "." + QuoteName(table);
}

// Accepts both `WITH (…)` and a bare `(hint …)` whose first word is a known hint. It skips tokens
// until the parentheses balance, so the hints have no effect. In `WITH (INDEX(ix), NOLOCK)` the
// depth goes 1, 2, 1, 0.
void Translator::SkipTableHints() {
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

std::string Translator::OptionalAlias(bool allow_string) {
  // allow_string marks a result column's alias; otherwise it names a table or a sub-query.
  auto name = [&](const std::string& n) { return allow_string ? AliasName(n) : Ident(n); };
  // AS is optional. Without it, a following name is taken as the alias.
  if (AcceptWord("as")) {
    if (allow_string && Peek().kind == TokenKind::kString) {
      Pin(Peek());
      return name(Next().text);
    }
    return name(ExpectName());
  }
  if (PeekName()) return name(Next().text);
  if (allow_string && Peek().kind == TokenKind::kString) {
    Pin(Peek());
    return name(Next().text);
  }
  return "";
}

// Normalises synonyms and returns the lower-cased type with its arguments. `double precision`
// gives `float`, `national char varying` gives `nvarchar`, `dec(10,2)` gives `decimal(10,2)`, and
// `VARCHAR(MAX)` gives `varchar(max)`. Sizes are pinned through `PinnedNumber`.
std::string Translator::TypeName() {
  const Token& t = Peek();
  if (t.kind != TokenKind::kWord && t.kind != TokenKind::kQuotedName)
    SyntaxError("expected a type name");
  std::string base = Lower(Next().text);
  if (base == "double" && AcceptWord("precision")) base = "float";
  if (base == "national") {
    std::string rest = Lower(ExpectName());
    // When the next word is `varchar`, VARYING is not looked for. Any other word is `nvarchar`
    // only if VARYING follows, and `nchar` otherwise.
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

// Dispatches on the lower-cased first word, and each handler appends its ops to `out`. GO is
// consumed as a separator and produces no op. Words of known but unsupported statements get a
// specific message before the general syntax error.
void Translator::ParseStatement(std::vector<Op>& out) {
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

// Makes `op` the target of later `BindRef` and `TableRef` bookkeeping until the next `Begin`.
Op& Translator::Begin(Op& op, Op::Kind kind) {
  op.kind = kind;
  op_ = &op;
  return op;
}

// `output_aliases_` is cleared for each statement, and `output_names_` is true only while its
// query is translated. This is what lets `SelectCore` and `OrderBy` work with result-column names.
void Translator::QueryStatement(std::vector<Op>& out) {
  Op op;
  Begin(op, Op::Kind::kSql);
  output_names_ = true;
  output_aliases_.clear();
  op.sql = Query(&op.result_types);
  output_names_ = false;
  out.push_back(std::move(op));
}

// Keeps only the last part of a qualified name, so `t.c` gives `c`.
std::string Translator::ColumnName() {
  std::vector<std::string> parts = MultipartName();
  if (parts.back() == "*" || parts.back().empty()) SyntaxError("expected a column name");
  return parts.back();
}

std::string Translator::ExpectAnyWord() {
  const Token& t = Peek();
  if (t.kind != TokenKind::kWord) SyntaxError("expected a word");
  return Next().text;
}

}  // namespace internal

Program Translate(const LexedText& text, const TranslateContext& context) {
  return internal::Translator(text, context).Run();
}

// The base type is the text before the first `(` or space, lower-cased. `NVARCHAR(50)` gives
// `TSQL`, `datetime` gives `TSQLDATE`, and other types give an empty string.
std::string CollationForType(std::string_view type_name) {
  std::string base = internal::Lower(type_name.substr(0, type_name.find_first_of("( ")));
  if (internal::IsCharType(base)) return "TSQL";
  if (internal::IsDateType(base)) return "TSQLDATE";
  return "";
}

}  // namespace db::tsql
