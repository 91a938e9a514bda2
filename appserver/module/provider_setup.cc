/*
 * Turns each catalogue ProviderDef into a remote ProviderConfig. It copies names and statements
 * into owned strings, expands the option bit mask into separate booleans, and sets
 * NumberZxxxRecord as before_update where numbers_zxxx is set. SharedCatalogueProviders builds
 * that list once per process and hands every caller the same immutable set.
 */
#include "appserver/module/provider_setup.h"

#include "appserver/module/provider_catalogue.h"
#include "appserver/module/zxxx_numbering.h"

namespace appserver {

namespace {

std::vector<remote::provider::FixedField> Fixed(std::span<const FixedFieldDef> defs) {
  std::vector<remote::provider::FixedField> out;
  // Makes an owned string of each name; master and detail fields both pass through here.
  for (const auto& d : defs) out.push_back({std::string(d.name), d.size, d.fixed});
  return out;
}

}  // namespace

std::vector<remote::provider::ProviderConfig> CatalogueProviderConfigs() {
  std::vector<remote::provider::ProviderConfig> configs;
  configs.reserve(kProviderCount);
  for (const ProviderDef& def : ProviderCatalogue()) {
    remote::provider::ProviderConfig c;
    c.name = std::string(def.name);
    c.statement = std::string(def.statement);
    for (const auto& p : def.params) {
      // Only name, type and size come from the catalogue; the value starts as a default db::Value.
      c.params.push_back({std::string(p.name), p.type, p.size, db::Value()});
    }
    for (const auto& d : def.details) {
      c.details.push_back(
          {std::string(d.name), std::string(d.statement), {}, Fixed(d.fixed_fields)});
    }
    c.command_timeout_s = def.command_timeout_s;
    c.options.cascade_deletes = def.Has(kCascadeDeletes);
    c.options.cascade_updates = def.Has(kCascadeUpdates);
    c.options.refresh = def.Has(kRefresh);
    c.options.return_changes = def.Has(kReturnChanges);
    c.fixed_fields = Fixed(def.fixed_fields);
    if (def.numbers_zxxx) c.before_update = NumberZxxxRecord;
    configs.push_back(std::move(c));
  }
  return configs;
}

std::shared_ptr<const remote::provider::SharedProviderSet> SharedCatalogueProviders() {
  // A function-local static is initialised once even under concurrent first calls, so every caller
  // receives the same pointer.
  static const std::shared_ptr<const remote::provider::SharedProviderSet> set = [] {
    auto s = std::make_shared<remote::provider::SharedProviderSet>();
    for (auto& config : CatalogueProviderConfigs()) {
      s->push_back(std::make_shared<const remote::provider::ProviderConfig>(std::move(config)));
    }
    return s;
  }();
  return set;
}

}  // namespace appserver
