// Client datasets against an in-process provider module: navigation, editing, the change
// log, nested datasets, apply updates with reconciliation, local datasets.
#include "remote/client/dataset.h"

#include <gtest/gtest.h>

#include "remote/provider/provider_module.h"
#include "remote/provider/test_database.h"

namespace remote {
namespace {

using provider::ProviderConfig;
using provider::ProviderModule;
using provider::testing::TestDatabase;

class ProviderDatasetTest : public ::testing::Test {
 protected:
  // The module runs on a connection from the test database; every dataset in these tests reads and
  // writes that same database through it.
  ProviderDatasetTest() : module_(db_.Open()) {
    ProviderConfig c;
    c.name = "khxx_dsp";
    // khxx_dsp is the provider with a nested record set: its detail khxx_cl_ads takes :fwzh, :fc
    // and :khh from each master row.
    c.statement = "select * from t_khxx where fwzh='' and fc='' and khh=''";
    c.details.push_back(
        {"khxx_cl_ads", "select * from t_clxx where fwzh=:fwzh and fc=:fc and khh=:khh", {}, {}});
    module_.AddProvider(c);
    ProviderConfig tmp;
    tmp.name = "tmp_dsp";
    // tmp_dsp has no statement of its own, so each test that opens it sets command text first.
    module_.AddProvider(tmp);
  }

  TestDatabase db_;
  ProviderModule module_;
};

TEST_F(ProviderDatasetTest, OpensWithCommandTextAndParametersAndNavigates) {
  ClientDataset ds(module_, "tmp_dsp");
  ds.SetCommandText("select khh, mc from t_khxx where fwzh = :fwzh order by khh");
  ds.SetParam("fwzh", "370101");
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 2);
  std::vector<std::string> seen;
  // Field names are matched with ASCII case ignored, so "KHH" reads the khh column.
  for (ds.First(); !ds.Eof(); ds.Next()) seen.push_back(ds.Text("KHH"));
  EXPECT_EQ(seen, (std::vector<std::string>{"K1", "K2"}));
  EXPECT_TRUE(ds.IsNull("mc"));  // the cursor stays on the last row
  ds.Prior();
  // Prior from the last row (K2) lands on K1.
  EXPECT_EQ(ds.Text("mc"), "Zhang");
  EXPECT_THROW(ds.Get("nope"), RemoteError);
  EXPECT_THROW(ds.Set("mc", "x"), RemoteError);  // not in edit mode

  ClientDataset none(module_, "tmp_dsp");
  none.SetCommandText("select * from t_khxx where 1=0");
  none.Open();
  none.First();
  // On an empty result First leaves Eof set, so a First/Eof/Next loop runs zero times.
  EXPECT_TRUE(none.Eof());
  EXPECT_EQ(none.RecordCount(), 0);
}

TEST_F(ProviderDatasetTest, EditsAppendsAndDeletesReachTheDatabase) {
  ClientDataset ds(module_, "tmp_dsp");
  ds.SetCommandText("select * from t_khxx where fwzh='370101' order by khh");
  ds.Open();
  ds.First();
  ds.Edit();
  ds.Set("mc", "Wang");
  ds.Cancel();
  // Cancel drops the edit buffer, so nothing reaches the change log.
  EXPECT_EQ(ds.ChangeCount(), 0);
  ds.Edit();
  ds.Set("mc", "Wang");
  ds.Post();
  ds.Next();
  ds.Delete();
  ds.Append();
  ds.Set("fwzh", "370101");
  ds.Set("fc", "");
  ds.Set("khh", "K7");
  ds.Set("zt", "1");
  EXPECT_EQ(ds.Text("zt"), "1");  // char(1): nothing to pad
  ds.Post();
  // Three changes: K1 modified, K2 deleted and K7 inserted.
  EXPECT_EQ(ds.ChangeCount(), 3);
  // With max_errors 0 the request commits only when no row fails; 0 failures here means all three
  // rows were written.
  EXPECT_EQ(ds.ApplyUpdates(0), 0);
  EXPECT_EQ(ds.ChangeCount(), 0);
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where fwzh='370101' and khh='K1'"), "Wang");
  EXPECT_EQ(db_.Scalar("select count(*) from t_khxx where khh in ('K2', 'K7')"), "1");
  EXPECT_EQ(db_.Scalar("select zt from t_khxx where khh='K7'"), "1");
  // A second round edits the row it has just inserted (now unchanged in the dataset).
  ds.Last();
  // K7 is now an unchanged row whose fetched values match the database, so the server can locate
  // it for this update.
  ds.Edit();
  ds.Set("mc", "again");
  ds.Post();
  EXPECT_EQ(ds.ApplyUpdates(0), 0);
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where khh='K7'"), "again");
}

TEST_F(ProviderDatasetTest, FailedRowsStayInTheChangeLogWithTheirMessage) {
  ClientDataset ds(module_, "tmp_dsp");
  ds.SetCommandText("select * from t_khxx order by fwzh, khh");
  ds.Open();
  // A second connection changes K2 after the fetch, so the values the dataset kept as fetched no
  // longer match that row.
  db_.Open()->Execute("update t_khxx set mc='theirs' where khh='K2'");
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ds.Edit();
    ds.Set("mc", "mine");
    ds.Post();
  }
  // With -1 the other rows are committed while the K2 row alone fails.
  EXPECT_EQ(ds.ApplyUpdates(-1), 1);
  ASSERT_EQ(ds.Errors().size(), 1u);
  // The error's record is K2's index among the visible rows.
  EXPECT_EQ(ds.Errors()[0].record, 1);
  EXPECT_EQ(ds.Errors()[0].kind, RowState::kModified);
  EXPECT_EQ(ds.Errors()[0].message, "Record not found or changed by another user");
  EXPECT_EQ(ds.ChangeCount(), 1);
  ds.MoveTo(1);
  EXPECT_EQ(ds.RecordErrorText(), "Record not found or changed by another user");
  ds.MoveTo(0);
  EXPECT_EQ(ds.RecordErrorText(), "");
  // With no error tolerated the whole request is rolled back and every change stays.
  ds.MoveTo(2);
  ds.Edit();
  ds.Set("mc", "later");
  ds.Post();
  // The K2 conflict still fails, and with no error tolerated the server rolls back, so the new
  // edit is not written either.
  EXPECT_EQ(ds.ApplyUpdates(0), 1);
  EXPECT_EQ(ds.ChangeCount(), 2);
  // The third row still holds what the first round committed, not "later".
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where fwzh='370102'"), "mine");
  // The user gives up on the conflicting row; the rest goes through.
  ds.CancelUpdates();
  EXPECT_EQ(ds.ChangeCount(), 0);
  ds.MoveTo(1);
  // CancelUpdates restores the value as fetched, not the one the other connection wrote.
  EXPECT_EQ(ds.Text("mc"), "");  // its value as fetched
}

