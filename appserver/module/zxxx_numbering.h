// Numbering of new T_ZXXX rows (the update hook of zxxx_dsp).
//
// Numbers are year-prefixed: year × 1000000 + sequence, so the first number of 2026 is
// "2026000001". The next number is the largest bh of the year plus one, read inside the apply
// request's transaction, so several inserts of one request get consecutive numbers. Records
// other than inserts of the provider's own rows pass unchanged. A bh of the year that is not
// a number fails the record.
#pragma once

#include <string>

#include "database/connection.h"
#include "remote/provider/provider.h"

namespace appserver {

// The next T_ZXXX number of `year` on `con`.
std::string NextZxxxNumber(db::Connection& con, int year);

// The hook: on an inserted master record sets bh to the next number of the current year.
void NumberZxxxRecord(remote::provider::UpdateRecord& record);

}  // namespace appserver
