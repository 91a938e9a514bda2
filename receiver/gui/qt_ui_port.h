// The UiPort with Qt dialogs: message boxes, the folder chooser and the settings dialog.
#pragma once

#include <functional>
#include <memory>

#include "receiver/settings/ui_port.h"

class QMessageBox;
class QWidget;

namespace receiver {

// The message box ShowMessage opens (not yet shown).
std::unique_ptr<QMessageBox> BuildMessageBox(QWidget* parent, const std::string& title,
                                             const std::string& text, MessageIcon icon,
                                             MessageButtons buttons);

class QtUiPort final : public UiPort {
 public:
  // `parent` owns the message boxes (may be null); `run_settings` opens the settings dialog.
  QtUiPort(QWidget* parent, std::function<bool()> run_settings)
      : parent_(parent), run_settings_(std::move(run_settings)) {}

  MessageAnswer ShowMessage(const std::string& title, const std::string& text, MessageIcon icon,
                            MessageButtons buttons) override;
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& start) override;
  bool RunSettingsDialog() override { return run_settings_ ? run_settings_() : false; }

 private:
  QWidget* parent_;
  std::function<bool()> run_settings_;
};

}  // namespace receiver
