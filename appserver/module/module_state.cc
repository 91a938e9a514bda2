/*
 * Guards every use of Main_con: operations reached without an open connection fail with db::Error.
 */
#include "appserver/module/module_state.h"

namespace appserver {

db::Connection& ModuleState::Con() {
  if (!main_con || !main_con->IsOpen()) {
    throw db::Error("the module has no open database connection (see the server log)");
  }
  return *main_con;
}

}  // namespace appserver
