// The published identity of the application server's one class, DMSRemoteServer, and the
// operations of its interface IDMSRemoteServer with their dispatch ids.
//
// Clients find the class by its ProgID or CLSID and call operations by name (case ignored)
// or dispatch id. The operations are listed in the order of their interface slots; note the
// two pairs whose dispatch ids run against slot order (GetXsdh 306 / GetZkdh 305 and
// TX 326 / tstx 325).
#pragma once

#include <span>
#include <string_view>

#include "remote/registry.h"

namespace appserver {

inline constexpr std::string_view kProgId = "Ledgerwell.DMSRemoteServer";
inline constexpr std::string_view kClsid = "{FB49D2AD-805C-4D87-B123-F1BF50A41113}";
inline constexpr std::string_view kClassHelp = "DMSRemoteServer Object";
inline constexpr std::string_view kIid = "{5D4D2278-CCBE-47D9-81A7-D23EA818B55B}";
inline constexpr std::string_view kInterfaceName = "IDMSRemoteServer";
inline constexpr std::string_view kInterfaceHelp = "Dispatch interface for DMSRemoteServer Object";
inline constexpr std::string_view kLibId = "{D7A67D05-9CEC-4F14-B204-58B6F3D0E943}";
inline constexpr std::string_view kLibraryVersion = "1.0";
inline constexpr std::string_view kLibraryHelp = "Ledgerwell Library";

// The server's version text, sent to clients by NewLoginSystem.
inline constexpr std::string_view kServerVersion = "1.11.0415.1";

// One operation of IDMSRemoteServer: name, dispatch id, number of text/variant arguments in,
// number of out values (the last one is the result; AddCzrz has none).
struct OperationSlot {
  std::string_view name;
  int dispid;
  int in_count;
  int out_count;
};

// The 35 operations in slot order.
std::span<const OperationSlot> OperationSlots();

// The class as the registry and the registration file know it.
remote::ClassInfo DmsClassInfo();

}  // namespace appserver
