/*
 * Holds the station procedure's steps as compile-time rows, with checks that they are numbered by
 * position and that repairs name only table steps, and runs them for one station window through
 * CatalogueRun. Run walks the rows in order. Table steps go to ExportTable under their filter and
 * messages, and the other kinds go to the local procedure, the repairs, the order sync, the stock
 * zeroing or the completion callback. A failed table step returns at once with all_steps false.
 * Repairs read key lists from both databases, report the counts through on_compare and send
 * missing rows again by narrowing table steps to one key. TableStepOf lets the engine find a
 * table's rules, preferring a row kept for its display name.
 */
#include "uploader/table_catalogue.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <vector>

#include "common/text_util.h"
#include "remote/client/dataset.h"
#include "uploader/export_engine.h"
#include "uploader/export_rules.h"
#include "uploader/time_text.h"

namespace uploader {

namespace {

using enum StepKind;
using enum RowFilter;
using enum Site;
using enum FcPart;
using enum Handling;

// A table step; rules from Rows, Document, Opinion or StationCars.
constexpr CatalogueStep Table(int no, const char* table, const char* display, RowFilter filter,
                              const char* start, const char* success, const char* failure,
                              TableRules rules, Site site = kEvery, bool by_display = false) {
  // The trailing {} leaves resend all zero, which Resend and ResendsTableSteps skip.
  return {no, kTable, table, display, filter, start, success, failure, site, by_display, rules, {}};
}

// A step that is no table; `resend` names the table steps it sends again.
constexpr CatalogueStep Action(int no, StepKind kind, std::array<int, 3> resend = {}) {
  // Non-table steps carry nullptr names and messages. Run dispatches them by kind alone, and
  // TableStepOf checks the kind before reading the name, so these fields are never read for them.
  return {no, kind, nullptr, nullptr, kAll, nullptr, nullptr, nullptr, kEvery, false, {}, resend};
}

// Plain table: each row's central copy deleted by upload number, fc and `keys`.
constexpr TableRules Rows(const char* opening, std::array<const char*, 3> keys, FcPart fc = kRow) {
  // Unused key slots stay nullptr; fc defaults to kRow, and only steps 33 and 34 pass another
  // value.
  return {{}, {opening, fc, keys}, kReplaceRows};
}

// Detail table: rows through the master documents, each document's central rows deleted
// before its first row.
constexpr TableRules Document(const char* master_part, const char* key, const char* order_text,
                              const char* opening) {
  // The document key is both the master's key and the only delete key, so each document's central
  // rows go by upload number, fc and that key.
  return {{master_part, key, order_text}, {opening, kRow, {key}}, kReplaceRows};
}

// T_KHYJ: the conditional replace of an opinion while the centre has not processed it.
constexpr TableRules Opinion() {
  // No master part and no delete rule: the kOpinion handling alone decides what is sent.
  return {{}, {}, kOpinion};
}

// T_FWC: no key of its own; the station's central rows are replaced as a whole.
constexpr TableRules StationCars() {
  // The delete opening stops at the station number, with kBranch and no keys, so the station's
  // central rows go as a whole.
  return {{}, {" delete from T_FWC where fwzh='", kBranch, {}}, kReplaceStation};
}

// Logged both by the completion step 31 and by the closing step 35.
constexpr const char* kDoneMessage = "导出完成";

// clang-format off
constexpr CatalogueStep kCatalogue[] = {
  Table(1, "T_XS", "销售表", kTime, "正在导出销售表", "导出销售表完成", "销售表导出出错",
        Rows(" Delete from T_XS where fwzh='", {"xsdh"})),
  Table(2, "T_WTS_CL", "销售明细表", kDetail, "正在导出销售明细表", "导出销售明细表完成", "销售明细表导出出错",
        Document(" from T_WTS_CL where fwzh+fc+wtsh in (select fwzh+fc+xsdh from t_xs where 1=1 ", "wtsh", " order by wtsh asc ",
                 " delete from T_WTS_CL where fwzh='"), kEvery, /*by_display=*/true),
  Table(3, "T_CLXX", "车辆信息表", kCpDm, "正在导出车辆信息表", "导出车辆信息表完成", "车辆信息导出出错",
        Rows(" delete from T_CLXX where fwzh='", {"khh", "cl_dm"})),
  Action(4, kWorkOrderProcedure),
  Table(5, "T_WTS", "委托书", kCpDm, "正在导出委托书", "导出委托书完成", "委托书导出出错",
        Rows(" delete from T_WTS where fwzh='", {"wtsh"})),
  Action(6, kWorkOrderGapRepair, {5, 7, 8}),
  Table(7, "T_WTS_CL", "委托书-材料", kDetail, "正在导出委托书-材料", "导出委托书-材料成功", "委托书-材料导出出错",
        Document(" from T_WTS_CL where fwzh+fc+wtsh in (select fwzh+fc+wtsh from t_wts where 1=1 ", "wtsh", " order by wtsh asc ",
                 " delete from T_WTS_CL where fwzh='")),
  Table(8, "T_WTS_WXXM", "委托书-维修项目", kDetail, "正在导出委托书-维修项目", "导出委托书-维修项目完成", "委托书-维修项目导出出错",
        Document(" from T_WTS_WXXM where fwzh+fc+wtsh in (select fwzh+fc+wtsh from t_wts where 1=1 ", "wtsh", " order by wtsh asc ",
                 " delete from T_WTS_WXXM where fwzh='")),
  Table(9, "T_WTS_YGCL", "委托书-预估材料", kDetail, "正在导出委托书-预估材料", "导出委托书-预估材料完成", "委托书-预估材料导出出错",
        Document(" from T_WTS_YGCL where fwzh+fc+wtsh in (select fwzh+fc+wtsh from t_wts where 1=1 ", "wtsh", " order by wtsh asc ",
                 " delete from T_WTS_YGCL where fwzh='")),
  Table(10, "SP_GZD", "保修单主表", kCp, "正在导出保修单主表", "导出保修单主表完成", "保修单主表导出出错",
        Rows(" delete from sp_gzd where fwzh='", {"sqdh"})),
  Table(11, "SP_GZD_CL", "保修单-材料细表", kDetail, "正在导出保修单-材料细表", "导出保修单-材料细表完成", "保修单-材料细表导出出错",
        Document(" from SP_GZD_CL where fwzh+fc+sqdh in (select fwzh+fc+sqdh from sp_gzd where 1=1 ", "sqdh", " order by sqdh asc ",
                 " delete from sp_gzd_cl where fwzh='")),
  Table(12, "SP_GZD_GS", "保修单-工时细表", kDetail, "正在导出保修单-工时细表", "导出保修单-工时细表完成", "保修单-工时细表导出出错",
        Document(" from SP_GZD_GS where fwzh+fc+sqdh in (select fwzh+fc+sqdh from sp_gzd where 1=1 ", "sqdh", " order by sqdh asc ",
                 " delete from sp_gzd_gs where fwzh='")),
  Table(13, "SP_SBD", "保修单-保养单", kCp, "正在导出保修单-保养单", "导出保修单-保养单完成", "保修单-保养单导出出错",
        Rows(" delete from sp_sbd where fwzh='", {"sqdh"})),
  Table(14, "T_KHXX", "客户信息表", kTime, "正在导出客户信息表", "导出客户信息表完成", "T_KHXX客户信息表导出出错",
        Rows(" delete from T_KHXX where fwzh='", {"khh"})),
  Table(15, "T_HF", "客户回访表", kTime, "正在导出客户回访表", "导出客户回访表完成", "T_HF客户回访表导出出错",
        Rows(" delete from T_HF where fwzh='", {"hfdh"})),
  Action(16, kVisitRepair, {15, 17}),
  Table(17, "T_WTS_HF", "客户回访-明细", kDetail, "正在导出客户回访-明细", "导出客户回访-明细完成", "T_WTS_HF客户回访-明细导出出错",
        Document(" from T_WTS_HF where fwzh+fc+wtsh in (select fwzh+fc+hfdh from t_hf where 1=1 ", "wtsh", " order by wtsh asc ",
                 " delete from T_WTS_HF where fwzh='")),
  Table(18, "T_KHYJ", "客户意见表", kAll, "正在导出客户意见表", "导出客户意见表完成", "T_KHYJ客户意见表导出出错",
        Opinion()),
  Table(19, "T_QJGL", "缺件管理表", kTime, "正在导出缺件管理表", "导出缺件管理表完成", "T_QJGL缺件管理表导出出错",
        Rows(" delete from T_QJGL where fwzh='", {"qjh"})),
  Table(20, "T_DD", "订单主表", kTime, "正在导出订单主表", "导出订单主表完成", "T_DD订单主表导出出错",
        Rows(" delete from t_dd where fwzh='", {"ddh"})),
  Table(21, "T_DD_MX", "订单细表", kDetail, "正在导出订单细表", "导出订单细表完成", "T_DD_MX订单细表导出出错",
        Document(" from T_DD_MX where fwzh+fc+ddh in (select fwzh+fc+ddh from T_DD where 1=1 ", "ddh", " order by ddh asc",
                 " delete from t_dd_mx where fwzh='")),
  Action(22, kOrderStateSync, {20, 21}),
  Action(23, kStockZeroing),
  Table(24, "T_PJ_KC", "库存表", kStock, nullptr, "导出库存表完成", "T_PJ_KC库存表导出出错",
        Rows(" delete from t_pj_kc where fwzh='", {"cldl", "clh"})),
  Table(25, "T_PJ_PD", "盘点表", kTime, "正在导出盘点表", "导出盘点表完成", "盘点表导出出错",
        Rows(" delete from t_pj_pd where fwzh='", {"pddh"})),
  Table(26, "T_PJ_PD_MX", "盘点表明细", kDetail, "正在导出盘点表明细", "导出盘点表明细完成", "盘点表明细导出出错",
        Document(" from T_PJ_PD_MX where fwzh+fc+pddh in (select fwzh+fc+pddh from T_PJ_PD where 1=1 ", "pddh", " order by pddh asc",
                 " delete from t_pj_pd_mx where fwzh='")),
  Table(27, "T_WTS_CL", "盘点出入库表", kDetail, "正在导出盘点出入库表", "导出盘点出入库表完成", "盘点出入库表导出出错",
        Document(" from T_WTS_CL where fwzh+fc+wtsh in (select fwzh+fc+pddh from t_pj_pd where 1=1 ", "wtsh", " order by wtsh asc ",
                 " delete from T_WTS_CL where fwzh='"), kEvery, /*by_display=*/true),
  Table(28, "T_ZYXX", "人员信息表", kAll, "正在导出人员信息", "导出人员信息表完成", "人员信息表导出出错",
        Rows(" delete from t_zyxx where fwzh='", {"zydm"})),
  Table(29, "T_FWC", "服务车记录表", kAll, "正在导出服务车记录表", "导出服务车记录表完成", "T_FWC服务车记录表导出出错",
        StationCars()),
  Table(30, "T_HYXX", "会员信息库", kAll, "正在导出会员信息库", "导出会员信息完成", "T_HYXX会员信息表导出出错",
        Rows(" Delete from t_hyxx where fwzh='", {"hyh"})),
  Action(31, kCompletion),
  Table(32, "T_CZRZ", "操作日志", kTime, "正在导出操作日志", "导出操作日志完成", "操作日志导出出错",
        Rows(" Delete from T_CZRZ where fwzh='", {"czy_dm", "dlsj"})),
  Table(33, "DM_WXgsbzk", "维修工时标准库", kAll, "正在导出维修工时标准库", "导出维修工时标准库完成", "DM_WXgsbzk维修工时标准库表导出出错",
        Rows(" Delete from dm_wxgsbzk where fwzh='", {"gsbz", "gwbh"}, kNone), kMainSiteOnly),
  Table(34, "T_BZK", "配件标准库", kAll, "正在导出配件标准库", "导出配件标准库完成", "T_BZK配件标准库导出出错",
        Rows(" Delete from T_Bzk where fwzh='", {"clh", "cx", "cp"}, kEmpty), kMainSiteOnly),
  Action(35, kDone),
};
// clang-format on

constexpr bool NumberedInOrder() {
  // StepNo indexes kCatalogue by no - 1, which holds only because each row's number is its
  // position plus one; a row inserted without renumbering fails this check at compile time.
  int no = 0;
  for (const CatalogueStep& s : kCatalogue) {
    if (s.no != ++no) return false;
  }
  return true;
}
static_assert(NumberedInOrder(), "the catalogue's steps are numbered 1, 2, 3, ... in order");

constexpr bool ResendsTableSteps() {
  for (const CatalogueStep& s : kCatalogue) {
    for (int no : s.resend) {
      if (no == 0) continue;
      // Zero marks an unused slot; any other number must name an existing row, and that row must
      // be a table step, since Resend exports it as one.
      if (no < 1 || no > static_cast<int>(std::size(kCatalogue))) return false;
      if (kCatalogue[no - 1].kind != kTable) return false;
    }
  }
  return true;
}
static_assert(ResendsTableSteps(), "a repair step sends again only table steps");

const CatalogueStep& StepNo(int no) {
  // Only called with numbers from resend, which ResendsTableSteps has bounded to table rows.
  return kCatalogue[no - 1];
}

class CatalogueRun {
 public:
  CatalogueRun(const ExportContext& ctx, const StationWindow& w) : ctx_(ctx), w_(w) {}

