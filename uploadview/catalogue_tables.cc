/*
 * A fixed list, in upload order, of the catalogue tables with their display names. It is returned
 * as a span over a constant array, so callers get the same entries in the same order on every
 * call.
 */
#include "uploadview/catalogue_tables.h"

namespace uploadview {
namespace {

// Only DM_WXgsbzk has has_branch set to false; every other entry takes the default of true.
constexpr CatalogueTable kTables[] = {
    {"T_XS", "销售表"},
    {"T_WTS_CL", "委托书-材料"},
    {"T_CLXX", "车辆信息表"},
    {"T_WTS", "委托书"},
    {"T_WTS_WXXM", "委托书-维修项目"},
    {"T_WTS_YGCL", "委托书-预估材料"},
    {"SP_GZD", "保修单主表"},
    {"SP_GZD_CL", "保修单-材料细表"},
    {"SP_GZD_GS", "保修单-工时细表"},
    {"SP_SBD", "保修单-保养单"},
    {"T_KHXX", "客户信息表"},
    {"T_HF", "客户回访表"},
    {"T_WTS_HF", "客户回访-明细"},
    {"T_KHYJ", "客户意见表"},
    {"T_QJGL", "缺件管理表"},
    {"T_DD", "订单主表"},
    {"T_DD_MX", "订单细表"},
    {"T_PJ_KC", "库存表"},
    {"T_PJ_PD", "盘点表"},
    {"T_PJ_PD_MX", "盘点表明细"},
    {"T_ZYXX", "人员信息表"},
    {"T_FWC", "服务车记录表"},
    {"T_HYXX", "会员信息库"},
    {"T_CZRZ", "操作日志"},
    {"DM_WXgsbzk", "维修工时标准库", false},
    {"T_BZK", "配件标准库"},
};

}  // namespace

// The span refers to static storage, so it stays valid for the whole program.
std::span<const CatalogueTable> CatalogueTables() {
  return kTables;
}

}  // namespace uploadview
