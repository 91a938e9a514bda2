// The core's listening options for the settings in force: the one place where the settings
// file's values meet the service, shared by the headless program and the window.
#pragma once

#include <string>

#include "receiver/core/service.h"
#include "receiver/settings/service_settings.h"

namespace receiver {

// `program_folder` is where the work folders "tmprec/" live.
ServiceOptions ToServiceOptions(const ServiceSettings& settings, const std::string& program_folder);

}  // namespace receiver
