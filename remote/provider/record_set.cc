// Record sets of providers, encoded row by row from the database's row stream.
#include "remote/provider/record_set.h"

#include <string>

#include "common/gbk.h"
#include "common/text_util.h"
#include "remote/data_packet_codec.h"
#include "remote/data_packet_encoder.h"
#include "remote/provider/field_defs.h"
#include "remote/provider/sql_text.h"

namespace remote::provider {
namespace {

int FieldIndexIn(const std::vector<FieldDef>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (common::EqualsIgnoreCase(fields[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

std::vector<FieldDef> FixedFieldDefs(const std::vector<FixedField>& fixed) {
  std::vector<FieldDef> defs;
  for (const FixedField& f : fixed) {
    FieldDef d;
    d.name = f.name;
    d.type = f.fixed ? FieldType::kFixedText : FieldType::kText;
    d.size = f.size;
    d.db_type = f.fixed ? "char" : "varchar";
    defs.push_back(std::move(d));
  }
  return defs;
}

// The value of a fixed field from a result row: its column's value as text, padded with
// blanks to the field's width when the field is fixed; NULL when the column is absent.
db::Value FixedValue(const FixedField& field, int column, const db::Row& row) {
  if (column < 0 || row[static_cast<size_t>(column)].is_null()) return db::Value();
  const db::Value& v = row[static_cast<size_t>(column)];
  std::string text = v.kind() == db::ValueKind::kText ? v.as_text() : v.ToText();
  if (field.fixed) {
    // The width counts code-page 936 bytes, as workshop clients count a char field.
    const size_t width = common::GbkLength(text);
    if (width < static_cast<size_t>(field.size))
      text.append(static_cast<size_t>(field.size) - width, ' ');
  }
  return db::Value(std::move(text));
}

// How the rows of one record set become packet rows: the result's own values, or the fixed
// fields taken from it.
class RowShape {
 public:
  RowShape(const std::vector<FixedField>& fixed, std::string table)
      : fixed_(fixed), table_(std::move(table)) {}

  // The fields, from the result's columns; also prepares the mapping of fixed fields.
  std::vector<FieldDef> Fields(const std::vector<db::Column>& columns) {
    if (fixed_.empty()) return FieldsFromColumns(columns, table_);
    column_of_.clear();
    for (const FixedField& f : fixed_) {
      int c = -1;
      for (size_t i = 0; i < columns.size(); ++i) {
        if (common::EqualsIgnoreCase(columns[i].name, f.name)) {
          c = static_cast<int>(i);
          break;
        }
      }
      column_of_.push_back(c);
    }
    return FixedFieldDefs(fixed_);
  }

  size_t value_count(const db::Row& row) const {
    return fixed_.empty() ? row.size() : fixed_.size();
  }

  // Writes the row's values (without the NULLs of nested fields).
  void Encode(const db::Row& row, PacketEncoder& enc) const {
    if (fixed_.empty()) {
      for (const db::Value& v : row) enc.Value(v);
      return;
    }
    for (size_t i = 0; i < fixed_.size(); ++i) enc.Value(FixedValue(fixed_[i], column_of_[i], row));
  }

  // The row as packet values (kept for reading details).
  db::Row Values(const db::Row& row) const {
    if (fixed_.empty()) return row;
    db::Row out;
    out.reserve(fixed_.size());
    for (size_t i = 0; i < fixed_.size(); ++i)
      out.push_back(FixedValue(fixed_[i], column_of_[i], row));
    return out;
  }

  const std::string& table() const { return table_; }

 private:
  const std::vector<FixedField>& fixed_;
  std::string table_;
  std::vector<int> column_of_;
};

std::map<std::string, std::string> Properties(const std::string& table) {
  std::map<std::string, std::string> p;
  if (!table.empty()) p["table"] = table;
  return p;
}

// Writes one record set and returns its fields; *row_count receives the number of its rows.
std::vector<FieldDef> WriteLevel(db::Connection& con, std::string_view statement,
                                 const db::Params& params, const std::vector<DetailConfig>& details,
                                 const std::vector<FixedField>& fixed_fields, int max_rows,
                                 int depth, PacketEncoder& enc, size_t* row_count);

// A record set without details: each row goes from the stream into the encoder.
std::vector<FieldDef> WritePlain(db::Connection& con, std::string_view statement,
                                 const db::Params& params, RowShape& shape, int max_rows,
                                 PacketEncoder& enc, size_t* row_count) {
  std::vector<FieldDef> fields;
  bool begun = false;
  size_t mark = 0;
  size_t n = 0;
  auto begin = [&](const std::vector<db::Column>& columns) {
    fields = shape.Fields(columns);
    enc.BeginPacket(fields);
    mark = enc.BeginRows();
    begun = true;
  };
  const std::vector<db::Column> columns = con.StreamQuery(
      statement, params, [&](const std::vector<db::Column>& cols, const db::Row& row) {
        if (max_rows == 0) return false;
        if (!begun) begin(cols);
        enc.BeginRow(shape.value_count(row));
        shape.Encode(row, enc);
        enc.EndValues();
        enc.Details(0);
        ++n;
        return max_rows < 0 || n < static_cast<size_t>(max_rows);
      });
  // No row came (or none was wanted): the columns still describe the record set.
  if (!begun) begin(columns);
  enc.EndRows(mark, n);
  enc.EndPacket(Properties(shape.table()));
  *row_count = n;
  return fields;
}

// A record set with details: its rows are kept until the stream ends, then each row is
// written with its nested record sets.
std::vector<FieldDef> WriteWithDetails(db::Connection& con, std::string_view statement,
                                       const db::Params& params,
                                       const std::vector<DetailConfig>& details, RowShape& shape,
                                       int max_rows, int depth, PacketEncoder& enc,
                                       size_t* row_count) {
  std::vector<db::Row> rows;
  std::vector<FieldDef> fields;
  bool described = false;
  const std::vector<db::Column> columns = con.StreamQuery(
      statement, params, [&](const std::vector<db::Column>& cols, const db::Row& row) {
        if (max_rows == 0) return false;
        if (!described) {
          fields = shape.Fields(cols);
          described = true;
        }
        rows.push_back(shape.Values(row));
        return max_rows < 0 || rows.size() < static_cast<size_t>(max_rows);
      });
  if (!described) fields = shape.Fields(columns);
  const std::vector<FieldDef> master_fields = fields;
  const size_t plain_count = fields.size();

  // The first row's nested record sets are written ahead: their fields complete the master's
  // fields, which come before the rows.
  std::vector<uint8_t> first;
  std::vector<std::vector<FieldDef>> nested_fields(details.size());
  {
    PacketEncoder ahead(first);
    for (size_t d = 0; d < details.size(); ++d) {
      size_t ignored = 0;
      if (!rows.empty()) {
        nested_fields[d] =
            WriteLevel(con, details[d].statement, DetailParams(details[d], master_fields, rows[0]),
                       details[d].details, details[d].fixed_fields, -1, depth + 1, ahead, &ignored);
      } else {
        // No master row: the detail's fields come from running it with NULL parameters.
        db::Params p;
        for (const std::string& name : StatementParamNames(details[d].statement)) {
          p.push_back({name, db::Value()});
        }
        std::vector<uint8_t> discard;
        PacketEncoder fields_only(discard);
        nested_fields[d] = WriteLevel(con, details[d].statement, p, details[d].details,
                                      details[d].fixed_fields, 0, depth + 1, fields_only, &ignored);
      }
    }
  }
  for (size_t d = 0; d < details.size(); ++d) {
    FieldDef nested;
    nested.name = details[d].name;
    nested.type = FieldType::kNested;
    nested.nested = std::move(nested_fields[d]);
    fields.push_back(std::move(nested));
  }

  enc.BeginPacket(fields);
  enc.Rows(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    enc.BeginRow(fields.size());
    for (const db::Value& v : rows[r]) enc.Value(v);
    for (size_t d = plain_count; d < fields.size(); ++d) enc.Null();
    enc.EndValues();
    enc.Details(details.size());
    if (r == 0) {
      enc.Encoded(first.data(), first.size());
      continue;
    }
    for (const DetailConfig& detail : details) {
      size_t ignored = 0;
      WriteLevel(con, detail.statement, DetailParams(detail, master_fields, rows[r]),
                 detail.details, detail.fixed_fields, -1, depth + 1, enc, &ignored);
    }
  }
  enc.EndPacket(Properties(shape.table()));
  *row_count = rows.size();
  return fields;
}

std::vector<FieldDef> WriteLevel(db::Connection& con, std::string_view statement,
                                 const db::Params& params, const std::vector<DetailConfig>& details,
                                 const std::vector<FixedField>& fixed_fields, int max_rows,
                                 int depth, PacketEncoder& enc, size_t* row_count) {
  if (depth > kMaxPacketDepth) throw RemoteError("Nested details are too deep");
  RowShape shape(fixed_fields, StatementTable(statement));
  if (details.empty()) return WritePlain(con, statement, params, shape, max_rows, enc, row_count);
  return WriteWithDetails(con, statement, params, details, shape, max_rows, depth, enc, row_count);
}

}  // namespace

db::Params DetailParams(const DetailConfig& detail, const std::vector<FieldDef>& master_fields,
                        const std::vector<db::Value>& master_values) {
  db::Params params;
  for (const std::string& n : StatementParamNames(detail.statement)) {
    int i = FieldIndexIn(master_fields, n);
    if (i < 0 || static_cast<size_t>(i) >= master_values.size()) {
      throw RemoteError("Detail " + detail.name + ": the master record set has no field '" + n +
                        "' for the parameter :" + n);
    }
    params.push_back({n, master_values[static_cast<size_t>(i)]});
  }
  return params;
}

size_t EncodeRecordSet(db::Connection& con, std::string_view statement, const db::Params& params,
                       const std::vector<DetailConfig>& details,
                       const std::vector<FixedField>& fixed_fields, int max_rows,
                       std::vector<uint8_t>& out) {
  const size_t start = out.size();
  size_t rows = 0;
  try {
    PacketEncoder enc(out);
    WriteLevel(con, statement, params, details, fixed_fields, max_rows, 1, enc, &rows);
  } catch (...) {
    out.resize(start);
    throw;
  }
  return rows;
}

DataPacket ReadRecordSet(db::Connection& con, std::string_view statement, const db::Params& params,
                         const std::vector<DetailConfig>& details,
                         const std::vector<FixedField>& fixed_fields, int max_rows) {
  std::vector<uint8_t> bytes;
  EncodeRecordSet(con, statement, params, details, fixed_fields, max_rows, bytes);
  return DecodePacket(bytes.data(), bytes.size());
}

}  // namespace remote::provider
