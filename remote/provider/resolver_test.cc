// Apply updates: writing deltas, locating rows, per-record errors, error limits, hooks,
// return changes, refresh, details and malformed deltas.
#include "remote/provider/resolver.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "database/embedded/embedded_connection.h"
#include "remote/provider/provider_module.h"
#include "remote/provider/test_database.h"

namespace remote::provider {
namespace {

using testing::TestDatabase;
using Values = std::initializer_list<std::pair<const char*, db::Value>>;

// Tests go through ProviderModule's GetRecords and ApplyUpdates as a client would, then check
// tables with Scalar, which reads outside the request's transaction.
class ProviderApplyTest : public ::testing::Test {
 protected:
  ProviderApplyTest() : module_(db_.Open()) {}

  Provider& Add(ProviderConfig c) { return module_.AddProvider(std::move(c)); }
  // The provider statement names t_khxx as the table written; tests fetch with their own command
  // text. The detail statement links fwzh, fc and khh to the master fields of the same names.
  Provider& AddKhxx(ProviderOptions options = {}, BeforeUpdateHook hook = {}) {
    ProviderConfig c;
    c.name = "khxx_dsp";
    c.statement = "select * from t_khxx where fwzh='' and fc='' and khh=''";
    c.details.push_back(
        {"khxx_cl_ads", "select * from t_clxx where fwzh=:fwzh and fc=:fc and khh=:khh", {}, {}});
    c.options = options;
    c.before_update = std::move(hook);
    return Add(std::move(c));
  }

  DataPacket Fetch(const std::string& provider, const std::string& sql) {
    GetRecordsRequest r;
    r.provider = provider;
    r.command_text = sql;
    return module_.GetRecords(r).packet;
  }

  ApplyUpdatesResult Apply(const std::string& provider, const DataPacket& delta, int max_errors) {
    ApplyUpdatesRequest r;
    r.provider = provider;
    r.delta = delta;
    r.max_errors = max_errors;
    return module_.ApplyUpdates(r);
  }

  // Each named field is written at the position FieldIndex gives it in `p`.
  static void SetValues(const DataPacket& p, std::vector<db::Value>& row, Values values) {
    for (const auto& [name, v] : values) {
      int i = p.FieldIndex(name);
      EXPECT_GE(i, 0) << name;
      row[static_cast<size_t>(i)] = v;
    }
  }
  // Originals are the fetched values, so the row is located as it was fetched; detail packets are
  // kept but emptied, so the nested count still passes Validate while no detail change is sent.
  static DataRow Modified(const DataPacket& p, const DataRow& fetched, Values values) {
    DataRow r = fetched;
    r.state = RowState::kModified;
    r.original = fetched.values;
    SetValues(p, r.values, values);
    for (DataPacket& d : r.details) d.rows.clear();
    return r;
  }
  // Details stay as fetched, as unchanged rows.
  static DataRow Deleted(const DataRow& fetched) {
    DataRow r = fetched;
    r.state = RowState::kDeleted;
    r.original = fetched.values;
    return r;
  }
  // No originals and no details; fields not named stay default (NULL) and are left out of the
  // insert.
  static DataRow Inserted(const DataPacket& p, Values values) {
    DataRow r;
    r.state = RowState::kInserted;
    r.values.resize(p.fields.size());
    SetValues(p, r.values, values);
    return r;
  }
  // An empty delta with the fields of `p`.
  static DataPacket DeltaOf(const DataPacket& p) { return DataPacket{p.fields, {}, {}}; }

  std::string Count(const std::string& where = "1=1") {
    return db_.Scalar("select count(*) from t_khxx where " + where);
  }

