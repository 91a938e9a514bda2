// Demo data of the reference databases. Every choice comes from a small pseudo-random
// generator with a fixed seed, so the same options give the same rows; dates are laid out
// relative to the current day, so reminders, time windows and this month's numbers work.
#include <cstdio>
#include <ctime>
#include <map>
#include <random>

#include "common/clock.h"
#include "common/text_util.h"
#include "database/reference/password_cipher.h"
#include "database/reference/procedure_call.h"
#include "database/reference/procedures_impl.h"
#include "database/reference/reference.h"

namespace db::reference {
namespace {

using internal::DecimalValue;

// The one brand of all demo data. The cp and cp_dm columns, the t_cs "CP" parameter and dm_cp all
// use it, so the upload's brand lookup through t_cs finds the dm_cp row.
constexpr const char* kBrand = "Tarvik";
// The first demo station. DemoStations also starts at this number, and DemoOperators binds every
// demo operator to it.
constexpr const char* kFirstStation = "370101";

// PersonName joins one entry from each of these two pools.
const char* const kSurnames[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴",
                                 "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "强", "磊", "军", "洋",   "勇",
                              "艳", "杰", "涛", "明", "超", "霞", "平", "刚", "桂英", "建华"};
const char* const kCities[] = {"济南", "青岛", "淄博", "烟台", "潍坊", "济宁", "泰安", "威海"};
// A part category (cldl) with five part names. SeedParts cycles the categories with i % 5 and the
// names with (i / 5) % 5.
struct PartKind {
  const char* cldl;
  const char* names[5];
};
const PartKind kPartKinds[] = {
    {"发动机", {"机油滤清器", "空气滤清器", "火花塞", "正时皮带", "水泵"}},
    {"底盘", {"前刹车片", "后刹车片", "减震器", "球头", "轮毂轴承"}},
    {"电器", {"蓄电池", "大灯灯泡", "雨刮电机", "发电机", "起动机"}},
    {"易耗品", {"机油", "防冻液", "刹车油", "玻璃水", "雨刮片"}},
    {"车身", {"前保险杠", "后视镜", "前翼子板", "车门把手", "发动机盖"}},
};
// Pairs of repair item code and name, nine in all. Work orders pick from it with (index + x) % 9,
// and DM_WXgsbzk gets one row per pair.
const char* const kRepairItems[][2] = {
    {"BY01", "常规保养"}, {"FDJ02", "发动机检修"}, {"ZD03", "制动系统检修"},
    {"DQ04", "电器检修"}, {"BJ05", "钣金修复"},    {"PQ06", "喷漆"},
    {"SL07", "四轮定位"}, {"KT08", "空调检修"},    {"BSX09", "变速箱检修"}};
// Four models. Parts in T_BZK and rows in DM_WXgsbzk take kModels[i % 4].
const char* const kModels[] = {"TV100", "TV200", "TV300 SUV", "TV500 轻卡"};

// Deterministic draws from std::mt19937 seeded by SeedOptions::seed. All data comes from one
// shared stream, so adding or removing a draw anywhere changes every later value.
class Rng {
 public:
  explicit Rng(unsigned seed) : gen_(seed) {}
  // 0 .. n-1
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(gen_() % static_cast<unsigned>(n)); }
  // Inclusive at both ends, so Between(1, 8) yields 1 to 8. Between(8, 16) is the opening hour of
  // a work order.
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  // N is deduced from the array type, so Pick only accepts real arrays, not pointers.
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<int>(N))];
  }

 private:
  std::mt19937 gen_;
};

// A calendar day shifted from today, at the given time.
DateTime DayAt(int days_from_today, int hour = 9, int minute = 0) {
  // The day comes from common::CurrentClock, so a test that installs a FixedClock gets seed dates
  // relative to that clock.
  common::LocalTime now = common::CurrentClock().Now();
  std::tm tm{};
  tm.tm_year = now.year - 1900;
  tm.tm_mon = now.month - 1;
  // An out-of-range day is allowed: mktime normalizes it. For example, day 3 minus 10 days becomes
  // the 24th or 23rd of the previous month.
  tm.tm_mday = now.day + days_from_today;
  // The time of day is noon during normalization, so a daylight-saving shift of an hour cannot
  // move the result onto another date. The caller's hour is set afterwards.
  tm.tm_hour = 12;
  std::mktime(&tm);
  DateTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = hour;
  t.minute = minute;
  return t;
}

std::string Date8(const DateTime& t) {
  return common::FormatDate8(t);
}

// Zero-pads n to width digits after prefix. Seq("KH", 7, 5) gives "KH00007", and an empty prefix
// gives just the padded number.
std::string Seq(const char* prefix, int n, int width) {
  // 32 bytes holds every prefix and width used in this file.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%0*d", prefix, width, n);
  return buf;
}

// Queues inserts, flushes them in batches, counts rows per table, and numbers work orders. Every
// Seed function shares one instance, along with its Rng.
class Seeder {
 public:
  // A server database gets the rows in batches (one round trip each); the embedded backend
  // gains nothing from them and runs each insert as its own statement.
  Seeder(Connection& con, const SeedOptions& o)
      : con_(con),
        o_(o),
        rng_(o.seed),
        rows_per_batch_(con.BackendName() == "embedded" ? 1 : kRowsPerServerBatch) {}

  // Queues one row; queued rows reach the database in batches (Flush).
  void Insert(const std::string& table, const std::vector<std::pair<std::string, Value>>& row) {
    // Each row gets its own parameter prefix from its position in the batch. With pending_rows_ at
    // 2, column fc becomes placeholder ":r2_fc" bound to parameter "r2_fc" (the colon dropped), so
    // equal column names of different rows never collide.
    const std::string prefix = ":r" + std::to_string(pending_rows_) + "_";
    std::string cols, vals;
    for (const auto& [col, v] : row) {
      if (!cols.empty()) {
        cols += ", ";
        vals += ", ";
      }
      cols += col;
      vals += prefix + col;
      pending_params_.push_back({prefix.substr(1) + col, v});
    }
    // One statement per line. Flush sends the whole text with all bound parameters.
    pending_sql_ += "insert into " + table + " (" + cols + ") values (" + vals + ")\n";
    // Counts by the table name as the caller spelled it. SeedCounts::Of matches
    // case-insensitively.
    ++counts_[table];
    // On the embedded backend rows_per_batch_ is 1, so each insert is flushed at once.
    if (++pending_rows_ >= rows_per_batch_) Flush();
  }

  // Sends the queued rows as one text of glued insert statements: a server database runs
  // such a batch in one round trip instead of one per row.
  void Flush() {
    // Nothing is sent for an empty batch, so extra Flush calls before a read cost nothing.
    if (pending_rows_ == 0) return;
    con_.Execute(pending_sql_, pending_params_);
    pending_sql_.clear();
    pending_params_.clear();
    pending_rows_ = 0;
  }

  // The connection, for reading what the rows queued so far wrote.
  Connection& Flushed() {
    // Flushes first so that readers such as internal::StockOf see every row queued so far.
    Flush();
    return con_;
  }

