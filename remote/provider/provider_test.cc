// Providers and the provider module: statements, parameters, nested details, fields.
#include "remote/provider/provider_module.h"

#include <gtest/gtest.h>

#include "remote/provider/test_database.h"

namespace remote::provider {
namespace {

using testing::TestDatabase;

// The design-time statement shared by tmp_dsp and khxx_dsp. The tests expect it to return no rows
// from the test database, so any fetch that falls back to it yields fields only.
const char kDesignTime[] = "select * from t_khxx where fwzh='' and fc='' and khh=''";

// The one detail's :fwzh and :khh are filled, for each master row, from that row's fields of the
// same names. A master without either field makes the fetch throw.
ProviderConfig KhxxProvider() {
  ProviderConfig c;
  c.name = "khxx_dsp";
  c.statement = kDesignTime;
  c.details.push_back(
      {"khxx_cl_ads", "select * from t_clxx where fwzh=:fwzh and khh=:khh", {}, {}});
  c.options.cascade_deletes = c.options.cascade_updates = true;
  return c;
}

// Registers tmp_dsp, khxx_dsp and slt_dsp in that order; ProviderNames keeps this order. slt_dsp
// has no statement, so it cannot fetch until a client supplies text.
std::unique_ptr<ProviderModule> MakeModule(const TestDatabase& db) {
  auto m = std::make_unique<ProviderModule>(db.Open());
  ProviderConfig tmp;
  tmp.name = "tmp_dsp";
  tmp.statement = kDesignTime;
  tmp.command_timeout_s = 300000;
  m->AddProvider(tmp);
  m->AddProvider(KhxxProvider());
  ProviderConfig none;
  none.name = "slt_dsp";
  m->AddProvider(none);
  return m;
}

// count -1 asks for all rows, 0 for fields only, and n for the first n rows. An empty sql keeps
// whatever statement the provider currently holds in this module.
GetRecordsRequest Fetch(std::string provider, std::string sql = "", int count = -1) {
  GetRecordsRequest r;
  r.provider = std::move(provider);
  r.command_text = std::move(sql);
  r.count = count;
  return r;
}

TEST(ProviderModule, SharedProvidersComeFirstAndGetStateOnFirstUse) {
  TestDatabase db;
  auto set = std::make_shared<SharedProviderSet>();
  set->push_back(std::make_shared<const ProviderConfig>(KhxxProvider()));
  ProviderModule m(db.Open());
  ProviderConfig own;
  own.name = "tmp_dsp";
  m.AddProvider(own);
  m.UseSharedProviders(set);
  // Shared providers are listed before the module's own, although UseSharedProviders ran after
  // AddProvider.
  EXPECT_EQ(m.ProviderNames(), (std::vector<std::string>{"khxx_dsp", "tmp_dsp"}));
  // A shared provider gets per-module state only when a request first uses it. The fetch below
  // takes the count from 0 to 1.
  EXPECT_EQ(m.SharedProvidersInUse(), 0u);
  EXPECT_EQ(m.GetRecords(Fetch("KHXX_DSP", "select * from t_khxx where fwzh='370101'"))
                .packet.rows.size(),
            2u);
  EXPECT_EQ(m.SharedProvidersInUse(), 1u);
  // The module's provider refers to the shared config object itself: the addresses are equal.
  EXPECT_EQ(&m.FindProvider("khxx_dsp")->config(), set->front().get());
  // A name may be taken once, whichever way it came.
  ProviderConfig again = KhxxProvider();
  // A name is refused whether it clashes with a shared provider or, below, with a provider the
  // module already owns.
  EXPECT_THROW(m.AddProvider(again), RemoteError);
  ProviderModule other(db.Open());
  other.AddProvider(KhxxProvider());
  EXPECT_THROW(other.UseSharedProviders(set), RemoteError);
  // The set is empty, so no names can clash. The throw comes from the module already using a set.
  EXPECT_THROW(m.UseSharedProviders(std::make_shared<SharedProviderSet>()), RemoteError);
}

TEST(ProviderModule, ClientStatementReplacesTheStatementForTheLifeOfTheModule) {
  TestDatabase db;
  auto a = MakeModule(db);
  auto b = MakeModule(db);
  // The design-time statement gives no rows.
  EXPECT_EQ(a->GetRecords(Fetch("tmp_dsp")).packet.rows.size(), 0u);
  auto own = a->GetRecords(Fetch("tmp_dsp", "select * from t_khxx where fwzh='370101'"));
  EXPECT_EQ(own.records_out, 2);
  // Without a statement, the same module runs the client's statement again ...
  EXPECT_EQ(a->GetRecords(Fetch("tmp_dsp")).packet.rows.size(), 2u);
  // ... another module still has the design-time one.
  EXPECT_EQ(b->GetRecords(Fetch("tmp_dsp")).packet.rows.size(), 0u);
  // Replacing a statement leaves the provider list and its order untouched.
  EXPECT_EQ(a->ProviderNames(), (std::vector<std::string>{"tmp_dsp", "khxx_dsp", "slt_dsp"}));
}

TEST(ProviderModule, ProviderWithoutStatementNeedsOneFromTheClient) {
  TestDatabase db;
  auto m = MakeModule(db);
  try {
    // slt_dsp has no statement and the request brings none. The error text must contain "no
    // statement".
    m->GetRecords(Fetch("slt_dsp"));
    FAIL() << "fetch without a statement succeeded";
  } catch (const RemoteError& e) {
    EXPECT_NE(std::string(e.what()).find("no statement"), std::string::npos) << e.what();
  }
  // The client's text becomes slt_dsp's statement, so the next fetch without text returns the same
  // 3 rows.
  EXPECT_EQ(m->GetRecords(Fetch("slt_dsp", "select khh from t_khxx")).records_out, 3);
  EXPECT_EQ(m->GetRecords(Fetch("SLT_DSP")).records_out, 3);  // names ignore case
  EXPECT_THROW(m->GetRecords(Fetch("nope_dsp")), RemoteError);
  // Execute runs its text without keeping it as the provider's statement.
  std::vector<RequestParam> params;
  Variant owner;
  // Execute's text is not kept. The fetch below still runs "select khh", giving one field.
  m->Execute("slt_dsp", "update t_khxx set mc='X' where khh='K2'", params, owner);
  EXPECT_EQ(db.Scalar("select mc from t_khxx where khh='K2'"), "X");
  EXPECT_EQ(m->GetRecords(Fetch("slt_dsp")).packet.fields.size(), 1u);
}

TEST(ProviderModule, ParametersTakeRequestValuesThenDefaults) {
  TestDatabase db;
  ProviderModule m(db.Open());
  ProviderConfig c;
  c.name = "update_wts_dsp";
  c.statement = "select * from t_khxx where (fwzh like :aFwzh) and (khh like :aKhh)";
  c.params = {{"aFwzh", FieldType::kText, 10, db::Value("%")},
              {"aKhh", FieldType::kText, 10, db::Value("%")}};
  m.AddProvider(c);
  GetRecordsRequest r = Fetch("update_wts_dsp");
  // Without request values, both parameters take their default "%" and all 3 rows match.
  EXPECT_EQ(m.GetRecords(r).records_out, 3);
  // Request parameter names match case-insensitively: AKHH fills aKhh, so K2 leaves 1 row.
  r.params.push_back({"AKHH", Variant("K2"), 0, 0});
  EXPECT_EQ(m.GetRecords(r).records_out, 1);
  r.params.push_back({"aFwzh", Variant("3701%"), 0, 0});
  // Now aKhh is K1 and aFwzh is 3701%. Two rows match: 370101/K1 and 370102/K1.
  r.params[0].value = Variant("K1");
  EXPECT_EQ(m.GetRecords(r).records_out, 2);
  Variant owner;
  // GetParams reports the configured defaults in declaration order, with the type as its int
  // value, not the last request's values.
  auto described = m.GetParams("update_wts_dsp", owner);
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0].name, "aFwzh");
  EXPECT_EQ(described[0].value.as_text(), "%");
  EXPECT_EQ(described[0].field_type, static_cast<int>(FieldType::kText));
}