  CatalogueOutcome Run(const std::function<void()>& complete) {
    CatalogueOutcome out;
    // A station is a branch when its trimmed fc is not blank; a branch skips the kMainSiteOnly
    // steps 33 and 34.
    const bool branch = !common::Trim(w_.fc).empty();
    for (const CatalogueStep& s : kCatalogue) {
      if (s.site == kMainSiteOnly && branch) continue;
      switch (s.kind) {
        case kTable:
          // A failed table ends the run with all_steps false; completed_history stays true only
          // when the failure comes after step 31, for example at table 32.
          if (!Table(s)) return out;
          break;
        case kWorkOrderProcedure:
          // Not wrapped in Guarded, so an exception from the local procedure leaves RunCatalogue.
          LocalWorkOrderProcedure();
          break;
        case kWorkOrderGapRepair:
          Guarded([&] { WorkOrderGapRepair(s); });
          break;
        case kVisitRepair:
          Guarded([&] { VisitRepairAndCleanUp(s); });
          break;
        case kOrderStateSync:
          Guarded([&] { OrderStateSync(s); });
          break;
        case kStockZeroing:
          Guarded([&] {
            // Step 23 sets all of the station's and branch's central stock to 0 before step 24
            // sends only local rows with sl<>0, so an item the station no longer stocks reads 0
            // centrally instead of keeping the quantity last sent.
            CentralCommand(" update t_pj_kc set sl=0 where fwzh='" + Q(w_.upload_number) +
                           "' and fc='" + Q(w_.fc) + "' ");
          });
          break;
        case kCompletion:
          ctx_.log(kDoneMessage);
          // Runs after table 30 and before the operation log; completed_history records that the
          // callback ran.
          complete();
          out.completed_history = true;
          break;
        case kDone:
          ctx_.log(kDoneMessage);
          break;
      }
    }
    out.all_steps = true;
    return out;
  }

