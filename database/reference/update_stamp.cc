#include "database/reference/update_stamp.h"

#include <string_view>
#include <vector>

#include "common/text_util.h"
#include "database/embedded/embedded_connection.h"
#include "database/postgres/postgres_connection.h"

namespace db::reference::internal {
namespace {

// The column names inside "primary key (a, b, c)" of a create statement; empty when none.
std::vector<std::string> PrimaryKeyColumns(const std::string& create_sql) {
  std::vector<std::string> cols;
  std::string lower = common::ToLowerAscii(create_sql);
  size_t at = lower.find("primary key");
  if (at == std::string::npos) return cols;
  size_t open = lower.find('(', at);
  size_t close = lower.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return cols;
  std::string_view list(create_sql.data() + open + 1, close - open - 1);
  while (!list.empty()) {
    size_t comma = list.find(',');
    cols.push_back(common::Trim(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return cols;
}

void InstallSqlServerTrigger(Connection& con, const std::string& table,
                             const std::string& create_sql) {
  std::vector<std::string> key = PrimaryKeyColumns(create_sql);
  if (key.empty()) {
    // Without a key the rows of "inserted" cannot be told apart: stamp new rows by default.
    con.Execute("alter table " + table + " add constraint df_" + table +
                "_UpdateRQ default getdate() for UpdateRQ");
    return;
  }
  std::string join;
  for (const auto& col : key) {
    if (!join.empty()) join += " and ";
    join += "t." + col + " = i." + col;
  }
  con.Execute("create trigger tr_" + table + "_UpdateRQ on " + table +
              " after insert, update as begin set nocount on; update t set UpdateRQ = getdate() "
              "from " +
              table + " t inner join inserted i on " + join + " end");
}

// SQLite triggers stamp the row just written with getdate(), the connection's T-SQL clock
// (local time, "YYYY-MM-DD HH:MM:SS.mmm"), which every embedded connection registers.
// The update trigger's own update does not fire it again (recursive triggers are off).
void InstallSqliteTriggers(Connection& con, const std::string& table) {
  embedded::ExecuteNative(
      con, "create trigger \"tr_" + table + "_UpdateRQ_ins\" after insert on \"" + table +
               "\" begin update \"" + table +
               "\" set UpdateRQ = getdate() where rowid = new.rowid; end;"
               "create trigger \"tr_" +
               table + "_UpdateRQ_upd\" after update on \"" + table + "\" begin update \"" + table +
               "\" set UpdateRQ = getdate() where rowid = new.rowid; end;");
}

// PostgreSQL: a row trigger that fires before the row is written sets the stamp in the row
// itself, so an insert or update costs no second write. The T-SQL names of tables and
// columns are lower case in the database.
constexpr const char* kPostgresStampFunction =
    "create or replace function public.stamp_updaterq() returns trigger language plpgsql as $$ "
    "begin new.updaterq := tsql.getdate(); return new; end $$";

void InstallPostgresTrigger(Connection& con, const std::string& table) {
  const std::string name = common::ToLowerAscii(table);
  postgres::ExecuteNative(con, "create trigger \"tr_" + name +
                                   "_updaterq\" before insert or update on \"" + name +
                                   "\" for each row execute function public.stamp_updaterq()");
}

}  // namespace

void PrepareUpdateStamps(Connection& con) {
  if (con.BackendName() == "postgresql") postgres::ExecuteNative(con, kPostgresStampFunction);
}

void InstallUpdateStamp(Connection& con, const std::string& table, const std::string& create_sql) {
  if (con.BackendName() == "embedded") {
    InstallSqliteTriggers(con, table);
  } else if (con.BackendName() == "postgresql") {
    InstallPostgresTrigger(con, table);
  } else {
    InstallSqlServerTrigger(con, table, create_sql);
  }
}

}  // namespace db::reference::internal