TEST(ProviderModule, NestedDetailsTakeTheMasterFieldOfTheSameName) {
  TestDatabase db;
  auto m = MakeModule(db);
  auto all = m->GetRecords(Fetch("khxx_dsp", "select * from t_khxx order by fwzh, khh")).packet;
  // The detail appears as an extra field named after it, typed kNested and carrying the detail's 5
  // columns.
  int nested = all.FieldIndex("khxx_cl_ads");
  ASSERT_GE(nested, 0);
  EXPECT_EQ(all.fields[static_cast<size_t>(nested)].type, FieldType::kNested);
  EXPECT_EQ(all.fields[static_cast<size_t>(nested)].nested.size(), 5u);
  ASSERT_EQ(all.rows.size(), 3u);
  std::vector<size_t> counts;
  // Every master row carries one nested packet per detail, even when that packet has no rows.
  for (const DataRow& r : all.rows) {
    ASSERT_EQ(r.details.size(), 1u);
    counts.push_back(r.details[0].rows.size());
  }
  // 370101/K1 has C1 and C2; K2 none; 370102/K1 has C3 (matched by fwzh, not only khh).
  EXPECT_EQ(counts, (std::vector<size_t>{2, 0, 1}));
  EXPECT_EQ(all.rows[2].details[0].rows[0].values[3].as_text(), "C3");

  // The design-time statement: no rows, but the fields with the nested field's own fields.
  auto empty = MakeModule(db)->GetRecords(Fetch("khxx_dsp")).packet;
  EXPECT_TRUE(empty.rows.empty());
  ASSERT_EQ(empty.fields.size(), all.fields.size());
  EXPECT_EQ(empty.fields.back().nested.size(), 5u);

  // count 0 gives the fields only, n the first n rows.
  EXPECT_TRUE(m->GetRecords(Fetch("khxx_dsp", "select * from t_khxx", 0)).packet.rows.empty());
  // The empty text reuses the module's last client statement, "select * from t_khxx" from the
  // fetch above, and count 2 caps its rows.
  EXPECT_EQ(m->GetRecords(Fetch("khxx_dsp", "", 2)).packet.rows.size(), 2u);
}

