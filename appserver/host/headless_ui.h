// The HostUi of the program without a window: what a box or dialog would show goes to the
// log and to standard output (errors to standard error), and the safe answer is taken at once:
// No to questions, Cancel to the upgrade-server choice; the settings dialog is not opened (its
// `closed` runs at once).
#pragma once

#include <functional>
#include <string_view>

#include "appserver/host/host_ui.h"

namespace appserver {

class HeadlessUi final : public HostUi {
 public:
  explicit HeadlessUi(std::function<void(std::string_view)> log) : log_(std::move(log)) {}

  void ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) override;
  void AskYesNo(const std::string& title, const std::string& text,
                std::function<void(bool)> answer) override;
  void RunSettingsDialog(std::function<void()> closed) override;
  void ChooseUpgradeServer(const UpgradeServerChoice& offered,
                           std::function<void(std::optional<UpgradeServerChoice>)> answer) override;

 private:
  void Say(const std::string& line, bool error);
  std::function<void(std::string_view)> log_;
};

inline constexpr const char* kNoSettingsDialog =
    "数据库服务器设置：没有窗口，设置对话框不打开；请在configure.ini的[DATABASE]中设置数据库。";

}  // namespace appserver
