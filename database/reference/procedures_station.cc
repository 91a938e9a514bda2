// Login records, sales to second-level stations, reminders, bookings, consumables store,
// branch set-up, statement execution and the upload service's local work-order step.
#include <cstdio>

#include "common/clock.h"
#include "common/gbk.h"
#include "common/text_util.h"
#include "database/reference/password_cipher.h"
#include "database/reference/procedures_impl.h"

namespace db::reference::internal {
namespace {

std::string TodayPlusDays(int days) {
  common::LocalTime t = common::CurrentClock().Now();
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day + days;
  tm.tm_hour = 12;
  std::mktime(&tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// "yyyy-mm-dd hh:mm:ss" as a date-time value; other texts are passed on as text and left to
// the database's own conversion.
Value ParseSqlDateTime(const std::string& text) {
  DateTime t;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &tail) == 6 &&
      t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour < 24 && t.minute < 60 &&
      t.second < 60) {
    return Value(t);
  }
  return Value(text);
}

struct SaleLine {
  Value cldl, clh, clmc;
  double sl = 0;
};

// Creates (or extends, when `merge`) sale `xsdh` at fwzh/fc, issuing the parts from the stock
// of branch `store_fc`. Returns 0, 4 (a part lacks stock; nothing written) or 5 (the sale
// number exists and merging is not allowed).
int WriteSale(Connection& con, const std::string& fwzh, const std::string& fc,
              const std::string& store_fc, const std::string& xsdh, const Value& khh,
              const std::string& xslb, const std::string& ddh, const std::string& czy,
              const std::vector<SaleLine>& lines, bool merge) {
  Params key = {{"fwzh", fwzh}, {"fc", fc}, {"xsdh", xsdh}};
  bool exists =
      !con.Query("select xsdh from T_XS where fwzh = :fwzh and fc = :fc and xsdh = :xsdh", key)
           .rows.empty();
  if (exists && !merge) return 5;
  for (const auto& l : lines) {
    if (StockOf(con, fwzh, store_fc, common::Trim(l.cldl.ToText()), common::Trim(l.clh.ToText())) <
        l.sl) {
      return 4;
    }
  }
  if (!exists) {
    con.Execute(
        "insert into T_XS (fwzh, fc, xsdh, khh, xslb, xsrq, ddh, je, czy, zt, jsbz, bz) values "
        "(:fwzh, :fc, :xsdh, :khh, :xslb, getdate(), :ddh, 0, :czy, '1', 0, '')",
        {{"fwzh", fwzh},
         {"fc", fc},
         {"xsdh", xsdh},
         {"khh", khh},
         {"xslb", xslb},
         {"ddh", ddh},
         {"czy", czy}});
  }
  for (const auto& l : lines) {
    ResultSet price = con.Query(
        "select xsj, ckj from T_PJ_KC where fwzh = :fwzh and fc = :fc and cldl = :cldl and "
        "clh = :clh",
        {{"fwzh", fwzh}, {"fc", store_fc}, {"cldl", l.cldl}, {"clh", l.clh}});
    double xsj = price.rows.empty() ? 0 : ToDouble(price.rows[0][0]);
    double ckj = price.rows.empty() ? 0 : ToDouble(price.rows[0][1]);
    AddStock(con, fwzh, store_fc, common::Trim(l.cldl.ToText()), common::Trim(l.clh.ToText()),
             l.clmc, -l.sl, Value(DecimalValue(ckj)));
    AddMovement(con, fwzh, fc, xsdh, l.cldl, l.clh, l.clmc, l.sl, xsj, ckj, "销售");
  }
  con.Execute(
      "update T_XS set je = (select isnull(sum(je), 0) from T_WTS_CL where "
      "T_WTS_CL.fwzh = :fwzh and T_WTS_CL.fc = :fc and T_WTS_CL.wtsh = :xsdh) "
      "where fwzh = :fwzh and fc = :fc and xsdh = :xsdh",
      key);
  return 0;
}

std::vector<SaleLine> LinesOf(const ResultSet& rs) {
  std::vector<SaleLine> lines;
  for (const Row& r : rs.rows) lines.push_back({r[0], r[1], r[2], ToDouble(r[3])});
  return lines;
}

}  // namespace

// @as_fwzh, @as_czydm, @as_czymc, @as_dlsj, @as_pcname, @as_bbh, @as_fc: opens the login
// record of (station, operator code, login stamp) with an empty logout time tcsj. A record of
// the same key that exists already is opened again.
int psAddCzrz(ProcedureCall& c) {
  Params p = {{"fwzh", c.Text(0)}, {"czy_dm", c.Text(1)}, {"czy_mc", c.Text(2)},
              {"dlsj", c.Text(3)}, {"jqm", c.Text(4)},    {"bbh", c.Text(5)},
              {"fc", c.Text(6)}};
  Connection& con = c.con();
  StationWriteScope scope(c);
  int64_t changed = con.Execute(
      "update T_CZRZ set tcsj = '', zt = '1', czy_mc = :czy_mc, jqm = :jqm, bbh = :bbh, "
      "fc = :fc where fwzh = :fwzh and czy_dm = :czy_dm and dlsj = :dlsj",
      p);
  if (changed <= 0) {
    con.Execute(
        "insert into T_CZRZ (fwzh, fc, czy_dm, czy_mc, dlsj, tcsj, jqm, bbh, zt) values "
        "(:fwzh, :fc, :czy_dm, :czy_mc, :dlsj, '', :jqm, :bbh, '1')",
        p);
  }
  scope.Commit();
  return 0;
}

// @as_fwzh, @as_zc, @as_fc, @as_ddh, @as_xsdh, @as_czy, @as_yxhb, @ret_val: sells the order
// @as_ddh of a second-level station (T_DD at the selling branch @as_fc, its lines T_DD_MX)
// as sale @as_xsdh, issuing the parts from the store of branch @as_zc; the order is marked
// sold (zt "6") with the sale number. @as_yxhb "1" allows adding to an existing sale.
// 0 done, 1 no such order, 3 order already sold, 4 a part lacks stock, 5 the sale number
// exists and merging is not allowed or the order has no lines.
int ps2jzxs(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), store = c.Trimmed(1), fc = c.Trimmed(2);
  std::string ddh = c.Trimmed(3), xsdh = c.Trimmed(4);
  Connection& con = c.con();
  StationWriteScope scope(c);
  Params key = {{"fwzh", fwzh}, {"fc", fc}, {"ddh", ddh}};
  ResultSet order =
      con.Query("select zt, khh from T_DD where fwzh = :fwzh and fc = :fc and ddh = :ddh", key);
  int result = 0;
  if (order.rows.empty()) {
    result = 1;
  } else if (common::Trim(order.rows[0][0].ToText()) == "6") {
    result = 3;
  } else {
    ResultSet rs = con.Query(
        "select cldl, clh, clmc, sl from T_DD_MX where fwzh = :fwzh and fc = :fc and "
        "ddh = :ddh order by xh",
        key);
    if (rs.rows.empty() || xsdh.empty()) {
      result = 5;
    } else {
      result = WriteSale(con, fwzh, fc, store, xsdh, order.rows[0][1], "二级站", ddh, c.Trimmed(5),
                         LinesOf(rs), c.Trimmed(6) == "1");
    }
    if (result == 0) {
      key.push_back({"xsdh", xsdh});
      con.Execute(
          "update T_DD set zt = '6', xsdh = :xsdh where fwzh = :fwzh and fc = :fc and "
          "ddh = :ddh",
          key);
    }
  }
  if (result == 0) {
    scope.Commit();
  }
  c.Set(7, Value(result));
  return 0;
}

