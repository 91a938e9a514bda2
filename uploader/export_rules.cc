#include "uploader/export_rules.h"

#include <array>

#include "common/text_util.h"
#include "uploader/time_text.h"

namespace uploader {

namespace {

struct DetailEntry {
  const char* table;
  const char* display;  // "" = any display name
  const char* master_part;
  const char* key;
  const char* order_text;
};

constexpr DetailEntry kDetails[] = {
    {"T_WTS_CL", "盘点出入库表",
     " from T_WTS_CL where fwzh+fc+wtsh in (select fwzh+fc+pddh from t_pj_pd where 1=1 ", "wtsh",
     " order by wtsh asc "},
    {"T_WTS_CL", "销售明细表",
     " from T_WTS_CL where fwzh+fc+wtsh in (select fwzh+fc+xsdh from t_xs where 1=1 ", "wtsh",
     " order by wtsh asc "},
    {"T_WTS_CL", "",
     " from T_WTS_CL where fwzh+fc+wtsh in (select fwzh+fc+wtsh from t_wts where 1=1 ", "wtsh",
     " order by wtsh asc "},
    {"T_WTS_WXXM", "",
     " from T_WTS_WXXM where fwzh+fc+wtsh in (select fwzh+fc+wtsh from t_wts where 1=1 ", "wtsh",
     " order by wtsh asc "},
    {"T_WTS_YGCL", "",
     " from T_WTS_YGCL where fwzh+fc+wtsh in (select fwzh+fc+wtsh from t_wts where 1=1 ", "wtsh",
     " order by wtsh asc "},
    {"SP_GZD_CL", "",
     " from SP_GZD_CL where fwzh+fc+sqdh in (select fwzh+fc+sqdh from sp_gzd where 1=1 ", "sqdh",
     " order by sqdh asc "},
    {"SP_GZD_GS", "",
     " from SP_GZD_GS where fwzh+fc+sqdh in (select fwzh+fc+sqdh from sp_gzd where 1=1 ", "sqdh",
     " order by sqdh asc "},
    {"T_WTS_HF", "",
     " from T_WTS_HF where fwzh+fc+wtsh in (select fwzh+fc+hfdh from t_hf where 1=1 ", "wtsh",
     " order by wtsh asc "},
    {"T_PJ_PD_MX", "",
     " from T_PJ_PD_MX where fwzh+fc+pddh in (select fwzh+fc+pddh from T_PJ_PD where 1=1 ", "pddh",
     " order by pddh asc"},
    {"T_DD_MX", "", " from T_DD_MX where fwzh+fc+ddh in (select fwzh+fc+ddh from T_DD where 1=1 ",
     "ddh", " order by ddh asc"},
};

struct DeleteEntry {
  const char* table;
  const char* opening;
  bool with_fc;
  bool empty_fc;
  std::array<const char*, 3> keys;
};

constexpr DeleteEntry kDeletes[] = {
    // Per row (plain tables).
    {"T_XS", " Delete from T_XS where fwzh='", true, false, {"xsdh"}},
    {"T_CLXX", " delete from T_CLXX where fwzh='", true, false, {"khh", "cl_dm"}},
    {"T_WTS", " delete from T_WTS where fwzh='", true, false, {"wtsh"}},
    {"SP_GZD", " delete from sp_gzd where fwzh='", true, false, {"sqdh"}},
    {"SP_SBD", " delete from sp_sbd where fwzh='", true, false, {"sqdh"}},
    {"T_KHXX", " delete from T_KHXX where fwzh='", true, false, {"khh"}},
    {"T_HF", " delete from T_HF where fwzh='", true, false, {"hfdh"}},
    {"T_QJGL", " delete from T_QJGL where fwzh='", true, false, {"qjh"}},
    {"T_PJ_KC", " delete from t_pj_kc where fwzh='", true, false, {"cldl", "clh"}},
    {"T_PJ_PD", " delete from t_pj_pd where fwzh='", true, false, {"pddh"}},
    {"T_DD", " delete from t_dd where fwzh='", true, false, {"ddh"}},
    {"T_ZYXX", " delete from t_zyxx where fwzh='", true, false, {"zydm"}},
    {"T_HYXX", " Delete from t_hyxx where fwzh='", true, false, {"hyh"}},
    {"T_CZRZ", " Delete from T_CZRZ where fwzh='", true, false, {"czy_dm", "dlsj"}},
    {"DM_WXGSBZK", " Delete from dm_wxgsbzk where fwzh='", false, false, {"gsbz", "gwbh"}},
    {"T_BZK", " Delete from T_Bzk where fwzh='", false, true, {"clh", "cx", "cp"}},
    // Once per document (detail tables).
    {"T_WTS_CL", " delete from T_WTS_CL where fwzh='", true, false, {"wtsh"}},
    {"T_WTS_WXXM", " delete from T_WTS_WXXM where fwzh='", true, false, {"wtsh"}},
    {"T_WTS_YGCL", " delete from T_WTS_YGCL where fwzh='", true, false, {"wtsh"}},
    {"SP_GZD_CL", " delete from sp_gzd_cl where fwzh='", true, false, {"sqdh"}},
    {"SP_GZD_GS", " delete from sp_gzd_gs where fwzh='", true, false, {"sqdh"}},
    {"T_WTS_HF", " delete from T_WTS_HF where fwzh='", true, false, {"wtsh"}},
    {"T_PJ_PD_MX", " delete from t_pj_pd_mx where fwzh='", true, false, {"pddh"}},
    {"T_DD_MX", " delete from t_dd_mx where fwzh='", true, false, {"ddh"}},
};

bool IsNumericType(std::string_view t) {
  return t == "INT" || t == "BIT" || t == "NUMERIC" || t == "DECIMAL";
}

bool IsDateTimeType(std::string_view t) {
  return t == "DATETIME" || t == "SMALLDATETIME" || t == "DATE" || t == "DATETIME2";
}

bool IsTrue(const db::Value& v) {
  switch (v.kind()) {
    case db::ValueKind::kBool:
      return v.as_bool();
    case db::ValueKind::kInt:
      return v.as_int() != 0;
    case db::ValueKind::kReal:
      return v.as_real() != 0;
    default: {
      std::string t = common::ToUpperAscii(common::Trim(v.ToText()));
      return t != "0" && t != "FALSE";
    }
  }
}

}  // namespace

std::string QuoteSql(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

bool IsCopiedColumn(std::string_view table_upper, std::string_view column) {
  const std::string c = common::ToUpperAscii(common::Trim(column));
  if (c == "UPDATERQ" || c == "CJZDJ_ENCODE" || c == "LSH" || c == "PKID" || c == "TH")
    return false;
  if (c == "PXH" && table_upper == "T_KHXX") return false;
  return true;
}

std::optional<DetailRule> DetailRuleOf(std::string_view table_upper,
                                       std::string_view display_name) {
  for (const DetailEntry& d : kDetails) {
    if (table_upper != d.table) continue;
    if (*d.display != '\0' && display_name != d.display) continue;
    return DetailRule{d.master_part, d.key, d.order_text};
  }
  return std::nullopt;
}

std::optional<DeleteRule> DeleteRuleOf(std::string_view table_upper) {
  for (const DeleteEntry& d : kDeletes) {
    if (table_upper != d.table) continue;
    DeleteRule r{d.opening, d.with_fc, d.empty_fc, {}};
    for (const char* k : d.keys) {
      if (k) r.keys.emplace_back(k);
    }
    return r;
  }
  return std::nullopt;
}

std::string InsertValueText(const db::Value& value, std::string_view type_upper) {
  if (IsNumericType(type_upper)) {
    const std::string text = value.is_null() ? std::string() : value.ToText();
    const std::string trimmed = common::Trim(text);
    if (trimmed.empty()) return "null,";
    if (type_upper == "BIT") return IsTrue(value) ? "-1," : "0,";
    return trimmed + ",";
  }
  if (value.kind() == db::ValueKind::kDateTime) {
    return " '" + FormatIsoDateTime(value.as_datetime()) + "',";
  }
  if (value.is_null()) return IsDateTimeType(type_upper) ? "null," : " '',";
  if (IsDateTimeType(type_upper)) {
    // A backend that hands date-times over as text: rewrite them in the neutral form.
    if (auto t = ParseDateTime(value.ToText())) return " '" + FormatIsoDateTime(*t) + "',";
  }
  return " '" + QuoteSql(value.ToText()) + "',";
}

std::string ConditionalKhyj(std::string_view upload_number, std::string_view fc,
                            std::string_view yjdh, const std::string& insert) {
  const std::string key = "fwzh='" + QuoteSql(upload_number) + "' and fc='" + QuoteSql(fc) +
                          "' and yjdh='" + QuoteSql(yjdh) + "'";
  return " if not exists(select * from t_khyj where " + key + " and zt<>'未处理')    begin" +
         " delete from T_KHYJ where " + key + " " + insert + "  end";
}

}  // namespace uploader
