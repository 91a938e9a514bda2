// The catalogue turned into provider configurations: built once per process and shared,
// read-only, by every module (each module keeps only the state of the providers it uses).
#pragma once

#include <memory>
#include <vector>

#include "remote/provider/provider.h"
#include "remote/provider/provider_module.h"

namespace appserver {

// One ProviderConfig per catalogue entry, in catalogue order, with the T_ZXXX numbering
// hook on zxxx_dsp.
std::vector<remote::provider::ProviderConfig> CatalogueProviderConfigs();

// CatalogueProviderConfigs(), built on first use and shared by every module of the process.
std::shared_ptr<const remote::provider::SharedProviderSet> SharedCatalogueProviders();

}  // namespace appserver
