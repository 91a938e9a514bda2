/*
 * Holds the operation table in interface slot order and builds the registry's class record from
 * the published identity constants.
 */
#include "appserver/module/dms_identity.h"

#include <string>

namespace appserver {

namespace {

// Registration walks this array in order, so an entry's position is its slot, independent of its
// dispatch id. in_count may exceed what the handler reads: LoginSystem counts 4 arguments but uses
// 3.
constexpr OperationSlot kSlots[] = {
    {"LoginSystem", 301, 4, 1},  {"GetCzyGn", 302, 2, 1},       {"GetServerDatetime", 303, 0, 1},
    {"GetZyh", 304, 4, 1},       {"GetXsdh", 306, 3, 1},        {"GetZkdh", 305, 3, 1},
    {"GetPddh", 307, 3, 1},      {"GetTjh", 308, 3, 1},         {"GetDdh", 309, 2, 1},
    {"Ycsh", 310, 5, 1},         {"GetJjjcdh", 311, 3, 1},      {"GetBsdh", 312, 3, 1},
    {"GetDbdh", 313, 3, 1},      {"Xtqy", 314, 3, 1},           {"Zkc", 315, 3, 1},
    {"Pdcxzt", 316, 5, 1},       {"Pdsh", 317, 5, 1},           {"Bssh", 318, 5, 1},
    {"Bscxzt", 319, 4, 1},       {"AddCzrz", 320, 6, 0},        {"pjxs2jzxs", 321, 7, 1},
    {"CreateFC", 322, 7, 1},     {"Jgtz", 323, 11, 1},          {"SetKzs", 324, 3, 1},
    {"TX", 326, 2, 1},           {"tstx", 325, 4, 1},           {"Yyjxs", 327, 5, 1},
    {"Yykzqx", 328, 4, 1},       {"SetYhk", 329, 2, 1},         {"GetGzdResult", 330, 3, 8},
    {"GetSbdResult", 331, 3, 4}, {"NewLoginSystem", 334, 5, 1}, {"ExcSql", 335, 1, 1},
    {"ChangeCzymm", 337, 4, 1},  {"ExeSql", 338, 1, 1},
};

}  // namespace

std::span<const OperationSlot> OperationSlots() {
  return kSlots;
}

remote::ClassInfo DmsClassInfo() {
  // The string_view constants are copied into the record's std::strings.
  return remote::ClassInfo{std::string(kProgId), std::string(kClsid), std::string(kClassHelp)};
}

}  // namespace appserver
