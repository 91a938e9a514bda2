#include "appserver/host/headless_ui.h"

#include <iostream>

namespace appserver {

void HeadlessUi::Say(const std::string& line, bool error) {
  if (log_) log_(line);
  (error ? std::cerr : std::cout) << "Ledgerwell: " << line << std::endl;
}

void HeadlessUi::ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) {
  Say("[" + title + "] " + text, icon == BoxIcon::kError);
}

bool HeadlessUi::AskYesNo(const std::string& title, const std::string& text) {
  Say("[" + title + "] " + text + " -> 否", false);
  return false;
}

void HeadlessUi::RunSettingsDialog() {
  Say(kNoSettingsDialog, false);
}

bool HeadlessUi::ChooseUpgradeServer(UpgradeServerChoice&) {
  Say("[升级服务器选择] -> 取消", false);
  return false;
}

}  // namespace appserver
