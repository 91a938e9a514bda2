// The values a translated Program binds, the same for every backend: literals of the original
// text, the caller's parameters, and the arguments of an "exec" statement.
#pragma once

#include <functional>
#include <vector>

#include "database/connection.h"
#include "database/dialect/lexer.h"
#include "database/dialect/program.h"
#include "database/procedures.h"

namespace db::tsql {

// The value of literal token `t` ("-" in front when `negate`): a text, bytes (0x...), an
// integer, an exact decimal, or a float when written with an exponent.
Value LiteralValue(const Token& t, bool negate);

// The caller's parameter `b` names (":name" matched without case, also written "@name"; or the
// k-th "?"). Throws db::Error when the caller gave none.
const Value& ParamValue(const Bind& b, const Params& params);

// The parameters of procedure `def` for the arguments of an exec statement (`lexed` is its
// text, `params` the caller's), as the server matches them: positional ones in order, then
// "@name = value" ones by name. `convert` turns an argument into the declared type of its
// parameter. Throws db::Error with the server's messages for too many, unknown or misplaced
// arguments.
std::vector<ProcParam> ExecParameters(
    const ProcedureDef& def, const std::vector<ExecArg>& args, const LexedText& lexed,
    const Params& params, const std::function<Value(Value, const std::string&)>& convert);

}  // namespace db::tsql
