// Stock steps of the parts store: go-live, stock amounts, stocktakes, loss reports, ledger
// roll-over, price adjustment and availability of missing parts. Each runs as one write
// transaction (or inside the caller's) and reports its result code through @ret_val.
//
// Document states: stocktake t_pj_pd.zt "0" open, "1" counted, "2" audited (posted to stock);
// loss report t_pjbs.zt "0" open, "1" audited (taken out of stock).
#include <cmath>
#include <cstdlib>
#include <map>

#include "common/clock.h"
#include "common/text_util.h"
#include "database/reference/procedures_impl.h"

namespace db::reference::internal {
namespace {

constexpr int kDone = 0;
constexpr int kNotFound = 1;
constexpr int kWrongState = 3;
constexpr int kShortOrInvalid = 4;
constexpr int kNothingToDo = 5;

Params Key(const std::string& fwzh, const std::string& fc) {
  return {{"fwzh", fwzh}, {"fc", fc}};
}

// State of one document, nullopt when it does not exist.
std::optional<std::string> DocState(Connection& con, const char* table, const char* key_col,
                                    const std::string& fwzh, const std::string& fc,
                                    const std::string& key) {
  Params p = Key(fwzh, fc);
  p.push_back({"dh", key});
  ResultSet rs = con.Query(std::string("select zt from ") + table +
                               " where fwzh = :fwzh and fc = :fc and " + key_col + " = :dh",
                           p);
  if (rs.rows.empty()) return std::nullopt;
  return common::Trim(rs.rows[0][0].ToText());
}

bool ParseNumber(const std::string& text, double& out) {
  std::string t = common::Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

}  // namespace

bool BranchExists(Connection& con, const std::string& fwzh, const std::string& fc) {
  return !con.Query("select fwzh from t_fwzxx where fwzh = :fwzh and fc = :fc", Key(fwzh, fc))
              .rows.empty();
}

double StockOf(Connection& con, const std::string& fwzh, const std::string& fc,
               const std::string& cldl, const std::string& clh) {
  ResultSet rs = con.Query(
      "select sl from T_PJ_KC where fwzh = :fwzh and fc = :fc and cldl = :cldl and clh = :clh",
      {{"fwzh", fwzh}, {"fc", fc}, {"cldl", cldl}, {"clh", clh}});
  return rs.rows.empty() ? 0 : ToDouble(rs.rows[0][0]);
}

// Adds `delta` to a part's stock, creating the stock row when the part has none.
void AddStock(Connection& con, const std::string& fwzh, const std::string& fc,
              const std::string& cldl, const std::string& clh, const Value& clmc, double delta,
              const Value& ckj) {
  Params p = {{"fwzh", fwzh}, {"fc", fc}, {"cldl", cldl}, {"clh", clh}};
  ResultSet rs = con.Query(
      "select sl, ckj from T_PJ_KC where fwzh = :fwzh and fc = :fc and cldl = :cldl and "
      "clh = :clh",
      p);
  if (rs.rows.empty()) {
    double price = ToDouble(ckj);
    p.push_back({"clmc", clmc});
    p.push_back({"sl", DecimalValue(delta)});
    p.push_back({"ckj", DecimalValue(price)});
    p.push_back({"kcje", DecimalValue(delta * price)});
    con.Execute(
        "insert into T_PJ_KC (fwzh, fc, cldl, clh, clmc, dw, sl, ckj, xsj, kcje, kw, zgkc, "
        "zdkc) values (:fwzh, :fc, :cldl, :clh, :clmc, '件', :sl, :ckj, :ckj, :kcje, '', 0, 0)",
        p);
    return;
  }
  double sl = ToDouble(rs.rows[0][0]) + delta;
  double price = ToDouble(rs.rows[0][1]);
  p.push_back({"sl", DecimalValue(sl)});
  p.push_back({"kcje", DecimalValue(sl * price)});
  con.Execute(
      "update T_PJ_KC set sl = :sl, kcje = :kcje where fwzh = :fwzh and fc = :fc and "
      "cldl = :cldl and clh = :clh",
      p);
}

int NextLine(Connection& con, const std::string& fwzh, const std::string& fc,
             const std::string& wtsh) {
  ResultSet rs =
      con.Query("select max(xh) from T_WTS_CL where fwzh = :fwzh and fc = :fc and wtsh = :wtsh",
                {{"fwzh", fwzh}, {"fc", fc}, {"wtsh", wtsh}});
  auto v = FirstValue(rs);
  return (v && !v->is_null() ? static_cast<int>(ToDouble(*v)) : 0) + 1;
}

// One movement row in T_WTS_CL under document `wtsh` (stocktake differences, sales lines).
void AddMovement(Connection& con, const std::string& fwzh, const std::string& fc,
                 const std::string& wtsh, const Value& cldl, const Value& clh, const Value& clmc,
                 double sl, double dj, double ckj, const std::string& crlx) {
  int xh = NextLine(con, fwzh, fc, wtsh);
  con.Execute(
      "insert into T_WTS_CL (fwzh, fc, wtsh, xh, lsh, cldl, clh, clmc, dw, sl, dj, je, ckj, "
      "tlbj, crlx, rq) values (:fwzh, :fc, :wtsh, :xh, :xh, :cldl, :clh, :clmc, '件', :sl, :dj, "
      ":je, :ckj, 0, :crlx, getdate())",
      {{"fwzh", fwzh},
       {"fc", fc},
       {"wtsh", wtsh},
       {"xh", xh},
       {"cldl", cldl},
       {"clh", clh},
       {"clmc", clmc},
       {"sl", DecimalValue(sl)},
       {"dj", DecimalValue(dj)},
       {"je", DecimalValue(sl * dj)},
       {"ckj", DecimalValue(ckj)},
       {"crlx", crlx}});
}

// @as_fwzh, @as_fc, @as_delkc, @ret_val: puts a branch's store into service. "1" removes its
// stock rows and ledger snapshots, "0" keeps the parts with quantity and amount zero.
// 0 done, 1 branch unknown, 4 @as_delkc neither "0" nor "1".
int psXtqy(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1), delkc = c.Trimmed(2);
  StationWriteScope scope(c);
  int result = kDone;
  if (!BranchExists(c.con(), fwzh, fc)) {
    result = kNotFound;
  } else if (delkc == "1") {
    c.con().Execute("delete from T_PJ_KC where fwzh = :fwzh and fc = :fc", Key(fwzh, fc));
    c.con().Execute("delete from T_PJ_KC_ZB where fwzh = :fwzh and fc = :fc", Key(fwzh, fc));
  } else if (delkc == "0") {
    c.con().Execute("update T_PJ_KC set sl = 0, kcje = 0 where fwzh = :fwzh and fc = :fc",
                    Key(fwzh, fc));
  } else {
    result = kShortOrInvalid;
  }
  scope.Commit();
  c.Set(3, Value(result));
  return 0;
}

// @as_fwzh, @as_fc, @as_cldl, @ret_val (input only): recomputes the stock amounts
// (kcje = sl * ckj) of a material category, of all categories when @as_cldl is empty.
int psZkc(ProcedureCall& c) {
  Params p = Key(c.Trimmed(0), c.Trimmed(1));
  std::string where = " where fwzh = :fwzh and fc = :fc";
  if (!c.Trimmed(2).empty()) {
    where += " and cldl = :cldl";
    p.push_back({"cldl", c.Trimmed(2)});
  }
  StationWriteScope scope(c);
  c.con().Execute("update T_PJ_KC set kcje = round(sl * ckj, 2)" + where, p);
  scope.Commit();
  return 0;
}

// @as_fwzh, @as_fc, @as_pddh, @as_pdzt, @as_czy, @ret_val: moves an unaudited stocktake to
// state "0" (open) or "1" (counted). 0 done, 1 no such stocktake, 3 already audited,
// 4 wanted state invalid.
int psPdcxzt(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1), pddh = c.Trimmed(2), zt = c.Trimmed(3);
  StationWriteScope scope(c);
  int result = kDone;
  auto state = DocState(c.con(), "T_PJ_PD", "pddh", fwzh, fc, pddh);
  if (!state) {
    result = kNotFound;
  } else if (*state == "2") {
    result = kWrongState;
  } else if (zt != "0" && zt != "1") {
    result = kShortOrInvalid;
  } else {
    c.con().Execute(
        "update T_PJ_PD set zt = :zt, czy = :czy where fwzh = :fwzh and fc = :fc and "
        "pddh = :pddh",
        {{"zt", zt}, {"czy", c.Trimmed(4)}, {"fwzh", fwzh}, {"fc", fc}, {"pddh", pddh}});
  }
  scope.Commit();
  c.Set(5, Value(result));
  return 0;
}

