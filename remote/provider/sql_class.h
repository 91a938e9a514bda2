// The generic SQL class that dataserver publishes: a provider module whose connection is
// opened from a connection string when a client connects, with one provider `tmp_dsp` that
// has no statement of its own. Clients send their SQL: queries through GetRecords, commands
// without a result through Execute, and edits of a fetched result through ApplyUpdates
// (written to the table the query named).
//
// When the connection cannot be opened the module is still created (the client gets an
// instance) and every request fails with the database's message, which is also logged.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "remote/module.h"

namespace remote::provider {

inline constexpr const char* kGenericSqlProvider = "tmp_dsp";
// Command time-out of the generic provider, in seconds.
inline constexpr int kGenericSqlTimeout = 300000;

std::unique_ptr<Module> MakeGenericSqlModule(std::string connection_string,
                                             std::function<void(std::string_view)> log = {});

}  // namespace remote::provider
