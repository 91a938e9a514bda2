/*
 * Translates a T-SQL query into SQLite or PostgreSQL SQL, with `Pg()` choosing the target. `Query`
 * reads an optional WITH list, one `SelectCore` per UNION/EXCEPT/INTERSECT operand, and then a
 * trailing ORDER BY. `SelectCore` uses `TopClause` for TOP and `FromList` for FROM, and `FromList`
 * calls `TableSource` for each item; `TableSource` recurses into `Query` for a derived table. The
 * methods pass facts to one another through members. `query_depth_` marks the outermost query,
 * `output_aliases_` feeds `OrderBy`, and `core_aggregate_` and `single_row_` tell `Query` whether
 * a core yields a single row. A TOP count is returned apart from the SQL and later becomes a
 * LIMIT.
 */
#include "database/dialect/translator_internal.h"

namespace db::tsql::internal {

// Each item is either a column position or an expression. A position is a number token followed by
// something that cannot continue an expression. For example, `ORDER BY 2 DESC` gives ` ORDER BY 2
// DESC`, while `ORDER BY 2 + x` goes through `Expression` because `+` follows the number.
std::string Translator::OrderBy() {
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
      // A position is written into the SQL as is rather than bound, so its literal is pinned to be
      // listed among the program's pinned values.
      Pin(t);
      Next();
      sql += t.text;
    } else {
      Expr e = Expression();
      // A bare name that is an alias of the select list means that result column; PostgreSQL
      // knows it by its name as written.
      bool alias = false;
      // This applies only in the outermost query and only when the expression is a bare column,
      // that is, its SQL is just the quoted column name. The alias is then written with the case
      // recorded by `SelectCore`.
      if (Pg() && query_depth_ == 1 && !e.column.empty() && e.sql == Ident(e.column)) {
        for (const std::string& a : output_aliases_) {
          if (common::EqualsIgnoreCase(a, e.column)) {
            sql += QuoteName(a);
            alias = true;
            break;
          }
        }
      }
      if (!alias) sql += e.sql;
    }
    if (AcceptWord("asc"))
      sql += " ASC";
    else if (AcceptWord("desc"))
      sql += " DESC";
  } while (AcceptSymbol(","));
  return sql;
}

// Returns the SQL for the row count, or an empty string when there is no TOP. The parenthesised
// form takes any expression. The bare form takes only a number literal or a parameter, so `TOP 10`
// gives `10` through `LiteralSql`.
std::string Translator::TopClause() {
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

// Returns one SELECT without ORDER BY and hands its TOP count back through `top`. When `types` is
// given, it receives one type per result column. It is emptied if any star appears, because the
// column count is then unknown.
std::string Translator::SelectCore(std::vector<ExprType>* types, std::string* top) {
  ExpectWord("select");
  std::string sql = "SELECT ";
  if (AcceptWord("distinct"))
    sql += "DISTINCT ";
  else
    AcceptWord("all");
  *top = TopClause();
  // `core_aggregate_` is reset before the select list and read right after it, then the outer
  // value is restored. This way a nested query's flag does not leak into the enclosing one, and
  // aggregates in HAVING are not counted.
  bool outer_aggregate = core_aggregate_;
  core_aggregate_ = false;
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
      // Backtracks when the dotted name is not a star, so that `t.col + 1` is parsed again as an
      // expression.
      size_t save = pos_;
      std::vector<std::string> parts = MultipartName();
      if (parts.back() == "*") {
        // Only the table qualifier is kept. `db.dbo.t.*` yields parts `[db, dbo, t, *]` and is
        // written as the quoted `t` followed by `.*`.
        sql += Ident(parts[parts.size() - 2]) + ".*";
        types_valid = false;
        continue;
      }
      pos_ = save;
    }
    if (Peek().kind == TokenKind::kVariable && PeekSymbol("=", 1))
      Unsupported("assigning a variable in SELECT");
    std::string alias;
    // This is the T-SQL form `alias = expression`. For example, `total = a + b` is written as `a +
    // b AS total`. A string alias is pinned because its text enters the SQL.
    if ((PeekName() || Peek().kind == TokenKind::kString) && PeekSymbol("=", 1)) {
      if (Peek().kind == TokenKind::kString) Pin(Peek());
      alias = AliasName(Next().text);
      Next();
    }
    Expr e = Expression();
    if (alias.empty()) alias = OptionalAlias(true);
    // PostgreSQL would name a bare column by its folded name; the caller reads it as written.
    if (alias.empty() && Pg() && output_names_ && query_depth_ == 1 && !e.column.empty()) {
      alias = AliasName(e.column);
    }
    sql += e.sql;
    if (!alias.empty()) sql += " AS " + alias;
    if (Pg() && output_names_ && query_depth_ == 1 && alias.size() > 2) {
      // The aliases recorded here are the names `OrderBy` matches bare ORDER BY names against.
      output_aliases_.push_back(Unquote(alias));
    }
    if (types_valid) types->push_back(e.type);
  } while (AcceptSymbol(","));
  if (!types_valid && types) types->clear();
  bool aggregate = core_aggregate_;
  core_aggregate_ = outer_aggregate;
  bool grouped = false;
  if (PeekWord("into")) Unsupported("SELECT ... INTO");
  if (AcceptWord("from")) sql += " FROM " + FromList();
  if (AcceptWord("where")) sql += " WHERE " + Expression().sql;
  if (AcceptWord("group")) {
    ExpectWord("by");
    grouped = true;
    sql += " GROUP BY " + Expression().sql;
    while (AcceptSymbol(",")) sql += ", " + Expression().sql;
    if (PeekWord("with")) Unsupported("GROUP BY ... WITH ROLLUP/CUBE");
  }
  if (AcceptWord("having")) sql += " HAVING " + Expression().sql;
  // This is true when the select list aggregates and there is no GROUP BY. `Query` reads it right
  // after the first core.
  single_row_ = aggregate && !grouped;
  return sql;
}