// @as_fwzh, @as_fc, @as_pddh, @as_pdr, @as_czy, @ret_val: audits a stocktake. Every counted
// line sets the part's stock to the counted quantity; the differences are written to
// T_WTS_CL under the stocktake number ("盘盈" gain, "盘亏" loss). 0 done, 1 no such
// stocktake, 3 already audited, 5 stocktake without lines.
int psPdsh(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1), pddh = c.Trimmed(2);
  Connection& con = c.con();
  StationWriteScope scope(c);
  int result = kDone;
  auto state = DocState(con, "T_PJ_PD", "pddh", fwzh, fc, pddh);
  ResultSet lines;
  if (state && *state != "2") {
    lines = con.Query(
        "select cldl, clh, clmc, sjsl, ckj from T_PJ_PD_MX where fwzh = :fwzh and fc = :fc and "
        "pddh = :pddh order by cldl, clh",
        {{"fwzh", fwzh}, {"fc", fc}, {"pddh", pddh}});
  }
  if (!state) {
    result = kNotFound;
  } else if (*state == "2") {
    result = kWrongState;
  } else if (lines.rows.empty()) {
    result = kNothingToDo;
  } else {
    for (const Row& line : lines.rows) {
      std::string cldl = common::Trim(line[0].ToText()), clh = common::Trim(line[1].ToText());
      double counted = ToDouble(line[3]);
      double diff = counted - StockOf(con, fwzh, fc, cldl, clh);
      if (diff == 0) continue;
      AddStock(con, fwzh, fc, cldl, clh, line[2], diff, line[4]);
      AddMovement(con, fwzh, fc, pddh, line[0], line[1], line[2], std::fabs(diff),
                  ToDouble(line[4]), ToDouble(line[4]), diff > 0 ? "盘盈" : "盘亏");
    }
    con.Execute(
        "update T_PJ_PD set zt = '2', pdr = :pdr, shr = :czy, shrq = getdate() where "
        "fwzh = :fwzh and fc = :fc and pddh = :pddh",
        {{"pdr", c.Trimmed(3)}, {"czy", c.Trimmed(4)}, {"fwzh", fwzh}, {"fc", fc}, {"pddh", pddh}});
  }
  scope.Commit();
  c.Set(5, Value(result));
  return 0;
}