// @fwzh, @fc, @ret_val: number of vehicles whose next maintenance (T_CLXX.xcbyrq) falls in
// the coming seven days, today included, as text.
int psGetNewTX(ProcedureCall& c) {
  ResultSet rs = c.con().Query(
      "select count(*) from T_CLXX where fwzh = :fwzh and fc = :fc and xcbyrq >= :d0 and "
      "xcbyrq <= :d7",
      {{"fwzh", c.Trimmed(0)},
       {"fc", c.Trimmed(1)},
       {"d0", TodayPlusDays(0)},
       {"d7", TodayPlusDays(7)}});
  auto v = FirstValue(rs);
  c.Set(2, Value(std::to_string(v ? static_cast<long long>(ToDouble(*v)) : 0)));
  return 0;
}

// @fwzh, @fc, @srrq, @khzy, @ret_val: number of customers (T_KHXX.csrq "yyyyMMdd") whose
// birthday falls on the month and day of @srrq, only those of account manager @khzy when it
// is not empty, as text; "0" for a day that is not eight digits.
int psGetSrTX(ProcedureCall& c) {
  std::string day = c.Trimmed(2);
  if (day.size() != 8 || day.find_first_not_of("0123456789") != std::string::npos) {
    c.Set(4, Value("0"));
    return 0;
  }
  Params p = {{"fwzh", c.Trimmed(0)}, {"fc", c.Trimmed(1)}, {"md", "____" + day.substr(4)}};
  std::string sql = "select count(*) from T_KHXX where fwzh = :fwzh and fc = :fc and csrq like :md";
  if (!c.Trimmed(3).empty()) {
    sql += " and khzy = :khzy";
    p.push_back({"khzy", c.Trimmed(3)});
  }
  auto v = FirstValue(c.con().Query(sql, p));
  c.Set(4, Value(std::to_string(v ? static_cast<long long>(ToDouble(*v)) : 0)));
  return 0;
}

