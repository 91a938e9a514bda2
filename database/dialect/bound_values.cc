/*
 * Turns the pieces of a lexed T-SQL text into Values: literal tokens, caller parameters looked up
 * by name or position, and the arguments of an exec statement matched to a procedure definition.
 * ExecParameters makes one ProcParam per declared parameter, in declaration order, then fills the
 * slots the arguments reach through ArgumentValue. Each value passes through the caller's convert
 * with the declared type of its slot; slots no argument reaches keep a default Value.
 */
#include "database/dialect/bound_values.h"

#include <cstdlib>
#include <string>

#include "common/text_util.h"

namespace db::tsql {

Value LiteralValue(const Token& t, bool negate) {
  switch (t.kind) {
    case TokenKind::kString:
      return Value(t.text);
    case TokenKind::kBinary: {
      Bytes bytes;
      // An odd count of hex digits gets a leading zero, so 0xABC gives the bytes 0x0A and 0xBC.
      std::string hex = t.text.size() % 2 ? "0" + t.text : t.text;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      return Value(std::move(bytes));
    }
    default: {
      std::string text = (negate ? "-" : "") + t.text;
      // Without '.', 'e' or 'E' an integer is tried first; a text ParseInt rejects, such as one
      // beyond the range of long long, falls through to Decimal because it has no exponent.
      if (t.text.find_first_of(".eE") == std::string::npos) {
        long long v;
        if (common::ParseInt(text, v)) return Value(static_cast<int64_t>(v));
      }
      if (t.text.find_first_of("eE") == std::string::npos) return Value(Decimal{text});
      // Only texts with an exponent reach here: "1.5e3" gives 1500.0.
      return Value(std::strtod(text.c_str(), nullptr));
    }
  }
}

const Value& ParamValue(const Bind& b, const Params& params) {
  if (b.kind == Bind::Kind::kNamed) {
    for (const Param& p : params) {
      std::string_view name = p.name;
      // A leading ':' or '@' on the caller's name is ignored; the first matching parameter wins.
      if (!name.empty() && (name[0] == ':' || name[0] == '@')) name.remove_prefix(1);
      if (common::EqualsIgnoreCase(name, b.name)) return p.value;
    }
    throw Error("no value was given for the parameter :" + b.name);
  }
  size_t k = static_cast<size_t>(b.index);
  if (k < params.size()) return params[k].value;
  // b.index is 0-based, while the message counts from 1.
  throw Error("no value was given for parameter " + std::to_string(k + 1) + " (\"?\")");
}

namespace {

Value ArgumentValue(const ExecArg& arg, const LexedText& lexed, const Params& params) {
  // A bare word argument is passed as its text.
  if (arg.word) return Value(arg.word_text);
  switch (arg.value.kind) {
    case Bind::Kind::kLiteral:
      return LiteralValue(lexed.tokens[lexed.literals[arg.value.index]], arg.value.negate);
    case Bind::Kind::kNamed:
    case Bind::Kind::kPositional:
      return ParamValue(arg.value, params);
    // kNull leaves the switch and yields a default Value.
    case Bind::Kind::kNull:
      break;
  }
  return Value();
}

}  // namespace

std::vector<ProcParam> ExecParameters(
    const ProcedureDef& def, const std::vector<ExecArg>& args, const LexedText& lexed,
    const Params& caller_params, const std::function<Value(Value, const std::string&)>& convert) {
  std::vector<ProcParam> params;
  params.reserve(def.params.size());
  for (const ProcParamSpec& spec : def.params) {
    ProcParam p;
    p.name = spec.name;
    p.direction = spec.direction;
    p.type = spec.type;
    p.size = spec.size;
    params.push_back(std::move(p));
  }
  // position counts positional arguments only; once a named argument has been seen, a positional
  // one is an error.
  size_t position = 0;
  bool named_seen = false;
  for (const ExecArg& arg : args) {
    size_t slot;
    if (arg.name.empty()) {
      if (named_seen) {
        throw Error("Must pass parameter number " + std::to_string(position + 1) +
                    " and subsequent parameters as '@name = value'.");
      }
      slot = position++;
      if (slot >= params.size()) {
        throw Error("Procedure or function " + def.name + " has too many arguments specified.");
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
        throw Error(arg.name + " is not a parameter for procedure " + def.name + ".");
      }
    }
    // A second argument for the same slot overwrites the first one's value.
    params[slot].value = convert(ArgumentValue(arg, lexed, caller_params), params[slot].type);
  }
  return params;
}

}  // namespace db::tsql
