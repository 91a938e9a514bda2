#include "uploader/table_catalogue.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "common/text_util.h"
#include "remote/client/dataset.h"
#include "uploader/export_rules.h"
#include "uploader/time_text.h"

namespace uploader {

namespace {

enum class FilterKind { kTime, kCpDm, kCp, kAll, kStock, kDetail };

struct TableStep {
  const char* table;
  const char* display;
  FilterKind filter;
  const char* start;  // nullptr: no start message
  const char* success;
  const char* failure;
};

// Steps 1 to 30 without the four synchronisation steps, which RunCatalogue places by number.
constexpr TableStep kSales = {"T_XS",           "销售表",         FilterKind::kTime,
                              "正在导出销售表", "导出销售表完成", "销售表导出出错"};
constexpr TableStep kSalesLines = {"T_WTS_CL",           "销售明细表",
                                   FilterKind::kDetail,  "正在导出销售明细表",
                                   "导出销售明细表完成", "销售明细表导出出错"};
constexpr TableStep kVehicles = {
    "T_CLXX",          "车辆信息表", FilterKind::kCpDm, "正在导出车辆信息表", "导出车辆信息表完成",
    "车辆信息导出出错"};
constexpr TableStep kWorkOrders = {"T_WTS",          "委托书",         FilterKind::kCpDm,
                                   "正在导出委托书", "导出委托书完成", "委托书导出出错"};
constexpr TableStep kAfterWorkOrders[] = {
    {"T_WTS_CL", "委托书-材料", FilterKind::kDetail, "正在导出委托书-材料", "导出委托书-材料成功",
     "委托书-材料导出出错"},
    {"T_WTS_WXXM", "委托书-维修项目", FilterKind::kDetail, "正在导出委托书-维修项目",
     "导出委托书-维修项目完成", "委托书-维修项目导出出错"},
    {"T_WTS_YGCL", "委托书-预估材料", FilterKind::kDetail, "正在导出委托书-预估材料",
     "导出委托书-预估材料完成", "委托书-预估材料导出出错"},
    {"SP_GZD", "保修单主表", FilterKind::kCp, "正在导出保修单主表", "导出保修单主表完成",
     "保修单主表导出出错"},
    {"SP_GZD_CL", "保修单-材料细表", FilterKind::kDetail, "正在导出保修单-材料细表",
     "导出保修单-材料细表完成", "保修单-材料细表导出出错"},
    {"SP_GZD_GS", "保修单-工时细表", FilterKind::kDetail, "正在导出保修单-工时细表",
     "导出保修单-工时细表完成", "保修单-工时细表导出出错"},
    {"SP_SBD", "保修单-保养单", FilterKind::kCp, "正在导出保修单-保养单", "导出保修单-保养单完成",
     "保修单-保养单导出出错"},
    {"T_KHXX", "客户信息表", FilterKind::kTime, "正在导出客户信息表", "导出客户信息表完成",
     "T_KHXX客户信息表导出出错"},
    {"T_HF", "客户回访表", FilterKind::kTime, "正在导出客户回访表", "导出客户回访表完成",
     "T_HF客户回访表导出出错"},
};
constexpr TableStep kAfterVisits[] = {
    {"T_WTS_HF", "客户回访-明细", FilterKind::kDetail, "正在导出客户回访-明细",
     "导出客户回访-明细完成", "T_WTS_HF客户回访-明细导出出错"},
    {"T_KHYJ", "客户意见表", FilterKind::kAll, "正在导出客户意见表", "导出客户意见表完成",
     "T_KHYJ客户意见表导出出错"},
    {"T_QJGL", "缺件管理表", FilterKind::kTime, "正在导出缺件管理表", "导出缺件管理表完成",
     "T_QJGL缺件管理表导出出错"},
    {"T_DD", "订单主表", FilterKind::kTime, "正在导出订单主表", "导出订单主表完成",
     "T_DD订单主表导出出错"},
    {"T_DD_MX", "订单细表", FilterKind::kDetail, "正在导出订单细表", "导出订单细表完成",
     "T_DD_MX订单细表导出出错"},
};
constexpr TableStep kAfterStockZeroing[] = {
    {"T_PJ_KC", "库存表", FilterKind::kStock, nullptr, "导出库存表完成", "T_PJ_KC库存表导出出错"},
    {"T_PJ_PD", "盘点表", FilterKind::kTime, "正在导出盘点表", "导出盘点表完成", "盘点表导出出错"},
    {"T_PJ_PD_MX", "盘点表明细", FilterKind::kDetail, "正在导出盘点表明细", "导出盘点表明细完成",
     "盘点表明细导出出错"},
    {"T_WTS_CL", "盘点出入库表", FilterKind::kDetail, "正在导出盘点出入库表",
     "导出盘点出入库表完成", "盘点出入库表导出出错"},
    {"T_ZYXX", "人员信息表", FilterKind::kAll, "正在导出人员信息", "导出人员信息表完成",
     "人员信息表导出出错"},
    {"T_FWC", "服务车记录表", FilterKind::kAll, "正在导出服务车记录表", "导出服务车记录表完成",
     "T_FWC服务车记录表导出出错"},
    {"T_HYXX", "会员信息库", FilterKind::kAll, "正在导出会员信息库", "导出会员信息完成",
     "T_HYXX会员信息表导出出错"},
};
constexpr TableStep kOperationLog = {"T_CZRZ",           "操作日志",         FilterKind::kTime,
                                     "正在导出操作日志", "导出操作日志完成", "操作日志导出出错"};
constexpr TableStep kLibraries[] = {
    {"DM_WXgsbzk", "维修工时标准库", FilterKind::kAll, "正在导出维修工时标准库",
     "导出维修工时标准库完成", "DM_WXgsbzk维修工时标准库表导出出错"},
    {"T_BZK", "配件标准库", FilterKind::kAll, "正在导出配件标准库", "导出配件标准库完成",
     "T_BZK配件标准库导出出错"},
};

constexpr std::string_view kDone = "导出完成";

class Catalogue {
 public:
  Catalogue(const ExportContext& ctx, const StationWindow& w) : ctx_(ctx), w_(w) {}

