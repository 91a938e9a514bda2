// GetServerDatetime: the database server's clock as a date-time variant
// ("select getdate() as ServerDatetime"). Database errors reach the client as errors.
#pragma once

#include "appserver/module/module_state.h"
#include "remote/variant.h"

namespace appserver {

remote::Variant GetServerDatetime(ModuleState& state);

// Parses "yyyy-mm-dd hh:mm:ss[.mmm]" (or "yyyy-mm-ddThh:mm:ss"); throws db::Error otherwise.
db::DateTime ParseDateTimeText(std::string_view text);

}  // namespace appserver