namespace {

// Lines of a loss report summed per part.
struct LossLine {
  Value cldl, clh, clmc, ckj;
  double sl = 0;
};

std::vector<LossLine> LossLines(Connection& con, const std::string& fwzh, const std::string& fc,
                                const std::string& bsdh) {
  ResultSet rs = con.Query(
      "select cldl, clh, clmc, sl, ckj from T_PJBS_MX where fwzh = :fwzh and fc = :fc and "
      "bsdh = :bsdh order by xh",
      {{"fwzh", fwzh}, {"fc", fc}, {"bsdh", bsdh}});
  std::map<std::pair<std::string, std::string>, LossLine> by_part;
  std::vector<std::pair<std::string, std::string>> order;
  for (const Row& r : rs.rows) {
    auto key = std::make_pair(common::Trim(r[0].ToText()), common::Trim(r[1].ToText()));
    auto [it, fresh] = by_part.try_emplace(key);
    if (fresh) {
      order.push_back(key);
      it->second = LossLine{r[0], r[1], r[2], r[4], 0};
    }
    it->second.sl += ToDouble(r[3]);
  }
  std::vector<LossLine> out;
  for (const auto& k : order) out.push_back(by_part[k]);
  return out;
}

}  // namespace

// @as_fwzh, @as_fc, @as_Bsdh, @as_bsr, @as_czy, @ret_val: audits a loss report and takes its
// parts out of stock. 0 done, 1 no such report, 3 already audited, 4 a part lacks stock
// (nothing changed), 5 report without lines.
int psBssh(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1), bsdh = c.Trimmed(2);
  Connection& con = c.con();
  StationWriteScope scope(c);
  int result = kDone;
  auto state = DocState(con, "T_PJBS", "bsdh", fwzh, fc, bsdh);
  if (!state) {
    result = kNotFound;
  } else if (*state == "1") {
    result = kWrongState;
  } else {
    std::vector<LossLine> lines = LossLines(con, fwzh, fc, bsdh);
    if (lines.empty()) result = kNothingToDo;
    for (const auto& l : lines) {
      if (StockOf(con, fwzh, fc, common::Trim(l.cldl.ToText()), common::Trim(l.clh.ToText())) <
          l.sl) {
        result = kShortOrInvalid;
      }
    }
    if (result == kDone) {
      for (const auto& l : lines) {
        AddStock(con, fwzh, fc, common::Trim(l.cldl.ToText()), common::Trim(l.clh.ToText()), l.clmc,
                 -l.sl, l.ckj);
      }
      con.Execute(
          "update T_PJBS set zt = '1', bsr = :bsr, shr = :czy, shrq = getdate() where "
          "fwzh = :fwzh and fc = :fc and bsdh = :bsdh",
          {{"bsr", c.Trimmed(3)},
           {"czy", c.Trimmed(4)},
           {"fwzh", fwzh},
           {"fc", fc},
           {"bsdh", bsdh}});
    }
  }
  scope.Commit();
  c.Set(5, Value(result));
  return 0;
}

