// Side by side in one run: a batch of upload statements (delete + insert by key, 2000
// statements in one transaction) through the PostgreSQL backend's Execute, against the same
// statements sent straight to the server through libpq as one text. Prints statements per
// second of each (median of the rounds) and the ratio backend / libpq.
//
//   postgres_batch_bench [rounds]      (default 15; starts its own throw-away server)
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/testing/postgres_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPairs = 1000;  // 2000 statements

std::string Batch(int round) {
  std::string b;
  for (int i = 0; i < kPairs; ++i) {
    const std::string id = std::to_string(i), r = std::to_string(round);
    b += "delete from t_wts where fwzh = '370101' and wtsh = '" + id + "'\n";
    b += "insert into t_wts (fwzh, wtsh, khmc, je, updaterq) values ('370101', '" + id +
         "', 'customer " + r + "-" + id + "', " + std::to_string(i % 500) +
         ".25, '2011-04-15 08:30:05.123')\n";
  }
  return b;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  db::testing::PostgresCluster pg;
  if (!pg.Available()) {
    std::fprintf(stderr, "%s\n", pg.Unavailable().c_str());
    return 1;
  }
  pg.Start();
  db::Connection::Open(pg.ConnectionString("postgres"), 10)->Execute("create database bench");
  auto con = db::Connection::Open(pg.ConnectionString("bench"), 10);
  con->Execute(
      "create table t_wts (fwzh varchar(10) not null, wtsh varchar(20) not null, khmc "
      "varchar(40), je numeric(12,2), updaterq datetime, primary key (fwzh, wtsh))");
  PGconn* direct = PQconnectdb(
      ("host=127.0.0.1 port=" + std::to_string(pg.port()) + " dbname=bench user=postgres").c_str());
  if (PQstatus(direct) != CONNECTION_OK) {
    std::fprintf(stderr, "libpq: %s\n", PQerrorMessage(direct));
    return 1;
  }
  std::vector<double> backend_rates, direct_rates;
  for (int round = 0; round < rounds; ++round) {
    const std::string batch = Batch(round);
    auto t0 = Clock::now();
    con->Begin();
    con->Execute(batch);
    con->Commit();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    backend_rates.push_back(2 * kPairs / s);

    std::string text = "begin;\n";
    for (size_t at = 0, nl; (nl = batch.find('\n', at)) != std::string::npos; at = nl + 1) {
      text.append(batch, at, nl - at);
      text += ";\n";
    }
    text += "commit;";
    t0 = Clock::now();
    PGresult* r = PQexec(direct, text.c_str());
    s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "libpq: %s\n", PQerrorMessage(direct));
      return 1;
    }
    PQclear(r);
    direct_rates.push_back(2 * kPairs / s);
  }
  PQfinish(direct);
  const double b = Median(backend_rates), d = Median(direct_rates);
  std::printf("batch of %d statements, %d rounds (median)\n", 2 * kPairs, rounds);
  std::printf("backend Execute in a transaction: %8.0f statements/s\n", b);
  std::printf("libpq, same statements as text:   %8.0f statements/s\n", d);
  std::printf("ratio backend / libpq:            %8.2f\n", b / d);
  return 0;
}
