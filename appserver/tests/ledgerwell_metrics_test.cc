// Ledgerwell's metrics endpoint from outside: the real program on a seeded station database,
// driven by the client, read over HTTP.
#include <gtest/gtest.h>

#include "appserver/testing/ledgerwell_process.h"
#include "appserver/testing/station_fixture.h"
#include "common/metrics/scrape.h"

namespace appserver {
namespace {

using remote::Variant;

// Filled by main from the value after --ledgerwell; it stays empty if the switch is absent.
std::string g_ledgerwell;  // path of the program under test (--ledgerwell)

// The endpoint's port from the line "Ledgerwell: metrics on 127.0.0.1:<port>".
int MetricsPort(testing::LedgerwellProcess& server) {
  const std::string marker = "metrics on 127.0.0.1:";
  // Waiting for the startup line as well as the port line means both the endpoint and the remote
  // server are up before a test sends anything; either wait failing gives 0, which the callers'
  // ASSERT_GT reports together with the output.
  if (!server.WaitForOutput(marker) || !server.WaitForOutput("Ledgerwell: started")) return 0;
  return std::stoi(server.output().substr(server.output().find(marker) + marker.size()));
}

// Wraps statements as a one-column memo packet with one unchanged row per statement, the shape
// ExeSql takes.
remote::DataPacket Batch(const std::vector<std::string>& statements) {
  remote::DataPacket p;
  p.fields.push_back({"sql", remote::FieldType::kMemo});
  for (const auto& s : statements)
    p.rows.push_back({remote::RowState::kUnchanged, {db::Value(s)}, {}, {}});
  return p;
}

double Sample(const std::string& text, const std::string& series) {
  // A series missing from the scrape reads as -1, which no expected count or positive bound
  // matches.
  return metrics::SampleValue(text, series).value_or(-1);
}

TEST(LedgerwellMetrics, CountsCallsBatchesAndRefusals) {
  testing::StationFolder station;
  // Port 0 on the command line asks for any free port, which MetricsPort then learns from the
  // output.
  testing::LedgerwellProcess server(g_ledgerwell, station.ConfigureIni(), {"--metrics-port", "0"});
  const int port = MetricsPort(server);
  ASSERT_GT(port, 0) << server.output();
  const metrics::HttpReply health = metrics::HttpGet(port, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");

  auto client = server.Connect();
  EXPECT_EQ(client->Call("ExeSql", {Batch({"insert into T_ZXXX (bh) values ('M1')"})}).back(),
            Variant("1"));
  // This batch fails at its second statement, so it answers "0", while both of its statements are
  // still counted below.
  EXPECT_EQ(client
                ->Call("ExeSql", {Batch({"insert into T_ZXXX (bh) values ('M2')",
                                         "insert into no_such_table (bh) values ('M3')"})})
                .back(),
            Variant("0"));
  // Operation names are counted by the registered spelling, unknown ones under one name.
  EXPECT_NO_THROW(client->Call("getserverdatetime", {}));
  EXPECT_THROW(client->Call("NoSuchOperation", {}), remote::RemoteError);
  // A class this server does not have is refused at the handshake.
  remote::ConnectionOptions other;
  other.server_name = "Nowhere.Class";
  remote::Connection refused(other);
  refused.ConfigureServerList("127.0.0.1/", server.port());
  EXPECT_THROW(refused.Open(), std::exception);

  const std::string text = metrics::HttpGet(port, "/metrics").body;
  // Both ExeSql calls count as ok although the second batch answered "0": the result label follows
  // the call, not the batch's answer.
  EXPECT_EQ(Sample(text, "remote_requests_total{request=\"ExeSql\",result=\"ok\"}"), 2) << text;
  EXPECT_EQ(Sample(text, "remote_requests_total{request=\"GetServerDatetime\",result=\"ok\"}"), 1);
  // The unknown operation threw on the client, so it is counted under result error.
  EXPECT_EQ(Sample(text, "remote_requests_total{request=\"unknown\",result=\"error\"}"), 1);
  EXPECT_EQ(Sample(text, "ledgerwell_exesql_batches_total{answer=\"1\"}"), 1);
  EXPECT_EQ(Sample(text, "ledgerwell_exesql_batches_total{answer=\"0\"}"), 1);
  // One statement from the first batch plus two from the second gives 3, the failing one included.
  EXPECT_EQ(Sample(text, "ledgerwell_exesql_statements_total"), 3);
  EXPECT_EQ(Sample(text, "remote_refused_total{reason=\"class\"}"), 1);
  // Only the client's module is open; the refused connection never got one.
  EXPECT_EQ(Sample(text, "remote_modules_open"), 1);
  // Four timed requests: two ExeSql, one GetServerDatetime and the unknown operation; the refused
  // handshake is not among them.
  EXPECT_EQ(Sample(text, "remote_request_seconds_count"), 4);
  EXPECT_GT(Sample(text, "remote_request_bytes_total"), 0);
  EXPECT_GT(Sample(text, "remote_reply_bytes_total"), 0);

  client.reset();
  // The module ends shortly after its client leaves.
  double open = 1;
  for (int i = 0; i < 100 && open != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    open = Sample(metrics::HttpGet(port, "/metrics").body, "remote_modules_open");
  }
  EXPECT_EQ(open, 0);
  // Stop answers the program's exit status, expected to be 0.
  EXPECT_EQ(server.Stop(), 0);
}

TEST(LedgerwellMetrics, NotReadyWhileTheDatabaseCannotBeOpened) {
  // The port from configure.ini [Metrics]; the database named there does not exist.
  testing::StationFolder station(false);
  std::string ini = station.ConfigureIni();
  // 15 is the length of "database=DEZ_AD", so only that key's value changes.
  ini.replace(ini.find("database=DEZ_AD"), 15, "database=NO_SUCH");
  // Appended with the ini's CRLF line ends; port 0 again means any free port, this time taken from
  // the ini instead of a switch.
  ini += "[Metrics]\r\nport=0\r\n";
  testing::LedgerwellProcess server(g_ledgerwell, ini);
  const int port = MetricsPort(server);
  ASSERT_GT(port, 0) << server.output();
  const metrics::HttpReply health = metrics::HttpGet(port, "/healthz");
  // The endpoint still comes up, and health reports 503 with the reason while the database cannot
  // be opened.
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(health.body, "the database cannot be opened\n");
}

TEST(LedgerwellMetrics, OffUnlessAsked) {
  testing::StationFolder station;
  testing::LedgerwellProcess server(g_ledgerwell, station.ConfigureIni());
  // With neither --metrics-port nor a [Metrics] section, the output holds no metrics line.
  EXPECT_EQ(server.output().find("metrics on"), std::string::npos);
}

}  // namespace
}  // namespace appserver

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags from argv; i + 1 < argc keeps argv[i + 1] in
  // range when the switch comes last.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--ledgerwell") appserver::g_ledgerwell = argv[i + 1];
  }
  return RUN_ALL_TESTS();
}
