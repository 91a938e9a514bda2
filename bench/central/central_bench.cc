// The central repair database under upload load: the embedded backend against PostgreSQL,
// and ExeSql on PostgreSQL against the same statements sent to PostgreSQL through libpq.
//
// Statements: the upload engine's own. The table catalogue runs in process over a seeded
// station once per upload number (the station uploading under that number), and each
// station's statements are cut into ExeSql batches of 2000. They delete and insert the same
// rows every time, so every round does the same work on the same data.
//
// (a) Many stations at once: `stations` clients (default 50), each on its own connection
//     and with its own upload number, send `batches` batches each, all at the same time, to
//     a central Ledgerwell process; once with the central on the embedded backend, once on
//     a throw-away PostgreSQL server. Rounds alternate which goes first (after one warm-up
//     round each). Printed: statements per second over all clients, failed batches
//     (answered "0" or not answered; goal 0 on both) and the PostgreSQL/embedded ratio.
// (b) One station: its batches through ExeSql of the PostgreSQL central Ledgerwell against
//     the same statements on one libpq connection, one transaction per batch ("begin", each
//     statement, "commit"). Statements only the T-SQL dialect understands (the conditional
//     opinion inserts) are left out of both sides. Also the same batches pipelined through
//     libpq (one round trip per batch). Rounds alternate the order of the three. Ratios:
//     ExeSql against pipelined libpq (goal >= 1.0) and against libpq one statement per round
//     trip (goal >= 1.5).
//
//   bench_central [stations] [batches] [rounds]      (defaults 50, 2, 3)
//
// BENCH_CENTRAL_PROFILE=1 loads pg_stat_statements into the server and prints, after (a)
// and after (b), the statements that took the server's time (and the process ids of the
// central Ledgerwell processes, for perf).
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appserver/module/dms_remote_server.h"
#include "appserver/testing/ledgerwell_process.h"
#include "bench/support/bench_support.h"
#include "common/clock.h"
#include "common/test_support.h"
#include "database/reference/reference.h"
#include "database/testing/postgres_cluster.h"
#include "uploader/table_catalogue.h"
#include "uploader/tests/central_database.h"

namespace {

using db::reference::DatabaseKind;
using uploader::testing::CentralBackend;
using uploader::testing::CentralDatabase;
using Batches = std::vector<std::vector<std::string>>;
using bench::Fail;
using bench::Since;

constexpr size_t kBatchSize = 2000;

// The central repair server in process, recording every statement it is sent (and running
// it, so that the catalogue's own reads of the centre see what a real centre holds).
class RecordingCentral final : public uploader::RemoteServer {
 public:
  explicit RecordingCentral(const std::string& cs)
      : module_(common::ProcessConnectionStrings{cs, cs}) {
    module_.OnCreate();
    inner_ = uploader::RemoteServerOf(module_);
  }
  ~RecordingCentral() override { module_.OnDestroy(); }
  std::shared_ptr<remote::AppServer> AppServer() override { return inner_->AppServer(); }
  std::string CallForText(std::string_view name, const std::vector<remote::Variant>& in) override {
    for (const auto& r : in.at(0).as_packet().rows) statements.push_back(r.values.at(0).ToText());
    return inner_->CallForText(name, in);
  }
  std::vector<std::string> statements;

