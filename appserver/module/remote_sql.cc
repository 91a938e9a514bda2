#include "appserver/module/remote_sql.h"

#include <exception>

#include "appserver/module/procedure_operations.h"
#include "common/daily_log.h"
#include "remote/data_packet_codec.h"

namespace appserver {

namespace {

constexpr std::string_view kSqlErrorPrefix = "执行SQL语句出错：";

// The batch inside `data`: the packet itself, or one decoded from bytes into `decoded`.
const remote::DataPacket& BatchOf(const remote::Variant& data, remote::DataPacket& decoded) {
  switch (data.kind()) {
    case remote::VariantKind::kPacket:
      return data.as_packet();
    case remote::VariantKind::kBytes: {
      const db::Bytes& b = data.as_bytes();
      decoded = remote::DecodePacket(b.data(), b.size());
      return decoded;
    }
    default:
      break;
  }
  throw remote::PacketError("ExeSql expects a data packet with the field sql");
}

}  // namespace

remote::Variant ExcSql(ModuleState& state, const std::string& sql) {
  try {
    std::vector<db::ProcParam> params{
        {"@as_sql", db::Direction::kIn, "varchar", 6000, db::Value(sql)},
        {"@ret_val", db::Direction::kInOut, "varchar", 1, db::Value()}};
    auto it = state.last_outputs.find("ExcSql");
    if (it != state.last_outputs.end()) params[1].value = it->second;
    state.Con().CallProcedure("psExcSql", params);
    const db::Value result = params[1].value;
    state.last_outputs["ExcSql"] = result;
    if (result.ToText() == "0") common::WriteLedgerwellLog(std::string(kSqlErrorPrefix) + sql);
    return ToVariant(result);
  } catch (const std::exception& e) {
    common::WriteLedgerwellLog(std::string(kSqlErrorPrefix) + e.what() + " SQL：" + sql);
    return remote::Variant("0");
  }
}

remote::Variant ExeSql(ModuleState& state, const remote::Variant& data) {
  remote::DataPacket decoded;
  const remote::DataPacket& batch = BatchOf(data, decoded);
  const size_t count = batch.rows.size();
  const int sql_field = batch.FieldIndex("sql");
  db::Connection& con = state.Con();
  con.Begin();
  for (size_t i = 0; i < count; ++i) {
    std::string converted;
    std::string_view sql;
    try {
      if (sql_field < 0) throw db::Error("field 'sql' not found in the batch");
      const db::Value& v = batch.rows[i].values.at(static_cast<size_t>(sql_field));
      if (v.kind() == db::ValueKind::kText) {
        sql = v.as_text();
      } else {
        converted = v.ToText();
        sql = converted;
      }
      con.Execute(sql);
    } catch (const std::exception& e) {
      try {
        if (con.InTransaction()) con.Rollback();
      } catch (const std::exception&) {
        // The connection already ended the transaction.
      }
      common::WriteLedgerwellLog(std::string(kSqlErrorPrefix) + e.what() + " SQL：" +
                                 std::string(sql));
      return remote::Variant("0");
    }
  }
  con.Commit();
  return remote::Variant("1");
}

}  // namespace appserver
