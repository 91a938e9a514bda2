// Column metadata to packet field definitions.
#include "remote/provider/field_defs.h"

#include <string>

#include "common/text_util.h"

namespace remote::provider {

// Matching is exact after trimming and ASCII lowercasing. So " NVarChar " gives kText. A type
// written with a length, such as "varchar(10)", matches none of the names and also ends as kText
// through the final fallback.
FieldType FieldTypeFromDbType(std::string_view db_type) {
  std::string t = common::ToLowerAscii(common::TrimView(db_type));
  if (t == "varchar" || t == "nvarchar" || t == "uniqueidentifier" || t == "sysname") {
    return FieldType::kText;
  }
  if (t == "char" || t == "nchar") return FieldType::kFixedText;
  if (t == "int" || t == "smallint" || t == "tinyint") return FieldType::kInt32;
  if (t == "bigint") return FieldType::kInt64;
  if (t == "bit") return FieldType::kBool;
  if (t == "float" || t == "real") return FieldType::kDouble;
  if (t == "numeric" || t == "decimal" || t == "money" || t == "smallmoney") {
    return FieldType::kDecimal;
  }
  if (t == "datetime" || t == "smalldatetime" || t == "date" || t == "time" || t == "datetime2") {
    return FieldType::kDateTime;
  }
  // "timestamp" maps to kBytes rather than kDateTime, and FieldFromColumn also flags it
  // kFieldReadOnly.
  if (t == "image" || t == "varbinary" || t == "binary" || t == "timestamp") {
    return FieldType::kBytes;
  }
  if (t == "text" || t == "ntext") return FieldType::kMemo;
  return FieldType::kText;
}

// A dot counts as a separator only outside brackets, and start ends just after the last such dot.
// Example "dbo.[T.X]": the dot at index 3 sets start to 4, the bracketed dot is ignored, last is
// "[T.X]" and the result is "T.X".
std::string BareTableName(std::string_view name) {
  size_t start = 0;
  bool in_bracket = false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '[') in_bracket = true;
    if (c == ']') in_bracket = false;
    if (c == '.' && !in_bracket) start = i + 1;
  }
  std::string_view last = name.substr(start);
  std::string out;
  for (char c : last) {
    if (c != '[' && c != ']' && c != '"') out.push_back(c);
  }
  return out;
}

FieldDef FieldFromColumn(const db::Column& column, std::string_view table) {
  FieldDef f;
  // The flag checks below compare db_type, which is lowercased but, unlike the type mapping, not
  // trimmed.
  f.name = column.name;
  f.type = FieldTypeFromDbType(column.type);
  f.size = column.size;
  f.precision = column.precision;
  f.scale = column.scale;
  f.db_type = common::ToLowerAscii(column.type);
  if (!column.nullable) f.flags |= kFieldRequired;
  if (f.db_type == "image" || f.db_type == "text" || f.db_type == "ntext") {
    f.flags |= kFieldNotComparable;
  }
  if (f.db_type == "timestamp") f.flags |= kFieldReadOnly;
  // Bare names are compared, so "dbo.Orders" and "[Orders]" count as the same table. When either
  // name is empty, the column is not treated as coming from another table.
  bool other_table =
      !column.base_table.empty() && !table.empty() &&
      !common::EqualsIgnoreCase(BareTableName(column.base_table), BareTableName(table));
  // Example: a column selected as "Total" whose base column is "Amount" is renamed and becomes
  // read-only. A difference only in case, such as "amount" against "AMOUNT", is not a rename.
  bool renamed =
      !column.base_column.empty() && !common::EqualsIgnoreCase(column.base_column, column.name);
  // A computed column (no base column) of a backend that does report base columns.
  bool computed = column.base_column.empty() && !column.base_table.empty();
  // Any one condition is enough. A column reporting neither a base table nor a base column gets
  // none of them and stays writable.
  if (other_table || renamed || computed) f.flags |= kFieldReadOnly;
  return f;
}

std::vector<FieldDef> FieldsFromColumns(const std::vector<db::Column>& columns,
                                        std::string_view table) {
  std::vector<FieldDef> fields;
  fields.reserve(columns.size());
  // Fields follow the columns one to one, in the same order.
  for (const db::Column& c : columns) fields.push_back(FieldFromColumn(c, table));
  return fields;
}

}  // namespace remote::provider
