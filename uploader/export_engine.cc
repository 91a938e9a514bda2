#include "uploader/export_engine.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "common/process.h"
#include "common/text_util.h"
#include "remote/client/dataset.h"
#include "uploader/export_engine_sender.h"
#include "uploader/export_rules.h"
#include "uploader/table_catalogue.h"

namespace uploader {

namespace {

constexpr std::string_view kCatalogueError = "字段检索出错！！！！    ";
constexpr std::string_view kRowsError = "数据检索出错！！！！    ";
constexpr std::string_view kRemoteError = "远程执行出错！！！！    ";
constexpr std::string_view kStopped = "服务停止，上传在本批语句之后中止    ";

struct CopiedColumn {
  std::string name;  // trimmed, as the catalogue spells it
  std::string type;  // upper case
  bool is_fwzh = false;
};

using SteadyClock = std::chrono::steady_clock;

double Since(SteadyClock::time_point t0) {
  return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

// The statement container: a batch in the layout of the central t_sql, sent to "exesql"
// through a BatchSender, so that the next batch is built while the centre runs this one.
class StatementBatch {
 public:
  enum class Outcome { kOk, kFailed, kStopped };

  StatementBatch(const ExportContext& ctx, TableReport& report)
      : ctx_(ctx), report_(report), sender_(*ctx.central) {
    const auto began = SteadyClock::now();
    remote::ClientDataset container(ctx.central->AppServer(), "tmp_dsp");
    container.SetCommandText(" select * from t_sql where 1<>1");
    container.Open();
    fields_ = container.fields();
    sql_field_ = container.FieldIndex("sql");
    if (sql_field_ < 0) throw remote::RemoteError("the central t_sql has no column sql");
    Reset();
    open_seconds_ = Since(began);
  }

  size_t size() const { return packet_.rows.size(); }

  void Append(std::string statement) {
    remote::DataRow row;
    row.state = remote::RowState::kUnchanged;
    row.values.resize(fields_.size());
    row.values[static_cast<size_t>(sql_field_)] = db::Value(std::move(statement));
    packet_.rows.push_back(std::move(row));
  }

  // Sends the batch once the centre has answered the one before: kFailed (logged) when that
  // one was rolled back, kStopped when a stop request came after a full batch's answer; this
  // batch is then not sent.
  Outcome Send() {
    const Outcome previous = CollectAnswer();
    if (previous != Outcome::kOk) return previous;
    in_flight_full_ = size() >= ctx_.batch_limit;
    report_.statements += static_cast<long long>(size());
    sender_.Start(std::move(packet_));
    Reset();
    return Outcome::kOk;
  }

  // Waits for the answer to the batch in flight.
  Outcome Finish() { return CollectAnswer(); }

  // The same while another error is on its way: an error of the call itself is dropped.
  Outcome FinishQuietly() {
    try {
      return CollectAnswer();
    } catch (const std::exception&) {
      return Outcome::kOk;
    }
  }

  // Seconds spent waiting for the centre (the container's opening and the answers), and the
  // seconds batches were in flight.
  double wait_seconds() const { return open_seconds_ + sender_.wait_seconds(); }
  double central_seconds() const { return sender_.central_seconds(); }

 private:
  Outcome CollectAnswer() {
    const BatchSender::Answer answer = sender_.Collect();
    if (answer == BatchSender::Answer::kNone) return Outcome::kOk;
    ++report_.batches;
    if (answer == BatchSender::Answer::kRolledBack) {
      ctx_.log(kRemoteError);
      return Outcome::kFailed;
    }
    if (in_flight_full_ && ctx_.stop && ctx_.stop->load()) return Outcome::kStopped;
    return Outcome::kOk;
  }

  void Reset() {
    packet_ = remote::DataPacket{};
    packet_.fields = fields_;
    packet_.rows.reserve(ctx_.batch_limit);
  }

  const ExportContext& ctx_;
  TableReport& report_;
  std::vector<remote::FieldDef> fields_;
  int sql_field_ = -1;
  remote::DataPacket packet_;
  bool in_flight_full_ = false;  // the batch in flight reached the batch limit
  double open_seconds_ = 0;
  BatchSender sender_;  // last: its destructor waits for the batch in flight
};

std::string ColumnCatalogueQuery(const std::string& table) {
  return " SELECT a.name as colName,b.name as colType FROM syscolumns a left join systypes b on "
         "a.xtype=b.xusertype  inner join sysobjects d on a.id=d.id  and  d.xtype='U' and  "
         "d.name<>'dtproperties' where  b.name<>'image' and d.name='" +
         QuoteSql(table) + "' order by a.colorder asc ";
}

bool Export(const ExportContext& ctx, TableReport& report, const std::string& table,
            const TableRules& rules, const std::string& filter, const std::string& upload_number,
            const std::string& fwzh, const std::string& fc) {
  const auto began = SteadyClock::now();
  const std::string upper = common::ToUpperAscii(table);
  if (ctx.stop && ctx.stop->load()) {
    ctx.log(kStopped);
    return false;
  }

  // 1-2. Columns.
  db::ResultSet catalogue;
  try {
    catalogue = ctx.local->Query(ColumnCatalogueQuery(table));
  } catch (const std::exception&) {
    ctx.log(kCatalogueError);
    return false;
  }
  const int name_at = catalogue.ColumnIndex("colName");
  const int type_at = catalogue.ColumnIndex("colType");
  bool has_fwzh = false, has_fc = false;
  std::vector<CopiedColumn> columns;
  std::string column_list;
  for (const db::Row& r : catalogue.rows) {
    const std::string name = common::Trim(r.at(static_cast<size_t>(name_at)).ToText());
    const std::string name_upper = common::ToUpperAscii(name);
    if (name_upper == "FWZH") has_fwzh = true;
    if (name_upper == "FC") has_fc = true;
    if (!IsCopiedColumn(upper, name)) continue;
    std::string type = type_at >= 0 ? r.at(static_cast<size_t>(type_at)).ToText() : std::string();
    columns.push_back({name, common::ToUpperAscii(common::Trim(type)), name_upper == "FWZH"});
    if (!column_list.empty()) column_list += ",";
    column_list += name;
  }

  // 3. Row query.
  std::string station;
  if (has_fwzh) station += " and fwzh = '" + QuoteSql(fwzh) + "' ";
  if (has_fc) station += " and fc = '" + QuoteSql(fc) + "' ";
  const MasterRule& master = rules.master;
  const bool detail = master.IsDetail();
  std::string query = " select " + column_list;
  if (detail) {
    query += master.part + station + ") ";
  } else {
    query += " from " + table + " where 1=1 " + filter;
  }
  if (has_fwzh) query += " and fwzh='" + QuoteSql(fwzh) + "' ";
  if (has_fc) query += " and fc='" + QuoteSql(fc) + "' ";
  query += detail ? master.order_text : " ";

  const DeleteRule& delete_rule = rules.del;
  const bool is_opinion = rules.handling == Handling::kOpinion;
  // A station-wide delete is made once per call: before the first row, or alone when the
  // station has no rows left, so that rows it removed go centrally as well.
  const bool replace_station = rules.handling == Handling::kReplaceStation;
  auto station_delete = [&] {
    return MakeDelete(delete_rule, upload_number, [&](std::string_view) { return fc; });
  };
  const std::string insert_head = " insert into " + table + "(" + column_list + ") values(";

  // 5-7. Rows into statements, statements into batches.
  std::optional<StatementBatch> batch;
  // Where the time goes: reading (the catalogue, stepping the row query), building statements
  // (inside the row sink, less its waits for the centre), waiting for the centre.
  auto mark = SteadyClock::now();  // the end of the last stretch counted
  report.read_seconds += std::chrono::duration<double>(mark - began).count();
  double sink_seconds = 0, sink_waits = 0;
  struct SinkStretch {
    SteadyClock::time_point& mark;
    double& seconds;
    double& waits;
    const std::optional<StatementBatch>& batch;
    SteadyClock::time_point entered = SteadyClock::now();
    ~SinkStretch() {
      mark = SteadyClock::now();
      seconds += std::chrono::duration<double>(mark - entered).count();
      waits = batch ? batch->wait_seconds() : 0;
    }
  };
  struct Settle {
    TableReport& report;
    double& sink_seconds;
    double& sink_waits;
    const std::optional<StatementBatch>& batch;
    ~Settle() {
      report.build_seconds = sink_seconds - sink_waits;
      if (batch) {
        report.wait_seconds = batch->wait_seconds();
        report.central_seconds = batch->central_seconds();
      }
    }
  } settle{report, sink_seconds, sink_waits, batch};
  std::vector<int> row_index;  // per copied column, its index in the row
  bool query_started = false, failed = false, stopped = false;
  std::string previous_key;
  bool first_row = true;
  auto value_of = [&](const db::Row& row, const std::vector<db::Column>& cols,
                      std::string_view name) {
    for (size_t i = 0; i < cols.size(); ++i) {
      if (common::EqualsIgnoreCase(cols[i].name, name)) return row[i].ToText();
    }
    throw db::Error("column " + std::string(name) + " not found in the rows of " + table);
  };
  auto sink = [&](const std::vector<db::Column>& cols, const db::Row& row) -> bool {
    const SinkStretch stretch{mark, sink_seconds, sink_waits, batch};
    report.read_seconds += std::chrono::duration<double>(stretch.entered - mark).count();
    if (!query_started) {
      query_started = true;
      batch.emplace(ctx, report);
      for (const CopiedColumn& c : columns) {
        int at = -1;
        for (size_t i = 0; i < cols.size(); ++i) {
          if (common::EqualsIgnoreCase(cols[i].name, c.name)) at = static_cast<int>(i);
        }
        if (at < 0) throw db::Error("column " + c.name + " not found in the rows of " + table);
        row_index.push_back(at);
      }
    }
    ++report.rows;
    auto text_of = [&](std::string_view name) { return value_of(row, cols, name); };

    // Delete of the central copy.
    std::optional<std::string> del;
    if (replace_station) {
      if (first_row) del = station_delete();
    } else if (detail) {
      std::string key = text_of(master.key);
      if (first_row || key != previous_key) {
        previous_key = std::move(key);
        if (delete_rule.opening) del = MakeDelete(delete_rule, upload_number, text_of);
      }
    } else if (delete_rule.opening && !is_opinion) {
      del = MakeDelete(delete_rule, upload_number, text_of);
    }
    first_row = false;
    if (del) batch->Append(std::move(*del));

    // Insert of the local values.
    std::string insert = insert_head;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].is_fwzh) {
        insert += " '" + QuoteSql(upload_number) + "',";
      } else {
        insert += InsertValueText(row[static_cast<size_t>(row_index[i])], columns[i].type);
      }
    }
    if (!columns.empty()) insert.pop_back();
    insert += ")";
    if (is_opinion) {
      batch->Append(ConditionalKhyj(upload_number, text_of("fc"), text_of("yjdh"), insert));
    } else {
      batch->Append(std::move(insert));
    }