// `QueryDepth` raises `query_depth_` for the lifetime of this call. As a result, only the
// statement's outermost query sees depth 1, and CTE bodies, derived tables and other nested
// queries see more.
std::string Translator::Query(std::vector<ExprType>* types) {
  DepthGuard guard(*this);
  struct QueryDepth {
    explicit QueryDepth(int& d) : depth(d) { ++depth; }
    ~QueryDepth() { --depth; }
    int& depth;
  } query_depth(query_depth_);
  std::string sql;
  if (AcceptWord("with")) {
    // RECURSIVE is emitted for every WITH list, whether or not a CTE refers to itself.
    sql = "WITH RECURSIVE ";
    bool first = true;
    do {
      if (!first) sql += ", ";
      first = false;
      sql += Ident(ExpectName());
      if (AcceptSymbol("(")) {
        sql += "(" + Ident(ExpectName());
        while (AcceptSymbol(",")) sql += ", " + Ident(ExpectName());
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
  // The value is copied now because later `SelectCore` calls for other operands overwrite
  // `single_row_`.
  bool single_row = single_row_;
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
    // An aggregate without GROUP BY gives one row: its ORDER BY orders nothing, and
    // PostgreSQL would refuse the columns it names.
    if (Pg() && single_row) order.clear();
    sql += cores[0].first + order;
    // With one core, TOP becomes a trailing LIMIT after ORDER BY. For example, `SELECT TOP 5 a
    // FROM t ORDER BY a` gives `SELECT a FROM t ORDER BY a LIMIT 5`.
    if (!cores[0].second.empty()) sql += " LIMIT " + cores[0].second;
    return sql;
  }
  for (size_t i = 0; i < cores.size(); ++i) {
    if (i > 0) sql += " " + joins[i - 1] + " ";
    if (cores[i].second.empty()) {
      sql += cores[i].first;
    } else {
      // An operand with TOP is wrapped so its LIMIT binds to it alone. `SELECT TOP 3 a FROM t
      // UNION SELECT b FROM u` becomes `SELECT * FROM (SELECT a FROM t LIMIT 3) AS tsql_top_0
      // UNION SELECT b FROM u` on PostgreSQL. The ORDER BY is then appended to the whole compound.
      sql += "SELECT * FROM (" + cores[i].first + " LIMIT " + cores[i].second + ")";
      if (Pg()) sql += " AS tsql_top_" + std::to_string(i);
    }
  }
  return sql + order;
}

// A parenthesised query becomes a derived table. Any other parenthesised content is read as a
// nested FROM list.
std::string Translator::TableSource() {
  DepthGuard guard(*this);
  if (AcceptSymbol("(")) {
    if (PeekWord("select") || PeekWord("with")) {
      std::string q = Query(nullptr);
      ExpectSymbol(")");
      std::string alias = OptionalAlias(false);
      if (AcceptSymbol("(")) Unsupported("column aliases of a derived table");
      // PostgreSQL needs a name for every derived table.
      if (alias.empty() && Pg()) alias = "tsql_derived_" + std::to_string(pos_);
      return "(" + q + ")" + (alias.empty() ? "" : " AS " + alias);
    }
    std::string inner = FromList();
    ExpectSymbol(")");
    return "(" + inner + ")";
  }
  if (Peek().kind == TokenKind::kVariable) Unsupported("table variable " + Peek().text);
  // A name followed by `(` is taken as a function call, except WITH, which opens a table hint.
  if (PeekName() && PeekSymbol("(", 1) && !PeekWord("with")) {
    Unsupported("table-valued function " + Peek().text);
  }
  std::string sql = TableRef(false);
  // Table hints are dropped whether they stand before or after the alias.
  SkipTableHints();
  std::string alias = OptionalAlias(false);
  SkipTableHints();
  if (!alias.empty()) sql += " AS " + alias;
  return sql;
}

// Reads comma-separated sources and joins from left to right, and returns once no join word
// follows. Plain, INNER, LEFT, RIGHT and FULL joins require ON. CROSS JOIN takes none. APPLY is
// refused.
std::string Translator::FromList() {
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

}  // namespace db::tsql::internal