  CatalogueOutcome Run(const std::function<void()>& complete) {
    CatalogueOutcome out;
    if (!Table(kSales) || !Table(kSalesLines) || !Table(kVehicles)) return out;
    LocalWorkOrderProcedure();
    if (!Table(kWorkOrders)) return out;
    Guarded([&] { WorkOrderGapRepair(); });
    if (!Tables(kAfterWorkOrders)) return out;
    Guarded([&] { VisitRepairAndCleanUp(); });
    if (!Tables(kAfterVisits)) return out;
    Guarded([&] { OrderStateSync(); });
    Guarded([&] {
      CentralCommand(" update t_pj_kc set sl=0 where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                     Q(w_.fc) + "' ");
    });
    if (!Tables(kAfterStockZeroing)) return out;
    ctx_.log(kDone);
    complete();
    out.completed_history = true;
    if (!Table(kOperationLog)) return out;
    if (common::Trim(w_.fc).empty()) {
      if (!Tables(kLibraries)) return out;
    }
    ctx_.log(kDone);
    out.all_steps = true;
    return out;
  }

 private:
  static std::string Q(std::string_view v) { return QuoteSql(v); }

  std::string FilterOf(FilterKind k) const {
    switch (k) {
      case FilterKind::kTime:
        return w_.time_filter;
      case FilterKind::kCpDm:
        return w_.cp_dm_filter;
      case FilterKind::kCp:
        return w_.cp_filter;
      case FilterKind::kAll:
        return " and 1=1 ";
      case FilterKind::kStock:
        return " and sl<>0 ";
      case FilterKind::kDetail:
        return std::string();
    }
    return std::string();
  }

  bool Export(const char* table, const char* display, const std::string& filter) {
    return ExportTable(ctx_, table, display, filter, w_.upload_number, w_.fwzh, w_.fc);
  }

  bool Table(const TableStep& s) {
    if (s.start) ctx_.log(s.start);
    if (Export(s.table, s.display, FilterOf(s.filter))) {
      ctx_.log(s.success);
      return true;
    }
    ctx_.log(s.failure);
    return false;
  }

  template <size_t N>
  bool Tables(const TableStep (&steps)[N]) {
    for (const TableStep& s : steps) {
      if (!Table(s)) return false;
    }
    return true;
  }

  // Errors inside a synchronisation step are ignored; the catalogue goes on. A stop request
  // is not an error: the following table step sees it at its first batch.
  static void Guarded(const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception&) {
    }
  }

  void LocalWorkOrderProcedure() {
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
        if (at < 0) throw db::Error(std::string("column ") + c + " not found");
        v.push_back(r[static_cast<size_t>(at)].ToText());
      }
      out.push_back(std::move(v));
    }
    return out;
  }

  std::vector<std::vector<std::string>> CentralRows(const std::string& sql,
                                                    std::initializer_list<const char*> cols) {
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
    ds.Execute();
  }

  void Compared(std::string_view what, size_t local, size_t central) const {
    if (ctx_.on_compare) ctx_.on_compare(what, local, central);
  }

  static bool HasTrimmed(const std::vector<std::vector<std::string>>& rows, size_t col,
                         const std::string& value) {
    const std::string t = common::Trim(value);
    return std::any_of(rows.begin(), rows.end(),
                       [&](const auto& r) { return common::Trim(r[col]) == t; });
  }

  // Step 6: this month's work orders the centre lacks are sent again.
  void WorkOrderGapRepair() {
    const std::string month = FormatMonth6(w_.window_end);
    auto query = [&](const std::string& station) {
      return " select wtsh from t_wts where fwzh='" + Q(station) + "' and fc='" + Q(w_.fc) + "' " +
             " and wtsh like '" + month + "%' " + " and cp_dm = '" + Q(w_.brand) +
             "' order by wtsh";
    };
    auto local = LocalRows(query(w_.fwzh), {"wtsh"});
    auto central = CentralRows(query(w_.upload_number), {"wtsh"});
    Compared("T_WTS", local.size(), central.size());
    if (local.size() <= central.size()) return;
    for (const auto& row : local) {
      if (HasTrimmed(central, 0, row[0])) continue;
      const std::string filter = "  and wtsh='" + Q(row[0]) + "' ";
      Export("T_WTS", "委托书", filter);
      Export("T_WTS_CL", "委托书-材料", filter);
      Export("T_WTS_WXXM", "委托书-维修项目", filter);
    }
  }