 private:
  appserver::DMSRemoteServer module_;
  std::unique_ptr<uploader::RemoteServer> inner_;
};

// A station of one site (370101, main site) whose upload gives some 6,000 statements.
std::unique_ptr<db::Connection> SeedStation(const std::string& folder) {
  const std::string server = "Provider=SQLite;Data Source=" + folder;
  db::reference::CreateReferenceDatabase(server, "DEZ_AD", DatabaseKind::kStation);
  auto con = db::Connection::Open(server + ";Initial Catalog=DEZ_AD");
  db::reference::SeedOptions o;
  o.stations = 1;
  o.branches_per_station = 0;
  o.work_orders_per_branch = 200;
  o.customers_per_branch = 100;
  o.parts_per_branch = 800;
  o.sales_per_branch = 30;
  o.include_never_uploaded_stations = false;
  db::reference::SeedDemoData(*con, o);
  return con;
}

// The statements the upload engine sends for the station under each upload number, cut into
// `batches` batches of kBatchSize each.
std::vector<Batches> RecordUploads(db::Connection& station, const std::vector<std::string>& numbers,
                                   size_t batches) {
  common::testing::TempDir scratch;
  const std::string server = "Provider=SQLite;Data Source=" + scratch.path();
  db::reference::CreateReferenceDatabase(server, "DEZ_AD", DatabaseKind::kCentral);
  RecordingCentral central(server + ";Initial Catalog=DEZ_AD");
  std::vector<Batches> out;
  for (const std::string& number : numbers) {
    central.statements.clear();
    uploader::ExportContext ctx;
    ctx.local = &station;
    ctx.central = &central;
    ctx.log = [](std::string_view) {};
    uploader::StationWindow w;
    w.fwzh = "370101";
    w.upload_number = number;
    w.brand = "Tarvik";
    w.window_start = {2011, 1, 1, 0, 0, 0, 0};
    w.window_end = common::CurrentClock().Now();
    uploader::ComposeFilters(w);
    uploader::RunCatalogue(ctx, w, [] {});
    if (central.statements.size() < batches * kBatchSize) {
      Fail("the seeded station gives " + std::to_string(central.statements.size()) +
           " statements, fewer than " + std::to_string(batches * kBatchSize));
    }
    Batches b(batches);
    for (size_t i = 0; i < batches * kBatchSize; ++i) {
      b[i / kBatchSize].push_back(std::move(central.statements[i]));
    }
    out.push_back(std::move(b));
  }
  return out;
}

remote::DataPacket Packet(const std::vector<std::string>& statements) {
  remote::DataPacket p;
  p.fields.push_back({"sql", remote::FieldType::kMemo});
  p.rows.reserve(statements.size());
  for (const auto& s : statements) {
    p.rows.push_back({remote::RowState::kUnchanged, {db::Value(s)}, {}, {}});
  }
  return p;
}

struct Outcome {
  double seconds = 0;
  long long statements = 0;
  int failed = 0;
  std::string first_failure;
};

// Every client sends its station's batches at the same moment; the time runs until the
// last answer.
Outcome RunStations(const appserver::testing::LedgerwellProcess& server,
                    const std::vector<Batches>& uploads) {
  std::vector<std::unique_ptr<remote::Connection>> clients;
  for (size_t i = 0; i < uploads.size(); ++i) clients.push_back(server.Connect());
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  Outcome o;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < uploads.size(); ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return go; });
      }
      for (const auto& batch : uploads[i]) {
        std::string answer;
        try {
          auto out = clients[i]->Call("ExeSql", {Packet(batch)});
          answer = out.empty() ? "nothing" : out[0].ToText();
        } catch (const std::exception& e) {
          answer = e.what();
        }
        std::lock_guard lock(m);
        if (answer == "1") {
          o.statements += static_cast<long long>(batch.size());
        } else if (++o.failed == 1) {
          o.first_failure = answer;
        }
      }
    });
  }
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  o.seconds = Since(t0);
  return o;
}

// One libpq connection running each batch in its own transaction, statement by statement.
class DirectPostgres {
 public:
  explicit DirectPostgres(int port, const std::string& database) {
    const std::string info =
        "host=127.0.0.1 port=" + std::to_string(port) + " dbname=" + database + " user=postgres";
    con_ = PQconnectdb(info.c_str());
    if (PQstatus(con_) != CONNECTION_OK) Fail(std::string("libpq: ") + PQerrorMessage(con_));
  }
  ~DirectPostgres() { PQfinish(con_); }

  // The same, each batch sent at once in pipeline mode and its results read afterwards:
  // about one round trip per batch, what a batch interface of the backend could reach.
  double RunPipelined(const Batches& batches) {
    PQsetnonblocking(con_, 1);
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& batch : batches) {
      if (!PQenterPipelineMode(con_)) Fail("libpq: cannot enter pipeline mode");
      Send("begin");
      for (const auto& s : batch) Send(s);
      Send("commit");
      if (!PQpipelineSync(con_)) Fail(std::string("libpq: ") + PQerrorMessage(con_));
      while (const int r = PQflush(con_)) {
        if (r < 0) Fail(std::string("libpq: ") + PQerrorMessage(con_));
        Wait(POLLIN | POLLOUT);
      }
      for (size_t i = 0; i < batch.size() + 2; ++i) {
        PGresult* r = Next();
        if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
          Fail(std::string("libpq: ") + PQerrorMessage(con_));
        }
        PQclear(r);
        if (Next() != nullptr) Fail("libpq: more than one result for a statement");
      }
      PGresult* sync = Next();
      if (PQresultStatus(sync) != PGRES_PIPELINE_SYNC) Fail("libpq: no pipeline sync");
      PQclear(sync);
      if (!PQexitPipelineMode(con_)) Fail("libpq: cannot leave pipeline mode");
    }
    const double seconds = Since(t0);
    PQsetnonblocking(con_, 0);
    return seconds;
  }

  double Run(const Batches& batches) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& batch : batches) {
      Exec("begin");
      for (const auto& s : batch) Exec(s);
      Exec("commit");
    }
    return Since(t0);
  }

 private:
  void Exec(const std::string& sql) {
    PGresult* r = PQexec(con_, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      Fail(std::string("libpq: ") + PQerrorMessage(con_) + " SQL: " + sql);
    }
    PQclear(r);
  }

  void Send(const std::string& sql) {
    if (!PQsendQueryParams(con_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
      Fail(std::string("libpq: ") + PQerrorMessage(con_) + " SQL: " + sql);
    }
    // Keep both directions moving so neither side's buffer fills up.
    if (PQflush(con_) < 0 || !PQconsumeInput(con_))
      Fail(std::string("libpq: ") + PQerrorMessage(con_));
  }
  void Wait(short events) {
    pollfd p{PQsocket(con_), events, 0};
    if (::poll(&p, 1, -1) < 0) Fail("poll failed");
    if ((p.revents & POLLIN) && !PQconsumeInput(con_))
      Fail(std::string("libpq: ") + PQerrorMessage(con_));
  }
  PGresult* Next() {
    while (PQisBusy(con_)) Wait(POLLIN);
    return PQgetResult(con_);
  }

  PGconn* con_ = nullptr;
};

