// The catalogue's providers as a module serves them, in process.
#include <gtest/gtest.h>

#include "appserver/module/dms_remote_server.h"
#include "appserver/module/provider_catalogue.h"
#include "appserver/testing/station_fixture.h"
#include "common/program_folder.h"
#include "remote/client/dataset.h"

namespace appserver {
namespace {

// Points the program folder at a temporary directory for each test and clears it in TearDown; each
// test gets a fresh station database.
class ProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override { common::SetProgramFolderForTesting(logs_.path()); }
  void TearDown() override { common::SetProgramFolderForTesting(""); }

  // Each call builds an independent module on the fixture's station connection string and runs
  // OnCreate before returning it.
  std::unique_ptr<DMSRemoteServer> NewModule() {
    auto m = std::make_unique<DMSRemoteServer>(
        common::ProcessConnectionStrings{station_.connection_string(), ""});
    m->OnCreate();
    return m;
  }

  common::testing::TempDir logs_;
  testing::StationFolder station_;
};

// Each detail of a dataset shows up as one kNested field, so this counts the details.
int NestedCount(const std::vector<remote::FieldDef>& fields) {
  int n = 0;
  for (const auto& f : fields) n += f.type == remote::FieldType::kNested;
  return n;
}

TEST_F(ProvidersTest, NamesInCatalogueOrder) {
  auto m = NewModule();
  auto names = m->ProviderNames();
  ASSERT_EQ(names.size(), kProviderCount);
  // Module order must match the catalogue index by index, not only as a set.
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], ProviderCatalogue()[i].name);
}

TEST_F(ProvidersTest, ModulesShareTheCatalogueAndKeepTheirOwnStatements) {
  auto a = NewModule();
  auto b = NewModule();
  // Nothing of a provider is built for a module until its client uses it.
  EXPECT_EQ(a->SharedProvidersInUse(), 0u);
  // Upper-case and lower-case lookups both succeed, and each module gets its own Provider object
  // over the one shared config.
  remote::provider::Provider* pa = a->FindProvider("KHXX_DSP");
  remote::provider::Provider* pb = b->FindProvider("khxx_dsp");
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_NE(pa, pb);
  EXPECT_EQ(&pa->config(), &pb->config());  // one configuration for both modules
  // A repeat lookup returns the same object, and the module now counts exactly one provider in
  // use.
  EXPECT_EQ(a->FindProvider("khxx_dsp"), pa);
  EXPECT_EQ(a->SharedProvidersInUse(), 1u);
  // A client statement changes its own module's provider only.
  remote::GetRecordsRequest own;
  own.provider = "khxx_dsp";
  own.command_text = "select * from t_khxx";
  // Sending command_text replaces module a's statement for this provider, while b keeps the
  // catalogue statement.
  EXPECT_GT(a->GetRecords(own).packet.rows.size(), 0u);
  EXPECT_EQ(pa->current_statement(), own.command_text);
  EXPECT_EQ(pb->current_statement(), FindProvider("khxx_dsp")->statement);
  remote::GetRecordsRequest again;
  again.provider = "khxx_dsp";
  // A request without command_text reuses the provider's current statement: the design-time one on
  // b gives no rows, while a repeats the client query.
  EXPECT_EQ(b->GetRecords(again).packet.rows.size(), 0u);
  EXPECT_EQ(a->GetRecords(again).packet.rows.size(), a->GetRecords(own).packet.rows.size());
  EXPECT_EQ(a->FindProvider("no_such_dsp"), nullptr);
}

TEST_F(ProvidersTest, DesignTimeStatementGivesFieldsAndNoRows) {
  auto m = NewModule();
  remote::ClientDataset khxx(*m, "khxx_dsp");
  // Opening without command text runs the design-time statement, which gives the fields, including
  // one nested detail, but no rows.
  khxx.Open();
  EXPECT_EQ(khxx.RecordCount(), 0);
  EXPECT_GE(khxx.FieldIndex("khh"), 0);
  EXPECT_GE(khxx.FieldIndex("khxx_cl_ads"), 0);
  EXPECT_EQ(NestedCount(khxx.fields()), 1);

  // A provider without a statement needs one from the client.
  remote::ClientDataset plain(*m, "slt_dsp");
  EXPECT_ANY_THROW(plain.Open());
}