  TestDatabase db_;
  ProviderModule module_;
};

TEST_F(ProviderApplyTest, InsertsModificationsAndDeletionsAreWrittenWithBoundValues) {
  AddKhxx();
  DataPacket p = Fetch("khxx_dsp", "select * from t_khxx where fwzh='370101' order by khh");
  ASSERT_EQ(p.rows.size(), 2u);
  DataPacket delta = DeltaOf(p);
  delta.rows.push_back(Inserted(p, {{"fwzh", "370101"},
                                    {"fc", ""},
                                    {"khh", "K3"},
                                    {"mc", "O'Brien; drop table t_khxx --"},
                                    {"je", db::Decimal{"99999.99"}}}));
  delta.rows.push_back(Modified(p, p.rows[0], {{"je", db::Decimal{"0.01"}}, {"mc", db::Value()}}));
  delta.rows.push_back(Deleted(p.rows[1]));  // K2: NULLs in its originals
  ApplyUpdatesResult r = Apply("khxx_dsp", delta, 0);
  EXPECT_EQ(r.error_count, 0) << (r.errors.empty() ? "" : r.errors[0].message);
  EXPECT_TRUE(r.committed);
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where khh='K3'"), "O'Brien; drop table t_khxx --");
  EXPECT_EQ(db_.Scalar("select je from t_khxx where khh='K3'"), "99999.99");
  EXPECT_EQ(db_.Scalar("select je from t_khxx where fwzh='370101' and khh='K1'"), "0.01");
  EXPECT_EQ(db_.Scalar("select count(*) from t_khxx where fwzh='370101' and mc is null"), "1");
  EXPECT_EQ(Count("khh='K2'"), "0");
}

TEST_F(ProviderApplyTest, RowChangedByAnotherUserIsAnErrorOfThatRecord) {
  AddKhxx();
  DataPacket p = Fetch("khxx_dsp", "select * from t_khxx order by fwzh, khh");
  // Changed through another connection before applying, so K2's fetched originals no longer match.
  db_.Open()->Execute("update t_khxx set mc='changed' where khh='K2'");
  DataPacket delta = DeltaOf(p);
  delta.rows.push_back(Modified(p, p.rows[0], {{"mc", "first"}}));
  delta.rows.push_back(Modified(p, p.rows[1], {{"mc", "second"}}));  // K2 changed underneath
  delta.rows.push_back(Deleted(p.rows[1]));
  ApplyUpdatesResult r = Apply("khxx_dsp", delta, -1);
  // Both K2 records fail (update, then delete, with the same stale originals); K1 succeeds, and a
  // limit of -1 commits it.
  ASSERT_EQ(r.error_count, 2);
  EXPECT_EQ(r.errors[0].row_index, 1);
  EXPECT_EQ(r.errors[0].message, "Record not found or changed by another user");
  EXPECT_EQ(r.errors[1].row_index, 2);
  EXPECT_TRUE(r.committed);
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where fwzh='370101' and khh='K1'"), "first");
  EXPECT_EQ(db_.Scalar("select mc from t_khxx where khh='K2'"), "changed");
}

TEST_F(ProviderApplyTest, TheClientsMaximumErrorCountDecidesCommitOrRollback) {
  AddKhxx();
  // Each case walks LimitExceeded. For example, {1, 2}: the second error makes 2 > 1, so
  // everything rolls back; {1, 1}: 1 is not > 1, so the two good rows are committed.
  struct Case {
    int max_errors;
    int failing;  // rows that fail, out of three
    bool committed;
    const char* inserted;  // rows of K5..K7 in the table afterwards
  } cases[] = {
      {-1, 1, true, "2"}, {-1, 3, true, "0"}, {0, 1, false, "0"},
      {0, 0, true, "3"},  {1, 1, true, "2"},  {1, 2, false, "0"},
  };
  // A fetch with no rows, used only for its fields.
  DataPacket p = Fetch("khxx_dsp", "select * from t_khxx where 1=0");
  for (const Case& c : cases) {
    // Runs on its own connection, so every case starts without K5..K7 whatever the previous case
    // committed.
    db_.Open()->Execute("delete from t_khxx where khh in ('K5', 'K6', 'K7')");
    DataPacket delta = DeltaOf(p);
    for (int i = 0; i < 3; ++i) {
      // A failing row repeats the key of an existing row (primary key violation).
      std::string khh = i < c.failing ? "K1" : "K" + std::to_string(5 + i);
      delta.rows.push_back(Inserted(p, {{"fwzh", "370101"}, {"fc", ""}, {"khh", khh}}));
    }
    ApplyUpdatesResult r = Apply("khxx_dsp", delta, c.max_errors);
    SCOPED_TRACE("max_errors " + std::to_string(c.max_errors) + ", failing " +
                 std::to_string(c.failing));
    EXPECT_EQ(r.committed, c.committed);
    EXPECT_EQ(Count("khh in ('K5', 'K6', 'K7')"), c.inserted);
    // Writing stops once the limit is exceeded; the violation's own message is reported.
    if (c.failing > 0) {
      ASSERT_FALSE(r.errors.empty());
      EXPECT_NE(r.errors[0].message.find("constraint"), std::string::npos) << r.errors[0].message;
    }
    if (c.max_errors >= 0 && c.failing > c.max_errors) {
      // Writing stops at the error that crosses the limit, so exactly max_errors + 1 are reported.
      EXPECT_EQ(r.error_count, c.max_errors + 1);
    } else {
      EXPECT_EQ(r.error_count, c.failing);
    }
  }
  // The last case rolled back, and the rows of the case before it were removed at the start of the
  // last case.
  EXPECT_EQ(Count(), "3");
}

TEST_F(ProviderApplyTest, HookValuesAreWrittenAndReturnedWithReturnChanges) {
  ProviderOptions o;
  o.return_changes = true;
  int next = 1;
  std::vector<std::string> seen;
  // Records the kind and detail name of every call, and renames only top-level inserts.
  AddKhxx(o, [&](UpdateRecord& r) {
    seen.push_back(std::to_string(static_cast<int>(r.kind())) + r.detail());
    if (r.kind() != RowState::kInserted || !r.detail().empty()) return;
    // Thrown before Set, so "bad" takes no number: "a" gets N1 and "b" gets N2.
    if (r.Get("mc").ToText() == "bad") throw std::runtime_error("bh of this year is not a number");
    r.Set("khh", db::Value("N" + std::to_string(next++)));
  });
  DataPacket p = Fetch("khxx_dsp", "select * from t_khxx where khh='K2'");
  DataPacket delta = DeltaOf(p);
  for (const char* mc : {"a", "bad", "b"}) {
    delta.rows.push_back(Inserted(p, {{"fwzh", "1"}, {"fc", ""}, {"khh", ""}, {"mc", mc}}));
  }
  // The hook leaves this modified row alone, so it is written but not returned.
  delta.rows.push_back(Modified(p, p.rows[0], {{"mc", "edited"}}));
  ApplyUpdatesResult r = Apply("khxx_dsp", delta, -1);
  ASSERT_EQ(r.error_count, 1);
  EXPECT_EQ(r.errors[0].row_index, 1);
  EXPECT_EQ(r.errors[0].message, "bh of this year is not a number");
  // Rows 0 and 2 come back because the hook changed them; row 1 failed and row 3 was unchanged by
  // the hook.
  EXPECT_EQ(r.changed_rows, (std::vector<int>{0, 2}));
  int khh = r.changes.FieldIndex("khh");
  EXPECT_EQ(r.changes.rows[0].values[static_cast<size_t>(khh)].as_text(), "N1");
  EXPECT_EQ(r.changes.rows[1].values[static_cast<size_t>(khh)].as_text(), "N2");
  EXPECT_EQ(Count("fwzh='1' and khh in ('N1', 'N2')"), "2");
  // The hook ran for all four rows, including the one that threw; detail() is empty for provider
  // rows.
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "1", "1", "2"}));
}

