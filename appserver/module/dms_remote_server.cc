/*
 * Wires the module to the shared providers and the operations at construction, opens Main_con in
 * OnCreate and tears it down in OnDestroy. connection_mutex_ guards each change of Main_con, so
 * Interrupt from another thread sees either no connection or a complete one.
 */
#include "appserver/module/dms_remote_server.h"

#include "appserver/module/dms_operations.h"
#include "appserver/module/module_connection.h"
#include "appserver/module/provider_setup.h"

namespace appserver {

DMSRemoteServer::DMSRemoteServer() {
  Setup();
}

DMSRemoteServer::DMSRemoteServer(common::ProcessConnectionStrings strings)
    : strings_(std::move(strings)) {
  Setup();
}

void DMSRemoteServer::Setup() {
  UseSharedProviders(SharedCatalogueProviders());
  RegisterDmsOperations(*this, state_);
}

DMSRemoteServer::~DMSRemoteServer() {
  if (created_) OnDestroy();
}

void DMSRemoteServer::OnCreate() {
  // The connection is opened outside the lock so a slow connect does not block Interrupt; only the
  // swap is locked.
  std::unique_ptr<db::Connection> con =
      OpenMainConnection(strings_ ? *strings_ : common::GetProcessConnectionStrings());
  {
    std::lock_guard lock(connection_mutex_);
    state_.main_con = std::move(con);
  }
  // The base gets the raw pointer, which is null when both connection strings failed.
  BorrowConnection(state_.main_con.get());
  if (!state_.main_con) {
    SetConnectionError("the module could not connect to its database (see the Ledgerwell log)");
  }
  created_ = true;
}

void DMSRemoteServer::OnDestroy() {
  // created_ makes teardown run once, whether OnDestroy is called directly or from the destructor.
  if (!created_) return;
  created_ = false;
  ProviderModule::OnDestroy();  // rolls back a transaction the client left open
  CloseModule(state_);
  // The base drops its borrowed pointer before main_con is reset, so it never holds a freed
  // connection.
  BorrowConnection(nullptr);
  std::lock_guard lock(connection_mutex_);
  state_.main_con.reset();
}

void DMSRemoteServer::Interrupt() {
  std::lock_guard lock(connection_mutex_);
  if (state_.main_con) state_.main_con->Interrupt();
}

}  // namespace appserver