// @as_fwzh, @as_fc, @as_bsdh, @as_czy, @ret_val: revokes the audit of a loss report and puts
// its parts back into stock. 0 done, 1 no such report, 3 report not audited.
int psBscxzt(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1), bsdh = c.Trimmed(2);
  Connection& con = c.con();
  StationWriteScope scope(c);
  int result = kDone;
  auto state = DocState(con, "T_PJBS", "bsdh", fwzh, fc, bsdh);
  if (!state) {
    result = kNotFound;
  } else if (*state != "1") {
    result = kWrongState;
  } else {
    for (const auto& l : LossLines(con, fwzh, fc, bsdh)) {
      AddStock(con, fwzh, fc, common::Trim(l.cldl.ToText()), common::Trim(l.clh.ToText()), l.clmc,
               l.sl, l.ckj);
    }
    con.Execute(
        "update T_PJBS set zt = '0', shr = :czy, shrq = null where fwzh = :fwzh and fc = :fc "
        "and bsdh = :bsdh",
        {{"czy", c.Trimmed(3)}, {"fwzh", fwzh}, {"fc", fc}, {"bsdh", bsdh}});
  }
  scope.Commit();
  c.Set(4, Value(result));
  return 0;
}

// @as_fwzh, @as_fc, @stableName, @nextTableName, @cshEndDay, @ret_val: closes the current
// ledger: the stock as it stands is kept as ledger @stableName (T_PJ_KC_ZB) and the closing is
// recorded in T_ZBGL with the next ledger and the end day. "1" done, "2" ledger already closed,
// "0" invalid arguments (empty or equal ledger names, end day not eight digits).
int psMycsh(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1);
  std::string current = c.Trimmed(2), next = c.Trimmed(3), end_day = c.Trimmed(4);
  bool day_ok = end_day.size() == 8 && end_day.find_first_not_of("0123456789") == std::string::npos;
  if (current.empty() || next.empty() || current == next || !day_ok) {
    c.Set(5, Value("0"));
    return 0;
  }
  Connection& con = c.con();
  StationWriteScope scope(c);
  Params p = {{"fwzh", fwzh}, {"fc", fc}, {"zbh", current}};
  if (!con.Query("select zbh from T_ZBGL where fwzh = :fwzh and fc = :fc and zbh = :zbh", p)
           .rows.empty()) {
    scope.Commit();
    c.Set(5, Value("2"));
    return 0;
  }
  con.Execute(
      "insert into T_PJ_KC_ZB (fwzh, fc, zbh, cldl, clh, clmc, sl, ckj, kcje) "
      "select fwzh, fc, :zbh, cldl, clh, clmc, sl, ckj, kcje from T_PJ_KC "
      "where fwzh = :fwzh and fc = :fc",
      p);
  p.push_back({"xzbh", next});
  p.push_back({"jsrq", end_day});
  con.Execute(
      "insert into T_ZBGL (fwzh, fc, zbh, xzbh, jsrq, czsj) values (:fwzh, :fc, :zbh, :xzbh, "
      ":jsrq, getdate())",
      p);
  scope.Commit();
  c.Set(5, Value("1"));
  return 0;
}

