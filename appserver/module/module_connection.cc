#include "appserver/module/module_connection.h"

#include <exception>

#include "common/daily_log.h"
#include "common/secret_mask.h"

namespace appserver {

namespace {

std::unique_ptr<db::Connection> TryOpen(const std::string& connection_string) {
  try {
    auto con = db::Connection::Open(connection_string, kMainCommandTimeoutS);
    con->SetCommandTimeout(kMainCommandTimeoutS);
    return con;
  } catch (const std::exception& e) {
    // The whole line is masked: a backend may quote the connection string in its message.
    common::WriteLedgerwellLog(
        common::MaskConnectionPassword(std::string(e.what()) + " 连接串:" + connection_string));
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<db::Connection> OpenMainConnection(
    const common::ProcessConnectionStrings& strings) {
  if (auto con = TryOpen(strings.sql_login)) return con;
  return TryOpen(strings.integrated);
}

void CloseLoginRecord(db::Connection* con, const LoginRecordKey& key,
                      const common::LocalTime& now) {
  if (con == nullptr || !con->IsOpen()) return;
  try {
    con->Execute(kCloseLoginRecordSql, {{"tcsj", common::FormatStamp14(now)},
                                        {"fwzh", key.fwzh},
                                        {"czy_dm", key.czy_dm},
                                        {"dlsj", key.dlsj}});
  } catch (const std::exception&) {
    // A login record that cannot be closed now is closed by the host's next start.
  }
}

void CloseModule(ModuleState& state) {
  CloseLoginRecord(state.main_con.get(), state.login_key, common::CurrentClock().Now());
  if (state.main_con && state.main_con->IsOpen()) {
    try {
      state.main_con->Close();
    } catch (const std::exception& e) {
      common::WriteLedgerwellLog(std::string("哈哈，找到你了，小样：") + e.what());
    }
  }
}

}  // namespace appserver
