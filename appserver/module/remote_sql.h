// Remote SQL execution of DMSRemoteServer.
//
// ExcSql(sql) hands one statement to the database procedure psExcSql (@as_sql text up to
// 6000, @ret_val text of 1, input-output) and answers its @ret_val; "0" is logged as
// "执行SQL语句出错：" + sql. A failed call answers "0" and logs
// "执行SQL语句出错：" + error + " SQL：" + sql.
//
// ExeSql(data) runs a batch (a data packet whose text field "sql" holds one statement per
// record) in one transaction on Main_con. The record count is taken before the first
// statement runs; each statement runs as a command with its rows discarded. All ran:
// commit, "1" (an empty batch commits an empty transaction). A statement failed: roll back
// at once, log "执行SQL语句出错：" + error + " SQL：" + that statement, "0"; later statements
// do not run. A value that is not a batch, or a transaction that cannot begin, raises an
// error to the client before anything ran.
#pragma once

#include <string>

#include "appserver/module/module_state.h"
#include "remote/variant.h"

namespace appserver {

remote::Variant ExcSql(ModuleState& state, const std::string& sql);
remote::Variant ExeSql(ModuleState& state, const remote::Variant& data);

}  // namespace appserver
