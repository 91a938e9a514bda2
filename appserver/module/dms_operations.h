// Registers the 35 operations of IDMSRemoteServer, in slot order with their dispatch ids, on
// a module whose state is `state` (which must outlive the module's operations).
#pragma once

#include "appserver/module/module_state.h"
#include "remote/module.h"

namespace appserver {

void RegisterDmsOperations(remote::Module& module, ModuleState& state);

}  // namespace appserver
