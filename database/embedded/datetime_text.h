// Date-time texts of the embedded backend.
//
// Date-times are stored as text "YYYY-MM-DD HH:MM:SS.mmm" in local time, which sorts and
// compares in time order. Reading accepts the forms SQL Server accepts from clients:
// "YYYY-MM-DD[ HH:MM[:SS[.fff]]]", "YYYY/MM/DD ..", "YYYY.MM.DD ..", "YYYYMMDD[ HH:MM:SS]" and
// the ISO "T" separator; months and days may have one digit.
#pragma once

#include <string>
#include <string_view>

#include "common/clock.h"

namespace db::embedded {

bool ParseDateTimeText(std::string_view text, common::LocalTime& out);
// "YYYY-MM-DD HH:MM:SS.mmm"
std::string FormatDateTimeText(const common::LocalTime& t);
// Days since 1900-01-01 (SQL Server's day zero) and back.
long long DaysFromCivil(int y, int m, int d);
void CivilFromDays(long long days, int& y, int& m, int& d);

}  // namespace db::embedded