TEST_F(ProviderApplyTest, RefreshSendsTheRowsCurrentDatabaseValues) {
  ProviderOptions o;
  o.refresh = true;
  AddKhxx(o);
  DataPacket p = Fetch("khxx_dsp", "select * from t_khxx where 1=0");
  DataPacket delta = DeltaOf(p);
  // zt is not set, so it is NULL, left out of the insert, and skipped when locating the row for
  // the read-back.
  delta.rows.push_back(
      Inserted(p, {{"fwzh", "370101"}, {"fc", ""}, {"khh", "K8"}, {"je", db::Decimal{"1.5"}}}));
  ApplyUpdatesResult r = Apply("khxx_dsp", delta, 0);
  ASSERT_EQ(r.error_count, 0) << r.errors[0].message;
  ASSERT_EQ(r.changes.rows.size(), 1u);
  // zt comes from the column's default, which only the database knows.
  EXPECT_EQ(r.changes.rows[0].values[static_cast<size_t>(r.changes.FieldIndex("zt"))].ToText(),
            "0");
}

TEST_F(ProviderApplyTest, RefreshFindsRowsTheDatabaseStampedItself) {
  auto con = db_.Open();
  con->Execute(
      "create table t_stamp (id varchar(10) not null primary key, mc varchar(10) null, "
      "UpdateRQ datetime null)");
  db::embedded::ExecuteNative(
      *con,
      "create trigger tr_stamp after update on t_stamp begin update t_stamp set UpdateRQ = "
      "'2030-01-01 00:00:00.' || (select count(*) from t_stamp) where rowid = new.rowid; end;");
  con->Execute("insert into t_stamp (id, mc, UpdateRQ) values ('A', 'x', '2026-01-01')");
  ProviderConfig c;
  c.name = "stamp_dsp";
  c.options.refresh = true;
  Add(c);
  DataPacket p = Fetch("stamp_dsp", "select * from t_stamp");
  DataPacket delta = DeltaOf(p);
  // Only mc changes; UpdateRQ equals its original, so the second read-back skips it and finds the
  // stamped row.
  delta.rows.push_back(Modified(p, p.rows[0], {{"mc", "y"}}));
  ApplyUpdatesResult r = Apply("stamp_dsp", delta, 0);
  ASSERT_EQ(r.error_count, 0) << r.errors[0].message;
  ASSERT_EQ(r.changes.rows.size(), 1u);
  const db::Value& stamp = r.changes.rows[0].values[2];
  EXPECT_EQ(stamp, db::Value(db::DateTime{2030, 1, 1, 0, 0, 0, 100}));
  // With the refreshed values the client can change the row again.
  DataRow again = r.changes.rows[0];
  again.state = RowState::kUnchanged;
  DataPacket second = DeltaOf(p);
  second.rows.push_back(Modified(p, again, {{"mc", "z"}}));
  r = Apply("stamp_dsp", second, 0);
  EXPECT_EQ(r.error_count, 0) << r.errors[0].message;
  EXPECT_EQ(db_.Scalar("select mc from t_stamp"), "z");
}