  // Step 16: visits of this and the previous month the centre lacks are sent again; open
  // visits (hfzt '0') the station no longer holds as open are deleted centrally.
  void VisitRepairAndCleanUp() {
    const std::string previous = FormatMonth6(AddMonths(w_.window_end, -1));
    const std::string current = FormatMonth6(w_.window_end);
    auto months = [&](const std::string& station) {
      return " select fc,hfdh from t_hf where fwzh='" + Q(station) + "' and fc='" + Q(w_.fc) +
             "' " + " and (TQRQ like '" + previous + "%' " + " or TQRQ like '" + current + "%' ) ";
    };
    auto local = LocalRows(months(w_.fwzh) + " order by hfdh", {"fc", "hfdh"});
    auto central = CentralRows(months(w_.upload_number) + " order by hfdh ", {"fc", "hfdh"});
    Compared("T_HF", local.size(), central.size());
    if (central.size() < local.size()) {
      for (const auto& row : local) {
        if (HasTrimmed(central, 1, row[1])) continue;
        const std::string filter = " and hfdh='" + Q(row[1]) + "' ";
        Export("T_HF", "客户回访表", filter);
        Export("T_WTS_HF", "客户回访-明细", filter);
      }
    }
    auto local_open = LocalRows(" select fc,hfdh from t_hf where fwzh='" + Q(w_.fwzh) +
                                    "' and fc='" + Q(w_.fc) + "' and hfzt='0' " + " order by hfdh",
                                {"fc", "hfdh"});
    auto central_open =
        CentralRows(" select fc,hfdh from t_hf where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                        Q(w_.fc) + "'  and hfzt='0' " + " order by hfdh ",
                    {"fc", "hfdh"});
    Compared("T_HF hfzt='0'", local_open.size(), central_open.size());
    if (local_open.size() >= central_open.size()) return;
    for (const auto& c : central_open) {
      const bool found = std::any_of(local_open.begin(), local_open.end(), [&](const auto& l) {
        return common::Trim(l[1]) == common::Trim(c[1]) && common::Trim(l[0]) == common::Trim(c[0]);
      });
      if (found) continue;
      CentralCommand(" delete from t_hf where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                     Q(c[0]) + "' and HFDH='" + Q(c[1]) + "' ");
      CentralCommand(" delete from t_wts_hf where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                     Q(c[0]) + "' and wtsh='" + Q(c[1]) + "' ");
    }
  }

  // Step 22: central orders not yet sold (zt other than '6') follow the local state; orders
  // the station has deleted are deleted centrally with their lines.
  void OrderStateSync() {
    auto central = CentralRows(" select fc,ddh,zt from t_dd where fwzh='" + Q(w_.upload_number) +
                                   "' and fc='" + Q(w_.fc) + "' and zt<>'6' order by ddh ",
                               {"fc", "ddh", "zt"});
    for (const auto& c : central) {
      const std::string& ddh = c[1];
      auto local = LocalRows(" select zt from t_dd where fwzh='" + Q(w_.fwzh) + "' and fc='" +
                                 Q(w_.fc) + "' and ddh='" + Q(ddh) + "' ",
                             {"zt"});
      if (!local.empty()) {
        if (local[0][0] != c[2]) {
          const std::string filter = " and ddh='" + Q(ddh) + "' ";
          Export("T_DD", "订单主表", filter);
          Export("T_DD_MX", "订单细表", filter);
        }
        continue;
      }
      Guarded([&] {
        CentralCommand(" delete from t_dd where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                       Q(w_.fc) + "' and ddh='" + Q(ddh) + "' " +
                       " delete from t_dd_mx where fwzh='" + Q(w_.upload_number) + "' and fc='" +
                       Q(w_.fc) + "' and ddh='" + Q(ddh) + "' ");
      });
    }
  }

  const ExportContext& ctx_;
  const StationWindow& w_;
};

}  // namespace

void ComposeFilters(StationWindow& w) {
  w.time_filter = " and (UpdateRQ > '" + common::FormatSqlDateTime(w.window_start) + "') " +
                  " and (UpdateRQ < '" + common::FormatSqlDateTime(w.window_end) + "') ";
  w.cp_dm_filter = w.time_filter + " and cp_dm='" + QuoteSql(w.brand) + "' ";
  w.cp_filter = w.time_filter + " and cp='" + QuoteSql(w.brand) + "' ";
}

CatalogueOutcome RunCatalogue(const ExportContext& ctx, const StationWindow& w,
                              const std::function<void()>& complete) {
  return Catalogue(ctx, w).Run(complete);
}

}  // namespace uploader
