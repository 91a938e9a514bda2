// The settings dialog's logic (TSysSettingForm) without any toolkit: the fields the dialog
// shows, filling them from the settings, the folder chooser, and the OK handling that takes
// the fields over and saves them.
//
// Contract:
//  - Show() fills the address list from the lister (ListLocalAddresses: the resolver's
//    order, loopback last) and selects the entry equal to ServerIP, else the first entry
//    (none when the list is empty); a loopback address is never selected while the list
//    holds another address, whatever ServerIP says. Every other field is set from its
//    setting (recvstoptime as a time of day; an unreadable one as 17:00:00).
//  - Spin fields are kept in their ranges (connections 1..50, file size 1..100) by the
//    setters; the address field is a choice from the list only.
//  - Browse() opens the chooser titled "选择文件根路径"; a chosen folder replaces the path
//    field as the chooser returns it, cancel leaves the field unchanged.
//  - Ok() takes the fields over in this order: AutoStart; when AutoStart is now yes the
//    autostart entry is added (auto run ticked) or removed (unticked) under the name
//    "Dockserver" for the program path, and left alone otherwise; autoclear; AutoRun;
//    ServerIP; MaxConnectCount; MaxSendFileSize; FilePath with surrounding blanks removed;
//    stoprecv; recvstoptime as "hh:mm:ss"; then saves. A failure to write the autostart
//    entry is logged and shown as a warning and the remaining choices are still taken over
//    and saved; a failure to save is shown as a warning. Ok() returns true: the dialog
//    closes with OK.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "receiver/settings/autorun.h"
#include "receiver/settings/service_settings.h"
#include "receiver/settings/ui_port.h"

namespace receiver {

// Captions and texts of the settings dialog.
namespace sys_setting_text {
inline constexpr const char* kCaption = "参数设置";
inline constexpr const char* kPage = "系统参数 ";
inline constexpr const char* kGroup = " 系统参数选项 ";
inline constexpr const char* kServerIpLabel = "绑定IP：";
inline constexpr const char* kServerIpHint = "当计算机多个IP地址时可以选择绑定的IP进行监听";
inline constexpr const char* kMaxConnectLabel = "最大处理线程数：";
inline constexpr const char* kMaxConnectHint = "设置可以并发处理的用户数";
inline constexpr const char* kFilePathLabel = "服务器根目录：";
inline constexpr const char* kBrowse = "浏览";
inline constexpr const char* kChooserTitle = "选择文件根路径";
inline constexpr const char* kAutoStart = "系统起动时自动监听";
inline constexpr const char* kAutoStartHint =
    "选中此项将使本系统<ravuv>在运行的时候自动启动监听服务";
inline constexpr const char* kAutoRun = "Windows起动时自动运行";
inline constexpr const char* kAutoRunHint =
    "选中次项将使本系统\"ravuv\"在Windows操作系统启动时候自动运行";
inline constexpr const char* kAutoClear = "信息自动清除";
inline constexpr const char* kMaxSendLabel = "接收文件限制（M）：";
inline constexpr const char* kStopRecv = "申报期限到停止接收申报数据";
inline constexpr const char* kStopTimeLabel = "期限日停止处理时间";
inline constexpr const char* kOk = "确定";
inline constexpr const char* kCancel = "取消";
// Warnings of this system where the settings cannot be stored.
inline constexpr const char* kWarningTitle = "提示信息";
inline constexpr const char* kAutorunFailed = "无法写入开机自动运行项，其余设置已保存：";
inline constexpr const char* kSaveFailed = "参数无法保存到文件：";
}  // namespace sys_setting_text

struct SysSettingFields {
  std::vector<std::string> server_ips;  // CBoxServerIP's list
  int server_ip_index = -1;             // selected entry; -1 none
  int max_connect_count = 1;            // SpeMaxConnectCount, 1..50
  std::string file_path;                // FilePath box
  bool auto_start = false;              // CheckAutoStart
  bool auto_run = false;                // CheckAutoRun
  bool autoclear = false;               // checkautoclear
  int max_send_file_size = 1;           // SpeMaxSendFileSize, 1..100
  bool stoprecv = false;                // ck_stoprecv
  int stop_time = 17 * 3600;            // dtp_stoptime, seconds since midnight
};

// Where the dialog stores things and how it finds the addresses; tests replace them.
struct SysSettingEnvironment {
  std::string settings_path = SettingsFilePath();
  std::string program_path = CurrentProgramPath();
  AutorunFolders autorun_folders;
  std::function<void(std::vector<std::string>&)> list_addresses;  // default ListLocalAddresses
  std::function<void(const std::string&)> log;                    // default WriteLevyhallLog
};

class SysSettingFormModel {
 public:
  using Environment = SysSettingEnvironment;

  SysSettingFormModel(ServiceSettings& settings, UiPort& ui, Environment env = {});

  void Show();
  void Browse();
  bool Ok();

  SysSettingFields& fields() { return fields_; }
  const SysSettingFields& fields() const { return fields_; }

  void SetMaxConnectCount(int v);
  void SetMaxSendFileSize(int v);
  void SelectServerIp(int index);

  // The address field's text: the selected entry, or empty when nothing is selected.
  std::string ServerIpText() const;

 private:
  ServiceSettings& settings_;
  UiPort& ui_;
  Environment env_;
  SysSettingFields fields_;
};

}  // namespace receiver