TEST_F(ProvidersTest, ClientStatementStaysWithItsModule) {
  auto a = NewModule();
  auto b = NewModule();
  remote::ClientDataset first(*a, "tmp_dsp");
  // The text set here stays on module a's provider, so the second dataset on a, opened without
  // text, reads the same rows and fields.
  first.SetCommandText("select fwzh, czy_dm from t_czy");
  first.Open();
  ASSERT_GT(first.RecordCount(), 0);
  remote::ClientDataset again(*a, "tmp_dsp");
  again.Open();
  EXPECT_EQ(again.RecordCount(), first.RecordCount());
  EXPECT_GE(again.FieldIndex("czy_dm"), 0);
  // Module b's provider never saw that text, so it still runs its design-time statement.
  remote::ClientDataset other(*b, "tmp_dsp");
  other.Open();
  EXPECT_EQ(other.RecordCount(), 0);  // the design-time statement of T_WXMB_CL
  EXPECT_LT(other.FieldIndex("czy_dm"), 0);
}

TEST_F(ProvidersTest, SalesWithTheirNestedDetails) {
  auto m = NewModule();
  // The details of a sale take the customer (khh) and vehicle (cl_dm) of the sale's row.
  remote::ClientDataset xs(*m, "xsjs_dsp");
  xs.SetCommandText("select * from t_xs");
  xs.Open();
  ASSERT_GT(xs.RecordCount(), 0);
  // Four nested fields, one per detail of the sale provider.
  EXPECT_EQ(NestedCount(xs.fields()), 4);
}

TEST_F(ProvidersTest, NoticesPublishTheirFixedFields) {
  auto m = NewModule();
  remote::ClientDataset tzgg(*m, "tzgg_dsp");
  tzgg.SetCommandText("select * from T_TZGG");
  tzgg.Open();
  ASSERT_GT(tzgg.RecordCount(), 0);
  // 18 fixed fields plus one nested field for the single detail make 19.
  ASSERT_EQ(tzgg.fields().size(), 19u);
  EXPECT_EQ(tzgg.fields()[0].name, "fwzh");
  EXPECT_EQ(tzgg.fields()[0].type, remote::FieldType::kFixedText);
  EXPECT_EQ(tzgg.fields()[0].size, 10);
  EXPECT_EQ(tzgg.Text("fwzh").size(), 10u);  // padded to its width
  EXPECT_EQ(tzgg.fields()[2].type, remote::FieldType::kText);
  EXPECT_EQ(tzgg.fields()[18].name, "tzgg_mx_dst");
  EXPECT_EQ(tzgg.fields()[18].nested.size(), 7u);
}

TEST_F(ProvidersTest, FixedFieldsArePaddedToTheirWidthInGbkBytes) {
  auto con = station_.Open();
  // Rows are inserted before the module is created, directly on the station database.
  con->Execute(
      "insert into T_TZGG (fwzh, bh, fbrmc, lxr, zt) values ('370101', 'GBKW', '王经理', 'Li', "
      "'1')");
  con->Execute(
      "insert into T_TZGG_MX (fwzh, bh, FC, ckrmc) values ('370101', 'GBKW', '01', '张三')");
  auto m = NewModule();
  remote::ClientDataset tzgg(*m, "tzgg_dsp");
  tzgg.SetCommandText("select * from T_TZGG where bh='GBKW'");
  tzgg.Open();
  ASSERT_EQ(tzgg.RecordCount(), 1);
  // Each Chinese character takes two of the field's bytes, as workshop clients count them.
  EXPECT_EQ(tzgg.Text("fbrmc"), "王经理" + std::string(14, ' '));
  EXPECT_EQ(tzgg.Text("lxr"), "Li" + std::string(18, ' '));
  EXPECT_EQ(tzgg.Text("zt"), "1");
  EXPECT_EQ(tzgg.Text("tzbh"), "");  // not fixed: NULL stays empty
  remote::ClientDataset& mx = tzgg.Nested("tzgg_mx_dst");
  ASSERT_EQ(mx.RecordCount(), 1);
  // Detail fixed fields are padded the same way: two characters take 4 bytes, plus 16 spaces.
  EXPECT_EQ(mx.Text("ckrmc"), "张三" + std::string(16, ' '));
}

}  // namespace
}  // namespace appserver