// @as_fwzh, @as_fc, @as_pps, @as_cldl, @as_ckjjz, @as_ckjbl, @as_xsjjz, @as_xsjbl,
// @as_ckjstart, @as_ckjend, @as_czy, @ret_val: price adjustment over the parts of a category
// (all when empty) whose purchase price lies in [@as_ckjstart, @as_ckjend] (an empty bound is
// open). New purchase price = base @as_ckjjz ("ckj" purchase or "xsj" sale price; empty keeps
// the price) times ratio @as_ckjbl; the sale price likewise from @as_xsjjz and @as_xsjbl.
// @as_pps "1" rounds to whole units, otherwise to cents. Every change is documented in a new
// price adjustment DM_TJ / DM_TJ_MX. 0 done, 1 no part in range, 4 a ratio, bound or base is
// invalid, 5 neither price is to change.
int psJgtz(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1), cldl = c.Trimmed(3);
  std::string ckj_base = common::ToLowerAscii(c.Trimmed(4));
  std::string xsj_base = common::ToLowerAscii(c.Trimmed(6));
  int scale = c.Trimmed(2) == "1" ? 0 : 2;
  auto valid_base = [](const std::string& b) { return b.empty() || b == "ckj" || b == "xsj"; };
  double ckj_ratio = 1, xsj_ratio = 1, low = -1e300, high = 1e300;
  bool ok = valid_base(ckj_base) && valid_base(xsj_base);
  if (!ckj_base.empty()) ok = ok && ParseNumber(c.Text(5), ckj_ratio) && ckj_ratio >= 0;
  if (!xsj_base.empty()) ok = ok && ParseNumber(c.Text(7), xsj_ratio) && xsj_ratio >= 0;
  if (!c.Trimmed(8).empty()) ok = ok && ParseNumber(c.Text(8), low);
  if (!c.Trimmed(9).empty()) ok = ok && ParseNumber(c.Text(9), high);
  if (!ok) {
    c.Set(11, Value(kShortOrInvalid));
    return 0;
  }
  if (ckj_base.empty() && xsj_base.empty()) {
    c.Set(11, Value(kNothingToDo));
    return 0;
  }
  Connection& con = c.con();
  StationWriteScope scope(c);
  Params p = Key(fwzh, fc);
  std::string sql = "select cldl, clh, clmc, ckj, xsj from T_PJ_KC where fwzh = :fwzh and fc = :fc";
  if (!cldl.empty()) {
    sql += " and cldl = :cldl";
    p.push_back({"cldl", cldl});
  }
  ResultSet parts = con.Query(sql + " order by cldl, clh", p);
  std::vector<const Row*> chosen;
  for (const Row& r : parts.rows) {
    double ckj = ToDouble(r[3]);
    if (ckj >= low && ckj <= high) chosen.push_back(&r);
  }
  if (chosen.empty()) {
    scope.Commit();
    c.Set(11, Value(kNotFound));
    return 0;
  }
  int tjh = NextPriceAdjustment(con, fwzh, fc);
  con.Execute(
      "insert into DM_TJ (fwzh, fc, tjh, tjrq, cldl, czy, sm) values (:fwzh, :fc, :tjh, "
      "getdate(), :cldl, :czy, '价格调整')",
      {{"fwzh", fwzh}, {"fc", fc}, {"tjh", tjh}, {"cldl", cldl}, {"czy", c.Trimmed(10)}});
  int xh = 0;
  for (const Row* r : chosen) {
    double ckj = ToDouble((*r)[3]), xsj = ToDouble((*r)[4]);
    auto adjusted = [&](const std::string& base, double ratio, double current) {
      if (base.empty()) return current;
      double f = std::pow(10.0, scale);
      return std::round((base == "ckj" ? ckj : xsj) * ratio * f) / f;
    };
    double new_ckj = adjusted(ckj_base, ckj_ratio, ckj);
    double new_xsj = adjusted(xsj_base, xsj_ratio, xsj);
    Params q = {{"fwzh", fwzh},
                {"fc", fc},
                {"cldl", (*r)[0]},
                {"clh", (*r)[1]},
                {"ckj", DecimalValue(new_ckj)},
                {"xsj", DecimalValue(new_xsj)}};
    con.Execute(
        "update T_PJ_KC set ckj = :ckj, xsj = :xsj, kcje = round(sl * :ckj, 2) where "
        "fwzh = :fwzh and fc = :fc and cldl = :cldl and clh = :clh",
        q);
    q.push_back({"tjh", tjh});
    q.push_back({"xh", ++xh});
    q.push_back({"clmc", (*r)[2]});
    q.push_back({"yckj", DecimalValue(ckj)});
    q.push_back({"yxsj", DecimalValue(xsj)});
    con.Execute(
        "insert into DM_TJ_MX (fwzh, fc, tjh, xh, cldl, clh, clmc, yckj, xckj, yxsj, xxsj) "
        "values (:fwzh, :fc, :tjh, :xh, :cldl, :clh, :clmc, :yckj, :ckj, :yxsj, :xsj)",
        q);
  }
  scope.Commit();
  c.Set(11, Value(kDone));
  return 0;
}