  // The next number of a document series; the rows queued so far count for it.
  std::string DocumentNumber(const std::string& fwzh, const std::string& fc, const char* kind,
                             const common::LocalTime& when) {
    // NextDocumentNumber reads existing numbers from the database. Without this flush, two
    // documents queued in one batch could receive the same number.
    Flush();
    return internal::NextDocumentNumber(con_, fwzh, fc, kind, when);
  }

  // Work orders are numbered by the month they were opened in: "yyyyMM" and four digits,
  // one series per station, branch and month (the upload finds this month's by that prefix).
  std::string WorkOrderNumber(const std::string& fwzh, const std::string& fc,
                              const DateTime& opened) {
    // "%04d%02d" gives six characters, so 16 bytes is ample.
    char month[16];
    std::snprintf(month, sizeof month, "%04d%02d", opened.year, opened.month);
    // The counter key is fwzh/fc/month, so a work order opened in December 2026 at fc "01" counts
    // under "370101/01/202612". The first one gets "2026120001".
    const int n = ++work_orders_[fwzh + "/" + fc + "/" + month];
    return Seq(month, n, 4);
  }

  // counts_ is a std::map, so the tables come out in byte order of their names, not in insert
  // order.
  SeedCounts Counts() const {
    SeedCounts c;
    for (const auto& [t, n] : counts_) c.tables.emplace_back(t, n);
    return c;
  }

  // Public so that the free Seed functions can reach the connection, the options, the shared Rng
  // and the counters.
  Connection& con_;
  // A reference to the caller's options. SeedDemoData passes its clamped local copy, which
  // outlives the Seeder.
  const SeedOptions& o_;
  Rng rng_;
  std::map<std::string, int> counts_;
  std::map<std::string, int> work_orders_;

 private:
  static constexpr int kRowsPerServerBatch = 100;
  // 1 on the embedded backend, kRowsPerServerBatch otherwise, fixed by the constructor.
  const int rows_per_batch_;
  std::string pending_sql_;
  Params pending_params_;
  // Rows queued since the last Flush, also used to make placeholder names unique.
  int pending_rows_ = 0;
};

std::string PersonName(Rng& rng) {
  return std::string(rng.Pick(kSurnames)) + rng.Pick(kGiven);
}

// The first letter comes from the first eight of the 24 letters and the second from all 24. The
// number is (n*37 + 0..99) mod 10000, printed as four digits.
std::string Plate(Rng& rng, int n) {
  static const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  char buf[32];
  std::snprintf(buf, sizeof buf, "鲁%c%c%04d", kLetters[rng.Below(8)], kLetters[rng.Below(24)],
                (n * 37 + rng.Below(100)) % 10000);
  return buf;
}

// Pads "LTV" to 17 characters, drawing from the 33 characters of kChars.
std::string Vin(Rng& rng) {
  static const char kChars[] = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789";
  std::string vin = "LTV";
  while (vin.size() < 17) vin.push_back(kChars[rng.Below(33)]);
  return vin;
}

// A part as the later documents need it. xsj is always 1.3 times ckj.
struct Part {
  std::string cldl, clh, clmc;
  double ckj = 0, xsj = 0;
};

// The keys and identifiers that work orders, sales and claims copy from a customer.
struct Customer {
  std::string khh, cl_dm, cphm, vin;
};

// One parts line of T_WTS_CL: parts issued to a work order ("领料") or sold ("销售"); both
// kinds of document keep their lines there under the document number.
void InsertPartLine(Seeder& s, const std::string& fwzh, const std::string& fc,
                    const std::string& document, int line, const Part& p, double sl,
                    const char* kind, const DateTime& when) {
  // xh and lsh both take the line number, and je is sl times the part's selling price. For
  // example, 2 pieces at 39.0 give 78.0.
  s.Insert("T_WTS_CL", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"wtsh", document},
                        {"xh", line},
                        {"lsh", line},
                        {"cldl", p.cldl},
                        {"clh", p.clh},
                        {"clmc", p.clmc},
                        {"dw", "件"},
                        {"sl", DecimalValue(sl)},
                        {"dj", DecimalValue(p.xsj)},
                        {"je", DecimalValue(sl * p.xsj)},
                        {"ckj", DecimalValue(p.ckj)},
                        {"tlbj", false},
                        {"crlx", kind},
                        {"rq", when}});
}

// Writes one t_fwzxx row and four t_cs parameters for every fc in branches, then one dm_cp row for
// the station.
void SeedStationRows(Seeder& s, const std::string& fwzh, const std::string& name,
                     const std::vector<std::string>& branches) {
  for (const auto& fc : branches) {
    // newfwzh and oldfwzh equal fwzh and fwzhtzrq is empty, which the upload's station query
    // reads. jc keeps the first six bytes of name.
    s.Insert("t_fwzxx", {{"fwzh", fwzh},
                         {"fc", fc},
                         {"fwzmc", fc.empty() ? name : name + "第" + fc + "分厂"},
                         {"jc", name.substr(0, 6)},
                         {"newfwzh", fwzh},
                         {"oldfwzh", fwzh},
                         {"fwzhtzrq", ""},
                         {"dlbz", 0},
                         {"pjmsbz", 0},
                         {"lxr", PersonName(s.rng_)},
                         {"lxdh", "0531-8" + Seq("", s.rng_.Below(999999), 6)},
                         {"dz", name + "路" + std::to_string(s.rng_.Between(1, 300)) + "号"},
                         {"zt", "1"},
                         {"wxdascbz", 1},
                         {"sjsjjg", 30}});
    // A null value stands for the station name, written by the loop below.
    const std::pair<const char*, std::pair<const char*, const char*>> params[] = {
        {"CP", {"厂牌", kBrand}},
        {"GSDJ", {"工时单价", "80"}},
        {"FWZMC", {"服务站名称", nullptr}},
        {"KCMS", {"库存模式", "1"}},
    };
    for (const auto& [dm, rest] : params) {
      s.Insert("t_cs", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"cs_dm", dm},
                        {"cs_mc", rest.first},
                        {"cs_data", rest.second ? Value(rest.second) : Value(name)}});
    }
  }
  // Outside the loop, so each station gets one dm_cp row whatever the number of fc values. The
  // upload's ship lookup finds it through the "CP" parameter.
  s.Insert("dm_cp",
           {{"fwzh", fwzh}, {"cp_dm", kBrand}, {"cp_mc", "塔维克"}, {"ship", ""}, {"shipwt", ""}});
}