TEST_F(ProviderDatasetTest, NestedDatasetsTravelWithTheirMaster) {
  ClientDataset ds(module_, "khxx_dsp");
  ds.SetCommandText("select * from t_khxx where fwzh='370101' order by khh");
  ds.Open();
  ds.First();
  // The nested dataset belongs to the current master row, K1.
  ClientDataset& cars = ds.Nested("khxx_cl_ads");
  EXPECT_EQ(cars.RecordCount(), 2);
  cars.First();
  cars.Edit();
  cars.Set("sl", 42);
  cars.Post();
  cars.Append();
  cars.Set("cl_dm", "C5");  // link columns come from the master
  cars.Post();
  ds.Next();
  ds.Append();
  ds.Set("fwzh", "370101");
  ds.Set("fc", "");
  ds.Set("khh", "K9");
  // While the master row is being appended, Nested returns the buffer's nested dataset.
  ds.Nested("khxx_cl_ads").Append();
  ds.Nested("khxx_cl_ads").Set("cl_dm", "C6");
  ds.Nested("khxx_cl_ads").Post();
  ds.Post();
  // One modified and one inserted detail row under K1, plus the new master K9 and its inserted
  // detail row.
  EXPECT_EQ(ds.ChangeCount(), 4);
  EXPECT_EQ(ds.ApplyUpdates(0), 0) << ds.Errors()[0].message;
  EXPECT_EQ(ds.ChangeCount(), 0);
  EXPECT_EQ(db_.Scalar("select sl from t_clxx where cl_dm='C1'"), "42");
  // The new C5 row took khh from its master K1 before being sent.
  EXPECT_EQ(db_.Scalar("select khh from t_clxx where cl_dm='C5'"), "K1");
  EXPECT_EQ(db_.Scalar("select khh from t_clxx where cl_dm='C6'"), "K9");
  // Deleting a master deletes its detail rows too (no cascade deletes on this provider).
  ds.First();
  ds.Delete();
  EXPECT_EQ(ds.ApplyUpdates(0), 0) << ds.Errors()[0].message;
  EXPECT_EQ(db_.Scalar("select count(*) from t_clxx where fwzh='370101' and khh='K1'"), "0");
}

TEST_F(ProviderDatasetTest, LocalDatasetPacketCarriesItsRows) {
  ClientDataset container;
  FieldDef sql;
  sql.name = "sql";
  sql.type = FieldType::kText;
  // A kText field, so a Set past the old column width is not cut at this declared size.
  sql.size = 6000;
  container.SetFields({sql});
  container.CreateDataSet();
  for (const char* s : {"delete from t where 1=0", "insert t values (1)"}) {
    container.Append();
    container.Set("sql", s);
    container.Post();
  }
  // Data turns the pending inserts into unchanged rows of the packet.
  DataPacket p = container.Data();
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[1].values[0].as_text(), "insert t values (1)");
  ClientDataset loaded;
  // LoadPacket keeps the rows as unchanged, so the loaded dataset has no change log.
  loaded.LoadPacket(p);
  loaded.Last();
  EXPECT_EQ(loaded.Text("SQL"), "insert t values (1)");
  container.EmptyDataSet();
  EXPECT_EQ(container.RecordCount(), 0);
  EXPECT_EQ(container.ChangeCount(), 0);
  EXPECT_THROW(container.ApplyUpdates(0), RemoteError);  // no provider
}

}  // namespace
}  // namespace remote