TEST(ProviderModule, RowRequestRereadsOneRowWithItsDetails) {
  TestDatabase db;
  auto m = MakeModule(db);
  DataPacket p =
      m->GetRecords(Fetch("khxx_dsp", "select * from t_khxx where khh='K1' and fc=''")).packet;
  ASSERT_EQ(p.rows.size(), 1u);
  // Clearing the details makes sure the answer's detail rows come from the database and are not
  // echoed back from the packet.
  p.rows[0].details.clear();
  // Changing sl after the fetch shows the reread is fresh: 99 appears at values[4] of the second
  // detail row.
  db.Open()->Execute("update t_clxx set sl=99 where cl_dm='C2'");
  Variant owner;
  Variant answer = m->RowRequest("khxx_dsp", p, kRowRequestDetails, owner);
  const DataPacket& row = answer.as_packet();
  ASSERT_EQ(row.rows.size(), 1u);
  EXPECT_EQ(row.rows[0].values[2].as_text(), "K1");
  ASSERT_EQ(row.rows[0].details.size(), 1u);
  EXPECT_EQ(row.rows[0].details[0].rows.size(), 2u);
  EXPECT_EQ(row.rows[0].details[0].rows[1].values[4], db::Value(99));
  db.Open()->Execute("update t_khxx set mc='gone' where khh='K1' and fc=''");
  // Once mc has changed in the database, rereading from the old packet throws RemoteError.
  EXPECT_THROW(m->RowRequest("khxx_dsp", p, 0, owner), RemoteError);
  // A DataRequest to this provider answers with an empty Variant.
  EXPECT_TRUE(m->DataRequest("khxx_dsp", Variant("x")).is_empty());
}

