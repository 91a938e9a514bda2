/*
 * Each box or dialog request becomes one prefixed output line, also passed to the log callback
 * when set, and every callback gets its answer before the call returns.
 */
#include "appserver/host/headless_ui.h"

#include <iostream>

namespace appserver {

void HeadlessUi::Say(const std::string& line, bool error) {
  if (log_) log_(line);
  (error ? std::cerr : std::cout) << "Ledgerwell: " << line << std::endl;
}

void HeadlessUi::ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) {
  // Only messages with the error icon go to standard error.
  Say("[" + title + "] " + text, icon == BoxIcon::kError);
}

void HeadlessUi::AskYesNo(const std::string& title, const std::string& text,
                          std::function<void(bool)> answer) {
  // The line records the No answer given right after it.
  Say("[" + title + "] " + text + " -> 否", false);
  if (answer) answer(false);
}

void HeadlessUi::RunSettingsDialog(std::function<void()> closed) {
  Say(kNoSettingsDialog, false);
  if (closed) closed();
}

void HeadlessUi::ChooseUpgradeServer(
    const UpgradeServerChoice&, std::function<void(std::optional<UpgradeServerChoice>)> answer) {
  Say("[升级服务器选择] -> 取消", false);
  if (answer) answer(std::nullopt);
}

}  // namespace appserver
