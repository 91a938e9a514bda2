// 50 concurrent clients, each repeatedly connecting, logging in (LoginSystem), recording the
// login (AddCzrz) and disconnecting, against the same work done on modules in process
// without the transport. Prints logins per second for both and their ratio, and checks that
// no call failed and that every login left exactly one login record, closed by the
// disconnect.
//
//   bench_appserver_login [logins_per_client]      (default 20)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "bench/appserver/bench_common.h"
#include "database/reference/password_cipher.h"

namespace {

constexpr int kClients = 50;

std::string Code(char phase, int client, int k) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d%05d", phase, client, k);
  return buf;
}

// Operators with distinct codes: a login record is keyed by station, operator and second.
void AddOperators(db::Connection& con, char phase, int per_client) {
  con.Begin();
  for (int c = 0; c < kClients; ++c) {
    for (int k = 0; k < per_client; ++k) {
      const std::string code = Code(phase, c, k);
      con.Execute(
          "insert into t_czy (fwzh, fc, czy_dm, czy_mc, czy_mm, lb, zt) "
          "values (:f, '', :d, :m, :p, '1', '1')",
          {{"f", "370101"},
           {"d", code},
           {"m", code},
           {"p", db::reference::EncipherPassword("pw" + code, code)}});
    }
  }
  con.Commit();
}

bool LoginOnce(const std::function<std::vector<remote::Variant>(
                   std::string_view, const std::vector<remote::Variant>&)>& call,
               const std::string& code) {
  auto r = call("LoginSystem", {"370101", code, "pw" + code, "1.0"});
  if (r.empty() || r[0].kind() != remote::VariantKind::kArray || !r[0].as_array()[0].as_bool()) {
    return false;
  }
  call("AddCzrz", {"370101", code, code, "bench", "1.0", ""});
  return true;
}

struct Outcome {
  double seconds = 0;
  int logins = 0;
  int errors = 0;
};

Outcome Run(
    const std::function<void(int client, std::atomic<int>& ok, std::atomic<int>& bad)>& body) {
  std::atomic<int> ok{0}, bad{0};
  std::vector<std::thread> threads;
  const auto t0 = std::chrono::steady_clock::now();
  for (int c = 0; c < kClients; ++c) threads.emplace_back([&, c] { body(c, ok, bad); });
  for (auto& t : threads) t.join();
  return {bench::SecondsSince(t0), ok.load(), bad.load()};
}

// Records of `phase`: total and still open.
std::pair<int, int> Records(db::Connection& con, char phase) {
  const std::string like = std::string(1, phase) + "%";
  auto all = con.Query("select count(*) from T_CZRZ where czy_dm like :p", {{"p", like}});
  auto open = con.Query(
      "select count(*) from T_CZRZ where czy_dm like :p and "
      "(tcsj is null or tcsj='')",
      {{"p", like}});
  return {static_cast<int>(all.rows.at(0).at(0).as_int()),
          static_cast<int>(open.rows.at(0).at(0).as_int())};
}

}  // namespace

int main(int argc, char** argv) {
  const int per_client = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  appserver::testing::StationFolder station(/*seed=*/true);
  auto db = station.Open();
  AddOperators(*db, 'D', per_client);
  AddOperators(*db, 'R', per_client);
  bench::LoopbackLedgerwell server(station);

  // Direct: the same module work in process, no transport.
  Outcome direct = Run([&](int c, std::atomic<int>& ok, std::atomic<int>& bad) {
    for (int k = 0; k < per_client; ++k) {
      try {
        appserver::DMSRemoteServer m;
        m.OnCreate();
        bool good =
            LoginOnce([&](std::string_view n,
                          const std::vector<remote::Variant>& in) { return m.Invoke(n, 0, in); },
                      Code('D', c, k));
        m.OnDestroy();
        (good ? ok : bad)++;
      } catch (const std::exception&) {
        bad++;
      }
    }
  });

  Outcome remote = Run([&](int c, std::atomic<int>& ok, std::atomic<int>& bad) {
    for (int k = 0; k < per_client; ++k) {
      try {
        auto con = server.Connect();
        bool good =
            LoginOnce([&](std::string_view n,
                          const std::vector<remote::Variant>& in) { return con->Call(n, in); },
                      Code('R', c, k));
        con->Close();
        (good ? ok : bad)++;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "client %d: %s\n", c, e.what());
        bad++;
      }
    }
  });
  // Modules are destroyed after their client went; wait for the last (bounded).
  for (int i = 0; i < 400 && server.server().ActiveSessions() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const auto [d_all, d_open] = Records(*db, 'D');
  const auto [r_all, r_open] = Records(*db, 'R');
  const double d_rate = direct.logins / direct.seconds, r_rate = remote.logins / remote.seconds;
  std::printf("%d concurrent clients x %d logins (LoginSystem + AddCzrz + disconnect)\n", kClients,
              per_client);
  std::printf("  in process, no transport: %8.0f logins/s  errors %d  records %d (open %d)\n",
              d_rate, direct.errors, d_all, d_open);
  std::printf("  loopback clients:         %8.0f logins/s  errors %d  records %d (open %d)\n",
              r_rate, remote.errors, r_all, r_open);
  std::printf("  ratio remote/in-process: %.2f\n", r_rate / d_rate);
  const int expected = kClients * per_client;
  const bool sound = direct.errors == 0 && remote.errors == 0 && d_all == expected &&
                     r_all == expected && d_open == 0 && r_open == 0;
  std::printf("  %s\n", sound ? "no error, no lost login record" : "ERRORS OR LOST LOGIN RECORDS");
  return sound ? 0 : 1;
}