TEST_F(ProviderApplyTest, DetailsAreWrittenAroundTheirMaster) {
  AddKhxx();
  DataPacket p = Fetch("khxx_dsp", "select * from t_khxx where fwzh='370101' and khh='K1'");
  ASSERT_EQ(p.rows.size(), 1u);
  const DataPacket& details = p.rows[0].details[0];
  ASSERT_EQ(details.rows.size(), 2u);

  // A new master with a new detail whose link columns are left to the master.
  DataPacket insert = DeltaOf(p);
  DataRow m = Inserted(p, {{"fwzh", "370101"}, {"fc", ""}, {"khh", "K4"}});
  DataPacket sub = DeltaOf(details);
  // Link columns are left NULL; FollowMaster fills them from master K4.
  sub.rows.push_back(Inserted(details, {{"cl_dm", "C9"}, {"sl", 9}}));
  m.details.push_back(sub);
  insert.rows.push_back(m);
  ApplyUpdatesResult r = Apply("khxx_dsp", insert, 0);
  ASSERT_EQ(r.error_count, 0) << r.errors[0].message;
  EXPECT_EQ(db_.Scalar("select count(*) from t_clxx where fwzh='370101' and khh='K4' and sl=9"),
            "1");

  // An unchanged master carrying a failing detail change: the error names the detail row.
  DataPacket change = DeltaOf(p);
  DataRow same = p.rows[0];
  DataPacket sub2 = DeltaOf(details);
  sub2.rows.push_back(Modified(details, details.rows[0], {{"sl", 10}}));
  // Changed underneath, so the second detail's originals fail; the first detail still commits
  // under limit -1.
  db_.Open()->Execute("update t_clxx set sl=5 where cl_dm='C2'");
  sub2.rows.push_back(Modified(details, details.rows[1], {{"sl", 20}}));
  same.details = {sub2};
  change.rows.push_back(same);
  r = Apply("khxx_dsp", change, -1);
  ASSERT_EQ(r.error_count, 1);
  EXPECT_EQ(r.errors[0].row_index, 0);
  // detail_index is the nested field's ordinal in the master packet; row_index is the master's own
  // row.
  EXPECT_EQ(r.errors[0].detail_index, p.FieldIndex("khxx_cl_ads"));
  EXPECT_EQ(r.errors[0].detail_row, 1);
  EXPECT_EQ(db_.Scalar("select sl from t_clxx where cl_dm='C1'"), "10");

  // Deleting the master without cascade deletes deletes its details first.
  DataPacket gone = DeltaOf(p);
  // K4 is fetched again with its C9 detail; the detail rows are marked deleted and written before
  // the master.
  DataRow del = Deleted(Fetch("khxx_dsp", "select * from t_khxx where khh='K4'").rows[0]);
  for (DataRow& d : del.details[0].rows) d = Deleted(d);
  gone.rows.push_back(del);
  r = Apply("khxx_dsp", gone, 0);
  ASSERT_EQ(r.error_count, 0) << r.errors[0].message;
  EXPECT_EQ(db_.Scalar("select count(*) from t_clxx where khh='K4'"), "0");
  EXPECT_EQ(Count("khh='K4'"), "0");
}