TEST(ProviderModule, FieldDefinitionsComeFromTheColumns) {
  TestDatabase db;
  auto m = MakeModule(db);
  DataPacket p =
      m->GetRecords(Fetch("tmp_dsp", "select * from t_khxx where khh='K1' and fc=''")).packet;
  auto field = [&](const char* name) { return p.fields[static_cast<size_t>(p.FieldIndex(name))]; };
  EXPECT_EQ(field("fwzh").type, FieldType::kText);
  EXPECT_EQ(field("fwzh").size, 10);
  // The required flag follows the column: it is set on fwzh and clear on mc.
  EXPECT_TRUE(field("fwzh").flags & kFieldRequired);
  EXPECT_FALSE(field("mc").flags & kFieldRequired);
  EXPECT_EQ(field("je").type, FieldType::kDecimal);
  EXPECT_EQ(field("je").precision, 12);
  EXPECT_EQ(field("je").scale, 2);
  EXPECT_EQ(field("rq").type, FieldType::kDateTime);
  EXPECT_EQ(field("zt").type, FieldType::kFixedText);
  EXPECT_EQ(field("bz").type, FieldType::kMemo);
  // The memo field is also flagged as not comparable.
  EXPECT_TRUE(field("bz").flags & kFieldNotComparable);
  // The table name comes from the statement text, via StatementTable in the record-set reader.
  EXPECT_EQ(p.properties["table"], "t_khxx");
  ASSERT_EQ(p.rows.size(), 1u);
  const auto& v = p.rows[0].values;
  // Decimals keep their scale as text ("12.50"), and date-times keep milliseconds.
  EXPECT_EQ(v[static_cast<size_t>(p.FieldIndex("je"))], db::Value(db::Decimal{"12.50"}));
  EXPECT_EQ(v[static_cast<size_t>(p.FieldIndex("rq"))],
            db::Value(db::DateTime{2026, 1, 2, 3, 4, 5, 678}));
}

TEST(ProviderModule, FixedFieldsPublishTheSameFieldsWhateverTheStatement) {
  TestDatabase db;
  ProviderModule m(db.Open());
  ProviderConfig c;
  c.name = "tzgg_dsp";
  // Each entry gives a name, a size and a fixed flag. Fixed entries become kFixedText, padded with
  // blanks to the size; the others become kText.
  c.fixed_fields = {{"fwzh", 10, true}, {"mc", 20, false}, {"lxr", 4, true}};
  c.details.push_back({"tzgg_mx_dst",
                       "select * from t_clxx where fwzh=:fwzh",
                       {},
                       {{"cl_dm", 5, true}, {"fwzh", 10, false}}});
  m.AddProvider(c);
  DataPacket p =
      m.GetRecords(Fetch("tzgg_dsp", "select khh, mc, fwzh from t_khxx where fwzh='370102'"))
          .packet;
  // Three fixed fields plus the nested detail field make 4, whatever columns the statement
  // selects.
  ASSERT_EQ(p.fields.size(), 4u);
  EXPECT_EQ(p.fields[0].name, "fwzh");
  EXPECT_EQ(p.fields[0].type, FieldType::kFixedText);
  EXPECT_EQ(p.fields[1].type, FieldType::kText);
  ASSERT_EQ(p.rows.size(), 1u);
  // "370102" is 6 bytes, so four blanks pad it to width 10. The width is counted in code-page 936
  // bytes.
  EXPECT_EQ(p.rows[0].values[0].as_text(), "370102    ");
  EXPECT_EQ(p.rows[0].values[1].as_text(), "Li");
  // lxr's column is not selected, so its value is NULL rather than blanks.
  EXPECT_TRUE(p.rows[0].values[2].is_null());  // not selected
  const DataPacket& d = p.rows[0].details[0];
  ASSERT_EQ(d.fields.size(), 2u);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_EQ(d.rows[0].values[0].as_text(), "C3   ");
  // The detail's fwzh field is not fixed, so it keeps its six characters unpadded.
  EXPECT_EQ(d.rows[0].values[1].as_text(), "370102");
}

