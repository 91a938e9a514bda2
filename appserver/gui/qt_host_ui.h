// The HostUi with Qt: message boxes, questions, the settings dialog and the upgrade-server
// choice. The host core calls it from its own thread; each call runs on the window's thread
// and the core waits for the answer (the boxes are modal there). Calls from the window's
// thread run directly.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "appserver/host/host_ui.h"
#include "appserver/host/settings_form_model.h"

class QMessageBox;
class QWidget;

namespace appserver {

// The message box ShowMessage opens (not yet shown).
std::unique_ptr<QMessageBox> BuildHostMessageBox(QWidget* parent, const std::string& title,
                                                 const std::string& text, BoxIcon icon,
                                                 bool yes_no);

class QtHostUi final : public QObject, public HostUi {
 public:
  // `parent` owns the boxes and dialogs (may be null); `settings` is the environment every
  // settings dialog is opened with.
  QtHostUi(QWidget* parent, SettingsEnvironment settings);

  void ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  void RunSettingsDialog() override;
  bool ChooseUpgradeServer(UpgradeServerChoice& choice) override;

  // After this the calls from the core answer at once (Cancel, No) without a window: the
  // program is ending.
  void Close() { closing_ = true; }

 private:
  // Runs `f` on this object's thread and waits for it.
  void OnWindowThread(const std::function<void()>& f);

  QWidget* parent_;
  SettingsEnvironment settings_;
  std::atomic<bool> closing_{false};
};

}  // namespace appserver
