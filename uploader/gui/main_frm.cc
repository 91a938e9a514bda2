/*
 * Builds the settings window over a MainFormModel and connects its four buttons, tray menu and
 * timers to that model and to the UploadService passed in. The constructor lays out the controls,
 * loads the model from the service's settings and fills the widgets from it. Each button handler
 * then edits the model inside Guard and redraws both lists with ShowLists; "确定" copies the time
 * field and the network radio back into the model before saving. Timer1 calls Tick at the
 * service's upload interval, Timer3 polls Watch each second, and an optional 500 ms timer copies
 * the RunProgress text into progress_lb. Minimizing hides the window into the tray when there is
 * one, and closing it quits the application.
 */
#include "uploader/gui/main_frm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

namespace uploader::gui {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

Tmain_frm::Tmain_frm(UploadService& service, MainFrmOptions options, QWidget* parent)
    : QWidget(parent),
      service_(service),
      options_(std::move(options)),
      model_([this](const std::string& text) {
        if (options_.notice) {
          options_.notice(text);
        } else {
          QMessageBox::information(this, "提示", Q(text));
        }
      }) {
  setObjectName("main_frm");
  setWindowTitle("Tarvik信息上传系统");
  setFixedSize(611, 301);
  QFont f("宋体");
  f.setPixelSize(12);
  setFont(f);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("上传时间设定"));
  upLoadTimeMe = new QLineEdit;
  // Each '9' position requires a digit and the colon is fixed; unfilled positions are displayed as
  // '_'.
  upLoadTimeMe->setInputMask("99:99;_");
  upLoadTimeMe->setMaxLength(5);
  upLoadTimeMe->setFixedWidth(60);
  top->addWidget(upLoadTimeMe);
  top->addSpacing(30);
  top->addWidget(new QLabel("本地网络"));
  RadioButton1 = new QRadioButton("电信");
  RadioButton2 = new QRadioButton("网通");
  RadioButton1->setChecked(true);
  top->addWidget(RadioButton1);
  top->addWidget(RadioButton2);
  top->addStretch();

  auto* group = new QGroupBox("上传厂牌设定");
  auto* lists = new QHBoxLayout(group);
  cp_lb = new QListWidget;
  sccp_lb = new QListWidget;
  auto* buttons = new QVBoxLayout;
  SpeedButton1 = new QPushButton("增加 >>");
  SpeedButton2 = new QPushButton("删除<<");
  SpeedButton3 = new QPushButton("刷新");
  SpeedButton4 = new QPushButton("确定");
  for (QPushButton* b : {SpeedButton3, SpeedButton1, SpeedButton2, SpeedButton4})
    buttons->addWidget(b);
  buttons->addStretch();
  lists->addWidget(cp_lb);
  lists->addLayout(buttons);
  lists->addWidget(sccp_lb);

  auto* bottom = new QHBoxLayout;
  progress_lb = new QLabel;
  progress_lb->setObjectName("progress_lb");
  bottom->addWidget(progress_lb, 1);
  bottom->addWidget(new QLabel("版本号："));
  Label4 = new QLabel(kUploaderVersion);
  bottom->addWidget(Label4);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(group, 1);
  layout->addLayout(bottom);

  model_.Load(service_.settings());
  upLoadTimeMe->setText(Q(model_.upload_time));
  // Only RadioButton2 is set here: RadioButton1 was checked at creation and the two are
  // auto-exclusive siblings, so checking RadioButton2 unchecks it, and passing false leaves
  // RadioButton1 checked.
  RadioButton2->setChecked(!model_.telecom);
  ShowLists();
  service_.shared().SetPublishedVersion("");

