// What the provider layer needs to know about a statement's text, read with a small lexer
// (strings with doubled quotes, N'..', [brackets], "quoted" names, -- and /* */ comments):
//  - the named parameters it uses (":name", in order of first use, each once);
//  - the table that apply updates writes: the name after the first "from" at nesting level 0
//    ("select * from dez_ad.dbo.[T_WTS] where ..." gives "dez_ad.dbo.[T_WTS]"; one-, two- and
//    three-part names; the name is returned as written).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote::provider {

// Parameter names without the colon, in order of first appearance (case of the first use).
std::vector<std::string> StatementParamNames(std::string_view sql);

// The table named after the statement's first top-level "from"; empty when there is none
// (a statement without "from", or "from (" a sub-query, or a name that is not a plain name).
std::string StatementTable(std::string_view sql);

// The columns a statement compares with a parameter ("wtsh=:xsdh" or ":xsdh = wtsh"), as
// (column, parameter) pairs in order; the column is the last part of a dotted name, without
// brackets.
std::vector<std::pair<std::string, std::string>> StatementParamColumns(std::string_view sql);

// "[name]" with any "]" doubled: a column name safe to write into generated SQL.
std::string QuoteName(std::string_view name);

}  // namespace remote::provider
