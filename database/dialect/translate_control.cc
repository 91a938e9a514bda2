/*
 * Turns control-flow and transaction statements into Ops. An IF becomes one kIf op whose branches
 * hold their own nested op lists. A BEGIN ... END block adds its statements straight to the
 * caller's list. BEGIN, COMMIT and ROLLBACK TRANSACTION each become a single op.
 */
#include "database/dialect/translator_internal.h"

namespace db::tsql::internal {

void Translator::Branch(std::vector<Op>& out) {
  while (AcceptSymbol(";")) {
  }
  if (AtEnd()) SyntaxError("expected a statement after IF");
  ParseStatement(out);
  while (AcceptSymbol(";")) {
  }
}

void Translator::IfStatement(std::vector<Op>& out) {
  Op op;
  Begin(op, Op::Kind::kIf);
  ExpectWord("if");
  Expr condition = Expression();
  // The condition runs as a query that gives 1 or 0, so the choice of branch rests on that one
  // value.
  op.sql = "SELECT CASE WHEN " + condition.sql + " THEN 1 ELSE 0 END";
  Op* saved = op_;
  std::vector<Op> then_ops;
  Branch(then_ops);
  std::vector<Op> else_ops;
  if (AcceptWord("else")) Branch(else_ops);
  // op_ is put back to the value it had before the branches were parsed, whatever the nested
  // statements did to it.
  op_ = saved;
  op.then_ops = std::move(then_ops);
  op.else_ops = std::move(else_ops);
  out.push_back(std::move(op));
}

void Translator::BeginStatement(std::vector<Op>& out) {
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

void Translator::EndTransaction(std::vector<Op>& out, const std::string& w) {
  // Consumes the COMMIT or ROLLBACK word held in w. Any w other than "commit" makes a rollback.
  Next();
  if (!AcceptWord("tran") && !AcceptWord("transaction")) AcceptWord("work");
  if (PeekName() && !PeekWord("go")) Next();  // transaction name
  Op op;
  Begin(op, w == "commit" ? Op::Kind::kCommit : Op::Kind::kRollback);
  out.push_back(std::move(op));
}

}  // namespace db::tsql::internal