// pg_stat_statements of the server (loaded with BENCH_CENTRAL_PROFILE): the statements that
// took the most time since the last reset, then a reset.
class ServerProfile {
 public:
  explicit ServerProfile(int port) {
    const std::string info =
        "host=127.0.0.1 port=" + std::to_string(port) + " dbname=postgres user=postgres";
    con_ = PQconnectdb(info.c_str());
    if (PQstatus(con_) != CONNECTION_OK) Fail(std::string("libpq: ") + PQerrorMessage(con_));
    Exec("create extension if not exists pg_stat_statements");
    Exec("select pg_stat_statements_reset()");
  }
  ~ServerProfile() { PQfinish(con_); }

  void Print(const char* phase) {
    PGresult* r =
        PQexec(con_,
               "select calls, plans, round(total_exec_time::numeric, 1), "
               "round(total_plan_time::numeric, 1), "
               "round((total_exec_time / greatest(calls, 1) * 1000)::numeric, 1), rows, "
               "regexp_replace(left(query, 100), '\\s+', ' ', 'g') from pg_stat_statements "
               "order by total_exec_time + total_plan_time desc limit 12");
    if (PQresultStatus(r) != PGRES_TUPLES_OK) Fail(std::string("libpq: ") + PQerrorMessage(con_));
    std::printf(
        "  server time by statement after %s (calls, plans, exec ms, plan ms, us/call, rows):\n",
        phase);
    for (int i = 0; i < PQntuples(r); ++i) {
      std::printf("    %8s %7s %9s %8s %7s %8s  %s\n", PQgetvalue(r, i, 0), PQgetvalue(r, i, 1),
                  PQgetvalue(r, i, 2), PQgetvalue(r, i, 3), PQgetvalue(r, i, 4),
                  PQgetvalue(r, i, 5), PQgetvalue(r, i, 6));
    }
    PQclear(r);
    Exec("select pg_stat_statements_reset()");
  }

 private:
  void Exec(const char* sql) {
    PGresult* r = PQexec(con_, sql);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
      Fail(std::string("libpq: ") + PQerrorMessage(con_));
    }
    PQclear(r);
  }
  PGconn* con_ = nullptr;
};

double SendBatches(remote::Connection& client, const Batches& batches) {
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& batch : batches) {
    auto out = client.Call("ExeSql", {Packet(batch)});
    if (out.empty() || out[0].ToText() != "1") Fail("ExeSql of one station's batch failed");
  }
  return Since(t0);
}

