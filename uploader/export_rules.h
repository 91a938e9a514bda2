// The rules by which the export engine turns a local row into statements for the central
// repair database: which columns travel, the shape of the per-table rules (which tables are
// details of a master document, how each table's central copy is deleted; the values of
// these rules stand in the catalogue, table_catalogue.h), and how values are written.
//
// Table names are matched in upper case. Every value written into a statement is quoted by
// doubling its apostrophes, so a value holding "'" arrives unchanged and cannot end its
// string early; a NULL number or date-time is written as null, a NULL text as ''.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "database/value.h"

namespace uploader {

// `text` with every apostrophe doubled, for use between single quotes.
std::string QuoteSql(std::string_view text);

// Whether a column (name as the catalogue spells it) is copied to the central table.
bool IsCopiedColumn(std::string_view table_upper, std::string_view column);

// A detail table's rows are chosen through its master documents: the master part of the row
// query, the document key (the column tying a row to its document) and the order text.
struct MasterRule {
  const char* part = nullptr;  // " from T_WTS_CL where fwzh+fc+wtsh in (select ... where 1=1 "
  const char* key = nullptr;   // "wtsh"
  const char* order_text = nullptr;  // " order by wtsh asc "
  bool IsDetail() const { return part != nullptr; }
};

// The fc part of a delete statement.
enum class FcPart {
  kRow,     // "' and fc='" + the row's fc
  kNone,    // no fc part (DM_WXgsbzk)
  kEmpty,   // fc written empty: "' and fc='' and <first key>='" (T_BZK)
  kBranch,  // "' and fc='" + the branch code of the call (the whole station's rows)
};

// How the central copy of a row (plain table), a document (detail table) or the whole
// station (FcPart::kBranch, no keys) is deleted: opening text, upload number, the fc part,
// then "' and " + k + "='" + the row's k for each key, and "' ".
struct DeleteRule {
  const char* opening = nullptr;  // " delete from T_WTS where fwzh='"; nullptr: never deleted
  FcPart fc = FcPart::kRow;
  std::array<const char*, 3> keys{};  // further key columns, in order; unused ones nullptr
};

// What a table's central copy needs besides its delete rule.
enum class Handling {
  kReplaceRows,     // the delete (per row, or per document of a detail table), then the insert
  kOpinion,         // T_KHYJ: one conditional statement per row (ConditionalKhyj)
  kReplaceStation,  // T_FWC: the station's central rows deleted once per call, also when
                    // the station has none left, then every row inserted
};

// The engine's rules for one table of the catalogue.
struct TableRules {
  MasterRule master;
  DeleteRule del;
  Handling handling = Handling::kReplaceRows;
};

// The delete statement of a row under `rule`. `value_of(column)` gives the row's value as
// text ("" for NULL); for FcPart::kBranch, value_of("fc") gives the branch code.
template <typename ValueOf>
std::string MakeDelete(const DeleteRule& rule, std::string_view upload_number, ValueOf value_of) {
  std::string s = rule.opening;
  s += QuoteSql(upload_number);
  size_t k = 0;
  switch (rule.fc) {
    case FcPart::kEmpty:
      s += "' and fc='' and ";
      if (rule.keys[0]) {
        s += std::string(rule.keys[0]) + "='" + QuoteSql(value_of(rule.keys[0]));
        k = 1;
      }
      break;
    case FcPart::kRow:
    case FcPart::kBranch:
      s += "' and fc='" + QuoteSql(value_of("fc"));
      break;
    case FcPart::kNone:
      break;
  }
  for (; k < rule.keys.size() && rule.keys[k]; ++k)
    s += "' and " + std::string(rule.keys[k]) + "='" + QuoteSql(value_of(rule.keys[k]));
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