void SeedOperator(Seeder& s, const DemoOperator& op) {
  // The stored czy_mm is the password enciphered with the operator's czy_dm as second argument, so
  // the same password gives different stored values for different operators.
  s.Insert("t_czy", {{"fwzh", op.fwzh},
                     {"fc", op.fc},
                     {"czy_dm", op.czy_dm},
                     {"czy_mc", op.czy_mc},
                     {"czy_mm", EncipherPassword(op.password, op.czy_dm)},
                     {"lb", op.lb},
                     {"zt", op.zt},
                     {"bm", "服务部"},
                     {"jlrq", DayAt(-400)}});
  // Each operator gets one t_czyqx row per right. qx is "1" for every right when lb is the
  // administrator type, and otherwise only for WXGL.
  const char* const rights[] = {"WXGL", "PJGL", "XSGL", "KHGL"};
  for (const char* gn : rights) {
    s.Insert("t_czyqx", {{"fwzh", op.fwzh},
                         {"fc", op.fc},
                         {"czy_dm", op.czy_dm},
                         {"gndm", gn},
                         {"qx", op.lb == "管理员" || std::string(gn) == "WXGL" ? "1" : "0"}});
  }
}

std::vector<Part> SeedParts(Seeder& s, const std::string& fwzh, const std::string& fc) {
  std::vector<Part> parts;
  // SeedDemoData raises parts_per_branch to at least 5, so SeedStore may index parts[0] to
  // parts[4].
  for (int i = 0; i < s.o_.parts_per_branch; ++i) {
    const PartKind& kind = kPartKinds[i % 5];
    Part p;
    p.cldl = kind.cldl;
    // Part numbers step by seven: i = 0 gives "TV-100000", and i = 3 gives "TV-100021".
    p.clh = Seq("TV-", 100000 + i * 7, 6);
    p.clmc = kind.names[(i / 5) % 5];
    // Names repeat every 25 parts, so later ones get a numbered suffix. For example, i = 27 is
    // category 2 with name index 0 plus "2型".
    if (i >= 25) p.clmc += std::to_string(i / 25 + 1) + "型";
    // The cost price is a whole 10 to 800 plus a random 0.00 to 0.99.
    p.ckj = s.rng_.Between(10, 800) + s.rng_.Below(100) / 100.0;
    p.xsj = p.ckj * 1.3;
    // Every part with i % 9 == 8 starts with zero stock. SeedOrders steps around these indexes.
    double sl = (i % 9 == 8) ? 0 : s.rng_.Between(1, 60);
    s.Insert("T_PJ_KC", {{"fwzh", fwzh},
                         {"fc", fc},
                         {"cldl", p.cldl},
                         {"clh", p.clh},
                         {"clmc", p.clmc},
                         {"dw", "件"},
                         {"sl", DecimalValue(sl)},
                         {"ckj", DecimalValue(p.ckj)},
                         {"xsj", DecimalValue(p.xsj)},
                         {"kcje", DecimalValue(sl * internal::ToDouble(DecimalValue(p.ckj)))},
                         {"kw", Seq("K", i % 40, 2)},
                         {"zgkc", DecimalValue(100)},
                         {"zdkc", DecimalValue(5)}});
    parts.push_back(p);
  }
  return parts;
}

std::vector<Customer> SeedCustomers(Seeder& s, const std::string& fwzh, const std::string& fc) {
  std::vector<Customer> out;
  // Customer numbers KH00001, KH00002 and so on are the same in every fc. SeedOrders relies on
  // KH00001 existing.
  for (int i = 1; i <= s.o_.customers_per_branch; ++i) {
    Customer c{Seq("KH", i, 5), Seq("CL", i, 5), Plate(s.rng_, i), Vin(s.rng_)};
    std::string name = PersonName(s.rng_);
    // A birthday 20 to 60 years back, moved up to 20 days either way. The birth dates therefore
    // fall around the current day.
    DateTime birthday = DayAt(-365 * s.rng_.Between(20, 60) + s.rng_.Between(-20, 20));
    s.Insert("T_KHXX", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"khh", c.khh},
                        {"khmc", name},
                        {"khlb", "个人"},
                        {"lxr", name},
                        {"lxdh", Seq("0531-6", i * 131, 7)},
                        {"sj", Seq("139", 10000000 + i * 7919, 8)},
                        {"dz", std::string(s.rng_.Pick(kCities)) + "市"},
                        {"yb", "250000"},
                        {"csrq", Date8(birthday)},
                        {"khzy", i % 2 ? "张经理" : "李经理"},
                        {"jf", DecimalValue(s.rng_.Between(0, 5000))},
                        {"ye", DecimalValue(0)},
                        {"pxh", i},
                        {"bz", ""}});
    s.Insert("T_CLXX", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"khh", c.khh},
                        {"cl_dm", c.cl_dm},
                        {"cp_dm", kBrand},
                        {"cphm", c.cphm},
                        {"vin", c.vin},
                        {"fdjh", Seq("E", s.rng_.Between(100000, 999999), 6)},
                        {"cx", s.rng_.Pick(kModels)},
                        {"ys", i % 3 ? "白色" : "黑色"},
                        {"gcrq", Date8(DayAt(-s.rng_.Between(100, 2000)))},
                        {"lc", s.rng_.Between(1000, 200000)},
                        {"xcbyrq", Date8(DayAt(s.rng_.Between(-10, 40)))},
                        {"cjzdj_encode", Vin(s.rng_)}});
    out.push_back(c);
  }
  // Two suppliers for the purchase orders.
  for (int i = 1; i <= 2; ++i) {
    s.Insert("T_KHXX", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"khh", Seq("GY", i, 5)},
                        {"khmc", std::string(s.rng_.Pick(kCities)) + "塔维克配件供应有限公司"},
                        {"khlb", "供应商"},
                        {"lxr", PersonName(s.rng_)},
                        {"lxdh", Seq("0531-5", i, 7)},
                        {"pxh", 1000 + i}});
  }
  return out;
}