// @as_fwzh, @as_fc, @as_qjh, @ret_val: for the missing-parts record @as_qjh (its parts are
// the T_WXMB_CL rows with wxmbh = QJH) sets each line's available quantity kzs from the stock
// and returns the number of lines now fully available as text; "-1" when the record does not
// exist.
int psSetKzs(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1), qjh = c.Trimmed(2);
  Connection& con = c.con();
  StationWriteScope scope(c);
  Params p = {{"fwzh", fwzh}, {"fc", fc}, {"qjh", qjh}};
  if (con.Query("select QJH from T_QJGL where fwzh = :fwzh and fc = :fc and QJH = :qjh", p)
          .rows.empty()) {
    scope.Commit();
    c.Set(3, Value("-1"));
    return 0;
  }
  ResultSet lines = con.Query(
      "select xh, clh, sl from T_WXMB_CL where fwzh = :fwzh and fc = :fc and wxmbh = :qjh "
      "order by xh",
      p);
  int available = 0;
  for (const Row& r : lines.rows) {
    ResultSet st =
        con.Query("select sum(sl) from T_PJ_KC where fwzh = :fwzh and fc = :fc and clh = :clh",
                  {{"fwzh", fwzh}, {"fc", fc}, {"clh", r[1]}});
    auto stock_v = FirstValue(st);
    double stock = stock_v ? std::max(0.0, ToDouble(*stock_v)) : 0;
    double need = ToDouble(r[2]);
    double kzs = std::min(need, stock);
    if (kzs >= need) ++available;
    con.Execute(
        "update T_WXMB_CL set kzs = :kzs where fwzh = :fwzh and fc = :fc and wxmbh = :qjh and "
        "xh = :xh",
        {{"kzs", DecimalValue(kzs)}, {"fwzh", fwzh}, {"fc", fc}, {"qjh", qjh}, {"xh", r[0]}});
  }
  scope.Commit();
  c.Set(3, Value(std::to_string(available)));
  return 0;
}

}  // namespace db::reference::internal
