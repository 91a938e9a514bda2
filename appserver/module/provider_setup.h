// The catalogue turned into the provider configuration of one module instance.
#pragma once

#include <vector>

#include "remote/provider/provider.h"

namespace appserver {

// One ProviderConfig per catalogue entry, in catalogue order, with the T_ZXXX numbering
// hook on zxxx_dsp.
std::vector<remote::provider::ProviderConfig> CatalogueProviderConfigs();

}  // namespace appserver
