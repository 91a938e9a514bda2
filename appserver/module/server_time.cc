/*
 * Reads the database server's current time with getdate() and returns it as a date-time variant. A
 * native date-time value is returned directly; a text value is parsed into fields by
 * ParseDateTimeText.
 */
#include "appserver/module/server_time.h"

#include <cstdio>
#include <string>

namespace appserver {

db::DateTime ParseDateTimeText(std::string_view text) {
  const std::string t(text);
  db::DateTime dt;
  char sep = ' ';
  int ms = 0;
  // sscanf returns how many fields matched: 3 for a date alone, 7 with a time, 8 with
  // milliseconds.
  const int n = std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d.%3d", &dt.year, &dt.month, &dt.day,
                            &sep, &dt.hour, &dt.minute, &dt.second, &ms);
  // Rejected: fewer than three fields, a partial time (4 to 6 fields), or a separator other than a
  // space or 'T'.
  if (n < 3 || (n > 3 && n < 7) || (n >= 4 && sep != ' ' && sep != 'T')) {
    throw db::Error("not a date-time: " + t);
  }
  // A date alone means midnight.
  if (n == 3) dt.hour = dt.minute = dt.second = 0;
  dt.millisecond = n == 8 ? ms : 0;
  return dt;
}

remote::Variant GetServerDatetime(ModuleState& state) {
  db::ResultSet rs = state.Con().Query("select getdate() as ServerDatetime");
  const int c = rs.ColumnIndex("ServerDatetime");
  if (c < 0 || rs.rows.empty()) throw db::Error("the server did not return its time");
  const db::Value& v = rs.rows.front()[static_cast<size_t>(c)];
  if (v.kind() == db::ValueKind::kDateTime) return remote::Variant(v.as_datetime());
  if (v.kind() == db::ValueKind::kText) return remote::Variant(ParseDateTimeText(v.as_text()));
  throw db::Error("the server's time is not a date-time");
}

}  // namespace appserver
