// The tables the upload copies to the central repair database, with their display names, in
// the order the upload sends them; a table the upload sends under several steps appears once.
// The station page counts each one's central rows per branch. The upload's own catalogue
// drives the copy; this program only needs the names, so it keeps this short list of its own.
#pragma once

#include <span>
#include <string_view>

namespace uploadview {

struct CatalogueTable {
  std::string_view name;          // as the schema spells it: "T_WTS"
  std::string_view display_name;  // "委托书"
  bool has_branch = true;         // false: the table has no fc column (one set per station)
};

std::span<const CatalogueTable> CatalogueTables();

}  // namespace uploadview