TEST(ProviderModule, RequestsOnAClosedConnectionFailWithTheDatabaseError) {
  TestDatabase db;
  auto m = MakeModule(db);
  m->connection()->Close();
  // With the connection closed, requests fail with this stored text as a db::Error.
  m->SetConnectionError("Login failed for user 'sa'");
  try {
    m->GetRecords(Fetch("tmp_dsp"));
    FAIL();
  } catch (const db::Error& e) {
    EXPECT_STREQ(e.what(), "Login failed for user 'sa'");
  }
  ApplyUpdatesRequest r;
  r.provider = "tmp_dsp";
  EXPECT_THROW(m->ApplyUpdates(r), db::Error);
  // A module with no connection at all also fails its requests with db::Error.
  ProviderModule without;
  without.AddProvider(KhxxProvider());
  EXPECT_THROW(without.GetRecords(Fetch("khxx_dsp")), db::Error);
}

TEST(ProviderModule, TransactionLeftOpenIsRolledBackWhenTheModuleGoes) {
  TestDatabase db;
  // A borrowed connection outlives the module, so only the module can end the transaction.
  auto con = db.Open();
  {
    ProviderModule m;
    m.BorrowConnection(con.get());
    con->Begin();
    con->Execute("delete from t_khxx");
    // OnDestroy rolls back the transaction left open on the borrowed connection.
    m.OnDestroy();
    EXPECT_FALSE(con->InTransaction());
  }
  {
    ProviderModule m;
    m.BorrowConnection(con.get());
    con->Begin();
    con->Execute("delete from t_khxx");
  }  // destroyed without OnDestroy
  // Destruction alone also rolls back, so all 3 deleted rows are still there.
  EXPECT_FALSE(con->InTransaction());
  EXPECT_EQ(db.Scalar("select count(*) from t_khxx"), "3");
}

TEST(ProviderModule, CommandTimeOutIsTheProvidersAroundItsStatements) {
  TestDatabase db;
  auto m = MakeModule(db);
  // The connection's own timeout is 30. The provider's 1200 must apply only while its statements
  // run.
  m->connection()->SetCommandTimeout(30);
  int seen = -1;
  ProviderConfig c;
  c.name = "hooked_dsp";
  c.statement = "select * from t_khxx";
  c.command_timeout_s = 1200;
  c.before_update = [&](UpdateRecord& r) { seen = r.connection().CommandTimeout(); };
  m->AddProvider(c);
  ApplyUpdatesRequest r;
  r.provider = "hooked_dsp";
  // count 0 yields a delta with the provider's fields and no rows.
  r.delta = m->GetRecords(Fetch("hooked_dsp", "", 0)).packet;
  DataRow row;
  row.state = RowState::kInserted;
  row.values.resize(r.delta.fields.size());
  // Only the first three columns get values; the rest keep default-constructed values.
  row.values[0] = db::Value("1");
  row.values[1] = db::Value("");
  row.values[2] = db::Value("K9");
  r.delta.rows.push_back(row);
  // before_update saw 1200, and afterwards the connection is back at 30.
  EXPECT_EQ(m->ApplyUpdates(r).error_count, 0);
  EXPECT_EQ(seen, 1200);
  EXPECT_EQ(m->connection()->CommandTimeout(), 30);
}

}  // namespace
}  // namespace remote::provider