// The statements both sides of (b) run: the station's batches without the T-SQL-only ones.
Batches PlainStatements(const Batches& batches) {
  Batches out;
  for (const auto& batch : batches) {
    out.emplace_back();
    for (const auto& s : batch) {
      const size_t at = s.find_first_not_of(' ');
      if (at != std::string::npos && s.compare(at, 3, "if ") != 0) out.back().push_back(s);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int stations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const size_t batches = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 2;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  const char* profile_env = std::getenv("BENCH_CENTRAL_PROFILE");
  const bool profile = profile_env && *profile_env && std::string(profile_env) != "0";

  db::testing::PostgresCluster pg;
  if (!pg.Available()) Fail(pg.Unavailable());
  pg.Start(stations + 40, profile ? "-c shared_preload_libraries=pg_stat_statements "
                                    "-c pg_stat_statements.track=all "
                                    "-c pg_stat_statements.track_planning=on"
                                  : "");
  db::reference::RegisterRepairProcedures();

  common::testing::TempDir station_dir, embedded_dir;
  auto station = SeedStation(station_dir.path());
  std::vector<std::string> numbers;
  for (int i = 0; i < stations; ++i) numbers.push_back(std::to_string(410000 + i));
  std::printf("recording the upload engine's statements for %d stations...\n", stations);
  const std::vector<Batches> uploads = RecordUploads(*station, numbers, batches);
  station.reset();
  const long long per_round = static_cast<long long>(stations) * batches * kBatchSize;

  CentralDatabase embedded(CentralBackend::kEmbedded, embedded_dir.path(), nullptr);
  CentralDatabase postgres(CentralBackend::kPostgres, "", &pg);
  struct Side {
    const char* label;
    CentralDatabase* db;
    std::unique_ptr<appserver::testing::LedgerwellProcess> server;
    double seconds = 0;
    long long statements = 0;
    int failed = 0;
    std::string first_failure;
  } sides[] = {{"embedded", &embedded, nullptr}, {"PostgreSQL", &postgres, nullptr}};
  for (Side& s : sides) {
    s.server = std::make_unique<appserver::testing::LedgerwellProcess>(LEDGERWELL_PATH,
                                                                       s.db->ConfigureIni());
  }
  std::unique_ptr<ServerProfile> server_profile;
  if (profile) {
    server_profile = std::make_unique<ServerProfile>(pg.port());
    std::printf("central Ledgerwell processes: embedded pid %d, PostgreSQL pid %d\n",
                static_cast<int>(sides[0].server->pid()), static_cast<int>(sides[1].server->pid()));
  }

  // (a) Every station at once.
  auto run = [&](Side& s, bool measured) {
    const Outcome o = RunStations(*s.server, uploads);
    std::printf("  %-10s %s: %.2f s, %lld statements, %d failed batches\n", s.label,
                measured ? "round" : "warm-up", o.seconds, o.statements, o.failed);
    if (!measured) return;
    s.seconds += o.seconds;
    s.statements += o.statements;
    s.failed += o.failed;
    if (s.first_failure.empty()) s.first_failure = o.first_failure;
  };
  std::printf("(a) %d stations uploading at once, %zu ExeSql batches of %zu statements each\n",
              stations, batches, kBatchSize);
  for (Side& s : sides) run(s, false);
  for (int r = 0; r < rounds; ++r) {
    run(sides[r % 2], true);
    run(sides[1 - r % 2], true);
  }
  for (const Side& s : sides) {
    std::printf("  central on %-10s %10.0f statements/s, %d of %lld batches failed%s%s\n", s.label,
                s.statements / s.seconds, s.failed,
                rounds * stations * static_cast<long long>(batches), s.failed ? "; first: " : "",
                s.first_failure.c_str());
  }
  std::printf("  ratio PostgreSQL/embedded: %.2f (goal >= 0.50; %lld statements per round)\n",
              (sides[1].statements / sides[1].seconds) / (sides[0].statements / sides[0].seconds),
              per_round);
  if (server_profile) server_profile->Print("(a)");

  // (b) One station: ExeSql on the PostgreSQL central against libpq straight to it.
  const Batches plain = PlainStatements(uploads[0]);
  long long plain_count = 0;
  for (const auto& b : plain) plain_count += static_cast<long long>(b.size());
  auto client = sides[1].server->Connect();
  DirectPostgres direct(pg.port(), "dez_ad");
  SendBatches(*client, plain);  // warm-up: translations, prepared statements, the rows
  direct.Run(plain);
  direct.RunPipelined(plain);
  if (server_profile) server_profile->Print("the warm-up of (b)");
  double exesql_s = 0, direct_s = 0, pipelined_s = 0;
  for (int r = 0; r < rounds; ++r) {
    // Each of the three goes first, second and third in turn.
    for (int k = 0; k < 3; ++k) {
      switch ((r + k) % 3) {
        case 0:
          exesql_s += SendBatches(*client, plain);
          break;
        case 1:
          direct_s += direct.Run(plain);
          break;
        default:
          pipelined_s += direct.RunPipelined(plain);
          break;
      }
    }
  }
  const double n = static_cast<double>(plain_count) * rounds;
  std::printf("(b) one station, %lld statements in %zu batches, %d rounds\n", plain_count,
              plain.size(), rounds);
  std::printf("  libpq, one statement per round trip:  %10.0f statements/s\n", n / direct_s);
  std::printf("  libpq pipelined, one trip per batch:  %10.0f statements/s\n", n / pipelined_s);
  std::printf("  ExeSql of the PostgreSQL central:     %10.0f statements/s\n", n / exesql_s);
  std::printf("  ratio ExeSql/libpq pipelined: %.2f (goal >= 1.0)\n", pipelined_s / exesql_s);
  std::printf("  ratio ExeSql/libpq per statement: %.2f (goal >= 1.5)\n", direct_s / exesql_s);
  if (server_profile) server_profile->Print("(b)");
  return sides[0].failed + sides[1].failed == 0 ? 0 : 2;
}