// @as_fwzh, @as_fc, @as_xsdh, @as_qjh, @as_czy, @ret_val: sells the parts reserved under
// missing-parts record @as_qjh (T_WXMB_CL rows with wxmbh = QJH) as sale @as_xsdh to the
// record's customer and marks the record sold (zt "2", xsdh). "0" done, "1" no such record,
// "3" already sold, "4" a part lacks stock, "5" the sale number exists or no lines.
int psYyjxs(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1), xsdh = c.Trimmed(2), qjh = c.Trimmed(3);
  Connection& con = c.con();
  StationWriteScope scope(c);
  Params key = {{"fwzh", fwzh}, {"fc", fc}, {"qjh", qjh}};
  ResultSet rec =
      con.Query("select zt, khh from T_QJGL where fwzh = :fwzh and fc = :fc and QJH = :qjh", key);
  int result = 0;
  if (rec.rows.empty()) {
    result = 1;
  } else if (common::Trim(rec.rows[0][0].ToText()) == "2") {
    result = 3;
  } else {
    ResultSet rs = con.Query(
        "select cldl, clh, clmc, sl from T_WXMB_CL where fwzh = :fwzh and fc = :fc and "
        "wxmbh = :qjh order by xh",
        key);
    result = rs.rows.empty() || xsdh.empty()
                 ? 5
                 : WriteSale(con, fwzh, fc, fc, xsdh, rec.rows[0][1], "预约", "", c.Trimmed(4),
                             LinesOf(rs), false);
    if (result == 0) {
      key.push_back({"xsdh", xsdh});
      con.Execute(
          "update T_QJGL set zt = '2', xsdh = :xsdh where fwzh = :fwzh and fc = :fc and "
          "QJH = :qjh",
          key);
    }
  }
  if (result == 0) scope.Commit();
  c.Set(5, Value(std::to_string(result)));
  return 0;
}

// @as_fwzh, @as_fc, @as_wtsh, @as_yydh, @ret_val: cancels booking @as_yydh (T_YY zt "0")
// and releases its work order. "0" done, "1" no such booking, "3" the booking belongs to
// another work order than @as_wtsh (when given).
int psYykzqx(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1), wtsh = c.Trimmed(2), yydh = c.Trimmed(3);
  Connection& con = c.con();
  StationWriteScope scope(c);
  Params key = {{"fwzh", fwzh}, {"fc", fc}, {"yydh", yydh}};
  ResultSet rs =
      con.Query("select wtsh from T_YY where fwzh = :fwzh and fc = :fc and yydh = :yydh", key);
  std::string result = "0";
  if (rs.rows.empty()) {
    result = "1";
  } else {
    std::string booked = common::Trim(rs.rows[0][0].ToText());
    if (!wtsh.empty() && !booked.empty() && booked != wtsh) {
      result = "3";
    } else {
      con.Execute(
          "update T_YY set zt = '0', wtsh = '' where fwzh = :fwzh and fc = :fc and yydh = :yydh",
          key);
    }
  }
  scope.Commit();
  c.Set(4, Value(result));
  return 0;
}

// @as_fwzh, @as_fc, @ret_val: sets up the consumables store of a branch: every stock part of
// category "易耗品" that the store lacks is added with its stock quantity. "1" done, "0" the
// branch does not exist.
int psSetYhk(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1);
  Connection& con = c.con();
  StationWriteScope scope(c);
  if (!BranchExists(con, fwzh, fc)) {
    scope.Commit();
    c.Set(2, Value("0"));
    return 0;
  }
  con.Execute(
      "insert into T_YHK_KC (fwzh, fc, clh, clmc, dw, sl) select k.fwzh, k.fc, k.clh, "
      "max(k.clmc), max(k.dw), sum(k.sl) from T_PJ_KC k where k.fwzh = :fwzh and k.fc = :fc and "
      "k.cldl = '易耗品' and not exists (select 1 from T_YHK_KC y where y.fwzh = k.fwzh and "
      "y.fc = k.fc and y.clh = k.clh) group by k.fwzh, k.fc, k.clh",
      {{"fwzh", fwzh}, {"fc", fc}});
  scope.Commit();
  c.Set(2, Value("1"));
  return 0;
}

