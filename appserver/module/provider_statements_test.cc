// Runs every design-time statement of the application server's provider catalogue, and every
// nested detail statement, against the station and central reference databases, with each
// ":name" parameter bound to an empty text (a number for tjh): each statement must run, so
// every table, view and column the providers name exists.
#include <gtest/gtest.h>

#include "appserver/module/provider_catalogue.h"
#include "common/text_util.h"
#include "database/reference/reference.h"
#include "database/reference/test_database.h"

namespace db::reference {
namespace {

Params EmptyParams(std::string_view statement) {
  Params params;
  for (const auto& name : appserver::StatementParamNames(statement)) {
    if (common::EqualsIgnoreCase(name, "tjh")) {
      params.push_back({name, Value(0)});
    } else {
      params.push_back({name, Value("")});
    }
  }
  return params;
}

TEST(ReferenceProviderStatements, EveryCatalogueStatementRuns) {
  for (DatabaseKind kind : {DatabaseKind::kStation, DatabaseKind::kCentral}) {
    testing::TestDatabase db(kind);
    auto con = db.Open();
    SeedOptions o;
    o.stations = 1;
    o.work_orders_per_branch = 3;
    SeedDemoData(*con, o);
    int statements = 0;
    for (const auto& provider : appserver::ProviderCatalogue()) {
      if (!provider.statement.empty()) {
        ++statements;
        EXPECT_NO_THROW(con->Query(provider.statement, EmptyParams(provider.statement)))
            << provider.name << ": " << provider.statement;
      }
      for (const auto& detail : provider.details) {
        ++statements;
        EXPECT_NO_THROW(con->Query(detail.statement, EmptyParams(detail.statement)))
            << provider.name << "." << detail.name << ": " << detail.statement;
      }
    }
    EXPECT_GT(statements, 40);
  }
}

// The work-order provider with a "%" station pattern finds a seeded work order, and its
// details have rows in every nested table.
TEST(ReferenceProviderStatements, WorkOrderProviderFindsSeededRows) {
  testing::TestDatabase db(DatabaseKind::kStation);
  auto con = db.Open();
  SeedOptions o;
  o.stations = 1;
  o.work_orders_per_branch = 3;
  SeedDemoData(*con, o);
  const appserver::ProviderDef* p = appserver::FindProvider("update_wts_dsp");
  ASSERT_NE(p, nullptr);
  std::string wtsh = con->Query("select min(wtsh) from sp_gzd where fwzh='370101' and fc=''")
                         .rows.at(0)
                         .at(0)
                         .ToText();
  ResultSet master =
      con->Query(p->statement, {{"aFwzh", "%"}, {"aFc", ""}, {"aWtsh", Value(wtsh)}});
  ASSERT_EQ(master.rows.size(), 1u);
  for (const auto& detail : p->details) {
    Params params;
    for (const auto& name : appserver::StatementParamNames(detail.statement)) {
      int col = master.ColumnIndex(name);
      ASSERT_GE(col, 0) << name;
      params.push_back({name, master.rows[0][static_cast<size_t>(col)]});
    }
    EXPECT_FALSE(con->Query(detail.statement, params).rows.empty()) << detail.name;
  }
}

}  // namespace
}  // namespace db::reference
