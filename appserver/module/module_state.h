// What one DMSRemoteServer module holds for one client: its database connection Main_con,
// the key of the login record it opened, and the last value of each stored-procedure
// operation's output parameter (sent again as that parameter's input value on the next call).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "database/connection.h"

namespace appserver {

// The login record (T_CZRZ) this module opened with AddCzrz; empty until then.
struct LoginRecordKey {
  std::string fwzh;    // station number
  std::string czy_dm;  // operator code
  std::string dlsj;    // login stamp "yyyymmddHHmmss"
};

// Command time-out of Main_con and of the statements it runs, in seconds.
inline constexpr int kMainCommandTimeoutS = 600000;

struct ModuleState {
  std::unique_ptr<db::Connection> main_con;  // null or closed when creation could not connect
  LoginRecordKey login_key;
  std::map<std::string, db::Value, std::less<>> last_outputs;  // by operation name

  // Main_con, or db::Error when the module has no open connection.
  db::Connection& Con();
};

}  // namespace appserver
