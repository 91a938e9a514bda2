/*
 * Serves the two remote SQL calls. ExcSql passes one statement to the psExcSql procedure, starts
 * @ret_val from this module's previous answer, and logs a "0" answer. ExeSql accepts a batch as a
 * packet or as encoded bytes and first scans whether every statement only reads. It opens a
 * WriteScope only when a statement may write, then runs all statements through ExecuteEach. The
 * whole batch commits or rolls back, and Answer returns "1" or "0" and counts batches and
 * statements in metrics.
 */
#include "appserver/module/remote_sql.h"

#include <exception>
#include <optional>

#include "appserver/module/procedure_operations.h"
#include "common/daily_log.h"
#include "common/metrics/metrics.h"
#include "database/dialect/read_only.h"
#include "remote/data_packet_codec.h"

namespace appserver {

namespace {

constexpr std::string_view kSqlErrorPrefix = "执行SQL语句出错：";

// The batch inside `data`: the packet itself, or one decoded from bytes into `decoded`.
const remote::DataPacket& BatchOf(const remote::Variant& data, remote::DataPacket& decoded) {
  // The decoded packet lives in the caller's variable so the returned reference outlives this
  // call; for kPacket the reference points into data itself.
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
  // Every other variant kind is rejected here, before any statement runs.
  throw remote::PacketError("ExeSql expects a data packet with the field sql");
}

// ExeSql's answer, counted: batches by answer ("0": rolled back) and their statements.
remote::Variant Answer(const char* answer, size_t statements) {
  // Function-local statics: the counters are registered on first use and only incremented
  // afterwards.
  static const char* kHelp =
      "ExeSql batches answered, by answer (\"1\" committed, \"0\" rolled back).";
  static prometheus::Counter& committed =
      metrics::GetCounter("ledgerwell_exesql_batches_total", kHelp, {{"answer", "1"}});
  static prometheus::Counter& rolled_back =
      metrics::GetCounter("ledgerwell_exesql_batches_total", kHelp, {{"answer", "0"}});
  static prometheus::Counter& statement_count = metrics::GetCounter(
      "ledgerwell_exesql_statements_total", "Statements in the ExeSql batches answered.");
  (answer[0] == '1' ? committed : rolled_back).Increment();
  statement_count.Increment(static_cast<double>(statements));
  return remote::Variant(answer);
}

}  // namespace

remote::Variant ExcSql(ModuleState& state, const std::string& sql) {
  try {
    std::vector<db::ProcParam> params{
        {"@as_sql", db::Direction::kIn, "varchar", 6000, db::Value(sql)},
        {"@ret_val", db::Direction::kInOut, "varchar", 1, db::Value()}};
    // The in-out @ret_val starts from the last value this module state received, or stays empty on
    // the first call.
    auto it = state.last_outputs.find("ExcSql");
    if (it != state.last_outputs.end()) params[1].value = it->second;
    state.Con().CallProcedure("psExcSql", params);
    const db::Value result = params[1].value;
    // Stored before the "0" check, so the next call starts from it whatever the answer was.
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
  // -1 when the field is missing; reads_only then starts false, and the lambda raises the error on
  // first use.
  const int sql_field = batch.FieldIndex("sql");
  db::Connection& con = state.Con();
  // The statement of record i as text; `converted` holds it when the field is no text.
  auto statement = [&](size_t i, std::string& converted) -> std::string_view {
    if (sql_field < 0) throw db::Error("field 'sql' not found in the batch");
    const db::Value& v = batch.rows[i].values.at(static_cast<size_t>(sql_field));
    if (v.kind() == db::ValueKind::kText) return v.as_text();
    converted = v.ToText();
    return converted;
  };
  // A batch that only reads needs no transaction, and must not hold the write lock while its
  // reads run.
  bool reads_only = sql_field >= 0;
  for (size_t i = 0; i < count && reads_only; ++i) {
    std::string converted;
    try {
      // The scan stops at the first statement not known to only read; a conversion error also
      // marks the batch as writing, and the run below reports it.
      reads_only = db::tsql::IsReadOnlyText(statement(i, converted));
    } catch (const std::exception&) {
      reads_only = false;  // the loop below reports it
    }
  }
  std::optional<db::WriteScope> scope;
  // The scope opens before any statement runs, so a failure to begin reaches the client with
  // nothing executed.
  if (!reads_only) scope.emplace(con, db::WriteScope::Mode::kOwn);
  // The statement the log names: the failing one, or the commit.
  std::string converted;
  std::string_view sql;
  try {
    con.ExecuteEach(count, statement);
    // Set before Commit so that a failing commit is logged with the commit text.
    sql = "COMMIT TRANSACTION";
    if (scope) scope->Commit();
  } catch (const db::BatchError& e) {
    if (scope) scope->Rollback();
    try {
      // BatchError gives the failing statement's index, so the log names that statement, or shows
      // empty SQL if it cannot be read back.
      sql = statement(e.index(), converted);
    } catch (const std::exception&) {
      sql = {};
    }
    common::WriteLedgerwellLog(std::string(kSqlErrorPrefix) + e.what() + " SQL：" +
                               std::string(sql));
    return Answer("0", count);
  } catch (const std::exception& e) {
    if (scope) scope->Rollback();
    common::WriteLedgerwellLog(std::string(kSqlErrorPrefix) + e.what() + " SQL：" +
                               std::string(sql));
    return Answer("0", count);
  }
  return Answer("1", count);
}

}  // namespace appserver
