/*
 * Builds the program's main window by absolute placement, draws its icon in code, and routes
 * buttons, tray and menu to the MainWindowActions callbacks. Two flags steer the window's life.
 * exiting_ is set only by "关闭（&X）" or "退出" and lets closeEvent accept the close; otherwise a close
 * hides the window to the tray, or minimises it without one. placed_ makes only the first showing
 * centre the window. The tray icon exists only when asked for and the platform offers a tray, and
 * HasTray tells the caller whether hiding leaves a way back.
 */
#include "appserver/gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include "appserver/gui/window_geometry.h"
#include "appserver/host/host_ui.h"

namespace appserver {

// Draws in a 32-unit space scaled to `size`, so the proportions are kept; size 96, for example,
// scales by 3. The picture is three bars 9 units apart, each with a dot near its right end.
QIcon LedgerwellIcon(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  p.setBrush(QColor(0x1f, 0x5f, 0xa8));
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) p.drawRoundedRect(6, 4 + i * 9, 20, 7, 2, 2);
  p.setBrush(QColor(0x6c, 0xd0, 0x4a));
  for (int i = 0; i < 3; ++i) p.drawEllipse(20, 6 + i * 9, 3, 3);
  return QIcon(pm);
}

Tmain_frm::Tmain_frm(MainWindowActions actions, const std::string& version, bool tray,
                     QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  setWindowTitle(QString::fromUtf8(host_text::kCaption));
  setWindowIcon(LedgerwellIcon());
  // These flags leave a title and a close button but no minimise or maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kOuterSize);
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  setFont(f);

  auto* picture = new QLabel(this);
  picture->setGeometry(16, 24, 240, 170);
  picture->setAlignment(Qt::AlignCenter);
  picture->setPixmap(LedgerwellIcon(96).pixmap(96, 96));
  auto* title = new QLabel(QString::fromUtf8(host_text::kCaption), this);
  title->setGeometry(16, 190, 260, 20);
  title->setAlignment(Qt::AlignCenter);

  const int x = 290, w = 82, h = 25;
  btnSendIp = new QPushButton(QStringLiteral("发送IP"), this);
  btnSendIp->setGeometry(x, 24, w, h);
  btnUpgrade = new QPushButton(QStringLiteral("升级（&U）"), this);
  btnUpgrade->setGeometry(x, 64, w, h);
  btnSet = new QPushButton(QStringLiteral("设置（&S）"), this);
  btnSet->setGeometry(x, 104, w, h);
  btnClose = new QPushButton(QStringLiteral("关闭（&X）"), this);
  btnClose->setGeometry(x, 144, w, h);

  auto* caption = new QLabel(QStringLiteral("服务器版本号："), this);
  caption->setGeometry(16, 234, 84, 16);
  version_lbl = new QLabel(QString::fromStdString(version), this);
  version_lbl->setGeometry(100, 234, 120, 16);
  version_lbl->setStyleSheet(QStringLiteral("color: blue;"));

  // Copies each action at connect time and skips it when empty, so callers may leave any action
  // unset.
  auto call = [](const std::function<void()>& action) {
    return [action] {
      if (action) action();
    };
  };
  connect(btnSendIp, &QPushButton::clicked, this, call(actions_.send_ip));
  connect(btnUpgrade, &QPushButton::clicked, this, call(actions_.upgrade));
  connect(btnSet, &QPushButton::clicked, this, call(actions_.settings));
  // exiting_ is set first so that any close arriving from then on is accepted by closeEvent
  // instead of hiding the window.
  connect(btnClose, &QPushButton::clicked, this, [this] {
    exiting_ = true;
    if (actions_.exit) actions_.exit();
  });

  server_ppm = new QMenu(this);
  server_ppm->addAction(QStringLiteral("主界面"), this, [this] { ShowInFront(); });
  server_ppm->addAction(QStringLiteral("设置"), this, call(actions_.settings));
  server_ppm->addSeparator();
  server_ppm->addAction(QStringLiteral("退出"), this, [this] {
    exiting_ = true;
    if (actions_.exit) actions_.exit();
  });

  if (tray && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(LedgerwellIcon(), this);
    tray_->setToolTip(QString::fromUtf8(host_text::kCaption));
    tray_->setContextMenu(server_ppm);
    // Only a double-click is handled here; the right-click menu comes from setContextMenu.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::DoubleClick) ShowInFront();
    });
    tray_->show();
  }
  SetOuterSize(this, kOuterSize);
}

void Tmain_frm::ShowInFront() {
  showNormal();
  raise();
  activateWindow();
}

void Tmain_frm::closeEvent(QCloseEvent* event) {
  if (exiting_) {
    // The tray icon is hidden so it does not stay in the notification area after the window has
    // gone.
    if (tray_) tray_->hide();
    event->accept();
    return;
  }
  // The close box hides the window to the tray (minimises it where there is no tray); the
  // program runs on.
  event->ignore();
  if (tray_) {
    hide();
  } else {
    showMinimized();
  }
}

void Tmain_frm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Reapplied on every showing, not only the first.
  SetOuterSize(this, kOuterSize);
  // The first showing opens the window in the middle of the screen; later ones leave it where
  // the user put it.
  if (!placed_) CentreOnScreen(this);
  placed_ = true;
  // Runs on every showing, including each return from the tray.
  if (actions_.shown) actions_.shown();
}

void Tmain_frm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimised with no modal dialog open: hide into the tray.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_ &&
      !QApplication::activeModalWidget()) {
    hide();
  }
}

}  // namespace appserver
