// The main window Tmain_frm: caption, the four buttons, the version label, the tray icon with
// its menu server_ppm; 388 x 264 pixels with its frame, centred on the screen. It starts hidden;
// the close box and minimising hide it to the tray; "退出" and "关闭（&X）" end the program. The
// buttons' actions and the show handler are handed to the host core through MainWindowActions (they
// run on the core's thread).
#pragma once

#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>

class QLabel;
class QMenu;
class QPushButton;

namespace appserver {

struct MainWindowActions {
  std::function<void()> send_ip;   // "发送IP"
  std::function<void()> upgrade;   // "升级（&U）"
  std::function<void()> settings;  // "设置（&S）" and the menu's "设置"
  std::function<void()> shown;     // each time the window is shown
  std::function<void()> exit;      // "关闭（&X）" and "退出"
};

class Tmain_frm : public QWidget {
 public:
  Tmain_frm(MainWindowActions actions, const std::string& version, bool tray = true,
            QWidget* parent = nullptr);

  bool HasTray() const { return tray_ != nullptr; }
  // Tray double-click and "主界面": show the window in front.
  void ShowInFront();

  QPushButton* btnSendIp = nullptr;
  QPushButton* btnUpgrade = nullptr;
  QPushButton* btnSet = nullptr;
  QPushButton* btnClose = nullptr;
  QLabel* version_lbl = nullptr;
  QMenu* server_ppm = nullptr;
  QSystemTrayIcon* tray_ = nullptr;

  static constexpr QSize kOuterSize{388, 264};

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  MainWindowActions actions_;
  bool exiting_ = false;
  bool placed_ = false;
};

// The program's icon (a server rack), drawn at `size` pixels so no resource file is needed.
QIcon LedgerwellIcon(int size = 32);

}  // namespace appserver