 private:
  static std::string Q(std::string_view v) { return QuoteSql(v); }

  std::string FilterOf(RowFilter f) const {
    switch (f) {
      case kTime:
        return w_.time_filter;
      case kCpDm:
        return w_.cp_dm_filter;
      case kCp:
        return w_.cp_filter;
      case kAll:
        return " and 1=1 ";
      case kStock:
        return " and sl<>0 ";
      case kDetail:
        // Detail tables take no filter of their own: their master documents choose the rows.
        return std::string();
    }
    // Reached only for a value outside the listed enumerators.
    return std::string();
  }

  bool Export(const CatalogueStep& table_step, const std::string& filter) {
    // Both station numbers go to the engine: fwzh selects the local rows, and upload_number marks
    // the central side.
    return ExportTable(ctx_, table_step, filter, w_.upload_number, w_.fwzh, w_.fc);
  }

  bool Table(const CatalogueStep& s) {
    // Step 24 has no start message, so only its success or failure is logged.
    if (s.start) ctx_.log(s.start);
    if (Export(s, FilterOf(s.filter))) {
      ctx_.log(s.success);
      return true;
    }
    ctx_.log(s.failure);
    return false;
  }

  // The tables a repair step sends again, each under `filter`; their results are ignored.
  void Resend(const CatalogueStep& repair, const std::string& filter) {
    for (int no : repair.resend) {
      // Each named table is exported again under the one-key filter, and its result is dropped.
      // For example, a missing work order "X" sends steps 5, 7 and 8 with " and wtsh='X' ".
      if (no) Export(StepNo(no), filter);
    }
  }

