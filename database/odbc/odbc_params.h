// Parameter markers for the odbc backend.
//
// Statements name their parameters ":name" (matched without case, one value may serve several
// markers) or mark them "?" (taking the unnamed parameters in order). ODBC knows only "?", so
// the text is scanned once and each ":name" becomes "?"; the values come back in marker order.
// The scan knows the lexical shapes in which a colon or question mark is not a marker and
// leaves them alone: 'strings' (with '' inside), "quoted" and [bracketed] names, -- and
// /* nested */ comments, $tag$ dollar-quoted bodies and the "::" cast.
//
// Without parameters the text is not touched at all: it goes to the server as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"

namespace db::odbc {

struct MarkedStatement {
  std::string sql;                   // only "?" markers left
  std::vector<const Value*> values;  // one per marker, pointing into the given Params
};

// Throws db::Error when a named marker has no value, or when the number of "?" markers differs
// from the number of unnamed parameters.
MarkedStatement MarkParameters(std::string_view sql, const Params& params);

}  // namespace db::odbc
