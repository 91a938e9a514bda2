// Provider configuration, parameter binding and fetches.
#include "remote/provider/provider.h"

#include "common/text_util.h"
#include "remote/provider/record_set.h"
#include "remote/provider/sql_text.h"

namespace remote::provider {

// ---- UpdateRecord ------------------------------------------------------------------------

int UpdateRecord::Index(std::string_view field) const {
  // The search is linear and case-insensitive and returns the first match. If two fields share a
  // name, the later one cannot be reached by name.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (common::EqualsIgnoreCase(fields_[i].name, field)) return static_cast<int>(i);
  }
  throw RemoteError("Field '" + std::string(field) + "' not found");
}

const db::Value& UpdateRecord::Get(std::string_view field) const {
  // This relies on values_ being at least as long as fields_, because Index only searches the
  // field list.
  return values_[static_cast<size_t>(Index(field))];
}

db::Value UpdateRecord::Original(std::string_view field) const {
  size_t i = static_cast<size_t>(Index(field));
  // original_ may be shorter or empty, as for inserts. A missing entry yields NULL instead of an
  // index past its end.
  return i < original_.size() ? original_[i] : db::Value();
}

void UpdateRecord::Set(std::string_view field, db::Value value) {
  size_t i = static_cast<size_t>(Index(field));
  // Nested fields carry detail record sets, not scalar values, so the hook cannot overwrite them.
  if (fields_[i].type == FieldType::kNested) {
    throw RemoteError("Field '" + std::string(field) + "' is a nested record set");
  }
  values_[i] = std::move(value);
  // changed_ is set even when the new value equals the old one.
  changed_ = true;
}

// ---- values ------------------------------------------------------------------------------

db::Value ToDbValue(const Variant& v) {
  // Empty and Null both become a NULL database value. Int32 is widened and stored through the
  // int64_t constructor.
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
  // Only the array and packet kinds reach this line, because they break out of the switch.
  throw RemoteError("An array or data packet cannot be a statement parameter");
}

Variant ToVariant(const db::Value& v) {
  switch (v.kind()) {
    case db::ValueKind::kNull:
      return Variant::MakeNull();
    case db::ValueKind::kBool:
      return Variant(v.as_bool());
    case db::ValueKind::kInt:
      // Integers outside the int32 range travel as decimal text. For example, 3000000000 comes
      // back as the string "3000000000" rather than a wrapped int32.
      if (v.as_int() >= INT32_MIN && v.as_int() <= INT32_MAX) {
        return Variant(static_cast<int32_t>(v.as_int()));
      }
      return Variant(std::to_string(v.as_int()));
    case db::ValueKind::kReal:
      return Variant(v.as_real());
    case db::ValueKind::kDecimal:
      // Decimals are passed as their text form, not converted to double.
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
    // The error is swallowed because a destructor that throws during stack unwinding terminates
    // the program.
    con_.SetCommandTimeout(previous_);
  } catch (...) {
    // Restoring a time-out on a connection that went away is not worth an error.
  }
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
    // Example: for ":id" with a request value 5 and a default 1, the request's 5 is bound. With no
    // request entry and no ParamDef named id, p keeps this initial NULL.
    db::Param p{n, db::Value()};
    bool found = false;
    for (const RequestParam& r : request) {
      if (common::EqualsIgnoreCase(r.name, n)) {
        // The first matching request entry wins, and later duplicates are ignored. ToDbValue
        // throws for arrays and packets, which fails the whole bind.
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
    // The declared type is sent as its integer enum value.
    p.field_type = static_cast<int>(d.type);
    out.push_back(std::move(p));
  }
  return out;
}

const std::string& Provider::StatementFor(const GetRecordsRequest& request) {
  // A whitespace-only command text does not replace the statement.
  if (!common::TrimView(request.command_text).empty()) statement_ = request.command_text;
  if (common::TrimView(statement_).empty()) {
    throw RemoteError("Provider " + config_.name +
                      " has no statement to run: send one with "
                      "the request");
  }
  return statement_;
}

GetRecordsResult Provider::Fetch(db::Connection& con, const GetRecordsRequest& request) {
  const std::string& statement = StatementFor(request);
  // The guard lives until the function returns, so the time-out covers ReadRecordSet and is
  // restored even when it throws.
  CommandTimeoutGuard timeout(con, config_.command_timeout_s);
  GetRecordsResult result;
  result.packet = ReadRecordSet(con, statement, BindParams(statement, request.params),
                                config_.details, config_.fixed_fields, request.count);
  // The record count is taken from the rows of the packet actually built.
  result.records_out = static_cast<int>(result.packet.rows.size());
  result.owner_data = request.owner_data;
  return result;
}

GetRecordsResult Provider::FetchEncoded(db::Connection& con, const GetRecordsRequest& request,
                                        std::vector<uint8_t>& packet_out) {
  const std::string& statement = StatementFor(request);
  CommandTimeoutGuard timeout(con, config_.command_timeout_s);
  GetRecordsResult result;
  // The count comes from EncodeRecordSet's return value, since result.packet stays empty here.
  result.records_out = static_cast<int>(
      EncodeRecordSet(con, statement, BindParams(statement, request.params), config_.details,
                      config_.fixed_fields, request.count, packet_out));
  result.owner_data = request.owner_data;
  return result;
}

}  // namespace remote::provider