  // Errors inside a synchronisation step are ignored; the catalogue goes on. A stop request
  // is not an error: the following table step sees it at its first batch.
  static void Guarded(const std::function<void()>& step) {
    try {
      // Only std::exception is caught; the rest of the failed step is skipped and the catalogue
      // moves on to the next step.
      step();
    } catch (const std::exception&) {
    }
  }

  void LocalWorkOrderProcedure() {
    // The procedure gets the local station number and the window's start as a SQL date-time.
    ctx_.local->Execute(" exec psUpdateWtsHF '" + Q(w_.fwzh) + "','" +
                        common::FormatSqlDateTime(w_.window_start) + "' ");
  }

  // One text column of a local query, in order.
  std::vector<std::vector<std::string>> LocalRows(const std::string& sql,
                                                  std::initializer_list<const char*> cols) {
    db::ResultSet rs = ctx_.local->Query(sql);
    std::vector<std::vector<std::string>> out;
    for (const db::Row& r : rs.rows) {
      std::vector<std::string> v;
      for (const char* c : cols) {
        const int at = rs.ColumnIndex(c);
        // Columns are looked up per row, so an empty result never checks them; a missing column
        // throws before any row is returned.
        if (at < 0) throw db::Error(std::string("column ") + c + " not found");
        v.push_back(r[static_cast<size_t>(at)].ToText());
      }
      out.push_back(std::move(v));
    }
    return out;
  }

