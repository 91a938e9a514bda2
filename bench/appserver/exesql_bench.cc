// ExeSql end to end against the same statements run directly on the embedded backend.
//
// Each batch holds 2,000 upload-shaped statements (a delete and an insert per row of
// T_WTS_CL, the form the upload service sends). Remote: a client sends the batch over
// loopback to a DMSRemoteServer, which runs it in one transaction. Direct: the same
// statements on one connection in one transaction. Rounds alternate; the ratio is
// remote / direct statements per second (goal: at least 0.85).
//
//   bench_appserver_exesql [rounds]      (default 5)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/appserver/bench_common.h"

namespace {

constexpr int kStatementsPerBatch = 2000;

// The same rows every round: after the warm-up each statement pair deletes a row and inserts
// it again, so both sides do identical work on identical data.
std::vector<std::string> UploadStatements() {
  std::vector<std::string> out;
  out.reserve(kStatementsPerBatch);
  for (int i = 0; i < kStatementsPerBatch / 2; ++i) {
    const std::string wtsh = "B" + std::to_string(10000 + i / 4);
    const std::string xh = std::to_string(i % 4 + 1);
    const std::string key = "fwzh='370101' and fc='' and wtsh='" + wtsh + "' and xh=" + xh;
    out.push_back("delete from T_WTS_CL where " + key);
    out.push_back(
        "insert into T_WTS_CL (fwzh,fc,wtsh,xh,lsh,cldl,clh,clmc,dw,sl,dj,je,ckj,tlbj,crlx,rq) "
        "values ('370101','','" +
        wtsh + "'," + xh + "," + std::to_string(i) + ",'01','CL" + std::to_string(i % 300) +
        "','机油滤清器','个',2.00,35.50,71.00,20.00,0,"
        "'领料','2026-04-15 12:30:05')");
  }
  return out;
}

remote::DataPacket Batch(const std::vector<std::string>& statements) {
  remote::DataPacket p;
  p.fields.push_back({"sql", remote::FieldType::kMemo});
  p.rows.reserve(statements.size());
  for (const auto& s : statements) {
    p.rows.push_back({remote::RowState::kUnchanged, {db::Value(s)}, {}, {}});
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  appserver::testing::StationFolder station(/*seed=*/false);
  bench::LoopbackLedgerwell server(station);
  auto client = server.Connect();
  auto direct = station.Open();

  const auto statements = UploadStatements();
  auto run_direct = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    direct->Begin();
    for (const auto& s : statements) direct->Execute(s);
    direct->Commit();
    return bench::SecondsSince(t0);
  };
  auto run_remote = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = client->Call("ExeSql", {Batch(statements)});
    const double s = bench::SecondsSince(t0);
    if (out.empty() || out[0].ToText() != "1") {
      std::fprintf(stderr, "ExeSql answered %s\n",
                   out.empty() ? "nothing" : out[0].ToText().c_str());
      std::exit(1);
    }
    return s;
  };
  // Warm-up: both paths once (statement translation caches, page cache, the rows).
  run_direct();
  run_remote();

  double remote_s = 0, direct_s = 0;
  for (int r = 0; r < rounds; ++r) {  // alternate which side goes first
    if (r % 2 == 0) {
      direct_s += run_direct();
      remote_s += run_remote();
    } else {
      remote_s += run_remote();
      direct_s += run_direct();
    }
  }
  const double n = static_cast<double>(rounds) * kStatementsPerBatch;
  const double remote_rate = n / remote_s, direct_rate = n / direct_s;
  std::printf("ExeSql, batches of %d upload statements, %d rounds\n", kStatementsPerBatch, rounds);
  std::printf("  direct on the embedded backend: %10.0f statements/s\n", direct_rate);
  std::printf("  ExeSql from a loopback client:  %10.0f statements/s\n", remote_rate);
  std::printf("  ratio remote/direct: %.2f (goal >= 0.85)\n", remote_rate / direct_rate);
  return 0;
}
