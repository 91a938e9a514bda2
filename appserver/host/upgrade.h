// The upgrade action (button "升级（&U）").
//
//   1. Connect the host's connection; when that fails the settings dialog opens, and the
//      action goes on once it has closed.
//   2. Read the upgrade server lists (dm_cp.ship "电信", dm_cp.shipwt "网通") of the first
//      station's product; a blank list stands in as the default list, for this run only.
//   3. The choice dialog: cancelled ends the action (the connection stays open); OK takes the
//      chosen list as edited and disconnects.
//   4. Connect to "Harrowgate.HarrowgateRemote" through the list ("/"-terminated entries, each
//      on the remote port) with the compression intercept; none accepting shows the
//      "远程服务器连接不上" box and ends the action.
//   5. Read the newest version (" select mc from cssz where bh='wf' " through tmp_dsp), compare
//      it with this program's version by version groups and ask one of the two questions.
//   6. Yes starts the updater ("download", from the program folder first) with its eight
//      arguments; the program keeps running.
// The steps after a box or dialog run when it has been answered (HostUi): RunUpgrade itself
// returns as soon as the first one is open. Database and remote errors other than the ones
// named above escape as exceptions for the caller's error box: from RunUpgrade itself, and
// from the later steps, each of which runs inside `run_step` (the host shows what escapes it
// in its standard error box; empty: the step runs as it is). `connection` and `ui` must
// outlive the action.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "appserver/host/host_connection.h"
#include "appserver/host/host_ui.h"

namespace appserver {

inline constexpr const char* kUpgradeListQuery =
    " select ship,shipwt from dm_cp  where fwzh=(select top 1 fwzh from t_fwzxx order by fwzh "
    "asc )  and cp_dm=(select cs_data from t_cs where fwzh=(select top 1 fwzh from t_fwzxx "
    "order by fwzh asc ) and fc='' and cs_dm='CP') ";
inline constexpr const char* kNewestVersionQuery = " select mc from cssz where bh='wf' ";
inline constexpr const char* kSiblingProgId = "Harrowgate.HarrowgateRemote";
inline constexpr const char* kSiblingClsid = "{1224D098-96D8-45AB-9A89-C05676DACECD}";
inline constexpr const char* kUnreachable =
    "远程服务器连接不上，可能原因是：                        \r\n1、网络故障\r\n"
    "2、远程服务器繁忙或发生故障";
inline constexpr const char* kLatestQuestion = "您使用的是最新版本，是否重新更新？";
// The default upgrade server list when dm_cp holds none (configure.ini [Upgrade] servers
// overrides it).
inline constexpr const char* kDefaultUpgradeServers = "upgrade-server/";

struct UpgradeEnvironment {
  std::string own_version;          // "1.11.0415.1"
  std::string own_executable_name;  // this program's file name, the executable to replace
  std::string default_servers = kDefaultUpgradeServers;
  uint16_t remote_port = 211;
  int connect_timeout_ms = 3000;  // per server entry
  int reply_timeout_ms = 30000;
  std::string updater = "download";
  // Starts a program by name with arguments (default common::StartProgram).
  std::function<int(const std::string&, const std::vector<std::string>&)> start_program;
};

// "有新版本[<newest>]发布，您使用的版本是[<own>]。\r\n是否现在更新？" when newest sorts after
// own, otherwise kLatestQuestion.
std::string UpgradeQuestion(const std::string& newest, const std::string& own);

// The updater's eight arguments, and the command line they form: the updater's name, two
// blanks, the arguments each in double quotes, two blanks after the first and before the last,
// one blank elsewhere.
std::vector<std::string> UpdaterArguments(const std::string& download_host,
                                          const std::string& newest,
                                          const std::string& own_executable_name);
std::string UpdaterCommandLine(const std::string& updater, const std::vector<std::string>& args);

using StepRunner = std::function<void(const std::function<void()>& step)>;

void RunUpgrade(HostConnection& connection, HostUi& ui, const UpgradeEnvironment& env,
                StepRunner run_step = {});

}  // namespace appserver
