/*
 * Implements the login operations. Both logins share Lookup, which runs the given parameterised
 * select on t_czy and turns the rows into a LoginOutcome that each entry point packs into its
 * result array. AddCzrz stores the login key in the module state before recording it. ChangeCzymm
 * enciphers and stores a new password.
 */
#include "appserver/module/login_operations.h"

#include <exception>
#include <mutex>

#include "appserver/module/dms_identity.h"
#include "common/clock.h"
#include "common/text_util.h"
#include "database/reference/password_cipher.h"

namespace appserver {

namespace {

// Held while a login deciphers a stored password (shared by every module of the process).
std::mutex g_decipher_mutex;

// ok becomes true only after a matching password and an active status. czy_dm, fc and lb are
// filled whenever exactly one row was found, even when the login fails.
struct LoginOutcome {
  bool ok = false;
  std::string czy_dm, fc, lb, message;
};

LoginOutcome Lookup(ModuleState& state, const std::string& sql, const db::Params& params,
                    const std::string& czy_mc, const std::string& czy_mm) {
  db::ResultSet rs = state.Con().Query(sql, params);
  LoginOutcome out;
  // Zero rows give the unknown-operator message and two or more the duplicate one; both leave the
  // texts empty.
  if (rs.rows.size() != 1) {
    out.message = std::string(rs.rows.empty() ? kLoginUnknown : kLoginDuplicate);
    return out;
  }
  const db::Row& row = rs.rows.front();
  auto text = [&](std::string_view column) {
    int i = rs.ColumnIndex(column);
    if (i < 0) throw db::Error("column " + std::string(column) + " missing in t_czy");
    return row[static_cast<size_t>(i)].ToText();
  };
  out.czy_dm = common::Trim(text("czy_dm"));
  out.fc = common::Trim(text("fc"));
  out.lb = common::Trim(text("lb"));
  const std::string stored = text("czy_mm");
  const std::string zt = common::Trim(text("zt"));
  std::string plain;
  {
    std::lock_guard lock(g_decipher_mutex);
    // The trimmed operator code is the key; the stored text is passed untrimmed.
    plain = db::reference::DecipherPassword(stored, out.czy_dm);
  }
  // The password is compared without trimming, and before the status is checked, so a deactivated
  // operator with a wrong password gets the wrong-password message.
  if (plain != czy_mm) {
    out.message = std::string(kLoginWrongPassword);
  } else if (zt == "0") {
    // Built from the name as the client sent it, trimmed, not from the stored row.
    out.message = common::Trim(czy_mc) + std::string(kLoginDeactivatedSuffix);
  } else {
    out.message = std::string(kLoginOk);
    out.ok = true;
  }
  return out;
}

}  // namespace

remote::Variant LoginSystem(ModuleState& state, const std::string& fwzh, const std::string& czy_mc,
                            const std::string& czy_mm) {
  LoginOutcome r =
      Lookup(state, "select czy_dm,fc,czy_mm,lb,zt from t_czy where fwzh=:fwzh and czy_mc=:czy_mc ",
             {{"fwzh", fwzh}, {"czy_mc", czy_mc}}, czy_mc, czy_mm);
  return remote::Variant(
      remote::Variant::Array{r.ok, r.czy_dm, r.fc, r.lb, r.message, std::string(kLoginStatusText)});
}

remote::Variant NewLoginSystem(ModuleState& state, const std::string& fwzh, const std::string& fc,
                               const std::string& czy_mc, const std::string& czy_mm) {
  LoginOutcome r = Lookup(state,
                          "select czy_dm,fc,czy_mm,lb,zt from t_czy where fwzh=:fwzh and fc=:fc "
                          "and czy_mc=:czy_mc ",
                          {{"fwzh", fwzh}, {"fc", fc}, {"czy_mc", czy_mc}}, czy_mc, czy_mm);
  // Element 2 echoes the fc argument rather than the row's value, so it is filled even when no row
  // matched.
  return remote::Variant(remote::Variant::Array{r.ok, r.czy_dm, fc, r.lb, r.message,
                                                std::string(kLoginStatusText),
                                                std::string(kServerVersion)});
}

void AddCzrz(ModuleState& state, const std::string& fwzh, const std::string& czy_dm,
             const std::string& czy_mc, const std::string& pcname, const std::string& bbh,
             const std::string& fc) {
  // The key is set before the procedure runs, so even when psAddCzrz fails, CloseModule still
  // tries to close a record with it. dlsj is the clock's time as a 14-digit stamp and is also sent
  // as @dlsj.
  state.login_key = {fwzh, czy_dm, common::FormatStamp14(common::CurrentClock().Now())};
  try {
    auto in = [](std::string name, const std::string& v) {
      return db::ProcParam{std::move(name), db::Direction::kIn, "varchar",
                           std::max<int>(1, static_cast<int>(v.size())), db::Value(v)};
    };
    std::vector<db::ProcParam> params{in("@fwzh", fwzh),     in("@czy_dm", czy_dm),
                                      in("@czy_mc", czy_mc), in("@dlsj", state.login_key.dlsj),
                                      in("@pcname", pcname), in("@bbh", bbh),
                                      in("@fc", fc)};
    state.Con().CallProcedure("psAddCzrz", params);
  } catch (const std::exception&) {
    // Recording the login is best effort; the key stays set.
  }
}

remote::Variant ChangeCzymm(ModuleState& state, const std::string& fwzh, const std::string& fc,
                            const std::string& czy_dm, const std::string& czy_mm) {
  try {
    // Enciphered with czy_dm exactly as received.
    const std::string stored = db::reference::EncipherPassword(czy_mm, czy_dm);
    // Answers "1" whenever the update runs, even if no row matches. Any exception, including
    // having no open connection, gives "0".
    state.Con().Execute(
        "update t_czy set czy_mm=:czy_mm where fwzh=:fwzh and fc=:fc and czy_dm=:czy_dm",
        {{"czy_mm", stored}, {"fwzh", fwzh}, {"fc", fc}, {"czy_dm", czy_dm}});
    return remote::Variant("1");
  } catch (const std::exception&) {
    return remote::Variant("0");
  }
}

}  // namespace appserver