// A work order with rows in every nested detail table the work-order provider shows.
void SeedWorkOrder(Seeder& s, const std::string& fwzh, const std::string& fc, int index,
                   const Customer& c, const std::vector<Part>& parts) {
  Rng& rng = s.rng_;
  // For example, index 5 gives 445 % 120 = 85 days back. Indexes 0 to 2 are forced to today, so at
  // least one open work order exists whenever work_orders_per_branch is positive.
  int age = (index * 89) % 120;  // spread over about four months, this month included
  if (index < 3) age = 0;        // a few from today
  DateTime opened = DayAt(-age, rng.Between(8, 16), rng.Between(0, 59));
  // Numbered before any row is written, so every detail row below carries the same wtsh.
  std::string wtsh = s.WorkOrderNumber(fwzh, fc, opened);
  const int lines = s.o_.lines_per_work_order;
  double gsf = 0, clf = 0;
  for (int x = 1; x <= lines; ++x) {
    const auto& item = kRepairItems[(index + x) % 9];
    // Hours run from 0.5 to 4.0 in half steps. The rate of 80 matches the GSDJ parameter written
    // for each station.
    double gs = rng.Between(1, 8) / 2.0;
    gsf += gs * 80;
    s.Insert("T_WTS_WXXM", {{"fwzh", fwzh},
                            {"fc", fc},
                            {"wtsh", wtsh},
                            {"xh", x},
                            {"xmdm", item[0]},
                            {"xmmc", item[1]},
                            {"gs", DecimalValue(gs)},
                            {"gsdj", DecimalValue(80)},
                            {"gsf", DecimalValue(gs * 80)},
                            {"wxg", PersonName(rng)},
                            {"zt", "1"}});
    // A random part for each line. The work order's parts line and its T_WTS_YGCL line share it.
    const Part& p = parts[static_cast<size_t>(rng.Below(static_cast<int>(parts.size())))];
    double sl = rng.Between(1, 4);
    clf += sl * p.xsj;
    // The issued parts are dated at the opening time and go to T_WTS_CL under the work order
    // number.
    InsertPartLine(s, fwzh, fc, wtsh, x, p, sl, "领料", opened);
    s.Insert("T_WTS_YGCL", {{"fwzh", fwzh},
                            {"fc", fc},
                            {"wtsh", wtsh},
                            {"xh", x},
                            {"clh", p.clh},
                            {"clmc", p.clmc},
                            {"sl", DecimalValue(sl)},
                            {"dj", DecimalValue(p.xsj)},
                            {"je", DecimalValue(sl * p.xsj)}});
  }
  s.Insert("T_WTS_FJ", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"wtsh", wtsh},
                        {"xh", 1},
                        {"fymc", "外出救援费"},
                        {"je", DecimalValue(50)}});
  // One byte carries the index, cast to uint8_t, so photos of different work orders differ. The
  // value wraps after 255.
  Bytes photo = {0xFF, 0xD8, 0xFF, 0xE0, static_cast<uint8_t>(index), 0x4A, 0x46, 0x49,
                 0x46, 0x00, 0xFF, 0xD9};
  s.Insert("T_WTS_ZP", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"wtsh", wtsh},
                        {"xh", 1},
                        {"zp", Value(photo)},
                        {"sm", "接车照片"},
                        {"pssj", opened}});
  // Only the first claims_per_branch work orders get claim documents. Even indexes are settled,
  // with amounts and settlement numbers; odd ones are pending, with zeros.
  if (index < s.o_.claims_per_branch) {
    // The fc is appended, so index 3 in fc "01" gives "GZ10000301". Numbers stay distinct across
    // the branches of one station.
    std::string sqdh = Seq("GZ", 100000 + index, 6) + fc;
    bool settled = index % 2 == 0;
    s.Insert("SP_GZD", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"cp", kBrand},
                        {"sqdh", sqdh},
                        {"wtsh", wtsh},
                        {"khh", c.khh},
                        {"cl_dm", c.cl_dm},
                        {"vin", c.vin},
                        {"gzms", "发动机异响"},
                        {"sqrq", opened},
                        {"spje", DecimalValue(settled ? 860.5 : 0)},
                        {"js_gsf", DecimalValue(settled ? 240 : 0)},
                        {"js_clf", DecimalValue(settled ? 560.5 : 0)},
                        {"js_glf", DecimalValue(settled ? 40 : 0)},
                        {"js_flf", DecimalValue(settled ? 20 : 0)},
                        {"jsbh", settled ? Seq("JS", 500 + index, 6) : ""},
                        {"sm", settled ? "已结算" : "审核中"},
                        {"sjfc", fc},
                        {"zt", settled ? "2" : "1"},
                        {"pkid", index + 1}});
    for (int x = 1; x <= lines; ++x) {
      // Claim lines take parts by position x % size, not by random draw, so they use no Rng
      // values.
      const Part& p = parts[static_cast<size_t>(x % static_cast<int>(parts.size()))];
      s.Insert("SP_GZD_CL", {{"fwzh", fwzh},
                             {"fc", fc},
                             {"cp", kBrand},
                             {"sqdh", sqdh},
                             {"wtsh", wtsh},
                             {"xh", x},
                             {"clh", p.clh},
                             {"clmc", p.clmc},
                             {"sl", DecimalValue(1)},
                             {"dj", DecimalValue(p.ckj)},
                             {"je", DecimalValue(p.ckj)}});
      const auto& item = kRepairItems[x % 9];
      s.Insert("SP_GZD_GS", {{"fwzh", fwzh},
                             {"fc", fc},
                             {"cp", kBrand},
                             {"sqdh", sqdh},
                             {"wtsh", wtsh},
                             {"xh", x},
                             {"xmdm", item[0]},
                             {"xmmc", item[1]},
                             {"gs", DecimalValue(1.5)},
                             {"gsf", DecimalValue(120)}});
    }
    // The SP_SBD document reuses the claim's index and settled flag under its own prefix.
    std::string sbdh = Seq("BY", 100000 + index, 6) + fc;
    s.Insert("SP_SBD", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"cp", kBrand},
                        {"sqdh", sbdh},
                        {"wtsh", wtsh},
                        {"khh", c.khh},
                        {"cl_dm", c.cl_dm},
                        {"vin", c.vin},
                        {"bylb", "首保"},
                        {"byrq", opened},
                        {"lc", 5000},
                        {"jsje", DecimalValue(settled ? 300 : 0)},
                        {"jsbh", settled ? Seq("JB", 500 + index, 6) : ""},
                        {"sm", settled ? "已结算" : ""},
                        {"sjfc", fc},
                        {"zt", settled ? "2" : "1"}});
  }
  // Work orders from the last two days stay open. Older ones are finished and get jsrq, status "2"
  // and jsbz.
  bool closed = age > 2;
  // A finished work order whose visit is done carries the visited mark.
  const bool visited = closed && index < s.o_.visits_per_branch && index % 2 == 0;
  // Written after its details, so gsf and clf hold the sums of the lines. zje adds the 50 of the
  // single T_WTS_FJ line.
  s.Insert("T_WTS", {{"fwzh", fwzh},
                     {"fc", fc},
                     {"wtsh", wtsh},
                     {"khh", c.khh},
                     {"cl_dm", c.cl_dm},
                     {"cp_dm", kBrand},
                     {"cphm", c.cphm},
                     {"wxlb", index % 4 == 0 ? "保修" : "普通维修"},
                     {"wtrq", opened},
                     {"yjjcrq", opened},
                     {"jsrq", closed ? Value(opened) : Value()},
                     {"lc", rng.Between(1000, 200000)},
                     {"gsf", DecimalValue(gsf)},
                     {"clf", DecimalValue(clf)},
                     {"fjf", DecimalValue(50)},
                     {"zje", DecimalValue(gsf + clf + 50)},
                     {"jsr", PersonName(rng)},
                     {"zt", closed ? "2" : "0"},
                     {"hfbz", visited ? "1" : "0"},
                     {"jsbz", closed},
                     {"bz", ""}});
  s.Insert("T_ZMWL", {{"fwzh", fwzh},
                      {"fc", fc},
                      {"wtsh", wtsh},
                      {"xh", 1},
                      {"khh", c.khh},
                      {"rq", opened},
                      {"lx", "应收"},
                      {"je", DecimalValue(gsf + clf + 50)},
                      {"yfje", DecimalValue(closed ? gsf + clf + 50 : 0)},
                      {"sm", "维修收入"}});
  // Points are a tenth of labour plus parts, without the 50 fee.
  s.Insert("T_CLXX_JF", {{"fwzh", fwzh},
                         {"fc", fc},
                         {"khh", c.khh},
                         {"cl_dm", c.cl_dm},
                         {"wtsh", wtsh},
                         {"jf", DecimalValue((gsf + clf) / 10)},
                         {"jfrq", opened}});
  // Customer visit of a finished work order, with its answers.
  if (closed && index < s.o_.visits_per_branch) {
    // The number is fetched from the database only for visited work orders, after a flush.
    std::string hfdh = s.DocumentNumber(fwzh, fc, "HF", opened);
    bool done = index % 2 == 0;
    // TQRQ is three days after opening. Done visits also get hfrq on that day at 10:00, and open
    // ones leave it null.
    s.Insert("T_HF", {{"fwzh", fwzh},
                      {"fc", fc},
                      {"hfdh", hfdh},
                      {"khh", c.khh},
                      {"wtsh", wtsh},
                      {"TQRQ", Date8(DayAt(-age + 3))},
                      {"hfrq", done ? Value(DayAt(-age + 3, 10)) : Value()},
                      {"hfr", PersonName(rng)},
                      {"hfzt", done ? "1" : "0"},
                      {"myd", done ? "满意" : ""}});
    const char* const questions[] = {"维修质量是否满意", "服务态度是否满意", "交车是否及时"};
    for (int x = 1; x <= 3; ++x) {
      // The visit's answers go into T_WTS_HF under the visit number hfdh, not the work order
      // number.
      s.Insert("T_WTS_HF", {{"fwzh", fwzh},
                            {"fc", fc},
                            {"wtsh", hfdh},
                            {"xh", x},
                            {"wtnr", questions[x - 1]},
                            {"hfjg", done ? "满意" : ""}});
    }
  }
}

