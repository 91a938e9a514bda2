// Document-number generators. Each kind of document has its own series per station and
// branch; lettered kinds restart every month ("XS" + yyMM + 0001), price adjustments count on
// as plain integers. The counter row is advanced with one update statement inside a write
// transaction that first takes the series' lock (Connection::LockResource), so concurrent
// callers on separate connections or processes never get the same number: on a server
// database the lock also covers a series' first counter row, which no row lock can (two
// callers would both find no row and both insert one), and callers queue on it instead of
// meeting in a deadlock. A series that has no counter yet starts after the highest number its
// documents already carry (rows written by clients or imported), so no number is handed out
// twice.
#include <cstdio>
#include <cstdlib>

#include "common/text_util.h"

#include "database/reference/procedures_impl.h"

namespace db::reference::internal {
namespace {

// Parameters: station, branch, [series name,] ..., last = the number (in-out).
int LetteredNumber(ProcedureCall& c, const char* kind, size_t out_index) {
  std::string number =
      NextDocumentNumber(c.con(), c.Trimmed(0), c.Trimmed(1), kind, common::CurrentClock().Now());
  c.Set(out_index, Value(number));
  return 0;
}

// Where the documents of a lettered kind keep their numbers.
struct DocumentTable {
  const char* kind;
  const char* table;
  const char* column;
};
constexpr DocumentTable kDocumentTables[] = {
    {"XS", "T_XS", "xsdh"},   {"PD", "T_PJ_PD", "pddh"}, {"BS", "T_PJBS", "bsdh"},
    {"DB", "T_PJDB", "dbdh"}, {"DD", "T_DD", "ddh"},     {"WT", "T_WTS", "wtsh"},
    {"HF", "T_HF", "hfdh"},   {"QJ", "T_QJGL", "QJH"},   {"YY", "T_YY", "yydh"},
};

// The highest sequence number of kind + period that the station's documents carry; 0 when
// none does or the kind has no document table.
int HighestUsed(Connection& con, const std::string& fwzh, const std::string& fc,
                const std::string& kind, const std::string& period) {
  for (const auto& t : kDocumentTables) {
    if (kind != t.kind) continue;
    ResultSet rs =
        con.Query(std::string("select max(") + t.column + ") from " + t.table +
                      " where fwzh = :fwzh and fc = :fc and " + t.column + " like :pattern",
                  {{"fwzh", fwzh}, {"fc", fc}, {"pattern", kind + period + "____"}});
    auto v = FirstValue(rs);
    if (!v || v->is_null()) return 0;
    std::string text = common::Trim(v->ToText());
    long long n = 0;
    return common::ParseInt(text.substr(kind.size() + period.size()), n) ? static_cast<int>(n) : 0;
  }
  return 0;
}

}  // namespace

int NextCounter(Connection& con, const std::string& fwzh, const std::string& fc,
                const std::string& kind, const std::string& series,
                const std::function<int()>& highest_used) {
  Params key = {{"fwzh", fwzh}, {"fc", fc}, {"djlx", kind}, {"qz", series}};
  WriteScope scope(con);
  // Series compare as the database compares their key texts: ASCII case ignored.
  con.LockResource(common::ToLowerAscii("T_DJBH/" + fwzh + "/" + fc + "/" + kind + "/" + series));
  // The update comes first so that the transaction takes the write lock before it reads.
  int64_t changed = con.Execute(
      "update T_DJBH set dqh = dqh + 1 where fwzh = :fwzh and fc = :fc and djlx = :djlx "
      "and qz = :qz",
      key);
  int value = 1;
  if (changed <= 0) {
    if (highest_used) value = highest_used() + 1;
    key.push_back({"dqh", value});
    con.Execute(
        "insert into T_DJBH (fwzh, fc, djlx, qz, dqh) values (:fwzh, :fc, :djlx, :qz, :dqh)", key);
  } else {
    ResultSet rs = con.Query(
        "select dqh from T_DJBH where fwzh = :fwzh and fc = :fc and djlx = :djlx and qz = :qz",
        key);
    auto v = FirstValue(rs);
    if (!v || v->is_null()) throw Error("document-number counter vanished");
    value = static_cast<int>(ToDouble(*v));
  }
  scope.Commit();
  return value;
}

std::string NextDocumentNumber(Connection& con, const std::string& fwzh, const std::string& fc,
                               const std::string& kind, const common::LocalTime& when) {
  char period[32];
  std::snprintf(period, sizeof period, "%02d%02d", when.year % 100, when.month);
  int n = NextCounter(con, fwzh, fc, kind, period,
                      [&] { return HighestUsed(con, fwzh, fc, kind, period); });
  if (n > 9999) {
    throw Error("the document numbers " + kind + period + " of station " + fwzh + " branch '" + fc +
                "' are used up for this month");
  }
  char seq[16];
  std::snprintf(seq, sizeof seq, "%04d", n);
  return kind + period + seq;
}

// @as_fwzh, @as_fc, @as_bm, @as_wtsh, @ret_Zdzyh: the next job number of a work order
// (work order number + "-" + three digits); without a work order a monthly "ZY" number.
int psGetZDZYH(ProcedureCall& c) {
  std::string wtsh = c.Trimmed(3);
  if (wtsh.empty()) return LetteredNumber(c, "ZY", 4);
  int n = NextCounter(c.con(), c.Trimmed(0), c.Trimmed(1), "ZY", wtsh);
  char seq[16];
  std::snprintf(seq, sizeof seq, "-%03d", n);
  c.Set(4, Value(wtsh + seq));
  return 0;
}

int psGetXSDH(ProcedureCall& c) {
  return LetteredNumber(c, "XS", 3);
}
int psGetZkdh(ProcedureCall& c) {
  return LetteredNumber(c, "ZK", 3);
}
int psGetPDDH(ProcedureCall& c) {
  return LetteredNumber(c, "PD", 3);
}
int psGetJjjcdh(ProcedureCall& c) {
  return LetteredNumber(c, "JC", 3);
}
int psGetBsdh(ProcedureCall& c) {
  return LetteredNumber(c, "BS", 3);
}
int psGetDbdh(ProcedureCall& c) {
  return LetteredNumber(c, "DB", 3);
}
int psGetZDDDH(ProcedureCall& c) {
  return LetteredNumber(c, "DD", 2);
}

// Price adjustments are numbered 1, 2, 3 ... per station and branch (DM_TJ.tjh is an int).
int psGetTjh(ProcedureCall& c) {
  c.Set(3, Value(static_cast<int64_t>(NextPriceAdjustment(c.con(), c.Trimmed(0), c.Trimmed(1)))));
  return 0;
}

int NextPriceAdjustment(Connection& con, const std::string& fwzh, const std::string& fc) {
  return NextCounter(con, fwzh, fc, "TJ", "", [&] {
    auto v = FirstValue(con.Query("select max(tjh) from DM_TJ where fwzh = :fwzh and fc = :fc",
                                  {{"fwzh", fwzh}, {"fc", fc}}));
    return v && !v->is_null() ? static_cast<int>(ToDouble(*v)) : 0;
  });
}

}  // namespace db::reference::internal
