/*
 * Carries out one upload run over the stations of the local database. Execute builds the remote
 * connections and calls Body, and it turns an EndRun or a std::exception into
 * RunSummary::ended_by; both remote connections are closed on each path out of Body. Body opens
 * the local database, with a fallback connection string, and lists the stations. For each station
 * it calls ReportToAfterSales and then UploadStation, which works out the upload number and time
 * window and hands them to RunCatalogue. interval_ and time_split_ carry over from one station to
 * the next.
 */
#include "uploader/upload_run.h"

#include <climits>
#include <cmath>
#include <exception>

#include "common/clock.h"
#include "common/process.h"
#include "common/text_util.h"
#include "database/connection.h"
#include "remote/client/connection.h"
#include "remote/client/dataset.h"
#include "uploader/central_hosts.h"
#include "uploader/export_rules.h"
#include "uploader/table_catalogue.h"
#include "uploader/time_text.h"
#include "uploader/upload_settings.h"

namespace uploader {

namespace {

// These log texts also become ended_by or a station's note, so the log and the summary agree.
constexpr std::string_view kLocalFailed = "数据库连接失败!!！    ";
constexpr std::string_view kAfterSalesFailed = "厂牌售后连接出错！！    ";
constexpr std::string_view kNoAddress = "售后IP为空！！停止上传";
constexpr std::string_view kRepairUnreachable = "远程维修服务器连接不上！！停止上传";
constexpr std::string_view kAfterSalesUnreachable = "远程售后服务器连接不上！！停止上传";

// Ends the run at once (the station list row with an empty fwzh, a lost connection).
struct EndRun {
  // Becomes RunSummary::ended_by; Execute catches EndRun apart from std::exception.
  std::string why;
};

// A native date-time is used as it is, and any other non-NULL value is read as text through
// ParseDateTime. For NULL or unreadable text, ok is false and the returned default LocalTime must
// not be used.
common::LocalTime ValueAsTime(const db::Value& v, bool& ok) {
  ok = true;
  if (v.kind() == db::ValueKind::kDateTime) return v.as_datetime();
  if (!v.is_null()) {
    if (auto t = ParseDateTime(v.ToText())) return *t;
  }
  ok = false;
  return {};
}

remote::ConnectionOptions RemoteOptions(const char* prog_id, const char* clsid, int timeout_ms) {
  remote::ConnectionOptions o;
  o.server_name = prog_id;
  o.server_guid = clsid;
  o.connect_timeout_ms = timeout_ms;
  // The handshake timeout is at least 30 s: a 5000 ms connect timeout gives a 30000 ms handshake.
  o.handshake_timeout_ms = std::max(timeout_ms, 30000);
  return o;
}

// The first column named `name` of the dataset's current row, as a value (NULL when the
// dataset is empty).
db::Value First(remote::ClientDataset& ds, std::string_view name) {
  if (ds.IsEmpty()) return db::Value();
  // Moves to the first row, so the read takes row one even after earlier navigation.
  ds.First();
  return ds.Get(name);
}

}  // namespace

std::optional<int> IntervalMinutesOf(const db::Value& v) {
  long long minutes = 0;
  switch (v.kind()) {
    case db::ValueKind::kNull:
      // NULL counts as 0; the caller then replaces 0 with the default interval.
      return 0;
    case db::ValueKind::kInt:
      minutes = v.as_int();
      break;
    case db::ValueKind::kReal:
      // Reals must be whole and within int range. The negated comparison also rejects NaN, since
      // every comparison with NaN is false.
      if (!(v.as_real() >= 0 && v.as_real() <= INT_MAX) || v.as_real() != std::floor(v.as_real()))
        return std::nullopt;
      minutes = static_cast<long long>(v.as_real());
      break;
    default: {
      // Text or a decimal: "15", also "15.00", but not "15.5".
      std::string text = common::Trim(v.ToText());
      // "15.00" is cut to "15"; "15.5" fails because a non-zero digit follows the dot.
      if (const size_t dot = text.find('.'); dot != std::string::npos) {
        if (text.find_first_not_of('0', dot + 1) != std::string::npos) return std::nullopt;
        text.resize(dot);
      }
      if (!common::ParseInt(text, minutes)) return std::nullopt;
    }
  }
  // Shared range check for the int and text paths: "-5" or 3000000000 gives nullopt.
  if (minutes < 0 || minutes > INT_MAX) return std::nullopt;
  return static_cast<int>(minutes);
}

bool RunSummary::AllCompleted() const {
  // A run that stopped early is never all completed, even if each listed station completed; an
  // empty list walked to the end is.
  if (!ran_to_end) return false;
  for (const StationReport& s : stations) {
    if (!s.completed) return false;
  }
  return true;
}

// Owns the connections of one Execute. The RemoteServer wrappers are built from repair and
// after_sales in the constructor, which relies on those two being declared first, since members
// are initialised in declaration order.
struct UploadRun::Objects {
  std::unique_ptr<db::Connection> local;
  remote::Connection repair;
  remote::Connection after_sales;
  std::unique_ptr<RemoteServer> repair_server;
  std::unique_ptr<RemoteServer> after_sales_server;

