/*
 * Runs the upgrade action as a chain of callbacks. RunUpgrade connects, or opens the settings
 * dialog and goes on after it closes. OfferServers reads the two server lists and shows the choice
 * dialog. OfferNewest connects to the sibling remote server through the chosen list, reads the
 * newest version, asks, and starts the updater. Each step after a box runs through the StepRunner,
 * so what it throws reaches the host. The free helpers build the question and the updater's
 * arguments and command line.
 */
#include "appserver/host/upgrade.h"

#include "appserver/host/version_compare.h"
#include "common/process.h"
#include "common/text_util.h"
#include "remote/client/connection.h"
#include "remote/client/dataset.h"

namespace appserver {

std::string UpgradeQuestion(const std::string& newest, const std::string& own) {
  // An empty newest (no row) splits into one empty group, which sorts below "1.11.0415.1", so it
  // gets kLatestQuestion.
  if (CompareVersions(newest, own) > 0) {
    return "有新版本[" + newest + "]发布，您使用的版本是[" + own + "]。\r\n是否现在更新？";
  }
  return kLatestQuestion;
}

std::vector<std::string> UpdaterArguments(const std::string& download_host,
                                          const std::string& newest,
                                          const std::string& own_executable_name) {
  return {"VelmoraDMS系统应用服务器",
          "Configure.ini",
          "VERSION",
          "VersionNo",
          "http://" + download_host + "/upgrade/Ledgerwell.rar",
          "Ledgerwell.rar",
          newest,
          own_executable_name};
}

std::string UpdaterCommandLine(const std::string& updater, const std::vector<std::string>& args) {
  std::string line = updater;
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments 0, 1 and the last are preceded by two blanks and the others by one: updater  "a0"
    // "a1" "a2" ...  "a7".
    const bool wide = i == 0 || i == 1 || i + 1 == args.size();
    line += wide ? "  " : " ";
    line += "\"" + args[i] + "\"";
  }
  return line;
}

namespace {

// Steps 4 to 6, with the list the user chose.
void OfferNewest(HostConnection& connection, HostUi& ui, const UpgradeEnvironment& env,
                 const StepRunner& run, const std::string& list) {
  // The host's connection is closed here whether or not the sibling connection succeeds.
  connection.Disconnect();
  remote::ConnectionOptions options;
  options.server_name = kSiblingProgId;
  options.server_guid = kSiblingClsid;
  options.intercept = remote::kCompressorName;
  options.connect_timeout_ms = env.connect_timeout_ms;
  options.handshake_timeout_ms = env.reply_timeout_ms;
  options.read_timeout_ms = env.reply_timeout_ms;
  remote::Connection sibling(options);
  sibling.ConfigureServerList(list, env.remote_port);
  try {
    sibling.Open();
  } catch (const std::exception&) {
    // An unreachable list ends the action after the box, with the host connection left
    // disconnected.
    ShowErrorBox(ui, kUnreachable);
    return;
  }
  remote::ClientDataset tmp_cds(sibling, "tmp_dsp");
  tmp_cds.SetCommandText(kNewestVersionQuery);
  // Errors from Open or First are not caught here; they escape to whatever runs this step.
  tmp_cds.Open();
  tmp_cds.First();
  const std::string newest = tmp_cds.Eof() ? std::string() : tmp_cds.Text("mc");
  // The entry that accepted: its numeric address, or its host name when it was given by name.
  const std::string host = sibling.address().empty() ? sibling.host() : sibling.address();
  const auto args = UpdaterArguments(host, newest, env.own_executable_name);
  ui.AskYesNo(host_text::kQuestionTitle, UpgradeQuestion(newest, env.own_version),
              [env, run, args](bool yes) {
                if (!yes) return;
                run([&] {
                  // The injected start_program is used when set, else common::StartProgram; its
                  // return value is ignored.
                  if (env.start_program) {
                    env.start_program(env.updater, args);
                  } else {
                    common::StartProgram(env.updater, args);
                  }
                });
              });
}

// Steps 2 and 3.
void OfferServers(HostConnection& connection, HostUi& ui, const UpgradeEnvironment& env,
                  const StepRunner& run) {
  // Only the first row is read. A missing column or an absent row leaves the list empty, and the
  // default is used.
  const db::ResultSet rs = connection.Query(kUpgradeListQuery);
  UpgradeServerChoice choice;
  if (!rs.rows.empty()) {
    const int ship = rs.ColumnIndex("ship"), shipwt = rs.ColumnIndex("shipwt");
    if (ship >= 0) choice.telecom = rs.rows[0][static_cast<size_t>(ship)].ToText();
    if (shipwt >= 0) choice.netcom = rs.rows[0][static_cast<size_t>(shipwt)].ToText();
  }
  // Whitespace-only counts as empty, and the default replaces it for this run only; nothing is
  // written back to dm_cp.
  if (common::Trim(choice.telecom).empty()) choice.telecom = env.default_servers;
  if (common::Trim(choice.netcom).empty()) choice.netcom = env.default_servers;
  ui.ChooseUpgradeServer(choice,
                         [&connection, &ui, env, run](std::optional<UpgradeServerChoice> chosen) {
                           if (!chosen) return;  // cancelled: the connection stays open
                           // The [&] step reads `chosen` from this callback's frame, so it too
                           // relies on `run` calling it at once.
                           run([&] { OfferNewest(connection, ui, env, run, chosen->chosen()); });
                         });
}

}  // namespace

void RunUpgrade(HostConnection& connection, HostUi& ui, const UpgradeEnvironment& env,
                StepRunner run_step) {
  // An empty runner runs each step inline.
  if (!run_step) run_step = [](const std::function<void()>& step) { step(); };
  try {
    connection.Connect();
  } catch (const std::exception&) {
    // Any std::exception from Connect opens the settings dialog instead. OfferServers runs when
    // the dialog closes, without calling Connect again here.
    ui.RunSettingsDialog([&connection, &ui, env, run_step] {
      run_step([&] { OfferServers(connection, ui, env, run_step); });
    });
    return;
  }
  // On this path, a query error escapes from RunUpgrade itself rather than through run_step.
  OfferServers(connection, ui, env, run_step);
}

}  // namespace appserver
