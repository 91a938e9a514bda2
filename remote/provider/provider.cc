// Provider configuration, parameter binding and reading record sets with nested details.
#include "remote/provider/provider.h"

#include "common/gbk.h"
#include "common/text_util.h"
#include "remote/data_packet_codec.h"
#include "remote/provider/field_defs.h"
#include "remote/provider/sql_text.h"

namespace remote::provider {

// ---- UpdateRecord ------------------------------------------------------------------------

int UpdateRecord::Index(std::string_view field) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (common::EqualsIgnoreCase(fields_[i].name, field)) return static_cast<int>(i);
  }
  throw RemoteError("Field '" + std::string(field) + "' not found");
}

const db::Value& UpdateRecord::Get(std::string_view field) const {
  return values_[static_cast<size_t>(Index(field))];
}

db::Value UpdateRecord::Original(std::string_view field) const {
  size_t i = static_cast<size_t>(Index(field));
  return i < original_.size() ? original_[i] : db::Value();
}

void UpdateRecord::Set(std::string_view field, db::Value value) {
  size_t i = static_cast<size_t>(Index(field));
  if (fields_[i].type == FieldType::kNested) {
    throw RemoteError("Field '" + std::string(field) + "' is a nested record set");
  }
  values_[i] = std::move(value);
  changed_ = true;
}

// ---- values ------------------------------------------------------------------------------

db::Value ToDbValue(const Variant& v) {
  switch (v.kind()) {
    case VariantKind::kEmpty:
    case VariantKind::kNull:
      return db::Value();
    case VariantKind::kBool:
      return db::Value(v.as_bool());
    case VariantKind::kInt32:
      return db::Value(static_cast<int64_t>(v.as_int()));
    case VariantKind::kDouble:
      return db::Value(v.as_double());
    case VariantKind::kText:
      return db::Value(v.as_text());
    case VariantKind::kDateTime:
      return db::Value(v.as_datetime());
    case VariantKind::kBytes:
      return db::Value(v.as_bytes());
    case VariantKind::kArray:
    case VariantKind::kPacket:
      break;
  }
  throw RemoteError("An array or data packet cannot be a statement parameter");
}

Variant ToVariant(const db::Value& v) {
  switch (v.kind()) {
    case db::ValueKind::kNull:
      return Variant::MakeNull();
    case db::ValueKind::kBool:
      return Variant(v.as_bool());
    case db::ValueKind::kInt:
      if (v.as_int() >= INT32_MIN && v.as_int() <= INT32_MAX) {
        return Variant(static_cast<int32_t>(v.as_int()));
      }
      return Variant(std::to_string(v.as_int()));
    case db::ValueKind::kReal:
      return Variant(v.as_real());
    case db::ValueKind::kDecimal:
      return Variant(v.as_decimal().text);
    case db::ValueKind::kText:
      return Variant(v.as_text());
    case db::ValueKind::kDateTime:
      return Variant(v.as_datetime());
    case db::ValueKind::kBytes:
      return Variant(v.as_bytes());
  }
  return Variant();
}

CommandTimeoutGuard::CommandTimeoutGuard(db::Connection& con, int seconds)
    : con_(con), previous_(con.CommandTimeout()) {
  con_.SetCommandTimeout(seconds);
}

CommandTimeoutGuard::~CommandTimeoutGuard() {
  try {
    con_.SetCommandTimeout(previous_);
  } catch (...) {
    // Restoring a time-out on a connection that went away is not worth an error.
  }
}

// ---- reading -----------------------------------------------------------------------------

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

// Maps a result row onto the fixed fields.
std::vector<db::Value> FixedRow(const std::vector<FixedField>& fixed,
                                const std::vector<int>& column_of, std::vector<db::Value>& row) {
  std::vector<db::Value> out;
  out.reserve(fixed.size());
  for (size_t i = 0; i < fixed.size(); ++i) {
    int c = column_of[i];
    if (c < 0 || row[static_cast<size_t>(c)].is_null()) {
      out.emplace_back();
      continue;
    }
    const db::Value& v = row[static_cast<size_t>(c)];
    std::string text = v.kind() == db::ValueKind::kText ? v.as_text() : v.ToText();
    if (fixed[i].fixed) {
      // The width counts code-page 936 bytes, as workshop clients count a char field.
      const size_t width = common::GbkLength(text);
      if (width < static_cast<size_t>(fixed[i].size))
        text.append(static_cast<size_t>(fixed[i].size) - width, ' ');
    }
    out.emplace_back(std::move(text));
  }
  return out;
}

