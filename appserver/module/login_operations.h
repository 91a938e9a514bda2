// Operator login and login records of a DMSRemoteServer module.
//
//   LoginSystem(Fwzh, CzyMC, CzyMM, BBH)      -> [ok, czy_dm, fc, lb, message, status]
//   NewLoginSystem(Fwzh, Fc, CzyMC, CzyMM, BBH) -> the same restricted to branch Fc, with
//                                                 element 2 = Fc as received and element 6 =
//                                                 the server version
//   GetCzyGn(Fwzh, CzyDm)                     -> empty
//   AddCzrz(Fwzh, czy_dm, czy_mc, pcname, BBH, Fc): opens a login record through psAddCzrz
//                                                 and remembers its key (errors ignored)
//   ChangeCzymm(Fwzh, Fc, czy_dm, Czy_mm)     -> "1" when the update ran, "0" on error
//
// The operator is looked up by station number and name (and branch) bound as parameters,
// so the same rows match as with quoted text and a quote in a name cannot change the
// statement. Exactly one matching row is checked: the stored password, deciphered with the
// trimmed operator code under one process-wide lock, must equal CzyMM exactly (else
// "登录密码错误，请重新输入！"); then a status "0" answers "<name>已经被注销，请联系管理员！";
// otherwise "登录成功！" with the flag true. No row: "对不起，没有该操作员，不能登录！"; more
// than one: "有相同的操作员存在，请与管理员联系！". Database errors of the two logins reach
// the client as errors.
#pragma once

#include <string>

#include "appserver/module/module_state.h"
#include "remote/variant.h"

namespace appserver {

inline constexpr std::string_view kLoginOk = "登录成功！";
inline constexpr std::string_view kLoginWrongPassword = "登录密码错误，请重新输入！";
inline constexpr std::string_view kLoginDeactivatedSuffix = "已经被注销，请联系管理员！";
inline constexpr std::string_view kLoginUnknown = "对不起，没有该操作员，不能登录！";
inline constexpr std::string_view kLoginDuplicate = "有相同的操作员存在，请与管理员联系！";
// Element 5 of the login result: "7" followed by twenty characters.
inline constexpr std::string_view kLoginStatusText = "700000000000000000000";

remote::Variant LoginSystem(ModuleState& state, const std::string& fwzh, const std::string& czy_mc,
                            const std::string& czy_mm);
remote::Variant NewLoginSystem(ModuleState& state, const std::string& fwzh, const std::string& fc,
                               const std::string& czy_mc, const std::string& czy_mm);
void AddCzrz(ModuleState& state, const std::string& fwzh, const std::string& czy_dm,
             const std::string& czy_mc, const std::string& pcname, const std::string& bbh,
             const std::string& fc);
remote::Variant ChangeCzymm(ModuleState& state, const std::string& fwzh, const std::string& fc,
                            const std::string& czy_dm, const std::string& czy_mm);

}  // namespace appserver