TEST_F(ProviderApplyTest, CascadeOptionsLeaveTheDetailRowsToTheDatabase) {
  ProviderOptions o;
  o.cascade_deletes = o.cascade_updates = true;
  AddKhxx(o);
  DataPacket p = Fetch("khxx_dsp", "select * from t_khxx where fwzh='370101' and khh='K1'");
  // Key change of the master: the client's detail rows follow it; only the master is written.
  DataPacket delta = DeltaOf(p);
  DataRow m = Modified(p, p.rows[0], {{"khh", "K1NEW"}});
  DataPacket sub = p.rows[0].details[0];
  // FollowMaster rewrites each detail's original khh K1 to K1NEW, equal to its value, so there is
  // nothing to set and the detail is not written.
  for (DataRow& d : sub.rows) d = Modified(sub, d, {{"khh", "K1NEW"}});
  m.details = {sub};
  delta.rows.push_back(m);
  ApplyUpdatesResult r = Apply("khxx_dsp", delta, 0);
  ASSERT_EQ(r.error_count, 0) << r.errors[0].message;
  EXPECT_EQ(Count("khh='K1NEW'"), "1");
  // No database cascade here, so the detail rows keep the old key: they were not written.
  EXPECT_EQ(db_.Scalar("select count(*) from t_clxx where khh='K1'"), "3");

  DataPacket q = Fetch("khxx_dsp", "select * from t_khxx where khh='K1NEW'");
  DataPacket gone = DeltaOf(q);
  // With cascade deletes, the details the fetched row carries are not applied at all.
  DataRow del = Deleted(q.rows[0]);
  gone.rows.push_back(del);
  r = Apply("khxx_dsp", gone, 0);
  ASSERT_EQ(r.error_count, 0) << r.errors[0].message;
  EXPECT_EQ(Count("khh='K1NEW'"), "0");
}

TEST_F(ProviderApplyTest, MalformedDeltasAreRefusedBeforeAnythingIsWritten) {
  AddKhxx();
  ProviderConfig bare;
  bare.name = "slt_dsp";
  Add(bare);
  DataPacket p = Fetch("khxx_dsp", "select * from t_khxx where khh='K2'");
  DataRow good = Inserted(p, {{"fwzh", "9"}, {"fc", ""}, {"khh", "X"}});
  struct Case {
    const char* what;
    std::string provider;
    DataPacket delta;
  };
  std::vector<Case> cases;
  {
    DataPacket d = DeltaOf(p);
    // The good row comes first: had validation run during writing, fwzh 9 would have been inserted
    // before the error.
    d.rows = {good, good};
    d.rows[1].values.pop_back();
    cases.push_back({"value count", "khxx_dsp", d});
  }
  {
    DataPacket d = DeltaOf(p);
    // A fetched row carries no originals; marking it modified leaves them missing.
    d.rows = {good, p.rows[0]};
    d.rows[1].state = RowState::kModified;
    cases.push_back({"originals missing", "khxx_dsp", d});
  }
  {
    DataPacket d = DeltaOf(p);
    // Renames the nested field, so the rows' nested set matches no configured detail.
    d.fields.back().name = "no_such_ads";
    d.rows = {good};
    cases.push_back({"unknown detail", "khxx_dsp", d});
  }
  {
    DataPacket d = DeltaOf(p);
    d.rows = {good};
    // The bare provider has no statement, so no table can be named for the inserted row.
    cases.push_back({"no table", "slt_dsp", d});
  }
  {
    DataPacket d = DeltaOf(p);
    d.rows = {good};
    cases.push_back({"unknown provider", "nope_dsp", d});
  }
  for (const Case& c : cases) {
    EXPECT_THROW(Apply(c.provider, c.delta, -1), RemoteError) << c.what;
  }
  // No good row from any case reached the table.
  EXPECT_EQ(Count("fwzh='9'"), "0");
}

}  // namespace
}  // namespace remote::provider
