// Tmain_frm: the upload service's small settings window and its tray icon.
//
// The window binds its controls to MainFormModel; it owns the two timers: Timer1 (the
// upload timer, sjsjjg minutes) calls UploadService::Tick and Timer3 (the watch timer, one
// second) calls UploadService::Watch until that starts the updater or the restarter. An
// exception escaping a control or timer goes to UploadService::OnUnhandledError. The tray
// menu holds "主界面", a separator and "退出"; a double-click on the icon shows the window.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "uploader/main_form_model.h"
#include "uploader/upload_service.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTimer;

namespace uploader::gui {

struct MainFrmOptions {
  bool tray = true;
  // Shows a notice (title "提示", information icon, OK); default: a message box.
  std::function<void(const std::string&)> notice;
  // The run's progress shown under the lists (null: no progress line).
  const RunProgress* progress = nullptr;
};

class Tmain_frm : public QWidget {
  Q_OBJECT
 public:
  Tmain_frm(UploadService& service, MainFrmOptions options, QWidget* parent = nullptr);
  ~Tmain_frm() override;

  MainFormModel& model() { return model_; }

  // Controls, named as the form names them.
  QLineEdit* upLoadTimeMe = nullptr;
  QRadioButton* RadioButton1 = nullptr;
  QRadioButton* RadioButton2 = nullptr;
  QListWidget* cp_lb = nullptr;
  QListWidget* sccp_lb = nullptr;
  QPushButton* SpeedButton1 = nullptr;
  QPushButton* SpeedButton2 = nullptr;
  QPushButton* SpeedButton3 = nullptr;
  QPushButton* SpeedButton4 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* progress_lb = nullptr;
  QMenu* server_ppm = nullptr;
  QTimer* Timer1 = nullptr;
  QTimer* Timer3 = nullptr;

 protected:
  void changeEvent(QEvent* event) override;
  // The close box ends the program, as "退出" does.
  void closeEvent(QCloseEvent* event) override;

 private:
  void Guard(const std::function<void()>& action);
  void ShowLists();
  void ShowMain();

  UploadService& service_;
  MainFrmOptions options_;
  MainFormModel model_;
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace uploader::gui
