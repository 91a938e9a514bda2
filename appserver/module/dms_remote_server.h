// DMSRemoteServer (TDMSRemoteServer): the module the transport creates for every client of
// Ledgerwell.
//
// It publishes the 168 providers of the catalogue through the application-server requests
// and the 35 operations of IDMSRemoteServer. The providers' configuration is the process's one
// shared copy; a module holds the state (current statement) of the providers its client used.
// Creation connects Main_con from the process-wide connection strings (SQL login first, then
// Windows login; failures are logged with the password masked and the module still comes into
// being, without a connection); destruction rolls back a transaction left open, closes the module's
// login record and disconnects. Calls on one module never run in parallel (the transport's rule);
// Interrupt() comes from another thread (the server's stop) and ends the statement running on
// Main_con.
#pragma once

#include <mutex>
#include <optional>

#include "appserver/module/module_state.h"
#include "common/connection_settings.h"
#include "remote/provider/provider_module.h"

namespace appserver {

class DMSRemoteServer : public remote::provider::ProviderModule {
 public:
  // Uses the process-wide connection strings at creation.
  DMSRemoteServer();
  // Uses the given connection strings (in-process tests).
  explicit DMSRemoteServer(common::ProcessConnectionStrings strings);
  ~DMSRemoteServer() override;

  void OnCreate() override;
  void OnDestroy() override;
  void Interrupt() override;

  ModuleState& state() { return state_; }

 private:
  void Setup();

  std::optional<common::ProcessConnectionStrings> strings_;
  ModuleState state_;
  bool created_ = false;
  std::mutex connection_mutex_;  // held while Main_con is set or dropped, and by Interrupt()
};

using TDMSRemoteServer = DMSRemoteServer;

}  // namespace appserver