DataPacket ReadLevel(db::Connection& con, std::string_view statement, const db::Params& params,
                     const std::vector<DetailConfig>& details,
                     const std::vector<FixedField>& fixed_fields, int max_rows, int depth) {
  if (depth > kMaxPacketDepth) throw RemoteError("Nested details are too deep");
  std::string table = StatementTable(statement);

  db::ResultSet rs;
  if (max_rows < 0) {
    rs = con.Query(statement, params);
  } else {
    bool got_columns = false;
    if (max_rows > 0) {
      con.QueryRows(statement, params, [&](const std::vector<db::Column>& cols, const db::Row& r) {
        if (!got_columns) {
          rs.columns = cols;
          got_columns = true;
        }
        rs.rows.push_back(r);
        return static_cast<int>(rs.rows.size()) < max_rows;
      });
    }
    if (!got_columns) {
      // No row came (or none was wanted): the columns still describe the record set.
      db::ResultSet meta = con.Query(statement, params);
      rs.columns = std::move(meta.columns);
    }
  }

  DataPacket packet;
  if (!table.empty()) packet.properties["table"] = table;
  std::vector<int> column_of;
  if (fixed_fields.empty()) {
    packet.fields = FieldsFromColumns(rs.columns, table);
  } else {
    packet.fields = FixedFieldDefs(fixed_fields);
    for (const FixedField& f : fixed_fields) column_of.push_back(rs.ColumnIndex(f.name));
  }
  const size_t plain_count = packet.fields.size();

  packet.rows.resize(rs.rows.size());
  for (size_t i = 0; i < rs.rows.size(); ++i) {
    DataRow& row = packet.rows[i];
    if (fixed_fields.empty()) {
      row.values = std::move(rs.rows[i]);
    } else {
      row.values = FixedRow(fixed_fields, column_of, rs.rows[i]);
    }
  }
  rs.rows.clear();

  if (details.empty()) return packet;

  // Nested record sets: one per detail and master row, parameters from the master row.
  std::vector<std::vector<FieldDef>> detail_fields(details.size());
  std::vector<bool> known(details.size(), false);
  const std::vector<FieldDef> master_fields(
      packet.fields.begin(), packet.fields.begin() + static_cast<std::ptrdiff_t>(plain_count));
  for (DataRow& row : packet.rows) {
    row.details.reserve(details.size());
    for (size_t d = 0; d < details.size(); ++d) {
      db::Params p = DetailParams(details[d], master_fields, row.values);
      DataPacket sub = ReadLevel(con, details[d].statement, p, details[d].details,
                                 details[d].fixed_fields, -1, depth + 1);
      if (!known[d]) {
        detail_fields[d] = sub.fields;
        known[d] = true;
      }
      row.details.push_back(std::move(sub));
    }
  }
  for (size_t d = 0; d < details.size(); ++d) {
    if (!known[d]) {
      // No master row: the detail's fields come from running it with NULL parameters.
      db::Params p;
      for (const std::string& n : StatementParamNames(details[d].statement)) {
        p.push_back({n, db::Value()});
      }
      DataPacket sub = ReadLevel(con, details[d].statement, p, details[d].details,
                                 details[d].fixed_fields, 0, depth + 1);
      detail_fields[d] = std::move(sub.fields);
    }
    FieldDef nested;
    nested.name = details[d].name;
    nested.type = FieldType::kNested;
    nested.nested = std::move(detail_fields[d]);
    packet.fields.push_back(std::move(nested));
  }
  for (DataRow& row : packet.rows) row.values.resize(packet.fields.size());
  return packet;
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

DataPacket ReadRecordSet(db::Connection& con, std::string_view statement, const db::Params& params,
                         const std::vector<DetailConfig>& details,
                         const std::vector<FixedField>& fixed_fields, int max_rows) {
  return ReadLevel(con, statement, params, details, fixed_fields, max_rows, 1);
}

// ---- Provider ----------------------------------------------------------------------------

Provider::Provider(ProviderConfig config)
    : Provider(std::make_shared<const ProviderConfig>(std::move(config))) {}

Provider::Provider(std::shared_ptr<const ProviderConfig> config)
    : shared_(std::move(config)), config_(*shared_), statement_(config_.statement) {}

db::Params Provider::BindParams(std::string_view statement,
                                const std::vector<RequestParam>& request) const {
  db::Params params;
  for (const std::string& n : StatementParamNames(statement)) {
    db::Param p{n, db::Value()};
    bool found = false;
    for (const RequestParam& r : request) {
      if (common::EqualsIgnoreCase(r.name, n)) {
        p.value = ToDbValue(r.value);
        found = true;
        break;
      }
    }
    if (!found) {
      for (const ParamDef& d : config_.params) {
        if (common::EqualsIgnoreCase(d.name, n)) {
          p.value = d.value;
          break;
        }
      }
    }
    params.push_back(std::move(p));
  }
  return params;
}

std::vector<RequestParam> Provider::ParamDescriptions() const {
  std::vector<RequestParam> out;
  for (const ParamDef& d : config_.params) {
    RequestParam p;
    p.name = d.name;
    p.value = ToVariant(d.value);
    p.field_type = static_cast<int>(d.type);
    out.push_back(std::move(p));
  }
  return out;
}

GetRecordsResult Provider::Fetch(db::Connection& con, const GetRecordsRequest& request) {
  if (!common::TrimView(request.command_text).empty()) statement_ = request.command_text;
  if (common::TrimView(statement_).empty()) {
    throw RemoteError("Provider " + config_.name +
                      " has no statement to run: send one with "
                      "the request");
  }
  CommandTimeoutGuard timeout(con, config_.command_timeout_s);
  GetRecordsResult result;
  result.packet = ReadRecordSet(con, statement_, BindParams(statement_, request.params),
                                config_.details, config_.fixed_fields, request.count);
  result.records_out = static_cast<int>(result.packet.rows.size());
  result.owner_data = request.owner_data;
  return result;
}

}  // namespace remote::provider
