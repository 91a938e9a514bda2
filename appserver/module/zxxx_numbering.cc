/*
 * Gives each newly inserted T_ZXXX master row its bh. NextZxxxNumber reads the year's largest bh
 * on the request's connection and adds one. NumberZxxxRecord, the update hook, writes that number
 * into the record's bh field in the field's own type.
 */
#include "appserver/module/zxxx_numbering.h"

#include "common/clock.h"
#include "common/text_util.h"

namespace appserver {

std::string NextZxxxNumber(db::Connection& con, int year) {
  const std::string y = std::to_string(year);
  // The year comes from the server's clock, never from a client.
  db::ResultSet rs = con.Query("select max(bh) as bh from T_ZXXX where bh like '" + y + "%' ");
  std::string last;
  if (!rs.rows.empty() && !rs.rows.front().empty()) {
    last = common::Trim(rs.rows.front().front().ToText());
  }
  // The year has no bh yet, so its sequence starts at 1, written as six digits after the year.
  if (last.empty()) return y + "000001";
  long long n = 0;
  if (!common::ParseInt(last, n)) {
    throw db::Error("T_ZXXX number '" + last + "' is not a number");
  }
  // One is added to the whole number, year prefix included: a last bh of Y000041 gives Y000042.
  return std::to_string(n + 1);
}

void NumberZxxxRecord(remote::provider::UpdateRecord& record) {
  // Only inserted records with an empty detail, the provider's own master rows, get a number;
  // every other record passes unchanged.
  if (record.kind() != remote::RowState::kInserted || !record.detail().empty()) return;
  const std::string bh = NextZxxxNumber(record.connection(), common::CurrentClock().Now().year);
  // The field is matched ignoring case, and the value takes its type: int64 for integer fields,
  // Decimal for decimal fields, text otherwise.
  for (const auto& f : record.fields()) {
    if (!common::EqualsIgnoreCase(f.name, "bh")) continue;
    if (f.type == remote::FieldType::kInt32 || f.type == remote::FieldType::kInt64) {
      record.Set("bh", db::Value(static_cast<int64_t>(std::stoll(bh))));
    } else if (f.type == remote::FieldType::kDecimal) {
      record.Set("bh", db::Value(db::Decimal{bh}));
    } else {
      record.Set("bh", db::Value(bh));
    }
    return;
  }
  record.Set("bh", db::Value(bh));  // throws: the record set has no field bh
}

}  // namespace appserver