    if (batch->size() >= ctx.batch_limit) {
      switch (batch->Send()) {
        case StatementBatch::Outcome::kOk:
          break;
        case StatementBatch::Outcome::kFailed:
          failed = true;
          return false;
        case StatementBatch::Outcome::kStopped:
          stopped = true;
          return false;
      }
    }
    return true;
  };

  // The row query's own failure is told apart from failures while sending.
  try {
    ctx.local->QueryRows(query, {}, sink);
    report.read_seconds += Since(mark);
  } catch (...) {
    // The batch still in flight is answered first: when the centre rolled it back, that is
    // the failure (sent one by one, the rows after it would not have been read).
    if (batch && batch->FinishQuietly() == StatementBatch::Outcome::kFailed) return false;
    try {
      throw;
    } catch (const db::Error& e) {
      if (!query_started) {
        ctx.log(kRowsError);
        return false;
      }
      ctx.log(e.what());
      return false;
    }
  }
  auto ends_stopped = [&] {
    ctx.log(kStopped);
    return false;
  };
  if (failed) return false;
  if (stopped) return ends_stopped();
  if (replace_station && !query_started) {
    batch.emplace(ctx, report);
    batch->Append(station_delete());
  }
  if (batch) {
    // The last, partial batch after the answer to the one in flight; then its own answer.
    StatementBatch::Outcome outcome = StatementBatch::Outcome::kOk;
    if (batch->size() > 0) outcome = batch->Send();
    if (outcome == StatementBatch::Outcome::kOk) outcome = batch->Finish();
    if (outcome == StatementBatch::Outcome::kFailed) return false;
    if (outcome == StatementBatch::Outcome::kStopped) return ends_stopped();
  }
  common::TrimWorkingSet();
  return true;
}