void SeedSales(Seeder& s, const std::string& fwzh, const std::string& fc,
               const std::vector<Customer>& customers, const std::vector<Part>& parts) {
  for (int i = 0; i < s.o_.sales_per_branch; ++i) {
    // Sales repeat every 60 days in steps of a week, between 10:00 and 15:00. For example, i = 10
    // gives 70 % 60, which is 10 days back at 14:00.
    DateTime when = DayAt(-(i * 7) % 60, 10 + i % 6);
    std::string xsdh = s.DocumentNumber(fwzh, fc, "XS", when);
    double total = 0;
    // Two lines per sale, with quantities 1 and 2. The line's part is at (i*3 + x) % size.
    for (int x = 1; x <= 2; ++x) {
      const Part& p = parts[static_cast<size_t>((i * 3 + x) % static_cast<int>(parts.size()))];
      double sl = x;
      total += sl * p.xsj;
      InsertPartLine(s, fwzh, fc, xsdh, x, p, sl, "销售", when);
    }
    s.Insert("T_XS", {{"fwzh", fwzh},
                      {"fc", fc},
                      {"xsdh", xsdh},
                      {"khh", customers[static_cast<size_t>(i) % customers.size()].khh},
                      {"cl_dm", customers[static_cast<size_t>(i) % customers.size()].cl_dm},
                      {"xslb", "零售"},
                      {"xsrq", when},
                      {"ddh", ""},
                      {"je", DecimalValue(total)},
                      {"czy", "张三"},
                      {"zt", "1"},
                      {"jsbz", i % 2 == 0},
                      {"bz", ""}});
  }
}

void SeedOrders(Seeder& s, const std::string& fwzh, const std::string& fc,
                const std::vector<Part>& parts) {
  // Plain orders take their status from i % 4: 0 gives "1", 2 gives "4" and 3 gives "6". Indexes
  // with i % 4 == 1 are second-level orders and get "1".
  const char* const states[] = {"1", "3", "4", "6"};
  for (int i = 0; i < s.o_.orders_per_branch; ++i) {
    // Orders spread over 90 days in steps of 11, at 14:00. For example, i = 9 is 9 days back.
    DateTime when = DayAt(-(i * 11) % 90, 14);
    std::string ddh = s.DocumentNumber(fwzh, fc, "DD", when);
    bool second_level = i % 4 == 1;  // an order of a second-level station, not yet sold
    double total = 0;
    for (int x = 1; x <= 3; ++x) {
      // Stepping back once is enough: index 8 becomes 7, and the wrap by size cannot create a new
      // 8-pattern index, since 7 % 9 is never 8.
      int at = (i * 5 + x) % static_cast<int>(parts.size());
      if (at % 9 == 8) --at;  // parts with index 8, 17, ... have no stock
      const Part& p = parts[static_cast<size_t>(at)];
      // An order's total is the sum of the cost prices of its three lines, one piece each.
      total += p.ckj;
      s.Insert("T_DD_MX", {{"fwzh", fwzh},
                           {"fc", fc},
                           {"ddh", ddh},
                           {"xh", x},
                           {"cldl", p.cldl},
                           {"clh", p.clh},
                           {"clmc", p.clmc},
                           {"sl", DecimalValue(1)},
                           {"dj", DecimalValue(p.ckj)},
                           {"je", DecimalValue(p.ckj)},
                           {"dhsl", DecimalValue(0)}});
    }
    s.Insert("T_DD", {{"fwzh", fwzh},
                      {"fc", fc},
                      {"ddh", ddh},
                      {"gysh", Seq("GY", 1 + i % 2, 5)},
                      {"khh", second_level ? "KH00001" : ""},
                      {"ddlb", second_level ? "二级站" : "采购"},
                      {"ddrq", when},
                      {"je", DecimalValue(total)},
                      {"czy", "李四"},
                      {"zt", second_level ? "1" : states[i % 4]},
                      {"xsdh", ""},
                      {"bz", ""}});
  }
}

