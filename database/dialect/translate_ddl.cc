/*
 * Turns DDL into SQL text for the backend: CREATE TABLE, VIEW, INDEX and DATABASE, DROP, ALTER
 * TABLE ADD or DROP COLUMN, and BACKUP DATABASE. The CREATE paths share ColumnDefinition,
 * KeyColumns and SkipStorageClauses. CreateTable first gathers the column and constraint texts. It
 * then turns each IDENTITY column into an AUTOINCREMENT key or into an insert trigger, which runs
 * as an extra kSql op after the table. The SQL-producing paths set inline_literals_, which Primary
 * consults, for the length of the statement and clear it on a normal return. Anything outside the
 * subset ends in Unsupported.
 */
#include "database/dialect/translator_internal.h"

namespace db::tsql::internal {

void Translator::BackupStatement(std::vector<Op>& out) {
  Op op;
  Begin(op, Op::Kind::kBackup);
  ExpectWord("backup");
  if (PeekWord("log")) Unsupported("BACKUP LOG");
  ExpectWord("database");
  op.name = ExpectName();
  ExpectWord("to");
  if (!AcceptWord("disk")) Unsupported("backup devices other than DISK");
  ExpectSymbol("=");
  // The path is bound, not written into SQL: a string by its literal index, a named parameter by
  // its lowered name, a positional one by its parameter index.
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
      // After '=' only one token is skipped, which covers NAME = 'x' or STATS = 10.
      if (AcceptSymbol("=")) Next();
    } while (AcceptSymbol(","));
  }
  out.push_back(std::move(op));
}

void Translator::CreateStatement(std::vector<Op>& out) {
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
  // UNIQUE and CLUSTERED or NONCLUSTERED are taken here only as a lead-in to INDEX; after them,
  // any word other than INDEX falls through to Unsupported.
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

std::string Translator::ColumnDefinition(ColumnDef& col) {
  col.name = ExpectName();
  col.type = TypeName();
  // base is the type without its size, so varchar(20) gives varchar for the type tests.
  std::string base = col.type.substr(0, col.type.find('('));
  // Date-time columns are declared "datetime text": the SQL Server name first, and text
  // affinity so that a date written as digits ('20260506') is never turned into a number.
  std::string sql = QuoteName(col.name) + " " + col.type + (IsDateType(base) ? " text" : "");
  // Char columns get the TSQL collation and date columns TSQLDATE. Of these, a later COLLATE
  // clause can change only a char column's.
  std::string collation = IsCharType(base)   ? " COLLATE TSQL"
                          : IsDateType(base) ? " COLLATE TSQLDATE"
                                             : "";
  std::string constraints;
  // Column options may come in any order and may repeat; the first word that is none of them ends
  // the definition.
  while (true) {
    if (AcceptWord("identity")) {
      col.identity = true;
      if (AcceptSymbol("(")) {
        // The seed and increment are pinned numbers, so the translation holds only for these
        // values. Without the parentheses they keep whatever ColumnDef starts them at.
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
      // Only a case-sensitive or binary name changes anything. For example, latin1_general_cs_as
      // contains "_cs" and makes a char column BINARY; any other name keeps the default collation.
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
  // The collation goes before the constraints, giving for example: name varchar(10) COLLATE TSQL
  // NOT NULL DEFAULT ('x').
  return sql + collation + constraints;
}

// Reads a parenthesized column list with an optional ASC or DESC after each column, and passes
// each name through QuoteName. For example, (a, b DESC) keeps b's DESC.
std::string Translator::KeyColumns() {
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

// Skips storage clauses that mean nothing to the backend: ON or TEXTIMAGE_ON with a filegroup name
// or PRIMARY, and WITH ( ... ). For WITH, the parentheses are counted so that nested ones are
// skipped too, as in WITH (PAD_INDEX = OFF, FILLFACTOR = 80).
void Translator::SkipStorageClauses() {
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

void Translator::CreateTable(std::vector<Op>& out) {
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
      // The key columns are read twice. This first pass only collects their names for the identity
      // check below; pos_ then goes back to '(' so that KeyColumns can build the SQL.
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
      // Columns and constraints share one vector. Each column goes in right after the columns
      // before it, so the first columns.size() entries stay the columns in written order. For
      // example, "a int, PRIMARY KEY (a), b int" gives [a, PK], then b is inserted at index 1,
      // giving [a, b, PK].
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
    // The identity column is the table's only key in two cases: it carries PRIMARY KEY itself and
    // there is no table-level key, or the table key lists just this column (case ignored).
    bool sole_key = (c.primary_key && pk_columns.empty()) ||
                    (pk_columns.size() == 1 && common::EqualsIgnoreCase(pk_columns[0], c.name));
    // Only IDENTITY(1,1) on the sole key becomes an integer AUTOINCREMENT key. That replaces the
    // column's declared type and constraint text.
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
    // The trigger fills the column only when an insert left it NULL. It sets the largest value so
    // far plus the increment; on an empty table ifnull falls back to seed minus increment. For
    // example, with IDENTITY(100, 10) the first row gets 90 + 10 = 100 and the next gets 100 + 10
    // = 110.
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
  // The triggers follow the CREATE TABLE op as separate ops, because each one names the table.
  for (auto& t : triggers) {
    Op trig;
    Begin(trig, Op::Kind::kSql);
    trig.sql = t;
    out.push_back(std::move(trig));
  }
  inline_literals_ = false;
}

// Keeps the last part of a quoted multipart name and strips its quotes: "dbo"."t" gives "t" and
// then t. A name without the quote-dot-quote separator is only stripped.
std::string Translator::Unquote(const std::string& quoted) {
  std::string name = quoted;
  size_t dot = name.rfind("\".\"");
  if (dot != std::string::npos) name = name.substr(dot + 2);
  if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

void Translator::CreateIndex(std::vector<Op>& out, bool unique) {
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

void Translator::CreateView(std::vector<Op>& out) {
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
  // The CREATE VIEW op carries no result columns of its own.
  op.result_types.clear();
  out.push_back(std::move(op));
  inline_literals_ = false;
}

void Translator::DropStatement(std::vector<Op>& out) {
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
  // IF EXISTS applies to every name in the list, and each name becomes its own DROP op.
  if (PeekWord("if") && PeekWord("exists", 1)) {
    Next();
    Next();
    if_exists = true;
  }
  do {
    Op op;
    Begin(op, Op::Kind::kSql);
    std::string name;
    // An index is named by the last part of its name. An ON table clause is parsed, but the table
    // is left out of the output.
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

void Translator::AlterStatement(std::vector<Op>& out) {
  inline_literals_ = true;
  ExpectWord("alter");
  if (!AcceptWord("table")) Unsupported("ALTER " + common::ToUpperAscii(Peek().text));
  Op op;
  Begin(op, Op::Kind::kSql);
  std::string table = TableRef(true);
  // Each column in "ADD a int, b int" becomes its own ALTER TABLE ... ADD COLUMN op, and identity
  // columns are refused at each step.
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
    // A DROP without COLUMN is taken as DROP CONSTRAINT and refused.
    if (!AcceptWord("column")) Unsupported("ALTER TABLE ... DROP CONSTRAINT");
    op.sql = "ALTER TABLE " + table + " DROP COLUMN " + QuoteName(ExpectName());
    out.push_back(std::move(op));
  } else {
    Unsupported("ALTER TABLE ... " + common::ToUpperAscii(Peek().text));
  }
  inline_literals_ = false;
}

}  // namespace db::tsql::internal