  explicit Objects(int timeout_ms)
      : repair(RemoteOptions(kRepairProgId, kRepairClsid, timeout_ms)),
        after_sales(RemoteOptions(kAfterSalesProgId, kAfterSalesClsid, timeout_ms)),
        repair_server(RemoteServerOf(repair)),
        after_sales_server(RemoteServerOf(after_sales)) {}

  remote::ClientDataset AfterSalesData() {
    // A fresh dataset on the after-sales application server each time; callers set the command
    // text and open it themselves.
    return remote::ClientDataset(after_sales_server->AppServer(), "tmp_dsp");
  }
};

UploadRun::UploadRun(RunOptions options) : o_(std::move(options)) {}
UploadRun::~UploadRun() = default;

RunSummary UploadRun::Execute() {
  RunSummary summary;
  for (RunObserver* ob : o_.observers) ob->OnRunStart();
  try {
    o_.log("进入线程    ");
    common::TrimWorkingSet();
    // Built inside the try, so a failure while creating the connections also lands in ended_by.
    Objects objects(o_.connect_timeout_ms);
    o_.log("初始化完成    ");
    try {
      Body(objects, summary);
    } catch (...) {
      // Closes both connections before the exception travels on to the handlers below.
      objects.repair.Close();
      objects.after_sales.Close();
      throw;
    }
    objects.repair.Close();
    objects.after_sales.Close();
  } catch (const EndRun& e) {
    summary.ended_by = e.why;
  } catch (const std::exception& e) {
    // An unguarded step failed: the run ends without a log line.
    summary.ended_by = e.what();
  }
  // Timing is copied even when the run ended early, and it is logged only when at least one
  // station report exists.
  summary.time_split = time_split_;
  if (!summary.stations.empty()) o_.log(summary.time_split.Describe());
  for (RunObserver* ob : o_.observers) ob->OnRunEnd(summary);
  return summary;
}

void UploadRun::Body(Objects& o, RunSummary& summary) {
  try {
    // Only a db::Error moves on to the fallback string. A failure there logs the database's
    // message and ends the run.
    o.local = db::Connection::Open(o_.connection_string);
  } catch (const db::Error&) {
    try {
      o.local = db::Connection::Open(o_.fallback_connection_string);
    } catch (const db::Error& e) {
      o_.log(kLocalFailed);
      o_.log(e.what());  // the database's own reason
      throw EndRun{std::string(kLocalFailed)};
    }
  }
  // Stations come highest number first, branches ascending, without the two reserved numbers;
  // UploadStation queries the renumbering columns again for each station.
  db::ResultSet stations = o.local->Query(
      "select distinct fwzh,fc,newfwzh,oldfwzh,fwzhtzrq,getdate() as rq from T_fwzxx where "
      "fwzh<>'000000' and fwzh<>'999999' order by fwzh desc,fc asc ");
  const int fwzh_at = stations.ColumnIndex("fwzh");
  const int fc_at = stations.ColumnIndex("fc");
  for (RunObserver* ob : o_.observers) ob->OnStationList(stations.rows.size());
  for (const db::Row& row : stations.rows) {
    // Here the stop flag is checked only between stations; inside a station it travels in the
    // export context.
    if (o_.stop && o_.stop->load()) throw EndRun{"stopped"};
    const std::string fwzh = row.at(static_cast<size_t>(fwzh_at)).ToText();
    const std::string fc = row.at(static_cast<size_t>(fc_at)).ToText();
    // An empty station number ends the whole run, not just that station.
    if (fwzh.empty()) throw EndRun{"a station without number"};
    // After-sales is opened on first need; with spreading on, this station's number picks the host
    // order. A failure asks the shell for a restart and ends the run.
    if (!o.after_sales.is_open() &&
        !OpenRemote(o.after_sales, o_.after_sales_port, o_.address_list, fwzh)) {
      o_.shared->SetRestartRequest("1");
      o_.log(kAfterSalesFailed);
      throw EndRun{std::string(kAfterSalesFailed)};
    }
    ReportToAfterSales(o, fwzh);
    o_.log("正在上传服务站号" + fwzh);
    o_.log("正在上传分厂" + fc);
    // fwzh serves both as the station and as the starting upload number, which UploadStation may
    // replace.
    StationReport report = UploadStation(o, fwzh, fc, kBrand, o_.address_list, fwzh);
    summary.stations.push_back(report);
    if (o_.on_station) o_.on_station(report);
    for (RunObserver* ob : o_.observers) ob->OnStation(report);
  }
  // Set only after the loop, so any throw leaves ran_to_end false.
  summary.ran_to_end = true;
  o.local->Close();
}

void UploadRun::ReportToAfterSales(Objects& o, const std::string& fwzh) {
  // Interval: the previous station's when the query fails; 0 means 30.
  try {
    remote::ClientDataset ds = o.AfterSalesData();
    ds.SetCommandText(" select wxdascbz,sjsjjg from dez_ad.dbo.t_fwzxx where fwzh='" +
                      QuoteSql(fwzh) + "' ");
    ds.Open();
    const db::Value v = First(ds, "sjsjjg");
    // sjsjjg "20" sets 20, "20.5" logs and keeps the previous interval, and NULL sets 0, which the
    // check below replaces with the default.
    if (const std::optional<int> minutes = IntervalMinutesOf(v)) {
      interval_ = *minutes;
    } else {
      o_.log("sjsjjg of station " + fwzh + " is not a whole number of minutes (\"" + v.ToText() +
             "\"); the upload interval stays " +
             std::to_string(interval_ > 0 ? interval_ : kDefaultIntervalMinutes));
    }
  } catch (const std::exception& e) {
    o_.log(e.what());
  }
  // This also covers the first station when the query failed, since interval_ starts at 0.
  if (interval_ <= 0) interval_ = kDefaultIntervalMinutes;
  // The interval is stored for the next start only: a failed write is logged and the upload
  // goes on.
  try {
    WriteIntervalSetting(o_.ini_path, interval_);
  } catch (const std::exception& e) {
    o_.log(e.what());
  }

  {
    // Unlike the steps around it, this block has no catch, so a failure here propagates out of
    // Body.
    remote::ClientDataset ds = o.AfterSalesData();
    ds.SetCommandText(" select mc from cssz where bh='ZD' ");
    ds.Open();
    o_.shared->SetPublishedVersion(First(ds, "mc").ToText());
    o_.shared->SetAfterSalesAddress(o.after_sales.address());
  }

  common::LocalTime dt;
  {
    remote::ClientDataset ds = o.AfterSalesData();
    ds.SetCommandText(" select getdate() as dt");
    ds.Open();
    bool ok = false;
    dt = ValueAsTime(First(ds, "dt"), ok);
    // A missing or unreadable server time throws rather than stamping the day's row with a default
    // date.
    if (!ok) throw remote::RemoteError("the after-sales server's time is not a date-time");
  }

  // The day's row; a failure to save it is ignored.
  try {
    // The row is keyed by station and the server's date. The day's first report appends a row with
    // kqsj, and later reports only update zjgxsj and bbh.
    const std::string day = common::FormatDate8(dt);
    const std::string stamp = common::FormatStamp14(dt);
    remote::ClientDataset ds = o.AfterSalesData();
    ds.SetCommandText(" select * from wxyyfwqrz where fwzh='" + QuoteSql(fwzh) + "' and rq ='" +
                      day + "' ");
    ds.Open();
    if (!ds.IsEmpty()) {
      ds.First();
      ds.Edit();
      ds.Set("zjgxsj", db::Value(stamp));
      ds.Set("bbh", db::Value(kUploaderVersion));
    } else {
      ds.Append();
      ds.Set("fwzh", db::Value(fwzh));
      ds.Set("rq", db::Value(day));
      ds.Set("kqsj", db::Value(stamp));
      ds.Set("zjgxsj", db::Value(stamp));
      ds.Set("bbh", db::Value(kUploaderVersion));
    }
    ds.Post();
    ds.ApplyUpdates(0);
    ds.Close();
  } catch (const std::exception&) {
  }
}

bool UploadRun::OpenRemote(remote::Connection& c, uint16_t port, const std::string& address_list,
                           const std::string& fwzh) {
  // With spreading on, the host list is reordered by station number before it is configured. A
  // failure is logged with the list and port and returned as false instead of thrown.
  const std::string list =
      o_.spread_central_hosts ? SpreadAddressList(address_list, fwzh) : address_list;
  c.ConfigureServerList(list, port);
  try {
    c.Open();
    return true;
  } catch (const std::exception& e) {
    o_.log("cannot reach the servers " + list + " on port " + std::to_string(port) + ": " +
           e.what());
    return false;
  }
}

StationReport UploadRun::UploadStation(Objects& o, const std::string& fwzh, const std::string& fc,
                                       const std::string& brand, const std::string& address_list,
                                       std::string upload_number) {
  StationReport report;
  report.fwzh = fwzh;
  report.fc = fc;
  // Logs the reason, stores it as the note and returns a copy of the report built so far, with the
  // upload number filled in.
  auto skip = [&](std::string_view why) {
    o_.log(why);
    report.note = std::string(why);
    report.upload_number = upload_number;
    return report;
  };
  // A blank address list skips the station before any query.
  if (common::Trim(address_list).empty()) return skip(kNoAddress);

  // Station number: a renumbered station uploads under its old number before the
  // adjustment date and under its new number from that day on.
  std::string adjustment;
  {
    db::ResultSet rs = o.local->Query(
        "select newfwzh,oldfwzh,fwzhtzrq,getdate() as dt from t_fwzxx " +
        std::string("where fwzh='") + QuoteSql(fwzh) + "' and fc='" + QuoteSql(fc) + "' ");
    // With no matching row or an empty adjustment date, the station keeps its own number.
    if (!rs.rows.empty()) {
      const db::Row& r = rs.rows.front();
      auto col = [&](const char* name) { return r.at(static_cast<size_t>(rs.ColumnIndex(name))); };
      adjustment = common::Trim(col("fwzhtzrq").ToText());
      if (!adjustment.empty()) {
        bool ok = false;
        const common::LocalTime now = ValueAsTime(col("dt"), ok);
        const std::string today =
            ok ? common::FormatDate8(now) : common::FormatDate8(common::CurrentClock().Now());
        // The dates compare as text, which matches date order when both are yyyyMMdd. With
        // adjustment "20110501", 2011-04-18 picks the old number and 2011-05-01 the new one.
        upload_number = adjustment > today ? common::Trim(col("oldfwzh").ToText())
                                           : common::Trim(col("newfwzh").ToText());
        // An empty old or new number falls back to fwzh.
        if (upload_number.empty()) upload_number = fwzh;
      }
    }
  }
  report.upload_number = upload_number;

  // An unreachable repair server skips only this station and asks for a restart; the next station
  // tries to open it again.
  if (!o.repair.is_open() && !OpenRemote(o.repair, o_.repair_port, address_list, fwzh)) {
    o_.shared->SetRestartRequest("1");
    return skip(kRepairUnreachable);
  }
  report.repair_host = o.repair.host();
  if (!o.after_sales.is_open() &&
      !OpenRemote(o.after_sales, o_.after_sales_port, address_list, fwzh)) {
    o_.log(kAfterSalesUnreachable);
    o_.shared->SetRestartRequest("1");
    // Repair is closed as well, so the next station reopens both connections.
    o.repair.Close();
    report.note = std::string(kAfterSalesUnreachable);
    return report;
  }

  // Window.
  StationWindow w;
  w.fwzh = fwzh;
  w.fc = fc;
  w.upload_number = upload_number;
  w.brand = brand;
  {
    remote::ClientDataset ds = o.AfterSalesData();
    ds.SetCommandText("select max(scsj) as max_scsj from t_drjl where fwzh='" +
                      QuoteSql(common::Trim(upload_number)) + "' and fc='" +
                      QuoteSql(common::Trim(fc)) + "' and drbz='1' ");
    ds.Open();
    bool has_history = false;
    const common::LocalTime last = ValueAsTime(First(ds, "max_scsj"), has_history);
    if (has_history) {
      // The window overlaps the last successful import by 15 minutes: a max(scsj) of 2011-04-18
      // 10:00 gives a start of 09:45.
      w.window_start = AddMinutes(last, -15);
    } else if (adjustment.size() >= 8) {
      // Without history, the adjustment date gives year, month and its last two characters as day,
      // so "20110501" becomes 2011-05-01 00:00. Without either, the start is 2011-01-01.
      w.window_start = common::LocalTime{std::stoi(adjustment.substr(0, 4)),
                                         std::stoi(adjustment.substr(4, 2)),
                                         std::stoi(adjustment.substr(adjustment.size() - 2)),
                                         0,
                                         0,
                                         0,
                                         0};
    } else {
      w.window_start = common::LocalTime{2011, 1, 1, 0, 0, 0, 0};
    }
    w.window_start.millisecond = 0;
    // The window ends at this machine's clock, not at the server's time.
    w.window_end = common::CurrentClock().Now();
  }
  ComposeFilters(w);
  report.has_window = true;
  report.window_start = w.window_start;
  report.window_end = w.window_end;

  ExportContext ctx;
  ctx.local = o.local.get();
  ctx.central = o.repair_server.get();
  ctx.log = o_.log;
  ctx.stop = o_.stop;
  // These callbacks capture report and time_split_ by reference, so they are valid only while
  // RunCatalogue runs.
  ctx.on_table = [&](const TableReport& t) {
    time_split_.Add(t);
    if (o_.on_table) o_.on_table(report, t);
    for (RunObserver* ob : o_.observers) ob->OnTable(report, t);
  };
  ctx.on_table_start = [&](const std::string& table, const std::string& display) {
    for (RunObserver* ob : o_.observers) ob->OnTableStart(report, table, display);
  };
  ctx.on_compare = [&](std::string_view what, size_t local, size_t central) {
    for (RunObserver* ob : o_.observers) ob->OnCompare(report, what, local, central);
  };
  // The completion callback clears the upload request flag and inserts a history row whose scsj is
  // this window's end with drbz '1', which is the value the next run's max(scsj) query finds.
  const CatalogueOutcome outcome = RunCatalogue(ctx, w, [&] {
    // Completion: the upload request flag and the import history; failures are ignored.
    try {
      if (!o.after_sales.is_open()) o.after_sales.Open();
      remote::ClientDataset flag = o.AfterSalesData();
      flag.SetCommandText(" update fwzk set wxdascbz=0 where fwzh='" + QuoteSql(upload_number) +
                          "' ");
      flag.Execute();
      const std::string end = common::FormatSqlDateTime(w.window_end);
      const std::string stamp =
          common::FormatSqlDateTime(AddMinutes(common::CurrentClock().Now(), 1));
      remote::ClientDataset history = o.AfterSalesData();
      history.SetCommandText("insert t_drjl(fwzh,fc,wjm,wjdx,scsj,drbz,drsj,bbh) values( " +
                             std::string("'") + QuoteSql(common::Trim(upload_number)) + "'" + ",'" +
                             QuoteSql(common::Trim(fc)) + "'" + ",'" + end + "' " + ",0 " + ",'" +
                             end + "'" + ",'1' " + ",'" + stamp + "'" + ",'" + kUploaderVersion +
                             "')");
      history.Execute();
      report.history_written = true;
    } catch (const std::exception&) {
    }
  });
  // Only the catalogue steps count here; history_written is reported separately, so a station can
  // complete without its history row.
  report.completed = outcome.all_steps;
  if (!outcome.all_steps) report.note = "a table failed";
  return report;
}

}  // namespace uploader
