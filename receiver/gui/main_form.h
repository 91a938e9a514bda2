// The main window TMainForm: Qt widgets bound to MainWindowModel, the tray icon with its
// menu, and the hand-over of service callbacks to the window's thread.
//
// Service callbacks arrive on the service's threads; ServiceBridge posts each one to the
// window's thread (queued, never waiting), where the model applies it.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

#include "receiver/core/service.h"
#include "receiver/gui/model/main_window_model.h"
#include "receiver/gui/qt_ui_port.h"
#include "receiver/settings/sys_setting_form_model.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;

namespace receiver {

class TMainForm;

// ServiceObserver that posts every callback to the window's thread.
class ServiceBridge final : public ServiceObserver {
 public:
  explicit ServiceBridge(TMainForm* form) : form_(form) {}
  void OnSlotLogLine(int slot, const std::string& line) override;
  void OnSlotLogClear(int slot) override;
  void OnStatusChanged(int active_count, int max_connect_count) override;

 private:
  QPointer<TMainForm> form_;
};

struct MainFormOptions {
  MainWindowEnvironment env;
  SysSettingEnvironment settings_env;
  bool tray = true;  // add the tray icon (when the desktop has a tray)
};

class TMainForm : public QMainWindow, public MainWindowView {
  Q_OBJECT

 public:
  TMainForm(ServiceSettings& settings, ServiceControl& service, MainFormOptions options,
            QWidget* parent = nullptr);
  ~TMainForm() override;

  MainWindowModel& model() { return *model_; }
  ServiceObserver* observer() { return &bridge_; }
  bool HasTray() const { return tray_ != nullptr; }

  // A second start of the program asks this one to show itself.
  void Wake();
  // "退出" and the window's close: ends the program when FormCloseQuery allows it.
  void RequestExit();

  // MainWindowView
  void StateChanged() override;
  void SlotViewsChanged() override;
  void SlotLineAppended(int slot, const std::string& line) override;
  void SlotViewCleared(int slot) override;
  void BaseViewChanged() override;

  // Widgets by their component names, for tests.
  QTabWidget* PageControl1 = nullptr;
  QSpinBox* listenport = nullptr;
  QSpinBox* SpeTimeOut = nullptr;
  QPushButton* BitStart = nullptr;
  QPushButton* BitStop = nullptr;
  QPushButton* BitSet = nullptr;
  QTreeWidget* ThreadTreeView = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QStackedWidget* SlotViews = nullptr;  // Memo1 at index 0, slot i's view at i + 1
  QLabel* StatusPanels[4] = {};
  QMenu* PopupMenu1 = nullptr;

 signals:
  void exitApproved();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildWidgets();
  void BuildTray();
  void BringToFront();
  bool RunSettingsDialog();
  QPlainTextEdit* NewLogView(QWidget* parent);

  ServiceSettings& settings_;
  MainFormOptions options_;
  QtUiPort ui_;
  std::unique_ptr<MainWindowModel> model_;
  ServiceBridge bridge_;
  QSystemTrayIcon* tray_ = nullptr;
  bool exit_approved_ = false;
  bool refreshing_ = false;
};

}  // namespace receiver
