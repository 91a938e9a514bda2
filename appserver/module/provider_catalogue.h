// The catalogue of the 168 named providers of a DMSRemoteServer module, held as data.
//
// Each entry names a provider and gives its design-time statement (empty when a client must
// send one), its nested details (each a named statement whose ":name" parameters take the
// master record's field of the same name), the parameters a client supplies, its command
// time-out in seconds, its options, the fields it publishes whatever statement runs (only
// tzgg_dsp and its detail) and whether new rows are numbered by the T_ZXXX hook.
// Every provider accepts client SQL. The table itself is generated into
// provider_catalogue_data.cc; this header and provider_catalogue.cc give read access.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "remote/data_packet.h"

namespace appserver {

enum ProviderOption : unsigned {
  kCascadeDeletes = 1,  // the master deletion alone is applied; the database removes details
  kCascadeUpdates = 2,  // a changed master key is applied; the database carries it to details
  kRefresh = 4,         // rows are sent back with their database values after applying
  kReturnChanges = 8,   // values the server changes while applying go back to the client
};

// A text field published with a fixed width; `fixed` marks char fields padded to `size`.
struct FixedFieldDef {
  std::string_view name;
  int size = 0;
  bool fixed = false;
};

// A parameter the client supplies to the provider's own statement.
struct ClientParamDef {
  std::string_view name;
  remote::FieldType type = remote::FieldType::kText;
  int size = 0;
};

struct DetailDef {
  std::string_view name;       // also the name of the nested field in every master record
  std::string_view statement;  // ":field" parameters take the master's field of that name
  std::span<const FixedFieldDef> fixed_fields;
};

struct ProviderDef {
  std::string_view name;
  std::string_view statement;  // empty: the client must send a statement
  std::span<const DetailDef> details;
  std::span<const ClientParamDef> params;
  int command_timeout_s = 30;
  unsigned options = 0;  // ProviderOption bits
  std::span<const FixedFieldDef> fixed_fields;
  bool numbers_zxxx = false;  // new rows get the next year-prefixed T_ZXXX number

  bool Has(ProviderOption o) const { return (options & o) != 0; }
};

inline constexpr std::size_t kProviderCount = 168;

// The whole catalogue, in the order the providers are listed to clients.
std::span<const ProviderDef> ProviderCatalogue();

// The entry named `name` (ASCII case ignored); null when there is none.
const ProviderDef* FindProvider(std::string_view name);

// The ":name" parameter names of a statement in order of first appearance (without ":";
// quoted texts and "::" are skipped). Used for nested details and client parameters.
std::vector<std::string> StatementParamNames(std::string_view statement);

}  // namespace appserver