void SeedStore(Seeder& s, const std::string& fwzh, const std::string& fc,
               const std::vector<Part>& parts, const std::vector<Customer>& customers) {
  // An open stocktake of the first category, counted.
  DateTime when = DayAt(-1, 16);
  // Every document number below is drawn after a flush, so each kind continues its own series
  // within the station and fc.
  std::string pddh = s.DocumentNumber(fwzh, fc, "PD", when);
  s.Insert("T_PJ_PD", {{"fwzh", fwzh},
                       {"fc", fc},
                       {"pddh", pddh},
                       {"pdrq", when},
                       {"cldl", parts.front().cldl},
                       {"pdr", "李四"},
                       {"czy", "李四"},
                       {"zt", "1"},
                       {"bz", "月末盘点"}});
  // Counts every fifth part, starting with parts[0].
  for (size_t i = 0; i < parts.size(); i += 5) {
    const Part& p = parts[i];
    // The book quantity is read back from T_PJ_KC, so the flush makes this branch's stock rows
    // visible.
    double book = internal::StockOf(s.Flushed(), fwzh, fc, p.cldl, p.clh);
    s.Insert("T_PJ_PD_MX", {{"fwzh", fwzh},
                            {"fc", fc},
                            {"pddh", pddh},
                            {"cldl", p.cldl},
                            {"clh", p.clh},
                            {"clmc", p.clmc},
                            {"zmsl", DecimalValue(book)},
                            {"sjsl", DecimalValue(std::max(0.0, book + (i % 10 == 0 ? -1 : 1)))},
                            {"ckj", DecimalValue(p.ckj)}});
  }
  // The stocktake's counted difference, kept in T_WTS_CL under the stocktake number.
  InsertPartLine(s, fwzh, fc, pddh, 1, parts.front(), 1, "盘点", when);
  // An unaudited loss report.
  std::string bsdh = s.DocumentNumber(fwzh, fc, "BS", when);
  s.Insert("T_PJBS", {{"fwzh", fwzh},
                      {"fc", fc},
                      {"bsdh", bsdh},
                      {"bsrq", when},
                      {"bsr", "李四"},
                      {"czy", "李四"},
                      {"zt", "0"},
                      {"bsyy", "运输破损"}});
  s.Insert("T_PJBS_MX", {{"fwzh", fwzh},
                         {"fc", fc},
                         {"bsdh", bsdh},
                         {"xh", 1},
                         {"cldl", parts[1].cldl},
                         {"clh", parts[1].clh},
                         {"clmc", parts[1].clmc},
                         {"sl", DecimalValue(1)},
                         {"ckj", DecimalValue(parts[1].ckj)},
                         {"je", DecimalValue(parts[1].ckj)}});
  // An allocation to another branch.
  std::string dbdh = s.DocumentNumber(fwzh, fc, "DB", when);
  s.Insert("T_PJDB", {{"fwzh", fwzh},
                      {"fc", fc},
                      {"dbdh", dbdh},
                      {"drfc", fc.empty() ? "01" : ""},
                      {"dbrq", when},
                      {"czy", "李四"},
                      {"zt", "0"}});
  // A missing-parts record with its template lines, and a booking.
  std::string qjh = s.DocumentNumber(fwzh, fc, "QJ", when);
  s.Insert("T_QJGL", {{"fwzh", fwzh},
                      {"fc", fc},
                      {"QJH", qjh},
                      {"khh", customers.front().khh},
                      {"wtsh", ""},
                      {"djrq", when},
                      {"yjdhrq", Date8(DayAt(5))},
                      {"xsdh", ""},
                      {"zt", "0"},
                      {"czy", "张三"}});
  for (int x = 1; x <= 2; ++x) {
    // Uses parts[2] and parts[4]. The clamp to at least five parts keeps these indexes valid.
    const Part& p = parts[static_cast<size_t>(x * 2)];
    s.Insert("T_WXMB_CL", {{"fwzh", fwzh},
                           {"fc", fc},
                           {"wxmbh", qjh},
                           {"xh", x},
                           {"cldl", p.cldl},
                           {"clh", p.clh},
                           {"clmc", p.clmc},
                           {"sl", DecimalValue(1)},
                           {"dj", DecimalValue(p.xsj)},
                           {"kzs", DecimalValue(0)}});
  }
  // The repair template number is the same MB0001 in every fc.
  std::string wxmbh = Seq("MB", 1, 4);
  s.Insert("T_WXMB", {{"fwzh", fwzh},
                      {"fc", fc},
                      {"wxmbh", wxmbh},
                      {"mbmc", "5000公里保养"},
                      {"lx", "保养"},
                      {"zt", "1"}});
  s.Insert("T_WXMB_WXXM", {{"fwzh", fwzh},
                           {"fc", fc},
                           {"wxmbh", wxmbh},
                           {"xh", 1},
                           {"xmdm", "BY01"},
                           {"xmmc", "常规保养"},
                           {"gs", DecimalValue(1)},
                           {"gsf", DecimalValue(80)}});
  s.Insert("T_WXMB_CL", {{"fwzh", fwzh},
                         {"fc", fc},
                         {"wxmbh", wxmbh},
                         {"xh", 1},
                         {"cldl", parts[0].cldl},
                         {"clh", parts[0].clh},
                         {"clmc", parts[0].clmc},
                         {"sl", DecimalValue(1)},
                         {"dj", DecimalValue(parts[0].xsj)},
                         {"kzs", DecimalValue(0)}});
  std::string yydh = s.DocumentNumber(fwzh, fc, "YY", when);
  s.Insert("T_YY", {{"fwzh", fwzh},
                    {"fc", fc},
                    {"yydh", yydh},
                    {"khh", customers.front().khh},
                    {"cphm", customers.front().cphm},
                    {"yyrq", Date8(DayAt(2))},
                    {"yysj", "09:30"},
                    {"wtsh", ""},
                    {"zt", "1"}});
}