// One call with its report, whatever happens.
bool Run(const ExportContext& ctx, const std::string& table, const std::string& display,
         const TableRules& rules, const std::string& filter, const std::string& upload_number,
         const std::string& fwzh, const std::string& fc) {
  TableReport report;
  report.table = table;
  report.display = display;
  if (ctx.on_table_start) ctx.on_table_start(table, display);
  const auto began = std::chrono::steady_clock::now();
  try {
    report.ok = Export(ctx, report, table, rules, filter, upload_number, fwzh, fc);
  } catch (const std::exception& e) {
    ctx.log(e.what());
    report.ok = false;
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (ctx.on_table) ctx.on_table(report);
  return report.ok;
}

}  // namespace

void TimeSplit::Add(const TableReport& table) {
  read_seconds += table.read_seconds;
  build_seconds += table.build_seconds;
  wait_seconds += table.wait_seconds;
  central_seconds += table.central_seconds;
}

std::string TimeSplit::Describe() const {
  char text[200];
  std::snprintf(text, sizeof text,
                "time split: read %.3f s, build %.3f s, waiting for the centre %.3f s (batches at "
                "the centre %.3f s)",
                read_seconds, build_seconds, wait_seconds, central_seconds);
  return text;
}

bool ExportTable(const ExportContext& ctx, const std::string& table, const std::string& display,
                 const std::string& filter, const std::string& upload_number,
                 const std::string& fwzh, const std::string& fc) {
  const CatalogueStep* step = TableStepOf(table, display);
  return Run(ctx, table, display, step ? step->rules : TableRules{}, filter, upload_number, fwzh,
             fc);
}

bool ExportTable(const ExportContext& ctx, const CatalogueStep& step, const std::string& filter,
                 const std::string& upload_number, const std::string& fwzh, const std::string& fc) {
  return Run(ctx, step.table, step.display, step.rules, filter, upload_number, fwzh, fc);
}

}  // namespace uploader
