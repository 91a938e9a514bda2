// Opening and closing a module's database connection.
//
// OpenMainConnection tries the SQL-login connection string first and the Windows-login one
// second. Each failure is logged as the error message, " 连接串:" and the string tried, with
// its password masked. When both fail the module still comes into being, without a
// connection (null is returned).
//
// CloseModule runs when the client goes away: it stamps the module's login record closed
// (tcsj = now as "yyyymmddHHmmss", zt = '0', UpdateRQ = the database's time), ignoring any
// error of that step, then disconnects; a failure to disconnect is logged with the prefix
// "哈哈，找到你了，小样：". The key values are bound as parameters, so an empty key (no
// AddCzrz) simply matches no row.
#pragma once

#include <memory>
#include <string>

#include "appserver/module/module_state.h"
#include "common/clock.h"
#include "common/connection_settings.h"

namespace appserver {

std::unique_ptr<db::Connection> OpenMainConnection(const common::ProcessConnectionStrings& strings);

// The statement that closes one login record; parameters :tcsj, :fwzh, :czy_dm, :dlsj.
inline constexpr std::string_view kCloseLoginRecordSql =
    "update T_CZRZ set tcsj=:tcsj,zt='0', UpdateRQ=getdate() where fwzh=:fwzh and "
    "czy_dm=:czy_dm and dlsj=:dlsj ";

// Closes the login record of `key` on `con` at time `now`; errors are swallowed.
void CloseLoginRecord(db::Connection* con, const LoginRecordKey& key, const common::LocalTime& now);

// Closes the login record and disconnects Main_con (the module's destruction).
void CloseModule(ModuleState& state);

}  // namespace appserver