void SeedPeople(Seeder& s, const std::string& fwzh, const std::string& fc,
                const std::vector<Customer>& customers) {
  // Three employees per fc, Y001 to Y003, each with one job record and one training record.
  for (int i = 1; i <= 3; ++i) {
    std::string zydm = Seq("Y", i, 3);
    s.Insert("T_ZYXX", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"zydm", zydm},
                        {"zymc", PersonName(s.rng_)},
                        {"xb", i % 2 ? "男" : "女"},
                        {"gw", i == 1 ? "服务经理" : "维修技师"},
                        {"lxdh", Seq("138", 20000000 + i, 8)},
                        {"rzrq", DayAt(-1000 * i)},
                        {"zt", "1"},
                        {"zp", Value(Bytes{0x89, 0x50, 0x4E, 0x47})}});
    s.Insert("T_ZYXX_JL", {{"fwzh", fwzh},
                           {"fc", fc},
                           {"zydm", zydm},
                           {"xh", 1},
                           {"qsrq", "20050901"},
                           {"zzrq", "20090630"},
                           {"dw", "济南汽修厂"},
                           {"zw", "技师"}});
    s.Insert("T_ZYXX_PXQK", {{"fwzh", fwzh},
                             {"fc", fc},
                             {"zydm", zydm},
                             {"xh", 1},
                             {"pxrq", "20100315"},
                             {"pxnr", "塔维克发动机维修培训"},
                             {"pxjg", "合格"}});
  }
  // Membership, activity and stored-value card rows for at most the first three customers.
  for (size_t i = 0; i < customers.size() && i < 3; ++i) {
    std::string hyh = Seq("HY", static_cast<int>(i) + 1, 6);
    s.Insert("T_HYXX", {{"fwzh", fwzh},
                        {"fc", fc},
                        {"hyh", hyh},
                        {"khh", customers[i].khh},
                        {"hydj", i == 0 ? "金卡" : "银卡"},
                        {"rhrq", DayAt(-300)},
                        {"jf", DecimalValue(1200)},
                        {"ye", DecimalValue(500)},
                        {"zt", "1"}});
    s.Insert("T_HYXX_HDJL", {{"fwzh", fwzh},
                             {"fc", fc},
                             {"hyh", hyh},
                             {"xh", 1},
                             {"hdrq", DayAt(-30)},
                             {"hdnr", "会员自驾游"},
                             {"jf", DecimalValue(100)}});
    s.Insert("T_XFK", {{"fwzh", fwzh},
                       {"fc", fc},
                       {"XFKLB", "保养卡"},
                       {"XFKH", Seq("BYK", static_cast<int>(i) + 1, 6)},
                       {"khh", customers[i].khh},
                       {"kye", DecimalValue(600)},
                       {"fkrq", DayAt(-200)},
                       {"yxq", Date8(DayAt(165))},
                       {"zt", "1"}});
    s.Insert("T_XFK_MX", {{"fwzh", fwzh},
                          {"fc", fc},
                          {"XFKLB", "保养卡"},
                          {"XFKH", Seq("BYK", static_cast<int>(i) + 1, 6)},
                          {"xh", 1},
                          {"xmdm", "BY01"},
                          {"xmmc", "常规保养"},
                          {"cs", 4},
                          {"sycs", 3}});
  }
  // T_KHYJ gets one open opinion (YJ000001) and one handled opinion (YJ000002). The upload test's
  // central statement uses the same key.
  s.Insert("T_KHYJ", {{"fwzh", fwzh},
                      {"fc", fc},
                      {"yjdh", Seq("YJ", 1, 6)},
                      {"khh", customers.front().khh},
                      {"wtsh", ""},
                      {"yjrq", DayAt(-3)},
                      {"yjnr", "等待时间较长"},
                      {"clyj", ""},
                      {"zt", "未处理"}});
  s.Insert("T_KHYJ", {{"fwzh", fwzh},
                      {"fc", fc},
                      {"yjdh", Seq("YJ", 2, 6)},
                      {"khh", customers.back().khh},
                      {"wtsh", ""},
                      {"yjrq", DayAt(-20)},
                      {"yjnr", "服务很好"},
                      {"clyj", "已回复客户"},
                      {"zt", "已处理"}});
  // A service car row with no document number. CentralIndexesTheUploadDeletes expects a central
  // index on this table.
  s.Insert("T_FWC", {{"fwzh", fwzh},
                     {"fc", fc},
                     {"ccrq", DayAt(-4, 8)},
                     {"cphm", "鲁A·FW001"},
                     {"jsy", PersonName(s.rng_)},
                     {"mdd", "章丘"},
                     {"lc", 86},
                     {"fy", DecimalValue(120)},
                     {"sm", "外出救援"}});
  s.Insert("T_GJ", {{"fwzh", fwzh},
                    {"fc", fc},
                    {"bh", "GJ001"},
                    {"gjmc", "扭力扳手"},
                    {"gg", "20-100Nm"},
                    {"sl", 2},
                    {"zt", "1"}});
  // ghrq is null, so the tool is still lent out.
  s.Insert("T_GJ_MX", {{"fwzh", fwzh},
                       {"fc", fc},
                       {"bh", "GJ001"},
                       {"xh", 1},
                       {"jyr", "王强"},
                       {"jyrq", DayAt(-2)},
                       {"ghrq", Value()}});
  s.Insert("T_ZMWL_FC", {{"fwzh", fwzh},
                         {"fc", fc},
                         {"zcfc", fc.empty() ? "01" : ""},
                         {"khh", ""},
                         {"je", DecimalValue(0)},
                         {"yfje", DecimalValue(0)}});
}

// Login records: closed ones of the past days and one left open (logout time empty).
void SeedLogins(Seeder& s, const std::string& fwzh) {
  // Three past logins of operator 0002, from 1 to 3 days back, logging in at 8, 9 and 10 and out
  // at 17.
  for (int i = 0; i < 3; ++i) {
    DateTime in = DayAt(-i - 1, 8 + i);
    DateTime out = DayAt(-i - 1, 17);
    s.Insert("T_CZRZ", {{"fwzh", fwzh},
                        {"fc", ""},
                        {"czy_dm", "0002"},
                        {"czy_mc", "张三"},
                        {"dlsj", common::FormatStamp14(in)},
                        {"tcsj", common::FormatStamp14(out)},
                        {"jqm", "QT-PC01"},
                        {"bbh", "1.11.0415.1"},
                        {"zt", "0"}});
  }
  // The open login has an empty tcsj. The upload's "where tcsj=''" update, and the schema test's
  // closing update, match this row.
  s.Insert("T_CZRZ", {{"fwzh", fwzh},
                      {"fc", ""},
                      {"czy_dm", "0001"},
                      {"czy_mc", "管理员"},
                      {"dlsj", common::FormatStamp14(DayAt(-1, 20, 15))},
                      {"tcsj", ""},
                      {"jqm", "SERVER"},
                      {"bbh", "1.11.0415.1"},
                      {"zt", "1"}});
}

// Station-wide rows with fc "" only, built from the main fc's parts by SeedDemoData.
void SeedStationLibraries(Seeder& s, const std::string& fwzh, int station_index,
                          const std::vector<Part>& parts) {
  // One T_BZK row per main part. th is the part number with "T" in front.
  for (size_t i = 0; i < parts.size(); ++i) {
    s.Insert("T_BZK", {{"fwzh", fwzh},
                       {"fc", ""},
                       {"clh", parts[i].clh},
                       {"cx", kModels[i % 4]},
                       {"cp", kBrand},
                       {"clmc", parts[i].clmc},
                       {"dw", "件"},
                       {"xsj", DecimalValue(parts[i].xsj)},
                       {"th", "T" + parts[i].clh}});
  }
  // Nine DM_WXgsbzk rows, one per repair item. Hours cycle from 1 to 4 and the rate is 80.
  for (int i = 0; i < 9; ++i) {
    s.Insert("DM_WXgsbzk", {{"fwzh", fwzh},
                            {"gsbz", "TV-2011"},
                            {"gwbh", kRepairItems[i][0]},
                            {"gwmc", kRepairItems[i][1]},
                            {"cx", kModels[i % 4]},
                            {"gs", DecimalValue(1 + i % 4)},
                            {"gsdj", DecimalValue(80)}});
  }
  common::LocalTime now = common::CurrentClock().Now();
  std::string year = std::to_string(now.year);
  // The station's position makes bh unique: the first station gets the year followed by "000001".
  s.Insert("T_ZXXX", {{"bh", year + Seq("", station_index + 1, 6)},
                      {"fwzh", fwzh},
                      {"fc", ""},
                      {"bt", "关于开展夏季服务活动的通知"},
                      {"nr", "各服务站：请于本月开展夏季免费检测活动。"},
                      {"fbr", "管理员"},
                      {"fbsj", DayAt(-5)},
                      {"zt", "1"}});
  s.Insert("T_TZGG", {{"fwzh", fwzh},
                      {"bh", "0000000001"},
                      {"tzbh", "TZ-" + year + "-001"},
                      {"bt", "配件价格调整通知"},
                      {"rq", Date8(DayAt(-6))},
                      {"lb", "通知"},
                      {"zt", "1"},
                      {"fbbm", "售后服务部"},
                      {"fbrmc", "王经理"},
                      {"lxr", "王经理"},
                      {"lxdh", "0531-88888888"},
                      {"fl", "配件"},
                      {"url1", ""},
                      {"url2", ""},
                      {"url3", ""},
                      {"url4", ""},
                      {"url5", ""},
                      {"memo", "部分配件价格自下月起调整。"}});
  // cksj is written as formatted text, not as a DateTime value.
  s.Insert("T_TZGG_MX", {{"fwzh", fwzh},
                         {"bh", "0000000001"},
                         {"FC", "01"},
                         {"cksj", common::FormatSqlDateTime(DayAt(-5, 9))},
                         {"ckrmc", "王芳"},
                         {"ckbz", "1"},
                         {"dwjc", "第01分厂"}});
}