  connect(SpeedButton3, &QPushButton::clicked, this, [this] {
    Guard([this] {
      model_.Refresh(service_.connection_string());
      ShowLists();
    });
  });
  connect(SpeedButton1, &QPushButton::clicked, this, [this] {
    Guard([this] {
      // The current row is passed only when that item is also selected; otherwise -1 is passed,
      // which Add ignores without a notice.
      model_.Add(cp_lb->currentItem() && cp_lb->currentItem()->isSelected() ? cp_lb->currentRow()
                                                                            : -1);
      ShowLists();
    });
  });
  connect(SpeedButton2, &QPushButton::clicked, this, [this] {
    Guard([this] {
      // Keeps the highest selected row, so with several rows selected only the last one is
      // removed; with none selected -1 is passed and Remove shows its notice.
      int last = -1;
      for (int i = 0; i < sccp_lb->count(); ++i) {
        if (sccp_lb->item(i)->isSelected()) last = i;
      }
      model_.Remove(last);
      ShowLists();
    });
  });
  connect(SpeedButton4, &QPushButton::clicked, this, [this] {
    Guard([this] {
      // The model sees edits to the time field and the radios only here, just before Save; until
      // "确定" is pressed they stay in the widgets.
      model_.upload_time = upLoadTimeMe->text().toStdString();
      model_.telecom = RadioButton1->isChecked();
      model_.Save(service_.ini_path());
    });
  });

  server_ppm = new QMenu(this);
  connect(server_ppm->addAction("主界面"), &QAction::triggered, this, [this] { ShowMain(); });
  server_ppm->addSeparator();
  connect(server_ppm->addAction("退出"), &QAction::triggered, this, [] { QApplication::quit(); });
  // tray_ is created only when the options ask for it and the platform offers a tray; otherwise it
  // stays null, which turns off hide-on-minimize in changeEvent.
  if (options_.tray && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_DriveNetIcon), this);
    tray_->setToolTip("Tarvik信息上传系统");
    tray_->setContextMenu(server_ppm);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::DoubleClick) ShowMain();
    });
    tray_->show();
  }

  Timer1 = new QTimer(this);
  // QTimer takes an int of milliseconds, so the service's interval is capped at 0x7fffffff (about
  // 24.8 days) before the narrowing cast.
  Timer1->setInterval(
      static_cast<int>(std::min<long long>(service_.UploadIntervalMs(), 0x7fffffff)));
  connect(Timer1, &QTimer::timeout, this, [this] { Guard([this] { service_.Tick(); }); });
  Timer1->start();
  Timer3 = new QTimer(this);
  Timer3->setInterval(1000);
  connect(Timer3, &QTimer::timeout, this, [this] {
    Guard([this] {
      // The timer is stopped before Watch and restarted only when Watch returns kNone; any other
      // action, or an exception caught by Guard, leaves the watch timer stopped.
      Timer3->stop();
      if (service_.Watch() == WatchAction::kNone) Timer3->start();
    });
  });
  Timer3->start();
  if (options_.progress != nullptr) {
    auto* progress_timer = new QTimer(this);
    progress_timer->setInterval(500);
    connect(progress_timer, &QTimer::timeout, this,
            [this] { progress_lb->setText(Q(options_.progress->Text())); });
    progress_timer->start();
  }
}

Tmain_frm::~Tmain_frm() = default;

// Only std::exception and its subclasses are caught and forwarded to the service's handler; other
// thrown types leave the slot uncaught.
void Tmain_frm::Guard(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    service_.OnUnhandledError(e.what());
  }
}

void Tmain_frm::ShowLists() {
  cp_lb->clear();
  for (const auto& b : model_.available()) cp_lb->addItem(Q(b));
  sccp_lb->clear();
  for (const auto& b : model_.chosen()) sccp_lb->addItem(Q(b));
}

void Tmain_frm::ShowMain() {
  // When no screen is known, the window is shown wherever it was, without centring.
  if (QScreen* s = screen()) {
    // Centre the frame, not the client area; the frame is known once the window exists.
    winId();
    // Moving the frame rectangle's centre and then moving to its top-left places the whole frame,
    // title bar included, at the centre of the screen's available area.
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
  // showNormal brings the window back from minimized or hidden; raise and activateWindow then put
  // it in front and give it focus.
  showNormal();
  raise();
  activateWindow();
}

void Tmain_frm::closeEvent(QCloseEvent* event) {
  // The application is set not to quit when its last window closes, so the close box has to call
  // quit itself.
  QWidget::closeEvent(event);
  QApplication::quit();
}

void Tmain_frm::changeEvent(QEvent* event) {
  // The hide is queued with a zero-delay timer, so it runs after this state change has been
  // processed; a disabled window, or one without a tray icon, stays minimized.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && isEnabled() && tray_) {
    QTimer::singleShot(0, this, [this] { hide(); });
  }
  QWidget::changeEvent(event);
}

}  // namespace uploader::gui
