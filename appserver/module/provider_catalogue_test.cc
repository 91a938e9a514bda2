/*
 * Tests the provider catalogue as data. It checks the catalogue's size, that names are unique,
 * that FindProvider ignores case, tallies of entries by kind, and chosen entries' statements,
 * parameters, timeouts and fixed fields. It also checks the ':name' scan of StatementParamNames
 * and the conversion done by CatalogueProviderConfigs. The last test runs each design-time
 * statement on a station database and checks that each detail parameter names a master column,
 * since a detail takes its values from the master row. The expected counts follow the catalogue's
 * contents, so adding or removing an entry means updating them.
 */
#include "appserver/module/provider_catalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "appserver/module/provider_setup.h"
#include "appserver/testing/station_fixture.h"
#include "common/text_util.h"

namespace appserver {
namespace {

TEST(ProviderCatalogue, HoldsTheNamedProvidersOnce) {
  auto all = ProviderCatalogue();
  // The size is asserted first, and it must change together with the tallies in CountsByKind when
  // an entry is added.
  ASSERT_EQ(all.size(), 168u);
  std::set<std::string> names;
  for (const auto& p : all) {
    EXPECT_FALSE(p.name.empty());
    // Names are lowered before insertion, so two entries that differ only in case count as
    // duplicates; insert returns false as its second on a repeat, and the streamed name shows
    // which entry it was.
    EXPECT_TRUE(names.insert(common::ToLowerAscii(p.name)).second) << p.name;
  }
  for (const char* name : {"tmp_dsp", "update_wts_dsp", "zxxx_dsp", "exesql_dsp", "bwl_dsp",
                           "tzgg_dsp", "WXGSBZK_dsp", "fwd_sc_ds", "Gys_dsp"}) {
    EXPECT_NE(FindProvider(name), nullptr) << name;
  }
  // Lookup ignores case and returns a pointer into the catalogue, so both spellings must give the
  // same address, not merely equal entries.
  EXPECT_EQ(FindProvider("UPDATE_WTS_DSP"), FindProvider("update_wts_dsp"));
  EXPECT_EQ(FindProvider("no_such_dsp"), nullptr);
}

TEST(ProviderCatalogue, CountsByKind) {
  int with_statement = 0, details = 0, client_params = 0, hooks = 0, fixed = 0;
  int plain = 0, cascade_delete_only = 0, refresh = 0, return_changes = 0;
  for (const auto& p : ProviderCatalogue()) {
    // Each bool adds 0 or 1, while details adds its entry count, so a provider with nine details
    // adds nine.
    with_statement += !p.statement.empty();
    details += static_cast<int>(p.details.size());
    client_params += !p.params.empty();
    hooks += p.numbers_zxxx;
    fixed += !p.fixed_fields.empty();
    // Both counts cover only entries without a statement; plain needs no option bit at all, and
    // cascade_delete_only needs kCascadeDeletes with no other bit set.
    if (p.statement.empty()) {
      plain += p.options == 0;
      cascade_delete_only += p.options == kCascadeDeletes;
    }
    // Refresh and return-changes are counted over every entry, whether or not it has a statement.
    refresh += p.Has(kRefresh);
    return_changes += p.Has(kReturnChanges);
  }
  EXPECT_EQ(with_statement, 40);
  EXPECT_EQ(details, 50);
  EXPECT_EQ(client_params, 3);
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(fixed, 1);
  EXPECT_EQ(plain, 107);
  EXPECT_EQ(cascade_delete_only, 5);
  EXPECT_EQ(refresh, 8);
  EXPECT_EQ(return_changes, 3);
}

TEST(ProviderCatalogue, EntriesAsConfigured) {
  const ProviderDef* wts = FindProvider("update_wts_dsp");
  ASSERT_NE(wts, nullptr);
  // The text must match exactly, CR LF included; its three ':a' parameters match the three client
  // params checked below.
  EXPECT_EQ(wts->statement,
            "select * from t_wts \r\nwhere (fwzh like :aFwzh) and (fc like :aFc) and (wtsh like "
            ":aWtsh)");
  ASSERT_EQ(wts->details.size(), 9u);
  EXPECT_EQ(wts->details.front().name, "update_wts_wxxm_ads");
  EXPECT_EQ(wts->details.back().name, "wts_zp_ads");
  ASSERT_EQ(wts->params.size(), 3u);
  EXPECT_EQ(wts->params[2].name, "aWtsh");
  EXPECT_EQ(wts->params[2].size, 10);
  EXPECT_TRUE(wts->Has(kCascadeDeletes) && wts->Has(kCascadeUpdates) && !wts->Has(kRefresh));

  struct Timeout {
    const char* name;
    int seconds;
  };
  for (Timeout t : {Timeout{"tmp_dsp", 300000},
                    {"tmp2_dsp", 600000},
                    {"tmp3_dsp", 60000},
                    {"slt_dsp", 30000},
                    {"sjzh_dsp", 1200},
                    {"pjgl_jccz_sl_dsp", 1000},
                    {"pjgl_jccz_rkj_dsp", 1000},
                    {"temp_dsp", 600},
                    {"kcgl_kc_dsp", 600},
                    {"kcgl_kcsz_dsp", 300},
                    {"khxx_dsp", 30},
                    {"exesql_dsp", 30}}) {
    EXPECT_EQ(FindProvider(t.name)->command_timeout_s, t.seconds) << t.name;
  }

  const ProviderDef* tzgg = FindProvider("tzgg_dsp");
  // tzgg_dsp is the single entry with fixed fields (fixed == 1 above); indexes 0 and 17 are the
  // first and last of its 18.
  ASSERT_EQ(tzgg->fixed_fields.size(), 18u);
  EXPECT_EQ(tzgg->fixed_fields[0].name, "fwzh");
  EXPECT_TRUE(tzgg->fixed_fields[0].fixed);
  EXPECT_EQ(tzgg->fixed_fields[17].name, "memo");
  EXPECT_EQ(tzgg->fixed_fields[17].size, 600);
  ASSERT_EQ(tzgg->details.size(), 1u);
  // Its one detail carries its own seven fixed fields.
  EXPECT_EQ(tzgg->details[0].fixed_fields.size(), 7u);

  const ProviderDef* tjll = FindProvider("tjll_mx_dsp");
  ASSERT_EQ(tjll->params.size(), 3u);
  EXPECT_EQ(tjll->params[2].type, remote::FieldType::kInt32);
  // zxxx_dsp is the single entry with numbers_zxxx set (hooks == 1 above), and its options hold
  // kReturnChanges alone.
  EXPECT_TRUE(FindProvider("zxxx_dsp")->numbers_zxxx);
  EXPECT_EQ(FindProvider("zxxx_dsp")->options, kReturnChanges);
  // Options form a bit mask, so a combination is compared as the OR of its flags.
  EXPECT_EQ(FindProvider("pj_ck_dsp")->options, kCascadeDeletes | kCascadeUpdates | kReturnChanges);
}

TEST(ProviderCatalogue, StatementParamNames) {
  // Quoted ':no' and ':x' are skipped, a doubled quote stays inside its literal, '::int' is no
  // parameter, and the repeated :fwzh is kept once, in order of first appearance: fwzh, fc, wtsh.
  EXPECT_EQ(StatementParamNames("select * from t where a=:fwzh and b = :fc and c=':no' and "
                                "d=:fwzh and e::int and f='it''s :x' and g=:wtsh"),
            (std::vector<std::string>{"fwzh", "fc", "wtsh"}));
  EXPECT_TRUE(StatementParamNames("select 1").empty());
}

TEST(ProviderCatalogue, ConfigsCarryHookAndOptions) {
  auto configs = CatalogueProviderConfigs();
  ASSERT_EQ(configs.size(), 168u);
  for (const auto& c : configs) {
    // Converting the before_update callable to bool tests whether a hook was set; it must be set
    // for zxxx_dsp only.
    EXPECT_EQ(static_cast<bool>(c.before_update), c.name == "zxxx_dsp") << c.name;
  }
  // Indexing by position relies on configs keeping catalogue order; the name check guards that.
  const auto& sbd = configs[4];
  EXPECT_EQ(sbd.name, "sbd_dsp");
  EXPECT_TRUE(sbd.options.cascade_deletes && sbd.options.cascade_updates && sbd.options.refresh);
  EXPECT_FALSE(sbd.options.return_changes);
}

// Every detail parameter names a field of its master's record set, and every design-time
// statement runs on a station database.
TEST(ProviderCatalogue, DetailParametersNameMasterFields) {
  testing::StationFolder station;
  auto con = station.Open();
  int checked = 0;
  for (const auto& p : ProviderCatalogue()) {
    if (p.statement.empty()) continue;
    db::Params params;
    // Every master parameter is bound to '%', so LIKE conditions match anything; the statement
    // only has to run.
    for (const auto& name : StatementParamNames(p.statement)) params.push_back({name, "%"});
    db::ResultSet master;
    ASSERT_NO_THROW(master = con->Query(p.statement, params)) << p.name;
    for (const auto& d : p.details) {
      db::Params detail_params;
      for (const auto& name : StatementParamNames(d.statement)) {
        // ColumnIndex returns -1 for a missing column, and a detail parameter with no master
        // column could never be filled from the master row.
        EXPECT_GE(master.ColumnIndex(name), 0) << p.name << "." << d.name << " :" << name;
        detail_params.push_back({name, ""});
        ++checked;
      }
      EXPECT_NO_THROW(con->Query(d.statement, detail_params)) << d.name;
    }
  }
  // This lower bound keeps the test from passing with nothing checked if statements or details
  // disappear.
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace appserver
