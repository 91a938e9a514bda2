/*
 * Answers the two claim look-ups. Columns picks the out columns for the kind, ClaimLookup runs one
 * parameterised select on sp_gzd or sp_sbd and copies the first row's columns into the out slots
 * in table order, and Amount turns the amount columns into doubles. The out vector is sized before
 * the try, so an error at any point still returns every slot, with retVal "FALSE" last.
 */
#include "appserver/module/claim_lookup.h"

#include <exception>

#include "common/text_util.h"

namespace appserver {

namespace {

struct ClaimColumn {
  const char* name;
  bool amount;
};

const std::vector<ClaimColumn>& Columns(ClaimKind kind) {
  // The order here is the out order: seven gzd columns plus retVal make GetGzdResult's eight out
  // values, and three sbd columns plus retVal make GetSbdResult's four.
  static const std::vector<ClaimColumn> gzd = {{"jsbh", false},  {"spje", true},   {"js_gsf", true},
                                               {"js_clf", true}, {"js_glf", true}, {"js_flf", true},
                                               {"sm", false}};
  static const std::vector<ClaimColumn> sbd = {{"jsbh", false}, {"jsje", true}, {"sm", false}};
  return kind == ClaimKind::kGzd ? gzd : sbd;
}

// Null and blank text read as 0.0. Any other kind throws db::Error, and text that std::stod cannot
// parse throws too; both end in retVal "FALSE".
double Amount(const db::Value& v) {
  switch (v.kind()) {
    case db::ValueKind::kNull:
      return 0.0;
    case db::ValueKind::kInt:
      return static_cast<double>(v.as_int());
    case db::ValueKind::kReal:
      return v.as_real();
    case db::ValueKind::kBool:
      return v.as_bool() ? 1.0 : 0.0;
    case db::ValueKind::kDecimal:
      return std::stod(v.as_decimal().text);
    case db::ValueKind::kText: {
      const std::string t = common::Trim(v.as_text());
      return t.empty() ? 0.0 : std::stod(t);
    }
    default:
      break;
  }
  throw db::Error("claim amount is not a number");
}

}  // namespace

std::vector<remote::Variant> ClaimLookup(ModuleState& state, ClaimKind kind,
                                         const std::string& fwzh, const std::string& sjfc,
                                         const std::string& sqdh) {
  const auto& columns = Columns(kind);
  std::vector<remote::Variant> out(columns.size() + 1);
  try {
    const std::string sql =
        kind == ClaimKind::kGzd
            ? "select * from sp_gzd where fwzh=:fwzh and sqdh=:sqdh and sjfc=:sjfc"
            : "select * from sp_sbd where fwzh=:fwzh and sqdh=:sqdh and sjfc=:sjfc ";
    db::ResultSet rs = state.Con().Query(
        sql,
        {{"fwzh", common::Trim(fwzh)}, {"sqdh", common::Trim(sqdh)}, {"sjfc", common::Trim(sjfc)}});
    for (size_t i = 0; i < columns.size(); ++i) {
      // This check runs even when no row came back, so a missing column fails the call whatever
      // the data.
      const int c = rs.ColumnIndex(columns[i].name);
      if (c < 0) throw db::Error(std::string("column ") + columns[i].name + " not found");
      // With no matching row every column reads the default db::Value, so a missing claim still
      // fills every slot and reaches "TRUE".
      const db::Value v = rs.rows.empty() ? db::Value() : rs.rows.front()[static_cast<size_t>(c)];
      out[i] = columns[i].amount ? remote::Variant(Amount(v))
                                 : remote::Variant(common::Trim(v.ToText()));
    }
    out.back() = remote::Variant("TRUE");
  } catch (const std::exception&) {
    out.back() = remote::Variant("FALSE");
  }
  return out;
}

}  // namespace appserver
