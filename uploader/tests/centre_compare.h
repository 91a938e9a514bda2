// Compares what an upload left in the central repair database with the station it came
// from, table by table over the upload catalogue, for the end-to-end tests.
//
//   auto problems = CompareCentreWithStation(*station, *central, {{"370101", "370101"}});
//   EXPECT_TRUE(problems.empty()) << problems;
//
// Each catalogue table's copied columns (the upload's own rules; image columns left out) are
// read on both sides as text, with the central rows taken under the upload number; every
// difference is a problem naming the table and its first differing row.
#pragma once

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/text_util.h"
#include "database/connection.h"
#include "uploader/export_rules.h"

namespace uploader::testing {

// The catalogue's tables and which of the station's rows reach the centre.
struct CatalogueTable {
  const char* table;
  const char* rows;  // condition on both sides
};
inline constexpr CatalogueTable kCatalogueTables[] = {
    {"T_XS", ""},
    {"T_WTS_CL", ""},
    {"T_CLXX", " and cp_dm='Tarvik'"},
    {"T_WTS", " and cp_dm='Tarvik'"},
    {"T_WTS_WXXM", ""},
    {"T_WTS_YGCL", ""},
    {"SP_GZD", " and cp='Tarvik'"},
    {"SP_GZD_CL", ""},
    {"SP_GZD_GS", ""},
    {"SP_SBD", " and cp='Tarvik'"},
    {"T_KHXX", ""},
    {"T_HF", ""},
    {"T_WTS_HF", ""},
    {"T_KHYJ", ""},
    {"T_QJGL", ""},
    {"T_DD", ""},
    {"T_DD_MX", ""},
    {"T_PJ_KC", " and sl<>0"},
    {"T_PJ_PD", ""},
    {"T_PJ_PD_MX", ""},
    {"T_ZYXX", ""},
    {"T_FWC", ""},
    {"T_HYXX", ""},
    {"T_CZRZ", ""},
    {"DM_WXgsbzk", ""},
    {"T_BZK", ""},
};

// Every row of `sql`, its values as text joined by "|".
inline std::vector<std::string> Texts(db::Connection& con, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& r : con.Query(sql).rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + r[i].ToText();
    out.push_back(line);
  }
  return out;
}

inline long long Count(db::Connection& con, const std::string& sql) {
  return std::stoll(con.Query(sql).rows.at(0).at(0).ToText());
}

// The columns of `table` the upload copies, as the station's schema lists them.
inline std::string CopiedColumns(db::Connection& station, const std::string& table) {
  std::string cols;
  db::ResultSet rs = station.Query("select * from " + table + " where 1=0");
  for (const auto& c : rs.columns) {
    if (!IsCopiedColumn(common::ToUpperAscii(table), c.name) || c.type == "image") continue;
    cols += (cols.empty() ? "" : ",") + c.name;
  }
  return cols;
}

// Compares every catalogue table of the stations in `numbers` (station number -> upload
// number) with the central rows under the upload numbers. Returns one text per difference
// (empty when the centre holds exactly the station's rows) and one per table the station has
// no rows in, as a comparison of nothing proves nothing.
inline std::vector<std::string> CompareCentreWithStation(
    db::Connection& station, db::Connection& central,
    const std::map<std::string, std::string>& numbers) {
  std::vector<std::string> problems;
  std::string central_numbers;
  for (const auto& [fwzh, as] : numbers)
    central_numbers += (central_numbers.empty() ? "'" : ",'") + as + "'";
  for (const CatalogueTable& t : kCatalogueTables) {
    const std::string cols = CopiedColumns(station, t.table);
    std::vector<std::string> local;
    for (const auto& [fwzh, as] : numbers) {
      auto rows = Texts(station, "select '" + as + "'," + cols + " from " + t.table +
                                     " where fwzh='" + fwzh + "'" + t.rows);
      local.insert(local.end(), rows.begin(), rows.end());
    }
    auto centre = Texts(central, "select fwzh," + cols + " from " + t.table + " where fwzh in (" +
                                     central_numbers + ")" + t.rows);
    // Each line starts with the upload number, then the copied fwzh: drop the latter.
    for (auto* side : {&local, &centre}) {
      for (auto& line : *side) {
        const size_t first = line.find('|');
        line.erase(first + 1, line.find('|', first + 1) - first);
      }
      std::sort(side->begin(), side->end());
    }
    std::vector<std::string> missing, extra;
    std::set_difference(local.begin(), local.end(), centre.begin(), centre.end(),
                        std::back_inserter(missing));
    std::set_difference(centre.begin(), centre.end(), local.begin(), local.end(),
                        std::back_inserter(extra));
    if (!missing.empty()) {
      problems.push_back(std::string(t.table) + ": " + std::to_string(missing.size()) +
                         " rows missing centrally, first: " + missing[0]);
    }
    if (!extra.empty()) {
      problems.push_back(std::string(t.table) + ": " + std::to_string(extra.size()) +
                         " rows too many centrally, first: " + extra[0]);
    }
    if (local.empty()) problems.push_back(std::string(t.table) + " has no station rows");
  }
  return problems;
}

}  // namespace uploader::testing
