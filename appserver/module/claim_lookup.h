// The two warranty-claim look-ups of DMSRemoteServer.
//
//   GetGzdResult(Fwzh, sjfc, sqdh) -> jsbh, spje, js_gsf, js_clf, js_glf, js_flf, sm, retVal
//   GetSbdResult(Fwzh, sjfc, sqdh) -> jsbh, jsje, sm, retVal
//
// The three arguments are trimmed and bound as parameters (station, claim number, then the
// sjfc column) against sp_gzd or sp_sbd. The first row's text columns come back trimmed, the
// amounts as floating-point numbers; retVal is "TRUE". A claim that does not exist still
// answers "TRUE" with empty texts and zero amounts. On any error retVal is "FALSE" and the
// out values set before the error keep their values (the others stay empty).
#pragma once

#include <string>
#include <vector>

#include "appserver/module/module_state.h"
#include "remote/variant.h"

namespace appserver {

enum class ClaimKind { kGzd, kSbd };

// Returns the out values in parameter order, retVal last.
std::vector<remote::Variant> ClaimLookup(ModuleState& state, ClaimKind kind,
                                         const std::string& fwzh, const std::string& sjfc,
                                         const std::string& sqdh);

}  // namespace appserver