  std::vector<std::vector<std::string>> CentralRows(const std::string& sql,
                                                    std::initializer_list<const char*> cols) {
    // Values are read as text by column name, row by row from First to Eof, in the query's order.
    remote::ClientDataset ds(ctx_.central->AppServer(), "bwl_dsp");
    ds.SetCommandText(sql);
    ds.Open();
    std::vector<std::vector<std::string>> out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      std::vector<std::string> v;
      for (const char* c : cols) v.push_back(ds.Text(c));
      out.push_back(std::move(v));
    }
    return out;
  }

  void CentralCommand(const std::string& sql) {
    remote::ClientDataset ds(ctx_.central->AppServer(), "tmp_dsp");
    ds.SetCommandText(sql);
    // Execute runs the statement without reading rows.
    ds.Execute();
  }

  void Compared(std::string_view what, size_t local, size_t central) const {
    // on_compare is optional; with none set, the counts go nowhere.
    if (ctx_.on_compare) ctx_.on_compare(what, local, central);
  }

  static bool HasTrimmed(const std::vector<std::vector<std::string>>& rows, size_t col,
                         const std::string& value) {
    // Keys are trimmed on both sides, so a padded "W01  " matches "W01". Each lookup scans every
    // row.
    const std::string t = common::Trim(value);
    return std::any_of(rows.begin(), rows.end(),
                       [&](const auto& r) { return common::Trim(r[col]) == t; });
  }

