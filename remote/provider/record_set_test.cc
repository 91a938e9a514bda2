// Record sets read row by row: the bytes equal the encoding of the packet built from the whole
// result, for limits, empty results and nested details; errors while rows stream fail the
// read (and the remote request) without a partial packet.
#include "remote/provider/record_set.h"

#include <gtest/gtest.h>

#include <atomic>

#include "remote/data_packet_codec.h"
#include "remote/provider/field_defs.h"
#include "remote/provider/provider_module.h"
#include "remote/provider/sql_text.h"
#include "remote/provider/test_database.h"
#include "remote/transport/test_server.h"

namespace remote::provider {
namespace {

using testing::TestDatabase;

// The packet of a record set built from whole result sets (Query), the way the record set is
// defined: columns to fields, rows, and per row the details' record sets; without master rows
// the details' fields come from a run with NULL parameters.
DataPacket WholeResultPacket(db::Connection& con, const std::string& statement,
                             const db::Params& params, const std::vector<DetailConfig>& details,
                             int max_rows) {
  db::ResultSet rs = con.Query(statement, params);
  const std::string table = StatementTable(statement);
  DataPacket p;
  if (!table.empty()) p.properties["table"] = table;
  p.fields = FieldsFromColumns(rs.columns, table);
  const std::vector<FieldDef> master = p.fields;
  size_t n = max_rows < 0 ? rs.rows.size() : std::min(rs.rows.size(), size_t(max_rows));
  for (size_t i = 0; i < n; ++i) {
    DataRow row;
    row.values = rs.rows[i];
    for (const DetailConfig& d : details) {
      row.details.push_back(
          WholeResultPacket(con, d.statement, DetailParams(d, master, rs.rows[i]), d.details, -1));
    }
    p.rows.push_back(std::move(row));
  }
  for (size_t k = 0; k < details.size(); ++k) {
    FieldDef nested;
    nested.name = details[k].name;
    nested.type = FieldType::kNested;
    if (!p.rows.empty()) {
      nested.nested = p.rows[0].details[k].fields;
    } else {
      db::Params nulls;
      for (const std::string& name : StatementParamNames(details[k].statement))
        nulls.push_back({name, db::Value()});
      nested.nested =
          WholeResultPacket(con, details[k].statement, nulls, details[k].details, 0).fields;
    }
    p.fields.push_back(std::move(nested));
  }
  for (DataRow& row : p.rows) row.values.resize(p.fields.size());
  return p;
}

TEST(RecordSet, StreamedBytesEqualThePacketOfTheWholeResult) {
  TestDatabase db;
  auto con = db.Open();
  // Enough rows that the row count's head takes more than one byte.
  con->Begin();
  for (int i = 0; i < 300; ++i) {
    con->Execute(
        "insert into t_khxx (fwzh, fc, khh, mc, je, rq) values ('370109', '', :k, :m, "
        ":je, '2026-03-04 05:06:07.089')",
        {{"k", "B" + std::to_string(i)},
         {"m", i % 7 == 0 ? db::Value() : db::Value("name " + std::to_string(i))},
         {"je", db::Decimal{std::to_string(i) + ".25"}}});
    con->Execute("insert into t_clxx values ('370109', '', :k, 'C', :n)",
                 {{"k", "B" + std::to_string(i)}, {"n", i}});
  }
  con->Commit();
  const DetailConfig vehicles{
      "khxx_cl_ads", "select * from t_clxx where fwzh=:fwzh and khh=:khh", {}, {}};
  DetailConfig deep = vehicles;
  deep.details.push_back({"cl_kh_ads", "select khh, mc from t_khxx where khh=:khh", {}, {}});
  struct Case {
    const char* what;
    std::string statement;
    std::vector<DetailConfig> details;
    int max_rows;
  };
  const Case cases[] = {
      {"all rows", "select * from t_khxx order by fwzh, khh", {}, -1},
      {"first n", "select * from t_khxx order by fwzh, khh", {}, 25},
      {"limit beyond the rows", "select * from t_khxx where fwzh='370101'", {}, 50},
      {"fields only", "select * from t_khxx", {}, 0},
      {"empty result", "select * from t_khxx where 1=0", {}, -1},
      {"no table", "select khh, je * 2 as twice from t_khxx order by khh", {}, -1},
      {"details", "select * from t_khxx order by fwzh, khh", {vehicles}, -1},
      {"details, first n", "select * from t_khxx order by fwzh, khh", {vehicles}, 3},
      {"details, no master row", "select * from t_khxx where 1=0", {vehicles}, -1},
      {"details of details", "select * from t_khxx where fwzh='370101'", {deep}, -1},
      {"details, fields only", "select * from t_khxx", {deep}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> expected;
    EncodePacket(WholeResultPacket(*con, c.statement, {}, c.details, c.max_rows), expected);
    std::vector<uint8_t> streamed = {0xee};  // bytes already in the buffer stay
    size_t rows = EncodeRecordSet(*con, c.statement, {}, c.details, {}, c.max_rows, streamed);
    ASSERT_EQ(streamed.front(), 0xee);
    streamed.erase(streamed.begin());
    EXPECT_EQ(streamed, expected);
    EXPECT_EQ(rows, DecodePacket(expected.data(), expected.size()).rows.size());
  }
}

TEST(RecordSet, TheStatementRunsOnceAlsoWhenNoRowComes) {
  TestDatabase db;
  auto con = db.Open();
  con->Execute("create table t_log (n int)");
  for (int max_rows : {-1, 0, 5}) {
    SCOPED_TRACE(max_rows);
    std::vector<uint8_t> out;
    EncodeRecordSet(*con, "insert t_log values(1) select * from t_khxx where 1=0", {}, {}, {},
                    max_rows, out);
    DataPacket p = DecodePacket(out.data(), out.size());
    EXPECT_EQ(p.fields.size(), 8u);
    EXPECT_TRUE(p.rows.empty());
  }
  EXPECT_EQ(db.Scalar("select count(*) from t_log"), "3");
}

// A connection whose row stream fails after `rows_before_error` rows, as a backend does that
// loses its server mid-result; everything else goes to the real connection.
class FailingStream : public db::Connection {
 public:
  FailingStream(db::Connection& real, int rows_before_error)
      : real_(real), rows_before_error_(rows_before_error) {}

  std::atomic<int> timeout_seen{-1};

  bool IsOpen() const override { return real_.IsOpen(); }
  void Close() override { real_.Close(); }
  std::string BackendName() const override { return real_.BackendName(); }
  void SetCommandTimeout(int s) override { real_.SetCommandTimeout(s); }
  int CommandTimeout() const override { return real_.CommandTimeout(); }
  db::ResultSet Query(std::string_view sql, const db::Params& p) override {
    return real_.Query(sql, p);
  }
  std::vector<db::Column> StreamQuery(std::string_view sql, const db::Params& p,
                                      const db::RowSink& sink) override {
    timeout_seen = real_.CommandTimeout();
    int n = 0;
    return real_.StreamQuery(sql, p, [&](const std::vector<db::Column>& c, const db::Row& r) {
      if (n++ == rows_before_error_) throw db::Error("connection lost while reading rows");
      return sink(c, r);
    });
  }
  int64_t Execute(std::string_view sql, const db::Params& p) override {
    return real_.Execute(sql, p);
  }
  int CallProcedure(std::string_view name, std::vector<db::ProcParam>& p) override {
    return real_.CallProcedure(name, p);
  }
  void Begin() override { real_.Begin(); }
  void Commit() override { real_.Commit(); }
  void Rollback() override { real_.Rollback(); }
  bool InTransaction() const override { return real_.InTransaction(); }

 private:
  db::Connection& real_;
  int rows_before_error_;
};

TEST(RecordSet, AnErrorWhileRowsStreamFailsTheReadAndKeepsNothingOfIt) {
  TestDatabase db;
  auto con = db.Open();
  const DetailConfig vehicles{
      "khxx_cl_ads", "select * from t_clxx where fwzh=:fwzh and khh=:khh", {}, {}};
  struct Case {
    const char* what;
    std::vector<DetailConfig> details;
  };
  for (const Case& c : {Case{"plain", {}}, Case{"details", {vehicles}}}) {
    SCOPED_TRACE(c.what);
    FailingStream failing(*con, 2);
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_THROW(EncodeRecordSet(failing, "select * from t_khxx", {}, c.details, {}, -1, out),
                 db::Error);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  }
  // A detail that names a field the master lacks fails after the master's rows were read.
  std::vector<uint8_t> out;
  EXPECT_THROW(
      EncodeRecordSet(*con, "select fwzh from t_khxx", {},
                      {{"bad", "select * from t_clxx where khh=:khh", {}, {}}}, {}, -1, out),
      RemoteError);
  EXPECT_TRUE(out.empty());
}

TEST(RecordSet, RemoteFetchFailingMidStreamAnswersWithTheErrorAndTheSessionGoesOn) {
  TestDatabase db;
  auto con = db.Open();
  con->SetCommandTimeout(30);
  FailingStream failing(*con, 1);
  remote::testing::TestServer server(
      {"Test.Stream", "{0B8E7C1D-2A3F-4E5D-8C9B-1A2B3C4D5E6F}", "Test"}, [&] {
        auto m = std::make_unique<ProviderModule>();
        m->BorrowConnection(&failing);
        ProviderConfig c;
        c.name = "tmp_dsp";
        c.command_timeout_s = 77;
        m->AddProvider(c);
        return m;
      });
  auto client = server.Client();
  GetRecordsRequest r;
  r.provider = "tmp_dsp";
  r.command_text = "select * from t_khxx";
  try {
    client->GetRecords(r);
    FAIL() << "the fetch succeeded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("connection lost while reading rows"), std::string::npos)
        << e.what();
  }
  // The provider's command time-out was set around the statement, and restored.
  EXPECT_EQ(failing.timeout_seen, 77);
  EXPECT_EQ(con->CommandTimeout(), 30);
  // One row is within what the stream gives: the same session fetches it.
  r.count = 1;
  GetRecordsResult one = client->GetRecords(r);
  EXPECT_EQ(one.records_out, 1);
  ASSERT_EQ(one.packet.rows.size(), 1u);
  EXPECT_EQ(one.packet.fields.size(), 8u);
}

}  // namespace
}  // namespace remote::provider