// @as_fwzh, @as_fc, @an_dlbz, @as_czydm, @as_czymc, @as_czymm, @an_pjmsbz: creates branch
// @as_fc of a station: its t_fwzxx row (name and numbers taken from the main site), the main
// site's parameters (t_cs) and its first operator, an administrator whose password is stored
// enciphered with the operator code. Return status: 0 created, 1 the branch exists already,
// 3 the station has no main site, 4 invalid arguments (empty branch code, operator code or
// name, or a password longer than the operator table keeps).
int psCreateFc(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0), fc = c.Trimmed(1);
  std::string czydm = c.Trimmed(3), czymc = c.Trimmed(4), czymm = c.Text(5);
  if (fc.empty() || czydm.empty() || czymc.empty() || fwzh.empty()) return 4;
  std::string stored;
  try {
    if (common::GbkLength(czymm) > kMaxPasswordBytes) return 4;
    stored = EncipherPassword(czymm, czydm);
  } catch (const std::exception&) {
    return 4;
  }
  Connection& con = c.con();
  StationWriteScope scope(c);
  if (BranchExists(con, fwzh, fc)) return 1;
  ResultSet main = con.Query(
      "select fwzmc, jc, newfwzh, oldfwzh, fwzhtzrq, lxr, lxdh, dz from t_fwzxx where "
      "fwzh = :fwzh and fc = ''",
      {{"fwzh", fwzh}});
  if (main.rows.empty()) return 3;
  const Row& m = main.rows[0];
  Params p = {{"fwzh", fwzh},
              {"fc", fc},
              {"fwzmc", Value(common::Trim(m[0].ToText()) + " " + fc)},
              {"jc", m[1]},
              {"newfwzh", m[2]},
              {"oldfwzh", m[3]},
              {"fwzhtzrq", m[4]},
              {"dlbz", static_cast<int64_t>(c.Int(2))},
              {"pjmsbz", static_cast<int64_t>(c.Int(6))},
              {"lxr", m[5]},
              {"lxdh", m[6]},
              {"dz", m[7]}};
  con.Execute(
      "insert into t_fwzxx (fwzh, fc, fwzmc, jc, newfwzh, oldfwzh, fwzhtzrq, dlbz, pjmsbz, lxr, "
      "lxdh, dz, zt) values (:fwzh, :fc, :fwzmc, :jc, :newfwzh, :oldfwzh, :fwzhtzrq, :dlbz, "
      ":pjmsbz, :lxr, :lxdh, :dz, '1')",
      p);
  con.Execute(
      "insert into t_cs (fwzh, fc, cs_dm, cs_mc, cs_data) select fwzh, :fc, cs_dm, cs_mc, "
      "cs_data from t_cs where fwzh = :fwzh and fc = ''",
      {{"fwzh", fwzh}, {"fc", fc}});
  con.Execute(
      "insert into t_czy (fwzh, fc, czy_dm, czy_mc, czy_mm, lb, zt, bm, jlrq) values (:fwzh, "
      ":fc, :czy_dm, :czy_mc, :czy_mm, '管理员', '1', '', getdate())",
      {{"fwzh", fwzh}, {"fc", fc}, {"czy_dm", czydm}, {"czy_mc", czymc}, {"czy_mm", stored}});
  scope.Commit();
  return 0;
}

// @as_sql, @ret_val: runs the statement; "1" when it ran, "0" when it failed.
int psExcSql(ProcedureCall& c) {
  std::string sql = c.Text(0);
  const bool ran = !common::Trim(sql).empty() && TryExecute(c.con(), sql);
  c.Set(1, Value(ran ? "1" : "0"));
  return 0;
}

// @as_fwzh, @as_rq: marks the work orders of the station whose customer visit has been
// completed (T_HF.hfzt "1") since @as_rq ("yyyy-mm-dd hh:mm:ss") as visited (hfbz "1"), so
// that they count as changed for the next upload.
int psUpdateWtsHF(ProcedureCall& c) {
  std::string fwzh = c.Trimmed(0);
  std::string rq = c.Trimmed(1);
  Connection& con = c.con();
  StationWriteScope scope(c);
  std::string sql =
      "update T_WTS set hfbz = '1' where fwzh = :fwzh and isnull(hfbz, '') <> '1' and "
      "exists (select 1 from T_HF h where h.fwzh = T_WTS.fwzh and h.fc = T_WTS.fc and "
      "h.wtsh = T_WTS.wtsh and h.hfzt = '1'";
  Params p = {{"fwzh", fwzh}};
  if (!rq.empty()) {
    sql += " and h.UpdateRQ > :rq";
    p.push_back({"rq", ParseSqlDateTime(rq)});
  }
  con.Execute(sql + ")", p);
  scope.Commit();
  return 0;
}

}  // namespace db::reference::internal
