// The settings window's logic without widgets: the two brand lists, the upload time, the
// network type, and the buttons "刷新", "增加 >>", "删除<<" and "确定".
//
// Notices go through `notice` (the window shows a box titled "提示"; tests record them).
// "刷新" appends the brands of the local dm_cp to the left list without emptying it first,
// and throws db::Error when the database cannot be reached (the window hands that to the
// unhandled-error handler).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "uploader/run_observer.h"
#include "uploader/upload_settings.h"

namespace uploader {

class MainFormModel {
 public:
  explicit MainFormModel(std::function<void(const std::string&)> notice)
      : notice_(std::move(notice)) {}

  // Fills the right list, the time and the network type from the settings.
  void Load(const UploadSettings& s);

  std::vector<std::string>& available() { return available_; }        // cp_lb
  const std::vector<std::string>& chosen() const { return chosen_; }  // sccp_lb
  std::string upload_time;
  bool telecom = true;  // "电信" (else "网通")

  void Refresh(const std::string& connection_string);  // "刷新"
  void Add(int available_index);                       // "增加 >>"; -1: nothing selected
  void Remove(int chosen_index);                       // "删除<<"; -1: nothing selected
  void Save(const std::string& ini_path) const;        // "确定"

 private:
  std::function<void(const std::string&)> notice_;
  std::vector<std::string> available_;
  std::vector<std::string> chosen_;
};

// The window's progress line: which station of how many the run works on and the table being
// exported, then how the last run ended. Fed by the run's thread (a RunObserver); Text() may
// be read from any thread (the window polls it).
//   ""                                              before the first run
//   "正在上传 2/4：370101/01 委托书 (T_WTS)"         while a table is exported
//   "上次上传：3/4 个服务站完成"                      after a run
class RunProgress : public RunObserver {
 public:
  void OnRunStart() override;
  void OnStationList(size_t stations) override;
  void OnTableStart(const StationReport& station, std::string_view table,
                    std::string_view display) override;
  void OnStation(const StationReport& station) override;
  void OnRunEnd(const RunSummary& summary) override;

  std::string Text() const;

 private:
  mutable std::mutex mu_;
  bool running_ = false;
  bool ran_ = false;
  size_t total_ = 0;
  size_t done_ = 0;       // stations ended in this run
  size_t completed_ = 0;  // of them, completed
  std::string current_;   // "370101/01 委托书 (T_WTS)"
};

}  // namespace uploader
