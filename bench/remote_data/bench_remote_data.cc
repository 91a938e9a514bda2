// Measures the remote-data path against the database used directly, in one run, and prints
// the ratios (remote rate / direct rate; goals: fetch at least 0.85, apply at least 0.50).
//
//   bench_remote_data [--rows N] [--inserts N] [--rounds N] [--breakdown]
//
// 1. Fetch: a client dataset opens a provider whose statement selects N rows (default
//    100,000), end to end over a loopback connection (request, query, packet encoding,
//    compression, decoding, loading into the dataset); against Query() of the same statement
//    on the embedded backend in process.
// 2. Apply: a client dataset appends N rows (default 10,000) and applies them in one request
//    (delta encoding, one transaction of generated inserts with bound values); against N
//    parameterised inserts through Execute() in one transaction.
// Each side runs `rounds` times (default 3; the fetch's sides take turns); the best time counts.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/text_util.h"
#include "database/connection.h"
#include "remote/client/dataset.h"
#include "remote/data_packet_codec.h"
#include "remote/provider/provider_module.h"
#include "remote/transport/frame.h"
#include "remote/transport/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kCreate[] =
    "create table t_wts_cl (fwzh varchar(10) not null, fc char(2) not null, "
    "wtsh varchar(10) not null, xh int not null, clh varchar(30), clmc nvarchar(60), "
    "sl numeric(12,2), dj numeric(12,2), jsrq datetime, bz varchar(100), "
    "primary key (fwzh, fc, wtsh, xh))";
const char kInsert[] =
    "insert into t_wts_cl (fwzh, fc, wtsh, xh, clh, clmc, sl, dj, jsrq, bz) "
    "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

db::Params RowParams(const std::string& fwzh, int i) {
  char wtsh[16];
  std::snprintf(wtsh, sizeof wtsh, "W%08d", i / 4);
  return {{"", fwzh},
          {"", "01"},
          {"", std::string(wtsh)},
          {"", i % 4},
          {"", "P" + std::to_string(100000 + i * 7)},
          {"", "oil filter " + std::to_string(i % 97)},
          {"", db::Decimal{std::to_string(1 + i % 5) + ".00"}},
          {"", db::Decimal{std::to_string(12 + i % 13) + ".50"}},
          {"", db::DateTime{2026, 5, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, 0}},
          {"", "row " + std::to_string(i)}};
}

// CPU seconds of the whole process (client, server and database threads together).
double ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Best wall-clock time of `rounds` runs; `cpu` receives the CPU time of that same run.
double Best(int rounds, const std::function<void(int round)>& work, double* cpu = nullptr) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    double cpu_start = ProcessCpu();
    work(r);
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (wall < best) {
      best = wall;
      if (cpu) *cpu = ProcessCpu() - cpu_start;
    }
  }
  return best;
}

int Arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    long long v = 0;
    if (std::string(argv[i]) == name && common::ParseInt(argv[i + 1], v) && v > 0) {
      return static_cast<int>(v);
    }
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::printf("Usage: bench_remote_data [--rows N] [--inserts N] [--rounds N] [--breakdown]\n");
      return 0;
    }
  }
  const int rows = Arg(argc, argv, "--rows", 100000);
  const int inserts = Arg(argc, argv, "--inserts", 10000);
  const int rounds = Arg(argc, argv, "--rounds", 3);
  bool breakdown = false;
  for (int i = 1; i < argc; ++i) breakdown = breakdown || std::string(argv[i]) == "--breakdown";

  common::testing::TempDir dir;
  const std::string server_cs = "Provider=SQLite;Data Source=" + dir.path();
  const std::string cs = server_cs + ";Initial Catalog=bench";
  db::Connection::Open(server_cs)->Execute("create database bench");
  auto direct = db::Connection::Open(cs);
  direct->Execute(kCreate);
  direct->Begin();
  for (int i = 0; i < rows; ++i) direct->Execute(kInsert, RowParams("370101", i));
  direct->Commit();
  std::fprintf(stderr, "seeded %d rows\n", rows);

  remote::testing::TestServer server(
      {"Bench.Data", "{6A0C5E2B-1D7F-4C3A-9B8E-2F4D6C8A0B1E}", "Bench"}, [cs] {
        auto m = std::make_unique<remote::provider::ProviderModule>(db::Connection::Open(cs));
        remote::provider::ProviderConfig tmp;
        tmp.name = "tmp_dsp";
        m->AddProvider(tmp);
        return m;
      });
  auto client = server.Client();

  // ---- fetch -------------------------------------------------------------------------------
  const std::string select = "select * from t_wts_cl where fwzh = '370101'";
  size_t direct_rows = 0;
  double c_direct = 0;
  double c_remote = 0;
  int remote_rows = 0;
  // The two sides take turns, round by round, so a busy spell of the machine falls on both.
  double t_direct = 1e300;
  double t_remote = 1e300;
  for (int r = 0; r < rounds; ++r) {
    double cpu = 0;
    double t = Best(
        1, [&](int) { direct_rows = direct->Query(select).rows.size(); }, &cpu);
    if (t < t_direct) t_direct = t, c_direct = cpu;
    t = Best(
        1,
        [&](int) {
          remote::ClientDataset ds(*client, "tmp_dsp");
          ds.SetCommandText(select);
          ds.Open();
          remote_rows = ds.RecordCount();
        },
        &cpu);
    if (t < t_remote) t_remote = t, c_remote = cpu;
  }
  if (static_cast<int>(direct_rows) != rows || remote_rows != rows) {
    std::fprintf(stderr, "row counts differ: %zu direct, %d remote\n", direct_rows, remote_rows);
    return 1;
  }
  double fetch_ratio = t_direct / t_remote;
  if (breakdown) {
    // Where the remote fetch spends its time, each step alone in this thread: the statement's
    // row stream, the provider (rows streamed into the packet's bytes), compression and
    // decompression of the reply, the client's decoding and the dataset's load; what is left
    // of the remote call is the transport (framing, sockets, the request, copies).
    remote::provider::ProviderModule module(db::Connection::Open(cs));
    remote::provider::ProviderConfig tmp;
    tmp.name = "tmp_dsp";
    module.AddProvider(tmp);
    remote::GetRecordsRequest request;
    request.provider = "tmp_dsp";
    request.command_text = select;
    double t_stream = Best(rounds, [&](int) {
      size_t n = 0;
      module.connection()->QueryRows(select, {}, [&](const auto&, const auto&) { return ++n > 0; });
    });
    std::vector<uint8_t> bytes;
    double t_provider = Best(rounds, [&](int) {
      bytes.clear();
      module.GetRecordsEncoded(request, bytes);
    });
    remote::FrameCodec codec(true, size_t{1} << 31);
    std::vector<uint8_t> frame;
    double t_compress = Best(rounds, [&](int) {
      frame.clear();
      codec.Encode(remote::FrameKind::kReply, bytes.data(), bytes.size(), frame);
    });
    double t_decompress = Best(rounds, [&](int) {
      codec.DecodeBody(frame.data() + remote::kFrameHeaderSize,
                       frame.size() - remote::kFrameHeaderSize);
    });
    double t_decode = Best(rounds, [&](int) { remote::DecodePacket(bytes.data(), bytes.size()); });
    double t_load = 1e300;
    for (int r = 0; r < rounds; ++r) {
      remote::DataPacket packet = remote::DecodePacket(bytes.data(), bytes.size());
      auto start = Clock::now();
      {
        remote::ClientDataset ds;
        ds.LoadPacket(std::move(packet));
      }
      t_load = std::min(t_load, std::chrono::duration<double>(Clock::now() - start).count());
    }
    double t_call = Best(rounds, [&](int) { client->GetRecords(request); });
    remote::ConnectionOptions plain;
    plain.intercept = "";
    auto plain_client = server.Client("", plain);
    double t_plain = Best(rounds, [&](int) { plain_client->GetRecords(request); });
    double t_transport = t_call - t_provider - t_compress - t_decompress - t_decode;
    auto share = [&](double t) { return t / t_direct; };
    std::printf(
        "  fetch split (seconds, and as a share of the direct query):\n"
        "    direct query       %.3f  1.00\n"
        "    row stream alone   %.3f  %.2f\n"
        "    provider (stream + encode, %zu bytes) %.3f  %.2f\n"
        "    compress           %.3f  %.2f  (%zu bytes)\n"
        "    decompress         %.3f  %.2f\n"
        "    client decode      %.3f  %.2f\n"
        "    dataset load+free  %.3f  %.2f\n"
        "    transport rest     %.3f  %.2f\n"
        "    remote call        %.3f  %.2f  (without compression %.3f)\n"
        "    whole remote fetch %.3f  %.2f\n",
        t_direct, t_stream, share(t_stream), bytes.size(), t_provider, share(t_provider),
        t_compress, share(t_compress), frame.size(), t_decompress, share(t_decompress), t_decode,
        share(t_decode), t_load, share(t_load), t_transport, share(t_transport), t_call,
        share(t_call), t_plain, t_remote, share(t_remote));
  }
  std::printf(
      "fetch %d rows: direct %.0f rows/s, remote %.0f rows/s, ratio %.2f (goal >= 0.85); "
      "CPU-time ratio %.2f\n",
      rows, rows / t_direct, rows / t_remote, fetch_ratio, c_direct / c_remote);

  // ---- apply -------------------------------------------------------------------------------
  double c_direct_insert = 0;
  double c_apply = 0;
  double t_direct_insert = Best(
      rounds,
      [&](int round) {
        std::string fwzh = "D" + std::to_string(round);
        direct->Begin();
        for (int i = 0; i < inserts; ++i) direct->Execute(kInsert, RowParams(fwzh, i));
        direct->Commit();
      },
      &c_direct_insert);
  double t_apply = Best(
      rounds,
      [&](int round) {
        std::string fwzh = "R" + std::to_string(round);
        remote::ClientDataset ds(*client, "tmp_dsp");
        ds.SetCommandText("select * from t_wts_cl where 1=0");
        ds.Open();
        for (int i = 0; i < inserts; ++i) {
          db::Params p = RowParams(fwzh, i);
          ds.Append();
          const auto& fields = ds.fields();
          for (size_t f = 0; f < fields.size(); ++f) ds.Set(fields[f].name, p[f].value);
          ds.Post();
        }
        int errors = ds.ApplyUpdates(0);
        if (errors != 0) {
          std::fprintf(stderr, "apply failed: %s\n", ds.Errors()[0].message.c_str());
          std::exit(1);
        }
      },
      &c_apply);
  double apply_ratio = t_direct_insert / t_apply;
  std::printf(
      "apply %d inserts: direct %.0f rows/s, remote %.0f rows/s, ratio %.2f (goal >= 0.50); "
      "CPU-time ratio %.2f\n",
      inserts, inserts / t_direct_insert, inserts / t_apply, apply_ratio,
      c_direct_insert / c_apply);
  return 0;
}
