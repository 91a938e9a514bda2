// The fixed rules by which the export engine turns a local row into statements for the
// central repair database: which columns travel, which tables are details of a master
// document, how each table's central copy is deleted, and how values are written.
//
// Table names are matched in upper case. Every value written into a statement is quoted by
// doubling its apostrophes, so a value holding "'" arrives unchanged and cannot end its
// string early; a NULL date-time is written as null, a NULL text as ''.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/value.h"

namespace uploader {

// `text` with every apostrophe doubled, for use between single quotes.
std::string QuoteSql(std::string_view text);

// Whether a column (name as the catalogue spells it) is copied to the central table.
bool IsCopiedColumn(std::string_view table_upper, std::string_view column);

// A detail table's row selection: the master part of the row query and the document key.
struct DetailRule {
  std::string master_part;  // " from T_WTS_CL where fwzh+fc+wtsh in (select ... where 1=1 "
  std::string key;          // "wtsh"
  std::string order_text;   // " order by wtsh asc "
};
// The rule of a detail table; T_WTS_CL's master depends on the display name. nullopt for a
// plain table.
std::optional<DetailRule> DetailRuleOf(std::string_view table_upper, std::string_view display_name);

// How the central copy of a row (plain table) or of a document (detail table) is deleted.
struct DeleteRule {
  std::string opening;            // " delete from T_WTS where fwzh='"
  bool with_fc = true;            // "' and fc='" + the row's fc follows the upload number
  bool empty_fc = false;          // fc written empty ("' and fc='' and <first key>='")
  std::vector<std::string> keys;  // further key columns, in order
};
// nullopt for tables that are never deleted (T_FWC, T_KHYJ: see ConditionalKhyj) and for
// tables without a rule.
std::optional<DeleteRule> DeleteRuleOf(std::string_view table_upper);

// The delete statement of a row under `rule`. `value_of(column)` gives the row's value as
// text ("" for NULL).
template <typename ValueOf>
std::string MakeDelete(const DeleteRule& rule, std::string_view upload_number, ValueOf value_of) {
  std::string s = rule.opening;
  s += QuoteSql(upload_number);
  size_t k = 0;
  if (rule.empty_fc) {
    s += "' and fc='' and ";
    if (!rule.keys.empty()) {
      s += rule.keys[0] + "='" + QuoteSql(value_of(rule.keys[0]));
      k = 1;
    }
  } else if (rule.with_fc) {
    s += "' and fc='" + QuoteSql(value_of("fc"));
  }
  for (; k < rule.keys.size(); ++k)
    s += "' and " + rule.keys[k] + "='" + QuoteSql(value_of(rule.keys[k]));
  s += "' ";
  return s;
}

// The value text of one copied column in an insert statement, with its trailing ",".
// `type_upper` is the catalogue's type name in upper case. FWZH is written by the caller.
std::string InsertValueText(const db::Value& value, std::string_view type_upper);

// T_KHYJ's statement: replaces the central opinion only while no central row of it has been
// processed (zt other than "未处理").
std::string ConditionalKhyj(std::string_view upload_number, std::string_view fc,
                            std::string_view yjdh, const std::string& insert);

}  // namespace uploader
