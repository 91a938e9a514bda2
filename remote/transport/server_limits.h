// ServerLimits: the server's protective limits (ServerOptions) as named settings, so that each
// program can offer them to its operator by the same names, ranges and meanings.
//
//   for (const ServerLimit& limit : ServerLimits()) ...       // a help text or settings table
//   SetServerLimit(*FindLimitBySetting("MaxModules"), "64", options);
//
// Each limit has a settings key (configure.ini, case ignored), a command-line option, or both;
// a number is a whole decimal within [min, max], multiplied by `scale` into the option's unit.
// AllowedNetworks is a CIDR list checked with NetworkFilter. SetServerLimit changes nothing and
// throws std::invalid_argument naming the rule when the text is not acceptable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "remote/transport/server.h"

namespace remote {

struct ServerLimit {
  std::string_view setting;  // configure.ini key; empty: none
  std::string_view option;   // command-line option; empty: none
  std::string_view meaning;  // one line for help texts
  long long min = 0;         // range of the written number
  long long max = 0;
  long long scale = 1;  // written number times scale = value in ServerOptions
  // The field, in ServerOptions' unit; null for AllowedNetworks (a text).
  long long (*get)(const ServerOptions&) = nullptr;
  void (*set)(ServerOptions&, long long) = nullptr;
};

const std::vector<ServerLimit>& ServerLimits();
const ServerLimit* FindLimitBySetting(std::string_view key);  // null: no such key
const ServerLimit* FindLimitByOption(std::string_view option);

// Stores `text` (blanks around it ignored) into the field of `options` that `limit` names.
void SetServerLimit(const ServerLimit& limit, std::string_view text, ServerOptions& options);

// The current value of the limit in `options`, written as its setting is (for messages).
std::string ServerLimitText(const ServerLimit& limit, const ServerOptions& options);

// "  --max-modules N   <meaning> (default 4096)" lines for every limit with an option.
std::string ServerLimitOptionsUsage();

}  // namespace remote
