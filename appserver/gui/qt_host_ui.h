// The HostUi with Qt: message boxes, questions, the settings dialog and the upgrade-server
// choice. The host core calls it from its own thread and never waits: each box or dialog is
// opened on the window's thread, modal for the person at the screen but not for the core, and
// its answer is handed back through `post_to_core` (which runs it on the core's thread).
// Calls from the window's thread open the box at once.
#pragma once

#include <QObject>
#include <atomic>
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

// The settings dialog's own boxes: modal on the window's thread, owned by `parent`.
class QtModalBoxes final : public ModalBoxes {
 public:
  explicit QtModalBoxes(QWidget* parent) : parent_(parent) {}
  void ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) override;

 private:
  QWidget* parent_;
};

class QtHostUi final : public QObject, public HostUi {
 public:
  using PostToCore = std::function<void(std::function<void()>)>;

  // `parent` owns the boxes and dialogs (may be null); `settings` is the environment every
  // settings dialog is opened with; `post_to_core` runs a task on the core's thread.
  QtHostUi(QWidget* parent, SettingsEnvironment settings, PostToCore post_to_core);

  void ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) override;
  void AskYesNo(const std::string& title, const std::string& text,
                std::function<void(bool)> answer) override;
  void RunSettingsDialog(std::function<void()> closed) override;
  void ChooseUpgradeServer(const UpgradeServerChoice& offered,
                           std::function<void(std::optional<UpgradeServerChoice>)> answer) override;

  // The program is ending: no box opens any more, and the answers of boxes still open no
  // longer reach the core.
  void Close() { closing_ = true; }

 private:
  // Runs `f` on this object's thread: at once when called there, else queued; never waits.
  void OnWindowThread(std::function<void()> f);
  // Hands an answer to the core.
  void Answer(std::function<void()> f);

  QWidget* parent_;
  SettingsEnvironment settings_;
  PostToCore post_to_core_;
  std::atomic<bool> closing_{false};
};

}  // namespace appserver