// The main fc "" comes first, then two-digit numbers. For example, branches_per_station 2 gives
// "", "01" and "02". At least "" and "01" are always present.
std::vector<std::string> Branches(const SeedOptions& o) {
  std::vector<std::string> b = {""};
  for (int i = 1; i <= std::max(1, o.branches_per_station); ++i) b.push_back(Seq("", i, 2));
  return b;
}

}  // namespace

// Case-insensitive lookup over the counted tables. A table that got no rows yields 0.
int SeedCounts::Of(std::string_view table) const {
  for (const auto& [name, n] : tables) {
    if (common::EqualsIgnoreCase(name, table)) return n;
  }
  return 0;
}

// Consecutive six-digit numbers from 370101, at least one. stations 3 gives 370101, 370102 and
// 370103.
std::vector<std::string> DemoStations(const SeedOptions& options) {
  std::vector<std::string> out;
  for (int i = 0; i < std::max(1, options.stations); ++i) out.push_back(Seq("", 370101 + i, 6));
  return out;
}

// A function-local static, built on first call and shared by every caller. Every entry belongs to
// kFirstStation, with fc "" or "01".
const std::vector<DemoOperator>& DemoOperators() {
  static const std::vector<DemoOperator> ops = {
      {kFirstStation, "", "0001", "管理员", "admin123", "管理员", "1"},
      {kFirstStation, "", "0002", "张三", "zs2011", "前台", "1"},
      {kFirstStation, "", "0003", "王芳", "wf-0003", "财务", "1"},
      {kFirstStation, "", "0004", "赵六", "zl123", "前台", "0"},
      {kFirstStation, "", "0005", "孙七", "", "维修", "1"},
      {kFirstStation, "", "0012", "李四", "库管李四", "库管", "1"},
      {kFirstStation, "01", "0101", "周八", "~!@#$%^&*()_+", "管理员", "1"},
      {kFirstStation, "01", "0103", "王芳", "wf-0103", "前台", "1"},
      {kFirstStation, "01", "0104", "陈静", "cj-0104", "前台", "1"},
      {kFirstStation, "01", "0105", "陈静", "cj-0105", "库管", "1"},
  };
  return ops;
}

SeedCounts SeedDemoData(Connection& con, const SeedOptions& options) {
  // Clamps a copy of the options. SeedParts, SeedCustomers and SeedWorkOrder index parts and
  // customers without checking, so they rely on these minimums.
  SeedOptions o = options;
  o.stations = std::max(1, o.stations);
  o.branches_per_station = std::max(1, o.branches_per_station);
  o.parts_per_branch = std::max(5, o.parts_per_branch);
  o.customers_per_branch = std::max(1, o.customers_per_branch);
  o.lines_per_work_order = std::max(1, o.lines_per_work_order);
  Seeder s(con, o);
  // All rows are written inside one write scope, committed only at the end.
  internal::WriteScope scope(con);

  // These two stations get only t_fwzxx, t_cs and dm_cp rows. The upload's station query filters
  // out these two numbers.
  if (o.include_never_uploaded_stations) {
    SeedStationRows(s, "000000", "模板服务站", {""});
    SeedStationRows(s, "999999", "测试服务站", {""});
  }
  const std::vector<std::string> stations = DemoStations(o);
  for (size_t st = 0; st < stations.size(); ++st) {
    const std::string& fwzh = stations[st];
    std::string name = std::string(kCities[st % 8]) + "塔维克汽车服务站";
    SeedStationRows(s, fwzh, name, Branches(o));
    // The first station gets the full operator list. Every other station gets a single
    // administrator 0001.
    if (st == 0) {
      for (const auto& op : DemoOperators()) SeedOperator(s, op);
    } else {
      SeedOperator(s, {fwzh, "", "0001", "管理员", "admin123", "管理员", "1"});
    }
    SeedLogins(s, fwzh);
    std::vector<Part> main_parts;
    for (const auto& fc : Branches(o)) {
      std::vector<Part> parts = SeedParts(s, fwzh, fc);
      // Keeps the main fc's parts for the station-wide libraries written after the fc loop.
      if (fc.empty()) main_parts = parts;
      std::vector<Customer> customers = SeedCustomers(s, fwzh, fc);
      for (int w = 0; w < o.work_orders_per_branch; ++w) {
        // Customers are assigned round-robin, so work order w belongs to customer w % count.
        SeedWorkOrder(s, fwzh, fc, w, customers[static_cast<size_t>(w) % customers.size()], parts);
      }
      SeedSales(s, fwzh, fc, customers, parts);
      SeedOrders(s, fwzh, fc, parts);
      SeedStore(s, fwzh, fc, parts, customers);
      SeedPeople(s, fwzh, fc, customers);
    }
    SeedStationLibraries(s, fwzh, static_cast<int>(st), main_parts);
  }
  // The last partial batch must reach the database before Commit, or it would be left out of the
  // scope.
  s.Flush();
  scope.Commit();
  return s.Counts();
}

// Seeds the after-sales database: two cssz settings, then t_fwzxx rows for each station and fc,
// and one fwzk row per station.
SeedCounts SeedAfterSalesData(Connection& con, const SeedOptions& options) {
  SeedOptions o = options;
  o.stations = std::max(1, o.stations);
  Seeder s(con, o);
  internal::WriteScope scope(con);
  s.Insert("cssz", {{"bh", "wf"}, {"mc", "1.11.0415.1"}, {"sm", "应用服务器最新版本"}});
  // The after-sales upload statement "select mc from cssz where bh='ZD'" reads this row.
  s.Insert("cssz", {{"bh", "ZD"}, {"mc", "1.11.0418.1"}, {"sm", "上传程序最新版本"}});
  const std::vector<std::string> stations = DemoStations(o);
  for (size_t st = 0; st < stations.size(); ++st) {
    std::string name = std::string(kCities[st % 8]) + "塔维克汽车服务站";
    // Branches clamps branches_per_station itself, so this loop has at least the main fc and "01"
    // even though only stations is clamped here.
    for (const auto& fc : Branches(o)) {
      s.Insert(
          "t_fwzxx",
          {{"fwzh", stations[st]}, {"fc", fc}, {"fwzmc", name}, {"wxdascbz", 1}, {"sjsjjg", 30}});
    }
    s.Insert("fwzk", {{"fwzh", stations[st]}, {"fwzmc", name}, {"wxdascbz", 1}});
  }
  // Flushes before committing, as SeedDemoData does, so the batched rows are inside the write
  // scope.
  s.Flush();
  scope.Commit();
  return s.Counts();
}

}  // namespace db::reference
