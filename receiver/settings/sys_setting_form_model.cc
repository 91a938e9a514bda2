/*
 * Backs the system-settings dialog: Show copies the shared ServiceSettings into editable fields,
 * the setters and SelectServerIp keep those fields in range, and Ok writes the fields back and
 * saves what changed. The settings object is held by reference, so Ok changes it for the whole
 * service, even when saving fails. Show must run before the others, since it fills the address
 * list and the fields they read.
 */
#include "receiver/settings/sys_setting_form_model.h"

#include <algorithm>

#include "common/daily_log.h"
#include "common/text_util.h"
#include "receiver/settings/local_addresses.h"

namespace receiver {

SysSettingFormModel::SysSettingFormModel(ServiceSettings& settings, UiPort& ui, Environment env)
    : settings_(settings), ui_(ui), env_(std::move(env)) {
  // Hooks the caller left empty fall back to listing the machine's addresses and writing to the
  // daily log, so tests can supply their own.
  if (!env_.list_addresses) env_.list_addresses = ListLocalAddresses;
  if (!env_.log) env_.log = [](const std::string& line) { common::WriteLevyhallLog(line); };
}

void SysSettingFormModel::Show() {
  fields_.server_ips.clear();
  env_.list_addresses(fields_.server_ips);
  const auto& ips = fields_.server_ips;
  auto it = std::find(ips.begin(), ips.end(), settings_.ServerIP);
  // Loopback is never the preselection while another address exists: pressing OK on the
  // default must leave the service reachable from the network.
  const auto network = std::find_if(ips.begin(), ips.end(),
                                    [](const std::string& a) { return !IsLoopbackAddress(a); });
  if (it == ips.end() || (IsLoopbackAddress(*it) && network != ips.end())) {
    it = network != ips.end() ? network : ips.begin();
  }
  fields_.server_ip_index = it == ips.end() ? -1 : static_cast<int>(it - ips.begin());
  SetMaxConnectCount(settings_.MaxConnectCount);
  fields_.file_path = settings_.FilePath;
  fields_.auto_start = settings_.AutoStart;
  fields_.auto_run = settings_.AutoRun;
  fields_.autoclear = settings_.autoclear;
  SetMaxSendFileSize(settings_.MaxSendFileSize);
  fields_.stoprecv = settings_.stoprecv;
  int t = ParseTimeOfDay(settings_.recvstoptime);
  // An unreadable stored time shows as 17 × 3600 = 61200 seconds, that is 17:00:00.
  fields_.stop_time = t < 0 ? 17 * 3600 : t;
}

void SysSettingFormModel::SetMaxConnectCount(int v) {
  fields_.max_connect_count = std::clamp(v, 1, 50);
}

void SysSettingFormModel::SetMaxSendFileSize(int v) {
  // The dialog allows at most 100 megabytes, so a stored 200 shows as 100, and pressing OK saves
  // 100.
  fields_.max_send_file_size = std::clamp(v, 1, 100);
}

void SysSettingFormModel::SelectServerIp(int index) {
  // Indexes outside the list are ignored and the previous selection stays.
  if (index >= 0 && index < static_cast<int>(fields_.server_ips.size())) {
    fields_.server_ip_index = index;
  }
}

std::string SysSettingFormModel::ServerIpText() const {
  // With no selection, the result is empty text, which Ok stores as the ServerIP.
  if (fields_.server_ip_index < 0 ||
      fields_.server_ip_index >= static_cast<int>(fields_.server_ips.size())) {
    return {};
  }
  return fields_.server_ips[fields_.server_ip_index];
}

void SysSettingFormModel::Browse() {
  auto chosen = ui_.ChooseFolder(sys_setting_text::kChooserTitle, fields_.file_path);
  // When the chooser returns no folder, the path field keeps its text.
  if (chosen) fields_.file_path = *chosen;
}

bool SysSettingFormModel::Ok() {
  // Only what the dialog changes is written: other values stay as the file holds them.
  const ServiceSettings before = settings_;
  settings_.AutoStart = fields_.auto_start;
  // The autorun entry is touched only when listening starts automatically; a failure is logged and
  // shown, and Ok still goes on to save.
  if (settings_.AutoStart) {
    try {
      SetAutorunEntry(fields_.auto_run, "Dockserver", env_.program_path, env_.autorun_folders);
    } catch (const std::exception& e) {
      env_.log(std::string("SetAutorunEntry Error ") + e.what());
      ui_.ShowMessage(sys_setting_text::kWarningTitle,
                      std::string(sys_setting_text::kAutorunFailed) + e.what(),
                      MessageIcon::kWarning, MessageButtons::kOk);
    }
  }
  settings_.autoclear = fields_.autoclear;
  settings_.AutoRun = fields_.auto_run;
  settings_.ServerIP = ServerIpText();
  settings_.MaxConnectCount = fields_.max_connect_count;
  settings_.MaxSendFileSize = fields_.max_send_file_size;
  settings_.FilePath = common::Trim(fields_.file_path);
  settings_.stoprecv = fields_.stoprecv;
  settings_.recvstoptime = FormatTimeOfDay(fields_.stop_time);
  // A failed save is shown as a warning; the in-memory settings keep the new values and Ok still
  // returns true.
  if (!SaveChangedSettings(before, settings_, env_.settings_path).ok) {
    ui_.ShowMessage(sys_setting_text::kWarningTitle,
                    std::string(sys_setting_text::kSaveFailed) + env_.settings_path,
                    MessageIcon::kWarning, MessageButtons::kOk);
  }
  return true;
}

}  // namespace receiver