  // This month's work orders the centre lacks are sent again, found by key: every local work
  // order whose number the centre does not hold, whatever the two counts are.
  void WorkOrderGapRepair(const CatalogueStep& step) {
    // The month prefix comes from the window's end, so only work orders numbered with that month
    // are compared.
    const std::string month = FormatMonth6(w_.window_end);
    auto query = [&](const std::string& station) {
      return " select wtsh from t_wts where fwzh='" + Q(station) + "' and fc='" + Q(w_.fc) + "' " +
             " and wtsh like '" + month + "%' " + " and cp_dm = '" + Q(w_.brand) +
             "' order by wtsh";
    };
    // One query text serves both sides; only the station number differs, fwzh locally and
    // upload_number centrally.
    auto local = LocalRows(query(w_.fwzh), {"wtsh"});
    auto central = CentralRows(query(w_.upload_number), {"wtsh"});
    Compared("T_WTS", local.size(), central.size());
    for (const auto& row : local) {
      // For example, local A, B, C against central A, C sends again only B; the two counts go to
      // on_compare whether or not they match.
      if (HasTrimmed(central, 0, row[0])) continue;
      Resend(step, "  and wtsh='" + Q(row[0]) + "' ");
    }
  }

  // Visits of this and the previous month the centre lacks are sent again; open visits
  // (hfzt '0') the station no longer holds as open are deleted centrally. Both go by key,
  // whatever the counts of the two sides are.
  void VisitRepairAndCleanUp(const CatalogueStep& step) {
    // With a window ending in January, the previous month from AddMonths is December of the year
    // before, and visits whose TQRQ starts with either month are compared.
    const std::string previous = FormatMonth6(AddMonths(w_.window_end, -1));
    const std::string current = FormatMonth6(w_.window_end);
    auto months = [&](const std::string& station) {
      return " select fc,hfdh from t_hf where fwzh='" + Q(station) + "' and fc='" + Q(w_.fc) +
             "' " + " and (TQRQ like '" + previous + "%' " + " or TQRQ like '" + current + "%' ) ";
    };
    auto local = LocalRows(months(w_.fwzh) + " order by hfdh", {"fc", "hfdh"});
    auto central = CentralRows(months(w_.upload_number) + " order by hfdh ", {"fc", "hfdh"});
    Compared("T_HF", local.size(), central.size());
    for (const auto& row : local) {
      // Only hfdh is compared; the query already fixes fc to the window's branch.
      if (HasTrimmed(central, 1, row[1])) continue;
      Resend(step, " and hfdh='" + Q(row[1]) + "' ");
    }
    auto local_open = LocalRows(" select fc,hfdh from t_hf where fwzh='" + Q(w_.fwzh) +
                                    "' and fc='" + Q(w_.fc) + "' and hfzt='0' " + " order by hfdh",
                                {"fc", "hfdh"});
    auto central_open =
        CentralRows(" select fc,hfdh from t_hf where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                        Q(w_.fc) + "'  and hfzt='0' " + " order by hfdh ",
                    {"fc", "hfdh"});
    Compared("T_HF hfzt='0'", local_open.size(), central_open.size());
    // A central open visit is kept when the station still holds it open under the same fc and
    // hfdh; otherwise it is deleted together with the T_WTS_HF rows whose wtsh is that visit
    // number.
    for (const auto& c : central_open) {
      const bool found = std::any_of(local_open.begin(), local_open.end(), [&](const auto& l) {
        return common::Trim(l[1]) == common::Trim(c[1]) && common::Trim(l[0]) == common::Trim(c[0]);
      });
      if (found) continue;
      // The deletes are not guarded one by one: a failed delete ends the cleanup through the
      // step's Guarded.
      CentralCommand(" delete from t_hf where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                     Q(c[0]) + "' and HFDH='" + Q(c[1]) + "' ");
      CentralCommand(" delete from t_wts_hf where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                     Q(c[0]) + "' and wtsh='" + Q(c[1]) + "' ");
    }
  }

  // Central orders not yet sold (zt other than '6') follow the local state; orders the
  // station has deleted are deleted centrally with their lines.
  void OrderStateSync(const CatalogueStep& step) {
    // Only central orders in a state other than '6' are visited, and each one costs one local
    // query.
    auto central = CentralRows(" select fc,ddh,zt from t_dd where fwzh='" + Q(w_.upload_number) +
                                   "' and fc='" + Q(w_.fc) + "' and zt<>'6' order by ddh ",
                               {"fc", "ddh", "zt"});
    for (const auto& c : central) {
      const std::string& ddh = c[1];
      auto local = LocalRows(" select zt from t_dd where fwzh='" + Q(w_.fwzh) + "' and fc='" +
                                 Q(w_.fc) + "' and ddh='" + Q(ddh) + "' ",
                             {"zt"});
      if (!local.empty()) {
        // A differing state sends the order and its lines again (steps 20 and 21) under that ddh;
        // an equal state changes nothing.
        if (local[0][0] != c[2]) Resend(step, " and ddh='" + Q(ddh) + "' ");
        continue;
      }
      // Reached when the station no longer holds the order; the order and its lines go in one
      // command. Each order is guarded on its own, so one failed delete does not stop the rest.
      Guarded([&] {
        CentralCommand(" delete from t_dd where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                       Q(w_.fc) + "' and ddh='" + Q(ddh) + "' " +
                       " delete from t_dd_mx where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                       Q(w_.fc) + "' and ddh='" + Q(ddh) + "' ");
      });
    }
  }

  // Both are references: a CatalogueRun lives only inside the single RunCatalogue call that builds
  // it.
  const ExportContext& ctx_;
  const StationWindow& w_;
};

}  // namespace

void ComposeFilters(StationWindow& w) {
  // Both bounds are exclusive, so a row updated exactly at window_start or window_end is not
  // selected.
  w.time_filter = " and (UpdateRQ > '" + common::FormatSqlDateTime(w.window_start) + "') " +
                  " and (UpdateRQ < '" + common::FormatSqlDateTime(w.window_end) + "') ";
  // The two brand filters differ only in the column, cp_dm or cp. FilterOf reads these strings as
  // they stand, so they must be composed before RunCatalogue.
  w.cp_dm_filter = w.time_filter + " and cp_dm='" + QuoteSql(w.brand) + "' ";
  w.cp_filter = w.time_filter + " and cp='" + QuoteSql(w.brand) + "' ";
}

std::span<const CatalogueStep> Catalogue() {
  return kCatalogue;
}

const CatalogueStep* TableStepOf(std::string_view table, std::string_view display) {
  // A row kept for its display name wins wherever it stands; else the table's other row.
  const CatalogueStep* any_display = nullptr;
  for (const CatalogueStep& s : kCatalogue) {
    // The table name matches in any case, while the display name must match exactly.
    if (s.kind != kTable || !common::EqualsIgnoreCase(s.table, table)) continue;
    if (!s.by_display) {
      if (!any_display) any_display = &s;
    } else if (display == s.display) {
      return &s;
    }
  }
  // For T_WTS_CL, "销售明细表" gives step 2 and "盘点出入库表" gives step 27; "委托书-材料" or any other display
  // gives step 7, the first row not kept for its display name.
  return any_display;
}

CatalogueOutcome RunCatalogue(const ExportContext& ctx, const StationWindow& w,
                              const std::function<void()>& complete) {
  return CatalogueRun(ctx, w).Run(complete);
}

}  // namespace uploader
